// Apart from renderer.cpp: the GLX header brings in Xlib, whose macros clash with our names.
#include "renderer/gl_surface.hpp"

#ifndef __APPLE__
#include <X11/Xutil.h>
#include <epoxy/glx.h>

#include <mutex>
#endif

// GLFW after epoxy so that it does not pull in a GL header of its own.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "renderer/atlas.hpp"

#ifndef __APPLE__
extern "C" {
// GLFW's native-access functions, declared directly with the Xlib and GLX types brought in above.
Display* glfwGetX11Display(void);
GLXWindow glfwGetGLXWindow(GLFWwindow* window);
Window glfwGetX11Window(GLFWwindow* window);
}
#endif

namespace kelvra {
namespace {

// Wraps a window whose GL context GLFW already made; it does not own the window and destroys
// nothing.
class GlfwSurface : public GlSurface {
  public:
    explicit GlfwSurface(GLFWwindow* window) : window_(window) {}

    // Switches only when another context is current and reports from the outcome, so a failed
    // switch returns false.
    bool make_current() override {
        if (!is_current()) glfwMakeContextCurrent(window_);
        return is_current();
    }
    bool is_current() const override { return glfwGetCurrentContext() == window_; }
    void release() override {
        if (is_current()) glfwMakeContextCurrent(nullptr);
    }
    SurfaceResult swap() override {
        // Reading the error clears it, so an earlier failure is not blamed on this swap.
        glfwGetError(nullptr);
        glfwSwapBuffers(window_);
        switch (glfwGetError(nullptr)) {
            case GLFW_NO_ERROR:
                return SurfaceResult::Ok;
            case GLFW_OUT_OF_MEMORY:
                return SurfaceResult::OutOfMemory;
            case GLFW_NO_WINDOW_CONTEXT:
            case GLFW_NO_CURRENT_CONTEXT:
                return SurfaceResult::Lost;
            default:
                return SurfaceResult::Other;
        }
    }
    // GLFW sets the interval of the current context, so this surface must be current first.
    void set_swap_interval(int interval) override { glfwSwapInterval(interval); }
    std::pair<int, int> framebuffer_size() const override {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        return {w, h};
    }
    GlxTarget glx() const override {
#ifndef __APPLE__
        // The display, the GLX drawable and the X window behind the GLFW window; empty on macOS.
        return {glfwGetX11Display(), glfwGetGLXWindow(window_), glfwGetX11Window(window_)};
#else
        return {};
#endif
    }

  private:
    GLFWwindow* window_;
};

#ifndef __APPLE__

// Xlib reports errors through one handler for the whole process, which ends the program by
// default; while a context is made, a failed request is noted instead.
std::mutex g_trap_mutex;
// Written by note_x_error, which is installed only while a trap holds g_trap_mutex.
int g_x_error = 0;

int note_x_error(Display*, XErrorEvent* e) {
    g_x_error = e->error_code;
    // Returning lets Xlib carry on instead of ending the process.
    return 0;
}

// Sends Xlib errors to note_x_error for its lifetime. The first sync hands earlier requests'
// errors to the previous handler before the code is reset; the sync in the destructor collects
// this trap's errors before that handler comes back. Holding the mutex throughout keeps two traps
// from swapping the process-wide handler at once.
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display) : lock_(g_trap_mutex), display_(display) {
        XSync(display_, False);
        g_x_error = 0;
        previous_ = XSetErrorHandler(note_x_error);
    }
    ~XErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    // The error of the requests since the trap was set, 0 for none.
    int error() {
        // Syncing makes the server answer every request sent so far, so errors still on their way
        // are noted before the code is read.
        XSync(display_, False);
        return g_x_error;
    }

  private:
    // Declared first, so the lock is taken before the constructor's sync and let go only after the
    // destructor's.
    std::lock_guard<std::mutex> lock_;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Draws into an X window given by id, over a display connection it owns: the destructor destroys
// the context, if any, then closes the display, also after connect() failed.
class GlxSurface : public GlSurface {
  public:
    GlxSurface(Display* display, Window window) : display_(display), window_(window) {}
    ~GlxSurface() override {
        if (context_ != nullptr) {
            release();
            glXDestroyContext(display_, context_);
        }
        XCloseDisplay(display_);
    }

