// Apart from renderer.cpp: the GLX header brings in Xlib, whose macros clash with our names.
#include "renderer/window_copy.hpp"

#ifdef __APPLE__

namespace kelvra {

// No GLX: frames keep the canvas and the swap.
std::unique_ptr<WindowCopy> WindowCopy::open(const GlxTarget&) {
    return nullptr;
}

}  // namespace kelvra

#else

#include <epoxy/glx.h>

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

}  // namespace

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
