// Apart from renderer.cpp: the GLX header brings in Xlib, whose macros clash with our names.
#include "renderer/window_copy.hpp"

#ifdef __APPLE__

namespace kelvra {

// No GLX: frames keep the canvas and the swap.
std::unique_ptr<WindowCopy> WindowCopy::open(const GlxTarget&) {
    return nullptr;
}

std::unique_ptr<WindowPaint> WindowPaint::open(const GlxTarget&) {
    return nullptr;
}

}  // namespace kelvra

#else

#include <epoxy/glx.h>

#include <X11/Xutil.h>

#include <bit>

namespace kelvra {
namespace {

class GlxCopy : public WindowCopy {
  public:
    GlxCopy(Display* display, GLXDrawable drawable) : display_(display), drawable_(drawable) {}
    void copy(int x, int y, int width, int height) override {
        glXCopySubBufferMESA(display_, drawable_, x, y, width, height);
    }

  private:
    Display* display_;
    GLXDrawable drawable_;
};

class XPaint : public WindowPaint {
  public:
    XPaint(Display* display, Window window, Visual* visual)
        : display_(display),
          window_(window),
          visual_(visual),
          gc_(XCreateGC(display, window, 0, nullptr)) {}
    ~XPaint() override { XFreeGC(display_, gc_); }
    XPaint(const XPaint&) = delete;
    XPaint& operator=(const XPaint&) = delete;

    void put(const SoftImage& image) override {
        if (image.pixels.empty()) return;
        const int w = image.width(), h = image.height();
        // The image only borrows the pixels: they stay the caller's.
        XImage* x =
            XCreateImage(display_, visual_, 24, ZPixmap, 0,
                         reinterpret_cast<char*>(const_cast<std::uint32_t*>(image.pixels.data())),
                         static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
        if (x == nullptr) return;
        // Words in this machine's order; Xlib swaps them for a server of the other.
        x->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        XPutImage(display_, window_, gc_, x, 0, 0, image.box.x0, image.box.y0,
                  static_cast<unsigned>(w), static_cast<unsigned>(h));
        x->data = nullptr;
        XDestroyImage(x);
        // Sent, not waited for: GL's later frames use the same connection, so the server takes
        // them after this, and the loop is free at once.
        XFlush(display_);
    }

  private:
    Display* display_;
    Window window_;
    Visual* visual_;
    GC gc_;
};

}  // namespace

std::unique_ptr<WindowPaint> WindowPaint::open(const GlxTarget& target) {
    auto* display = static_cast<Display*>(target.display);
    const auto window = static_cast<Window>(target.window);
    XWindowAttributes a{};
    if (display == nullptr || window == 0 || XGetWindowAttributes(display, window, &a) == 0 ||
        a.depth != 24 || a.visual == nullptr || a.visual->c_class != TrueColor ||
        a.visual->red_mask != 0xff0000 || a.visual->green_mask != 0xff00 ||
        a.visual->blue_mask != 0xff)
        return nullptr;
    return std::make_unique<XPaint>(display, window, a.visual);
}

std::unique_ptr<WindowCopy> WindowCopy::open(const GlxTarget& target) {
    auto* display = static_cast<Display*>(target.display);
    const GLXDrawable drawable = target.drawable;
    if (display == nullptr || drawable == 0 ||
        !epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_copy_sub_buffer"))
        return nullptr;
    return std::make_unique<GlxCopy>(display, drawable);
}

}  // namespace kelvra

#endif
