// Copying parts of a window's back buffer to the window without a swap. Where the platform can
// (GLX with MESA_copy_sub_buffer), the back buffer is never exchanged, so it keeps the last
// frame: a frame then redraws and sends only what changed. There pixels drawn on the CPU can
// also be put straight into the window, without GL.
#pragma once

#include <memory>

#include "renderer/gl_surface.hpp"
#include "renderer/soft_raster.hpp"

namespace kelvra {

class WindowCopy {
  public:
    // Null where the surface's context cannot copy part of its back buffer.
    static std::unique_ptr<WindowCopy> open(const GlxTarget& target);
    virtual ~WindowCopy() = default;
    // GL window coordinates: (x, y) is the bottom-left corner. Flushes the context first.
    virtual void copy(int x, int y, int width, int height) = 0;
};

class WindowPaint {
  public:
    // Null where pixels cannot be put into the window directly (no X11 window, or one whose
    // visual is not 24-bit TrueColor with 8 bits per channel).
    static std::unique_ptr<WindowPaint> open(const GlxTarget& target);
    virtual ~WindowPaint() = default;
    // Puts the image at its box (window pixels, origin top-left) and sends it without waiting
    // for the server. Goes through the connection GL presents through (the target's), so it
    // reaches the window after every present issued before it and before every one issued
    // after.
    virtual void put(const SoftImage& image) = 0;
};

}  // namespace kelvra
