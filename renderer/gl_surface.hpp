// Where a renderer's GL context lives: a window's GL 3.3 core context and its back buffer, made
// current on the thread that draws. Two ways to get one: the context GLFW made with the window,
// or (X11) a context made with GLX for a window created without one, so that the GL driver
// loads on another thread while the window already shows.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "renderer/atlas.hpp"

struct GLFWwindow;

namespace kelvra {

// No GL context can be made for the window as it was created (its visual has no suitable
// config); a window created the way the context wants may have one.
class SurfaceUnavailable : public FatalError {
  public:
    SurfaceUnavailable() : FatalError("Failed to find GPU adapter") {}
};

// Why a frame was not drawn. Ok means it was drawn and presented.
enum class SurfaceResult { Ok, Timeout, Outdated, Lost, OutOfMemory, Other };

// "Ok", "Timeout", "Outdated", "Lost", "OutOfMemory", "Other" (for the "Render error: " log).
std::string_view to_string(SurfaceResult r);

// The GLX side of a surface, for copying parts of its back buffer (null where there is none).
struct GlxTarget {
    void* display = nullptr;  // Display*
    unsigned long drawable = 0;
    unsigned long window = 0;  // the X window itself (the drawable may be a GLX window of it)
};

class GlSurface {
  public:
    // The context of a GLFW window made with Renderer::apply_window_hints. Throws
    // FatalError("Failed to find GPU adapter") for no window, or a window without a GL 3.3 core
    // context.
    static std::unique_ptr<GlSurface> for_glfw(GLFWwindow* window);
    // A GL 3.3 core context made with GLX for the X window `window` of the display named
    // `display_name`, on a connection of its own (so that any thread may use it), with an
    // sRGB-capable, double-buffered config whose visual is the window's or one like it (same
    // depth, class and channel masks). Loads the GL driver: slow, meant for a thread of its own.
    // The context is current on the calling thread when it returns. Null, with the reason in
    // `why`, when no such context can be made.
    static std::unique_ptr<GlSurface> for_x11_window(const char* display_name, unsigned long window,
                                                     std::string& why);

    virtual ~GlSurface() = default;
    // Makes the context current on the calling thread; false when it cannot be.
    virtual bool make_current() = 0;
    virtual bool is_current() const = 0;
    // The context stops being current on the calling thread, if it was.
    virtual void release() = 0;
    // Presents the back buffer (the context current).
    virtual SurfaceResult swap() = 0;
    virtual void set_swap_interval(int interval) = 0;
    // The window's drawable size in pixels.
    virtual std::pair<int, int> framebuffer_size() const = 0;
    virtual GlxTarget glx() const { return {}; }
};

}  // namespace kelvra
