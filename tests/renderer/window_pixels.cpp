// Apart from the tests: Xlib's macros clash with our names.
#include "window_pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
// GLFW's native X11 accessors, declared with C linkage so they link against the GLFW library's own
// definitions.
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace kelvra {

std::vector<std::uint8_t> window_pixels(GLFWwindow* window, int width, int height) {
    Display* d = glfwGetX11Display();
    // Reads the window's whole area from its top-left corner, all planes, in ZPixmap layout, so
    // XGetPixel below gives one packed value per pixel.
    XImage* img = XGetImage(d, glfwGetX11Window(window), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A failed read gives an empty vector rather than width*height*4 bytes.
    if (img == nullptr) return {};
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            // The fixed shifts take red from bits 16-23 and green from bits 8-15 of the masked
            // pixel; with masks 0xff0000, 0xff00 and 0xff, p = 0x336699 gives bytes 0x33, 0x66,
            // 0x99.
            rgba.push_back(static_cast<std::uint8_t>((p & img->red_mask) >> 16));
            rgba.push_back(static_cast<std::uint8_t>((p & img->green_mask) >> 8));
            rgba.push_back(static_cast<std::uint8_t>(p & img->blue_mask));
            // Alpha is set to 255 for every pixel.
            rgba.push_back(255);
        }
    }
    // Freed only after every pixel has been copied into the vector.
    XDestroyImage(img);
    return rgba;
}

}  // namespace kelvra
