// Copying parts of a window's back buffer to the window without a swap. Where the platform can
// (GLX with MESA_copy_sub_buffer), the back buffer is never exchanged, so it keeps the last
// frame: a frame then redraws and sends only what changed.
#pragma once

#include <memory>

#include "renderer/gl_surface.hpp"

namespace kelvra {

class WindowCopy {
  public:
    // Null where the surface's context cannot copy part of its back buffer.
    static std::unique_ptr<WindowCopy> open(const GlxTarget& target);
    virtual ~WindowCopy() = default;
    // GL window coordinates: (x, y) is the bottom-left corner. Flushes the context first.
    virtual void copy(int x, int y, int width, int height) = 0;
};

}  // namespace kelvra