    bool make_current() override {
        if (!is_current()) glXMakeCurrent(display_, window_, context_);
        return is_current();
    }
    bool is_current() const override {
        return context_ != nullptr && glXGetCurrentContext() == context_;
    }
    void release() override {
        if (is_current()) glXMakeCurrent(display_, None, nullptr);
    }
    SurfaceResult swap() override {
        // No error is read back, so every swap reports Ok.
        glXSwapBuffers(display_, window_);
        return SurfaceResult::Ok;
    }
    void set_swap_interval(int interval) override {
        // The EXT call sets this drawable's interval, the MESA one that of the current context;
        // without either extension the call does nothing.
        if (swap_control_ext_)
            glXSwapIntervalEXT(display_, window_, interval);
        else if (swap_control_mesa_)
            glXSwapIntervalMESA(static_cast<unsigned>(interval));
    }
    std::pair<int, int> framebuffer_size() const override {
        XWindowAttributes a{};
        // XGetWindowAttributes returns 0 when the request fails, read here as an empty
        // framebuffer.
        if (XGetWindowAttributes(display_, window_, &a) == 0) return {0, 0};
        return {a.width, a.height};
    }
    GlxTarget glx() const override { return {display_, window_, window_}; }

    // The context for the window, current on this thread; the reason when there is none.
    std::string connect();

  private:
    GLXFBConfig choose_config(const XWindowAttributes& window, std::string& why) const;

    Display* display_;
    Window window_;
    GLXContext context_ = nullptr;
    bool swap_control_ext_ = false;
    bool swap_control_mesa_ = false;
};

int config_attrib(Display* display, GLXFBConfig config, int attrib) {
    int value = 0;
    // A failed query reads as 0, so an attribute a config does not report fails the checks that
    // need it and counts as no buffer in the scoring.
    if (glXGetFBConfigAttrib(display, config, attrib, &value) != Success) return 0;
    return value;
}

// The window's visual where a config has it; otherwise one that stores pixels alike, which
// direct rendering draws into the window just as well.
GLXFBConfig GlxSurface::choose_config(const XWindowAttributes& window, std::string& why) const {
    const int screen = XScreenNumberOfScreen(window.screen);
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(display_, screen, &count);
    if (configs == nullptr || count == 0) {
        why = "the display offers no GLX configs";
        return nullptr;
    }
    const VisualID own = XVisualIDFromVisual(window.visual);
    GLXFBConfig best = nullptr;
    int best_score = -1;
    for (int i = 0; i < count; ++i) {
        const GLXFBConfig c = configs[i];
        // Only double-buffered, sRGB-capable RGBA window configs with 8 bits per colour channel
        // and no slow caveat are considered.
        if (!config_attrib(display_, c, GLX_DOUBLEBUFFER) ||
            !config_attrib(display_, c, GLX_FRAMEBUFFER_SRGB_CAPABLE_ARB) ||
            (config_attrib(display_, c, GLX_RENDER_TYPE) & GLX_RGBA_BIT) == 0 ||
            (config_attrib(display_, c, GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) == 0 ||
            config_attrib(display_, c, GLX_CONFIG_CAVEAT) == GLX_SLOW_CONFIG ||
            config_attrib(display_, c, GLX_RED_SIZE) != 8 ||
            config_attrib(display_, c, GLX_GREEN_SIZE) != 8 ||
            config_attrib(display_, c, GLX_BLUE_SIZE) != 8)
            continue;
        const auto visual = static_cast<VisualID>(config_attrib(display_, c, GLX_VISUAL_ID));
        // A config without an X visual cannot draw into a window.
        if (visual == 0) continue;
        int score = 0;
        // Scores: the window's own visual 4, no depth buffer 2, no stencil buffer 1. The own
        // visual alone outscores any visual that is only alike, whose best is 3; among equal
        // scores the first config found stays, as only a higher score replaces it.
        if (visual == own) {
            score += 4;
        } else {
            XVisualInfo* info = glXGetVisualFromFBConfig(display_, c);
            const bool alike = info != nullptr && info->depth == window.depth &&
                               info->c_class == window.visual->c_class &&
                               info->red_mask == window.visual->red_mask &&
                               info->green_mask == window.visual->green_mask &&
                               info->blue_mask == window.visual->blue_mask;
            if (info != nullptr) XFree(info);
            if (!alike) continue;
        }
        // No depth or stencil buffer: nothing here uses them.
        if (config_attrib(display_, c, GLX_DEPTH_SIZE) == 0) score += 2;
        if (config_attrib(display_, c, GLX_STENCIL_SIZE) == 0) score += 1;
        if (score > best_score) {
            best = c;
            best_score = score;
        }
    }
    XFree(configs);
    if (best == nullptr)
        why = "no sRGB-capable, double-buffered GLX config matches the window's visual";
    return best;
}

std::string GlxSurface::connect() {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, window_, &attrs) == 0) return "the window is gone";
    const int screen = XScreenNumberOfScreen(attrs.screen);
    int major = 0, minor = 0;
    // Framebuffer configs need GLX 1.3; core profiles need GLX_ARB_create_context_profile.
    if (!glXQueryVersion(display_, &major, &minor) || major < 1 || (major == 1 && minor < 3))
        return "GLX 1.3 or later is missing";
    if (!epoxy_has_glx_extension(display_, screen, "GLX_ARB_create_context_profile"))
        return "GLX cannot make core profile contexts";
    std::string why;
    const GLXFBConfig config = choose_config(attrs, why);
    if (config == nullptr) return why;
    // An OpenGL 3.3 core, forward-compatible context; the True passed below asks for direct
    // rendering.
    const int context_attribs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                   3,
                                   GLX_CONTEXT_MINOR_VERSION_ARB,
                                   3,
                                   GLX_CONTEXT_PROFILE_MASK_ARB,
                                   GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                   GLX_CONTEXT_FLAGS_ARB,
                                   GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB,
                                   None};
    {
        // A driver that cannot make the context may raise an X error, which the default handler
        // would turn into an exit; the trap notes it, and a context returned despite an error is
        // destroyed rather than used.
        XErrorTrap trap(display_);
        context_ = glXCreateContextAttribsARB(display_, config, nullptr, True, context_attribs);
        if (trap.error() != 0 && context_ != nullptr) {
            glXDestroyContext(display_, context_);
            context_ = nullptr;
        }
    }
    if (context_ == nullptr) return "the driver made no GL 3.3 core context";
    bool current = false;
    {
        XErrorTrap trap(display_);
        // Both glXMakeCurrent's result and a clean trap are needed, as the failure may come only
        // as an X error.
        current = glXMakeCurrent(display_, window_, context_) && trap.error() == 0;
    }
    if (!current) return "the GL context cannot draw into the window";
    // Queried once the context is current; set_swap_interval uses whichever is present.
    swap_control_ext_ = epoxy_has_glx_extension(display_, screen, "GLX_EXT_swap_control");
    swap_control_mesa_ = epoxy_has_glx_extension(display_, screen, "GLX_MESA_swap_control");
    return {};
}

