// Apart from window.cpp: Xlib's macros (None, KeyPress, ...) clash with our names.
#include "app/ui/x11_image.hpp"

#include "renderer/soft_raster.hpp"

#ifdef __APPLE__

namespace kelvra {

// Without X there is no window to put pixels into, so this build always answers false.
bool put_x11_image(void*, unsigned long, const SoftImage&) {
    return false;
}

}  // namespace kelvra

#else

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>

namespace kelvra {

bool put_x11_image(void* display_ptr, unsigned long window, const SoftImage& image) {
    auto* display = static_cast<Display*>(display_ptr);
    // A null display, window 0 or an empty box draws nothing and returns false.
    if (display == nullptr || window == 0 || image.box.empty()) return false;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display, window, &attrs) == 0) return false;
    const Visual* v = attrs.visual;
    // Only a visual whose masks match the words' own layout (red 0xff0000, green 0xff00, blue
    // 0xff) takes them unconverted; any other returns false.
    if ((attrs.depth != 24 && attrs.depth != 32) || v->c_class != TrueColor ||
        v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff)
        return false;
    // The words as this machine stores them; Xlib reorders them for the server if need be.
    XImage* x = XCreateImage(display, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap, 0,
                             const_cast<char*>(reinterpret_cast<const char*>(image.pixels.data())),
                             static_cast<unsigned>(image.width()),
                             static_cast<unsigned>(image.height()), 32, image.width() * 4);
    if (x == nullptr) return false;
    // XCreateImage assumes the server's byte order; native order makes Xlib swap where the server
    // differs.
    x->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XPutImage(display, window, gc, x, 0, 0, image.box.x0, image.box.y0,
              static_cast<unsigned>(image.width()), static_cast<unsigned>(image.height()));
    XFreeGC(display, gc);
    // XDestroyImage would free data too, but the pixels belong to the image's vector.
    x->data = nullptr;  // ours
    XDestroyImage(x);
    // Sends the queued requests now instead of at Xlib's next flush.
    XFlush(display);
    return true;
}

}  // namespace kelvra

#endif
