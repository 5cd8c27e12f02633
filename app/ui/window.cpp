// The GLFW window layer: callbacks become the App's window events; the loop draws at the
// display's pace.
#include "app/ui/window.hpp"

#include <GLFW/glfw3.h>

#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/config/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/keyboard.hpp"
#include "app/ui/soft_frame.hpp"
#include "core/unicode.hpp"

namespace kelvra {

namespace {

std::string last_glfw_error() {
    const char* desc = nullptr;
    const int code = glfwGetError(&desc);
    if (code == GLFW_NO_ERROR) return "unknown error";
    return desc ? std::string(desc) : "error " + std::to_string(code);
}

std::optional<NamedKey> named_key(int key) {
    switch (key) {
        case GLFW_KEY_ENTER:
            return NamedKey::Enter;
        case GLFW_KEY_TAB:
            return NamedKey::Tab;
        case GLFW_KEY_SPACE:
            return NamedKey::Space;
        case GLFW_KEY_BACKSPACE:
            return NamedKey::Backspace;
        case GLFW_KEY_ESCAPE:
            return NamedKey::Escape;
        case GLFW_KEY_UP:
            return NamedKey::ArrowUp;
        case GLFW_KEY_DOWN:
            return NamedKey::ArrowDown;
        case GLFW_KEY_LEFT:
            return NamedKey::ArrowLeft;
        case GLFW_KEY_RIGHT:
            return NamedKey::ArrowRight;
        case GLFW_KEY_HOME:
            return NamedKey::Home;
        case GLFW_KEY_END:
            return NamedKey::End;
        case GLFW_KEY_PAGE_UP:
            return NamedKey::PageUp;
        case GLFW_KEY_PAGE_DOWN:
            return NamedKey::PageDown;
        case GLFW_KEY_INSERT:
            return NamedKey::Insert;
        case GLFW_KEY_DELETE:
            return NamedKey::Delete;
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT:
            return NamedKey::Shift;
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL:
            return NamedKey::Control;
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_RIGHT_ALT:
            return NamedKey::Alt;
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_SUPER:
            return NamedKey::Super;
        case GLFW_KEY_CAPS_LOCK:
            return NamedKey::CapsLock;
        case GLFW_KEY_F1:
            return NamedKey::F1;
        case GLFW_KEY_F2:
            return NamedKey::F2;
        case GLFW_KEY_F3:
            return NamedKey::F3;
        case GLFW_KEY_F4:
            return NamedKey::F4;
        case GLFW_KEY_F5:
            return NamedKey::F5;
        case GLFW_KEY_F6:
            return NamedKey::F6;
        case GLFW_KEY_F7:
            return NamedKey::F7;
        case GLFW_KEY_F8:
            return NamedKey::F8;
        case GLFW_KEY_F9:
            return NamedKey::F9;
        case GLFW_KEY_F10:
            return NamedKey::F10;
        case GLFW_KEY_F11:
            return NamedKey::F11;
        case GLFW_KEY_F12:
            return NamedKey::F12;
        default:
            break;
    }
    // Other function, lock, menu and media keys: named, but they type nothing.
    if (key >= GLFW_KEY_ESCAPE && !(key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_EQUAL))
        return NamedKey::Other;
    return std::nullopt;
}

// The text the platform gives for the named keys that produce one.
std::optional<std::string> named_text(NamedKey k) {
    switch (k) {
        case NamedKey::Enter:
            return "\r";
        case NamedKey::Tab:
            return "\t";
        case NamedKey::Space:
            return " ";
        case NamedKey::Backspace:
            return "\b";
        case NamedKey::Escape:
            return "\x1b";
        case NamedKey::Delete:
            return "\x7f";
        default:
            return std::nullopt;
    }
}

// The control character a Control combination types, as terminals have always mapped them.
std::optional<char> control_byte(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 1);
    switch (c) {
        case '@':
        case '2':
        case '`':
            return '\0';
        case '[':
        case '3':
            return '\x1b';
        case '\\':
        case '4':
            return '\x1c';
        case ']':
        case '5':
            return '\x1d';
        case '^':
        case '6':
        case '~':
            return '\x1e';
        case '_':
        case '7':
        case '/':
        case '-':
            return '\x1f';
        case '8':
        case '?':
            return '\x7f';
        default:
            return std::nullopt;
    }
}

input::Mods input_mods(int mods) {
    input::Mods m;
    m.shift = (mods & GLFW_MOD_SHIFT) != 0;
    m.control = (mods & GLFW_MOD_CONTROL) != 0;
    m.alt = (mods & GLFW_MOD_ALT) != 0;
    m.super_key = (mods & GLFW_MOD_SUPER) != 0;
    m.caps_lock = (mods & GLFW_MOD_CAPS_LOCK) != 0;
    m.num_lock = (mods & GLFW_MOD_NUM_LOCK) != 0;
    return m;
}

// A keypad key: with Num Lock (and no Shift, which cancels it as in X) the keypad's own key
// and the character it types; otherwise the editing key printed on it. Begin (keypad 5) sends
// nothing.
struct KeypadKey {
    std::optional<NamedKey> named;  // the editing key, when Num Lock is off
    input::Key key = input::Key::Kp0;
    char text = 0;
};

std::optional<KeypadKey> keypad_key(int key, const input::Mods& m) {
    if (key < GLFW_KEY_KP_0 || key > GLFW_KEY_KP_EQUAL) return std::nullopt;
    static constexpr char kText[] = "0123456789./*-+\r=";
    const int index = key - GLFW_KEY_KP_0;
    KeypadKey k;
    k.key = static_cast<input::Key>(static_cast<int>(input::Key::Kp0) + index);
    k.text = kText[index];
    const bool digit = key <= GLFW_KEY_KP_DECIMAL;
    if (digit && !(m.num_lock && !m.shift)) {
        static constexpr NamedKey kEditing[] = {
            NamedKey::Insert,    NamedKey::End,    NamedKey::ArrowDown,  NamedKey::PageDown,
            NamedKey::ArrowLeft, NamedKey::Other,  NamedKey::ArrowRight, NamedKey::Home,
            NamedKey::ArrowUp,   NamedKey::PageUp, NamedKey::Delete};
        k.named = kEditing[index];
    }
    return k;
}

std::optional<input::Key> modifier_input_key(int key) {
    switch (key) {
        case GLFW_KEY_LEFT_SHIFT:
            return input::Key::LeftShift;
        case GLFW_KEY_RIGHT_SHIFT:
            return input::Key::RightShift;
        case GLFW_KEY_LEFT_CONTROL:
            return input::Key::LeftControl;
        case GLFW_KEY_RIGHT_CONTROL:
            return input::Key::RightControl;
        case GLFW_KEY_LEFT_ALT:
            return input::Key::LeftAlt;
        case GLFW_KEY_RIGHT_ALT:
            return input::Key::RightAlt;
        case GLFW_KEY_LEFT_SUPER:
            return input::Key::LeftSuper;
        case GLFW_KEY_RIGHT_SUPER:
            return input::Key::RightSuper;
        case GLFW_KEY_CAPS_LOCK:
            return input::Key::CapsLock;
        default:
            return std::nullopt;
    }
}

// The character Shift gives for a key of a US layout: the window library names keys by their
// unshifted character and gives no text while Control is held.
char us_shifted(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    static constexpr std::string_view kPlain = "1234567890-=[]\\;',./`";
    static constexpr std::string_view kShifted = "!@#$%^&*()_+{}|:\"<>?~";
    const std::size_t i = kPlain.find(c);
    return i == std::string_view::npos ? c : kShifted[i];
}

#ifndef __APPLE__
// The primary selection from GLFW's X11 side, declared here: its native header would bring in
// Xlib, whose macros (KeyPress, None, ...) clash with our names.
extern "C" {
const char* glfwGetX11SelectionString(void);
void glfwSetX11SelectionString(const char* string);
struct _XDisplay;
_XDisplay* glfwGetX11Display(void);
int XEventsQueued(_XDisplay* display, int mode);
int XPending(_XDisplay* display);
int XConnectionNumber(_XDisplay* display);
char* XDisplayString(_XDisplay* display);
unsigned long glfwGetX11Window(GLFWwindow* window);
}
#endif

#ifdef __linux__
// Wakes the loop without the X server: an empty event posted through it costs a round trip
// to the server and back before the loop sees it. Open for the program's whole life, since
// reader threads may write to it until they end.
int wake_fd() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}
#endif