#endif

}  // namespace

std::unique_ptr<GlSurface> GlSurface::for_glfw(GLFWwindow* window) {
    // Only a GLFW window with an OpenGL context of 3.3 or later in the core profile is accepted:
    // 3.2 or a compatibility profile throws, 4.1 core passes.
    if (window == nullptr || glfwGetWindowAttrib(window, GLFW_CLIENT_API) != GLFW_OPENGL_API)
        throw FatalError("Failed to find GPU adapter");
    const int major = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MAJOR);
    const int minor = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MINOR);
    if (major < 3 || (major == 3 && minor < 3) ||
        glfwGetWindowAttrib(window, GLFW_OPENGL_PROFILE) != GLFW_OPENGL_CORE_PROFILE) {
        throw FatalError("Failed to find GPU adapter");
    }
    return std::make_unique<GlfwSurface>(window);
}

std::unique_ptr<GlSurface> GlSurface::for_x11_window(const char* display_name, unsigned long window,
                                                     std::string& why) {
#ifndef __APPLE__
    // A null display name makes Xlib use the DISPLAY environment variable.
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) {
        why = "cannot open the display";
        return nullptr;
    }
    auto surface = std::make_unique<GlxSurface>(display, static_cast<Window>(window));
    // An empty reason means success; on failure the surface is dropped here, which closes the
    // display it was given.
    why = surface->connect();
    if (!why.empty()) return nullptr;
    return surface;
#else
    (void)display_name;
    (void)window;
    why = "no X11 here";
    return nullptr;
#endif
}

}  // namespace kelvra