// Ends the loop's wait; safe from any thread.
void wake_loop() {
#ifdef __linux__
    if (const int fd = wake_fd(); fd >= 0 && glfwGetX11Display() != nullptr) {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, which wakes the loop as well.
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        return;
    }
#endif
    glfwPostEmptyEvent();
}

// Whether the loop can wait on descriptors of its own (the wake descriptor, terminals lent by
// their reader threads) beside the window system's.
bool waits_on_descriptors() {
#ifdef __linux__
    return wake_fd() >= 0 && glfwGetX11Display() != nullptr;
#else
    return false;
#endif
}

// Waits for a window event, a wake-up or output on one of `lent` (terminals the loop reads
// itself), at most `timeout` seconds (forever without one), then takes the window events.
// Under X11 on Linux the wait is a poll of the display's connection, the wake descriptor and
// `lent`; elsewhere GLFW's own wait (and `lent` is always empty).
void wait_events(std::optional<double> timeout, const std::vector<int>& lent) {
#ifdef __linux__
    _XDisplay* const display = glfwGetX11Display();
    if (const int fd = wake_fd(); fd >= 0 && display != nullptr) {
        // Sends what is buffered for the server and reads what it sent: events already read
        // would never make the connection readable.
        if (XPending(display) == 0) {
            std::vector<pollfd> fds{{XConnectionNumber(display), POLLIN, 0}, {fd, POLLIN, 0}};
            for (const int t : lent)
                fds.push_back({t, POLLIN, 0});
            timespec ts{};
            if (timeout) {
                const double s = std::max(*timeout, 0.0);
                ts.tv_sec = static_cast<time_t>(s);
                ts.tv_nsec = static_cast<long>((s - std::floor(s)) * 1e9);
            }
            const int rc = ::ppoll(fds.data(), fds.size(), timeout ? &ts : nullptr, nullptr);
            if (rc > 0 && fds[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
            }
        }
        glfwPollEvents();
        return;
    }
#endif
    if (timeout)
        glfwWaitEventsTimeout(*timeout);
    else
        glfwWaitEvents();
}

// Whether window events wait to be taken, without taking them. Reads what the X server sent
// so far; never blocks.
bool window_input_waiting() {
#ifndef __APPLE__
    static _XDisplay* const display = glfwGetX11Display();
    constexpr int kQueuedAfterReading = 1;
    return display != nullptr && XEventsQueued(display, kQueuedAfterReading) > 0;
#else
    return false;
#endif
}

// True while the loop may sleep in GLFW's wait: only then does output arriving for an empty
// channel post an event to wake it. While the loop is busy it finds the output by itself
// (next_timer looks at every pane before it sleeps), and posted events would only make the
// input check above stop feeding for nothing.
std::atomic<bool> g_loop_may_sleep{true};

class GlfwClipboard : public Clipboard {
  public:
    std::optional<std::string> get_text() override {
        const char* s = glfwGetClipboardString(nullptr);
        if (!s) return std::nullopt;
        return std::string(s);
    }
    void set_text(const std::string& text) override {
        glfwSetClipboardString(nullptr, text.c_str());
    }
#ifndef __APPLE__
    std::optional<std::string> get_primary() override {
        const char* s = glfwGetX11SelectionString();
        if (!s) return std::nullopt;
        return std::string(s);
    }
    void set_primary(const std::string& text) override {
        glfwSetX11SelectionString(text.c_str());
    }
#endif
};

class GlfwWindow : public Window {
  public:
    explicit GlfwWindow(GLFWwindow* w) : handle(w) {}
    ~GlfwWindow() override { glfwDestroyWindow(handle); }
    void request_redraw() override { redraw_pending = true; }
    void set_title(const std::string& title) override {
        this->title = title;
        glfwSetWindowTitle(handle, title.c_str());
    }
    void request_attention() override {
        if (!glfwGetWindowAttrib(handle, GLFW_FOCUSED)) glfwRequestWindowAttention(handle);
    }
    bool show_pixels(const SoftImage& image, std::optional<std::uint32_t> fill) override {
#ifndef __APPLE__
        return put_x11_image(glfwGetX11Display(), glfwGetX11Window(handle), image, fill);
#else
        return false;
#endif
    }

    GLFWwindow* handle;
    std::string title;           // as last set, for a window made again
    bool redraw_pending = true;  // the first frame of a new window
};

// A printable key whose character is still to come from the character callback.
struct PendingKey {
    int key = 0;
    int scancode = 0;
    int mods = 0;
    bool repeat = false;
};

class GlfwEventLoop : public EventLoop {
  public:
    static constexpr std::chrono::milliseconds kConfigPoll{500};

    GlfwEventLoop() = default;
    // No glfwTerminate: the program ends right after the loop, which closes the display
    // connection anyway, and terminating unloads the GL driver, whose own teardown then leaves
    // allocations that the leak checker can no longer attribute to it.
    ~GlfwEventLoop() override = default;

    std::unique_ptr<Clipboard> open_clipboard() override {
        return std::make_unique<GlfwClipboard>();
    }

    void run(App& app) override {
        app_ = &app;
        resume();
        const auto period = frame_period();
        auto next_frame = Clock::now();
        bool flooding = false;  // the last frame drawn, too, ended with output waiting
        // A change to the settings file wakes the loop; only without inotify is it looked at
        // twice a second.
        const bool config_wakes =
            app.live_config && app.live_config->wake_on_change([] { wake_loop(); });
        // Sleeps until an event, a pane's output (its reader thread wakes it), the
        // App's next timer or, with a frame due, the frame's turn.
        auto polled = Clock::now();
        std::vector<int> lent;
        while (!app.exit_requested) {
            // Set before next_timer looks for waiting output, so that output arriving after
            // that look wakes the wait below.
            g_loop_may_sleep.store(true);
            const auto now = Clock::now();
            app.events_taken(polled, now, period);
            std::optional<Clock::time_point> until = app.next_timer(now);
            if (app.live_config && !config_wakes)
                until = std::min(until.value_or(now + kConfigPoll), now + kConfigPoll);
            if (window_ && window_->redraw_pending) {
                const auto frame_at = std::max(next_frame, app.frame_not_before());
                until = until ? std::min(*until, frame_at) : frame_at;
            }
            app.lent_fds(lent);
            if (!until) {
                wait_events(std::nullopt, lent);
            } else if (now < *until) {
                wait_events(std::chrono::duration<double>(*until - now).count(), lent);
            } else {
                glfwPollEvents();
            }
            g_loop_may_sleep.store(false);
            polled = Clock::now();
            flush_pending();
            if (app.exit_requested) break;
            app.poll_renderer();
            app.poll_config();
            auto frame_due = [&] {
                return window_ && window_->redraw_pending &&
                       Clock::now() >= std::max(next_frame, app.frame_not_before());
            };
            // A frame due now takes the work itself; one that came due with it (an echo) uses
            // what on_wake took a moment ago.
            bool work_taken = false;
            if (!frame_due()) {
                app.on_wake(Clock::now());
                work_taken = true;
            }
            if (frame_due()) {
                window_->redraw_pending = false;
                const auto start = Clock::now();
                // Swaps wait for the display's refresh where it paces them; where they do not
                // (a virtual X server) this keeps a flood from drawing more often. A frame
                // equal to the one shown is not presented and does not count: the echo of a
                // key that follows it is drawn at once.
                // Only a flood's frames make room for it: one slow frame (the first, with the
                // driver compiling its shaders) must not hold back the program's first output.
                if (app.on_redraw(start, work_taken)) {
                    const bool waiting = app.output_waiting();
                    // The frame is drawn on another thread: what the last one cost there
                    // counts as this one's.
                    const auto end =
                        start + std::max<Clock::duration>(Clock::now() - start, app.frame_cost());
                    next_frame = next_frame_after(start, end, period, waiting && flooding);
                    // A key's own frame (its cursor blink restarting) does not hold back the
                    // echo that follows within the same display period.
                    if (!flooding && start - app.keyboard.last_key_time < period)
                        next_frame = start;
                    flooding = waiting;
                }
            }
        }
        app_ = nullptr;
        // A program that ended before GL arrived still learns that it never could.
        app.finish_renderer();
    }

  private:
    void resume() {
        if (app_->window) return;
#ifndef __APPLE__
        // Under X11 the window comes without a context: the GL driver takes longer to load than
        // everything else start-up does, so the context is made with GLX on another thread.
        const bool own_context = glfwGetX11Display() != nullptr;
#else
        const bool own_context = false;
#endif
        if (own_context)
            glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        else
            Renderer::apply_window_hints();
        int w = static_cast<int>(std::clamp<std::uint32_t>(app_->config.window.width, 1, 32767));
        int h = static_cast<int>(std::clamp<std::uint32_t>(app_->config.window.height, 1, 32767));
        // Never larger than the monitor: X servers abort on windows past their limits.
        if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
            if (const GLFWvidmode* mode = glfwGetVideoMode(m)) {
                if (mode->width > 0) w = std::min(w, mode->width);
                if (mode->height > 0) h = std::min(h, mode->height);
            }
        }
        // The fonts load while the window and the GL driver do, at the primary monitor's scale:
        // the window's own, unless it opens elsewhere.
        float guess = 1.0f;
        if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
            float x = 0.0f, y = 0.0f;
            glfwGetMonitorContentScale(m, &x, &y);
            guess = std::max(guess, x);
        }
        const FontOptions fonts = font_options(app_->config.font);
        const float font_size = app_->view.font_size;
        auto loading = std::async(std::launch::async, [fonts, font_size, guess] {
            return RendererFonts::load(fonts, font_size * guess);
        });
        glfwWindowHintString(GLFW_X11_CLASS_NAME, app_->config.window.window_class.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_->config.window.window_class.c_str());
        GLFWwindow* handle =
            glfwCreateWindow(w, h, app_->config.window.title.c_str(), nullptr, nullptr);
        if (!handle) throw FatalError("Failed to create window: " + last_glfw_error());
        logger("kelvra").debug("start-up: window mapped");
        auto window = std::make_shared<GlfwWindow>(handle);
        int win_w = 0, win_h = 0, fb_w = 0, fb_h = 0;
        glfwGetWindowSize(handle, &win_w, &win_h);
        glfwGetFramebufferSize(handle, &fb_w, &fb_h);
        const float ratio =
            win_w > 0 && fb_w > 0 ? static_cast<float>(fb_w) / static_cast<float>(win_w) : 1.0f;
        // The monitor's content scale (Xft.dpi under X11) where the framebuffer is not scaled.
        float content_x = 1.0f, content_y = 1.0f;
        glfwGetWindowContentScale(handle, &content_x, &content_y);
        const float scale = std::max(ratio, content_x > 0 ? content_x : 1.0f);
        RendererFonts loaded = loading.get();
        if (scale != guess) loaded = RendererFonts::load(fonts, font_size * scale);
        logger("kelvra").debug("start-up: fonts ready");
        for (const std::string& w : loaded.fonts->warnings())
            logger("kelvra").warn("{}", w);
        install_callbacks(handle);
        window_ = window.get();
        // Output from any pane wakes the loop; the function is safe from any thread.
        app_->tab_bar.options.on_output = [] {
            if (g_loop_may_sleep.exchange(false)) wake_loop();
        };
        // Echoes are read by this thread itself where it can wait on the terminals.
        app_->tab_bar.options.lend_quiet_reads = waits_on_descriptors();
        app_->input_waiting = window_input_waiting;
        // The first tab's program starts now, its size from the fonts' cells, and starts up
        // while the renderer is made; keys typed meanwhile wait in the window's queue, its
        // callbacks in place.
        const auto [surface_w, surface_h] = Renderer::surface_size_for(fb_w, fb_h);
        app_->view.headless_metrics =
            ViewMetrics{loaded.atlas.cell_width, loaded.atlas.cell_height,
                        static_cast<float>(surface_w), static_cast<float>(surface_h)};
        app_->resume(std::move(window), nullptr, scale);
        logger("kelvra").debug("start-up: shell spawned");
        if (!own_context) {
            app_->attach_renderer(Renderer::create(GlSurface::for_glfw(handle), std::move(loaded)));
            return;
        }
#ifndef __APPLE__
        app_->attach_renderer(
            Renderer::create_unconnected(std::move(loaded), fb_w, fb_h),
            [display = std::string(XDisplayString(glfwGetX11Display())),
             xid = glfwGetX11Window(handle)](Renderer& renderer) {
                std::string why;
                auto surface = GlSurface::for_x11_window(display.c_str(), xid, why);
                if (!surface) {
                    logger("kelvra").info(
                        "GLX: {}; the window is made again with GLFW's "
                        "context",
                        why);
                    throw SurfaceUnavailable();
                }
                renderer.connect(std::move(surface));
            },
            [this] { return recreate_with_context(); });
#endif
    }

    // Every window event reaches this loop's handlers, and through them the App.
    void install_callbacks(GLFWwindow* handle) {
        glfwSetWindowUserPointer(handle, this);
        // Caps Lock and Num Lock in the modifier bits: the keypad and the keyboard protocol
        // depend on them.
        glfwSetInputMode(handle, GLFW_LOCK_KEY_MODS, GLFW_TRUE);
        glfwSetKeyCallback(handle,
                           [](GLFWwindow* win, int key, int scancode, int action, int mods) {
                               self(win)->on_key(key, scancode, action, mods);
                           });
        glfwSetCharModsCallback(
            handle, [](GLFWwindow* win, unsigned cp, int mods) { self(win)->on_char(cp, mods); });
        glfwSetFramebufferSizeCallback(handle, [](GLFWwindow* win, int width, int height) {
            if (auto* s = self(win)->live())
                s->on_resized(static_cast<unsigned>(std::max(width, 0)),
                              static_cast<unsigned>(std::max(height, 0)));
        });
        glfwSetWindowContentScaleCallback(handle, [](GLFWwindow* win, float x, float) {
            // Under X11 the framebuffer keeps its size and only the font follows the monitor.
            if (auto* s = self(win)->live()) s->on_content_scale(std::max(x, 1.0f));
        });
        glfwSetWindowFocusCallback(handle, [](GLFWwindow* win, int focused) {
            if (auto* s = self(win)->live()) s->on_focus(focused == GLFW_TRUE);
        });
        glfwSetWindowCloseCallback(handle, [](GLFWwindow* win) {
            if (auto* s = self(win)->live()) s->on_close_requested();
        });
        glfwSetCursorPosCallback(handle, [](GLFWwindow* win, double x, double y) {
            if (auto* s = self(win)->live()) s->on_mouse_moved(x, y);
        });
        glfwSetMouseButtonCallback(handle, [](GLFWwindow* win, int button, int action, int) {
            auto* s = self(win)->live();
            if (!s || action == GLFW_REPEAT) return;
            const MouseButton b = button == GLFW_MOUSE_BUTTON_LEFT     ? MouseButton::Left
                                  : button == GLFW_MOUSE_BUTTON_RIGHT  ? MouseButton::Right
                                  : button == GLFW_MOUSE_BUTTON_MIDDLE ? MouseButton::Middle
                                  : button == GLFW_MOUSE_BUTTON_4      ? MouseButton::Back
                                  : button == GLFW_MOUSE_BUTTON_5      ? MouseButton::Forward
                                                                       : MouseButton::Other;
            s->on_mouse_button(b, action == GLFW_PRESS, Clock::now());
        });
        glfwSetScrollCallback(handle, [](GLFWwindow* win, double dx, double dy) {
            if (auto* s = self(win)->live())
                s->on_mouse_wheel(WheelDelta{WheelDelta::Unit::Lines, dx, dy});
        });
        glfwSetWindowRefreshCallback(handle, [](GLFWwindow* win) {
            // The window lost what it showed (mapped, uncovered): drawn and sent whole.
            if (auto* s = self(win)->live()) s->surface_exposed();
            if (self(win)->window_) self(win)->window_->request_redraw();
        });
    }

    // The window made again the way GLFW makes GL windows, for a window system where a context
    // cannot be made for the window as first created. Called from the loop, between events.
    std::unique_ptr<GlSurface> recreate_with_context() {
        GLFWwindow* old = window_->handle;
        int w = 0, h = 0;
        glfwGetWindowSize(old, &w, &h);
        glfwDefaultWindowHints();
        Renderer::apply_window_hints();
        glfwWindowHintString(GLFW_X11_CLASS_NAME, app_->config.window.window_class.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_->config.window.window_class.c_str());
        const std::string& title =
            window_->title.empty() ? app_->config.window.title : window_->title;
        GLFWwindow* handle = glfwCreateWindow(w, h, title.c_str(), nullptr, nullptr);
        if (!handle) throw FatalError("Failed to create window: " + last_glfw_error());
        install_callbacks(handle);
        window_->handle = handle;
        glfwDestroyWindow(old);
        return GlSurface::for_glfw(handle);
    }

    static std::chrono::nanoseconds frame_period() {
        int hz = 0;
        if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
            if (const GLFWvidmode* mode = glfwGetVideoMode(m)) hz = mode->refreshRate;
        }
        if (hz <= 0) hz = 60;
        return std::chrono::nanoseconds(1'000'000'000LL / hz);
    }

    static GlfwEventLoop* self(GLFWwindow* w) {
        return static_cast<GlfwEventLoop*>(glfwGetWindowUserPointer(w));
    }

    // The App while it still takes events: nothing reaches it after it asked to exit.
    // Every event reaching the App may change what it shows: a frame is asked for.
    App* live() {
        if (!app_ || app_->exit_requested) return nullptr;
        if (window_) window_->request_redraw();
        return app_;
    }

    void set_modifiers(const Modifiers& m) {
        if (m != app_->keyboard.modifiers) app_->on_modifiers(m);
    }

    Modifiers modifiers_from_keys() const {
        GLFWwindow* w = window_->handle;
        auto down = [w](int a, int b) {
            return glfwGetKey(w, a) == GLFW_PRESS || glfwGetKey(w, b) == GLFW_PRESS;
        };
        return Modifiers{down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT),
                         down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL),
                         down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT),
                         down(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER)};
    }

    void on_key(int key, int scancode, int action, int mods) {
        flush_pending();
        char_due_.reset();
        if (!live()) return;
        const std::optional<NamedKey> named = named_key(key);
        if (named && is_modifier_key(*named)) {
            // GLFW has already recorded the new state of the key itself.
            set_modifiers(modifiers_from_keys());
            if (const auto k = modifier_input_key(key)) {
                input::KeyEvent e;
                e.key = *k;
                e.mods = input_mods(mods);
                e.action = action == GLFW_RELEASE  ? input::Action::Release
                           : action == GLFW_REPEAT ? input::Action::Repeat
                                                   : input::Action::Press;
                app_->on_protocol_key(e);
            }
            return;
        }
        // For other keys the event's own modifier bits are the state in force.
        set_modifiers(Modifiers{(mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_CONTROL) != 0,
                                (mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_SUPER) != 0});
        if (action == GLFW_RELEASE) {
            // Only programs that asked for key releases get them.
            if (const auto e = released_key(key, scancode, named, mods)) app_->on_protocol_key(*e);
            return;
        }
        const bool repeat = action == GLFW_REPEAT;
        KeyPress press;
        press.repeat = repeat;
        press.input.mods = input_mods(mods);
        press.input.action = repeat ? input::Action::Repeat : input::Action::Press;
        if (const auto kp = keypad_key(key, press.input.mods)) {
            if (kp->named) {
                if (*kp->named == NamedKey::Other) return;  // Begin
                press.key = LogicalKey::make_named(*kp->named);
                press.input.key = *input_key(*kp->named);
            } else {
                press.key = kp->text == '\r' ? LogicalKey::make_named(NamedKey::Enter)
                                             : LogicalKey::make_char(std::string(1, kp->text));
                press.text = std::string(1, kp->text);
                press.input.key = kp->key;
                press.input.text = std::string(1, kp->text);
                // GLFW reports the keypad's character too; this press already typed it.
                if (kp->text != '\r') char_due_ = static_cast<char32_t>(kp->text);
            }
            app_->on_key(press, Clock::now());
            return;
        }
        if (named) {
            press.key = LogicalKey::make_named(*named);
            press.text = named_text(*named);
            if (*named == NamedKey::Space) {
                // GLFW also reports the space bar's character; the named key already typed it.
                char_due_ = U' ';
                press.input.base = U' ';
                press.input.text = " ";
            } else if (const auto k = input_key(*named)) {
                press.input.key = *k;
            } else {
                return;  // media and other keys send nothing
            }
            app_->on_key(press, Clock::now());
            return;
        }
        pending_ = PendingKey{key, scancode, mods, repeat};
    }

    void on_char(unsigned codepoint, int mods) {
        if (const auto due = std::exchange(char_due_, std::nullopt); due && *due == codepoint) {
            pending_.reset();
            return;
        }
        if (!live()) {
            pending_.reset();
            return;
        }
        std::string text;
        append_utf8(text, static_cast<char32_t>(codepoint));
        KeyPress press{LogicalKey::make_char(text), text, pending_ && pending_->repeat, {}};
        press.input.text = text;
        press.input.mods = input_mods(pending_ ? pending_->mods : mods);
        press.input.action = press.repeat ? input::Action::Repeat : input::Action::Press;
        press.input.base = static_cast<char32_t>(codepoint);
        if (pending_) {
            // The key's own (unshifted) character, for the keyboard protocol.
            const char* name = glfwGetKeyName(pending_->key, pending_->scancode);
            const std::u32string base = name ? decode_utf8(name) : std::u32string();
            if (base.size() == 1) press.input.base = base[0];
        }
        press.number = pending_ ? number_key(pending_->key) : 0;
        pending_.reset();
        app_->on_key(press, Clock::now());
    }

    // A released key as the keyboard protocol reports it: the key and its modifiers.
    static std::optional<input::KeyEvent> released_key(int key, int scancode,
                                                       std::optional<NamedKey> named, int mods) {
        input::KeyEvent e;
        e.action = input::Action::Release;
        e.mods = input_mods(mods);
        if (const auto kp = keypad_key(key, e.mods)) {
            if (kp->named) {
                if (*kp->named == NamedKey::Other) return std::nullopt;
                e.key = *input_key(*kp->named);
            } else {
                e.key = kp->key;
            }
            return e;
        }
        if (named) {
            if (*named == NamedKey::Space) {
                e.base = U' ';
                return e;
            }
            const auto k = input_key(*named);
            if (!k) return std::nullopt;
            e.key = *k;
            return e;
        }
        const char* name = glfwGetKeyName(key, scancode);
        const std::u32string base = name ? decode_utf8(name) : std::u32string();
        if (base.size() != 1) return std::nullopt;
        e.base = base[0];
        return e;
    }

    // A printable key without a character (Control held, or the layout gives none): its key
    // name is the logical key; the key encoder maps Control combinations.
    void flush_pending() {
        if (!pending_) return;
        const PendingKey p = *pending_;
        pending_.reset();
        if (!live()) return;
        const char* name = glfwGetKeyName(p.key, p.scancode);
        if (!name || !*name) {
            app_->on_key(KeyPress{LogicalKey{}, std::nullopt, p.repeat, {}}, Clock::now());
            return;
        }
        const bool shift = (p.mods & GLFW_MOD_SHIFT) != 0;
        std::string ch = name;
        if (shift && ch.size() == 1) ch[0] = us_shifted(ch[0]);
        std::optional<std::string> text;
        if ((p.mods & GLFW_MOD_CONTROL) != 0 && ch.size() == 1) {
            if (auto b = control_byte(ch[0])) text = std::string(1, *b);
        }
        KeyPress press{LogicalKey::make_char(ch), text, p.repeat, {}};
        press.input.text = ch;
        press.input.mods = input_mods(p.mods);
        press.input.action = p.repeat ? input::Action::Repeat : input::Action::Press;
        const std::u32string base = decode_utf8(name);
        if (base.size() == 1) press.input.base = base[0];
        press.number = number_key(p.key);
        app_->on_key(press, Clock::now());
    }

    // Shift+1 types "!" on one layout and "1" on another; the overlay needs the key itself.
    static int number_key(int key) {
        if (key >= GLFW_KEY_1 && key <= GLFW_KEY_9) return key - GLFW_KEY_1 + 1;
        if (key >= GLFW_KEY_KP_1 && key <= GLFW_KEY_KP_9) return key - GLFW_KEY_KP_1 + 1;
        return 0;
    }

    App* app_ = nullptr;
    GlfwWindow* window_ = nullptr;
    std::optional<PendingKey> pending_;
    // The character GLFW reports after a key press that already typed it (space, keypad).
    std::optional<char32_t> char_due_;
};

}  // namespace

void EventLoop::wake() {
    wake_loop();
}

std::unique_ptr<EventLoop> EventLoop::create() {
    glfwSetErrorCallback([](int code, const char* desc) {
        // Expected ones (an empty clipboard) included; visible with KELVRA_LOG=debug.
        logger("kelvra").debug("GLFW error {}: {}", code, desc ? desc : "");
    });
    if (!glfwInit()) throw FatalError("Failed to create event loop: " + last_glfw_error());
    return std::make_unique<GlfwEventLoop>();
}

}  // namespace kelvra
