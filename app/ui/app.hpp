// The application object: owns everything the terminal shows. Main thread only.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/assist/engine_client.hpp"
#include "app/assist/failure_check.hpp"
#include "app/assist/marks.hpp"
#include "app/assist/overlay.hpp"
#include "app/config/config.hpp"
#include "app/config/watch.hpp"
#include "app/input/events.hpp"
#include "app/mux/tab.hpp"
#include "app/ui/clipboard.hpp"
#include "app/ui/pane_events.hpp"
#include "app/ui/row_cache.hpp"
#include "app/ui/selection.hpp"
#include "app/ui/theme.hpp"
#include "core/terminal.hpp"
#include "renderer/frame_assembly.hpp"
#include "renderer/renderer.hpp"
#include "renderer/soft_raster.hpp"

namespace kelvra {

class Renderer;
class DrawThread;
struct DrawJob;
class WindowPaint;
struct DrawDone;
class GlyphAtlas;
struct Vertex;
class Window;  // the window layer's handle (app/ui/window.hpp)

using Clock = std::chrono::steady_clock;

// The cursor blinks (shown, then hidden, each for kBlinkPhase) for kBlinkPeriod after the last
// key press and then stays shown, so that an idle window needs no wake-ups.
inline constexpr std::chrono::milliseconds kBlinkPhase{530};
inline constexpr std::chrono::milliseconds kBlinkPeriod{20 * kBlinkPhase};
// How often input a shell could not take yet is offered again.
inline constexpr std::chrono::milliseconds kInputRetry{10};

// When the frame after one drawn from `start` to `end` may be drawn: a display period after
// its start; while output waits to be fed, also no sooner than three times the frame's cost
// after its end, so that a slow rasteriser's frames leave most of the time to the output.
Clock::time_point next_frame_after(Clock::time_point start, Clock::time_point end,
                                   Clock::duration period, bool output_waiting);

// While output streams in, a frame waits for a pause in it of kOutputPause, but no longer than
// kStreamFrameWait after the first output it would show: a flood is drawn some thirty times a
// second and the rest of the time goes to feeding it, while an echo is drawn at once.
inline constexpr std::chrono::microseconds kOutputPause{1000};
inline constexpr std::chrono::milliseconds kStreamFrameWait{33};
// Once a frame has kStreamBytes of output to show (a flood, more than a screenful of updates),
// the pause that lets it be drawn is kStreamPause instead.
inline constexpr std::size_t kStreamBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kStreamPause{8};
// Output first fed within kEchoWait of a key, before a frame has shown output fed since the key,
// is taken for the key's echo and drawn at once: waiting for a pause would only delay it.
inline constexpr std::chrono::milliseconds kEchoWait{100};
// A key's own frame (its cursor, its blink restarting) waits up to kEchoGrace for the key's echo,
// which then shows in the same frame: one frame composed instead of two, and the shell has the
// machine to itself while it answers.
inline constexpr std::chrono::milliseconds kEchoGrace{4};
// Where frames are slow (a software rasteriser on a busy machine), the longest wait grows to
// three times the last frame's cost, up to kStreamFrameWaitMost, so that drawing a flood cannot
// take most of the time it has; a flood is still drawn some ten times a second.
inline constexpr std::chrono::milliseconds kStreamFrameWaitMost{100};
Clock::duration stream_frame_wait(Clock::duration last_frame_cost);

// A frame whose changes cover at most this many rows' worth of the surface's pixels (an echo)
// is painted on the CPU straight into the window when nothing else waits (see paint_).
inline constexpr float kPaintRows = 2.0f;

// Once the first frame is up and the program has had kWarmAfter to start, the buffers a full
// screen of coloured text needs are taken and touched, and the bold ASCII glyphs rasterised:
// the first large output otherwise pays for them in its first frames (a page fault per page,
// which under a virtual machine costs tens of milliseconds a frame). kWarmVerticesPerCell
// covers a background, a glyph and most of an underline per cell.
inline constexpr std::chrono::milliseconds kWarmAfter{200};
inline constexpr std::size_t kWarmVerticesPerCell = 8;

// How often feeding asks whether input waits (which may cost a system call).
inline constexpr std::chrono::milliseconds kInputCheck{1};

// What the loop did over about kLoopReportPeriod, for the debug log: how long window events (keys)
// could wait at most, what held them then, and how much was drawn and fed.
inline constexpr std::chrono::milliseconds kLoopReportPeriod{250};
struct LoopReport {
    Clock::time_point since{};
    Clock::duration longest_hold{};  // between two looks at window events
    Clock::duration hold_feed{};     // of it: feeding output
    Clock::duration hold_frame{};    // of it: composing and presenting frames
    Clock::duration longest_key{};   // a key's event until its bytes were written
    int frames = 0;
    int keys = 0;
    int feeds_stopped = 0;  // budgets that ended early for waiting input
    std::size_t fed_bytes = 0;
};

struct SearchState {
    std::string query;
    std::vector<Match> matches;
    std::size_t current = 0;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
};

// `r` shrunk by `by` on every side, never below nothing.
inline Rect inset(const Rect& r, float by) {
    const float x = std::min(by, r.width * 0.5f), y = std::min(by, r.height * 0.5f);
    return Rect{r.x + x, r.y + y, r.width - 2.0f * x, r.height - 2.0f * y};
}

// The cell and surface size (surface pixels) behind every layout, grid size and hit test.
struct ViewMetrics {
    float cell_width = 0, cell_height = 0;
    float surface_width = 0, surface_height = 0;
};

// Zoom, scale and whether the window's contents must be drawn again.
struct ViewState {
    float font_size = 14.0f;
    float scale_factor = 1.0f;
    std::optional<ViewMetrics> headless_metrics;  // used only while there is no renderer
    // The next composed frame is presented even when it equals the one on screen (after a
    // resize, an expose or a lost surface, when the window's contents may be gone).
    bool damaged = true;
    // Without the keyboard focus the cursor shows as a hollow block.
    bool window_focused = true;
};

struct KeyboardState {
    Modifiers modifiers;
    Clock::time_point last_key_time;  // the cursor blink counts from here
};

struct PointerState {
    std::pair<double, double> position{0.0, 0.0};  // window coordinates
    bool button_down = false;
    bool click_pending = false;   // pressed before the position was known
    bool position_known = false;  // a movement has been reported
    // Where the left button went down (a drag selects from there), and the earlier presses
    // that make it a double- or triple-click.
    std::optional<std::pair<PaneId, CellPos>> press;
    Clock::time_point press_time{};
    int click_count = 0;
    // What a double- or triple-click selected; a drag grows it by words or lines.
    std::optional<Selection> anchor;
    bool rectangle = false;  // Alt was held at the press: the drag selects a block
    // The split whose divider is being dragged (its path in the active tab's tree).
    std::optional<std::vector<bool>> divider;
};

// What the assistance layer knows of one pane.
struct PaneWatch {
    assist::CommandTracker marks;
    assist::TextCheck text;
    std::string shell;
    std::deque<std::string> history;
    std::vector<assist::FinishedCommand> finished;
    // The request whose failure the text check read from output (command line included).
    std::uint64_t text_request = 0;
};

// The engine connection, the pane watchers and the suggestion overlay.
struct AssistState {
    std::unique_ptr<assist::EngineClient> engine;
    assist::Overlay overlay;
    std::map<PaneId, std::unique_ptr<PaneWatch>> panes;
    std::string token;  // what our integration marks must carry
    std::string os;
};

// The renderer's font set for the settings' families.
FontOptions font_options(const FontConfig& font);

class App {
  public:
    // --- app.cpp: start-up, resume, event dispatch, redraw cycle, geometry, zoom ---
    // Whether the App starts with a placeholder tab running the shell (headless use) or with
    // no tab until resume makes the first one (the window's start-up: no shell started only
    // to be replaced).
    enum class FirstTab { Placeholder, AtResume };
    explicit App(Config config, FirstTab first_tab = FirstTab::Placeholder);
    ~App();

    // Settings changed while running (live reload): colours, palette, font size, scrollback
    // and what new panes start apply at once, to every pane.
    void apply_config(Config config);
    // Checks the watched settings file, if any; true when new settings were applied.
    bool poll_config();

    // The resume handler's work once the window layer has made the window and the renderer:
    // keeps both and replaces the placeholder tab, if any, by one sized to the whole surface. Does
    // nothing when a window is already attached.
    void resume(std::shared_ptr<Window> window, std::unique_ptr<Renderer> renderer,
                float scale_factor);
    // The renderer of an App resumed without one, whose panes were sized from
    // `view.headless_metrics`: sizes come from the renderer from now on, and the panes follow
    // only if those differ.
    void attach_renderer(std::unique_ptr<Renderer> renderer);
    // The same with a renderer not yet connected to GL: `connect` runs on a thread of its own
    // (it loads the GL driver) while the loop goes on; frames start once it returned and the
    // loop saw it (poll_renderer). Work that changes the renderer waits for it meanwhile.
    // When it throws SurfaceUnavailable, `fallback` gives another surface, called by
    // poll_renderer (the loop, never a window callback: it may make the window again).
    void attach_renderer(std::unique_ptr<Renderer> renderer, std::function<void(Renderer&)> connect,
                         std::function<std::unique_ptr<GlSurface>()> fallback = {});
    // Takes the renderer's GL side once connecting finished, or connects it through the
    // fallback; rethrows what connecting threw.
    void poll_renderer();
    // Waits for connecting to finish, then takes it as poll_renderer does, but leaves the
    // fallback to poll_renderer.
    void finish_renderer();

    // Sizes from the renderer; without one, `view.headless_metrics` (tests set it so that layout,
    // splits and hit tests work without a GPU). Absent when neither exists: then the content
    // area is all zeros and nothing needing a renderer happens.
    std::optional<ViewMetrics> view_metrics() const;
    // (columns, rows) of the whole surface inside the padding / of an area, each at least 1;
    // (1, 1) without metrics.
    std::pair<std::uint32_t, std::uint32_t> grid_size() const;
    std::pair<std::uint32_t, std::uint32_t> grid_size_for(float width, float height) const;

    // Where the panes go: the surface under the tab bar and above the search bar, less the
    // padding on every side.
    Rect content_area() const;
    // The content area with `tab_count` tabs open (the tab bar shows from two).
    Rect content_area_for(std::size_t tab_count) const;
    // The settings' padding in surface pixels.
    float padding() const;
    float tab_bar_height() const;
    float tab_bar_height_for(std::size_t tab_count) const;
    float search_bar_height() const;
    // Fits every pane of every tab, and its pseudo-terminal, to the current layout.
    void resize_panes();
    // Gives every pane the settings' cursor style as its default (cheap when nothing changed).
    void sync_cursor_style();
    // Whether the focused pane's cursor blinks now: the window has the focus, the settings allow
    // blinking and the program has not asked for a steady cursor.
    bool cursor_blinks() const;
    // Splits the focused pane; the new pane's shell starts at its final size.
    void split_focused(SplitDirection direction);
    // A new tab, shown, its shell started at the size it will have under the tab bar.
    void open_tab();
    // Closes pane `id` in whichever tab holds it, the tab with its last pane, the program
    // with the last tab.
    void close_pane(PaneId id);
    // Feeds the output of every pane of every tab, for at most kFeedBudget of feed_clock
    // (what is left waits for the next call), and closes the panes whose shell has exited
    // (unless the settings hold them). True when anything changed.
    bool poll_panes();
    // Some pane has output left to feed.
    bool output_waiting() const;
    // New panes start in the focused shell's directory.
    PaneOptions options_for_new_pane(const PaneOptions& base) const;
    void zoom();
    Pane* focused_pane();
    const Pane* focused_pane() const;

    void on_resized(unsigned width, unsigned height);
    // The window moved to a monitor of another content scale: the font follows it.
    void on_content_scale(float scale);
    void on_focus(bool focused);
    void on_close_requested();
    void on_key(const KeyPress& key, Clock::time_point now);
    void on_modifiers(const Modifiers& m) { keyboard.modifiers = m; }
    // Key releases and modifier keys alone, which only the keyboard protocol reports.
    void on_protocol_key(const input::KeyEvent& key);
    // Takes what arrived without a window event (pane output, engine answers, timers) and asks
    // for a frame when anything changed; the loop calls it after every wake-up.
    void on_wake(Clock::time_point now);
    // The next moment on_wake has work that no event announces (the blink's next phase, the
    // bell flash's end, a synchronized update's timeout, the suggestion's expiry, a quiet
    // pane's failure check, input still queued for a shell); nothing: sleep until an event.
    // Pane output and engine answers wake the loop themselves.
    std::optional<Clock::time_point> next_timer(Clock::time_point now) const;
    // The terminals whose quiet output the loop reads itself for now (lent by their reader
    // threads, see PaneOptions::lend_quiet_reads): the loop waits on them too.
    void lent_fds(std::vector<int>& out) const;
    // Takes the same work as on_wake (unless `work_taken`: on_wake has just taken it, as the
    // loop does when the frame came due with that work, an echo), then composes a frame and
    // presents it when it differs from the one shown. True when a frame was presented. When
    // feeding stopped for waiting input, the frame is asked for again instead, once, so that
    // the loop takes the input first.
    bool on_redraw(Clock::time_point now, bool work_taken = false);
    // The earliest moment the next frame may be drawn for the output fed so far (see
    // kOutputPause) or, before a key's echo came, for the echo (kEchoGrace); the epoch when
    // nothing holds it.
    Clock::time_point frame_not_before() const;
    // The loop looked at window events at `polled` and will look again at `polling`: keys
    // typed meanwhile waited. Kept in the loop report, logged at debug level each
    // kLoopReportPeriod when keys came or events waited longer than `period`.
    void events_taken(Clock::time_point polled, Clock::time_point polling, Clock::duration period);
    // Any window event: the next frame may differ.
    void request_frame();
    // The window lost what it showed (mapped, uncovered): the next frame is drawn and sent whole.
    void surface_exposed();
    // What the last frame drawn cost, composing and drawing; the loop paces frames by it.
    Clock::duration frame_cost() const { return last_frame_cost_; }
    // Runs `change` where it may change the renderer (size, atlas, fonts): on the draw thread
    // between two draws, while this thread waits; what it throws is thrown here.
    void change_renderer(const std::function<void()>& change);

    // --- keyboard.cpp: key-press handling and shortcuts ---
    void handle_key(const KeyPress& key);
    // Runs a key binding's action or sends its text; false for "none" (the key then goes on to
    // the shell).
    bool run_binding(const KeyBinding& binding);
    void scroll_half_page(bool up);

    // --- frame.cpp: frame composition ---
    // With `pieces`, the end offset of each piece of the frame (a row, a bar, a cursor; see
    // renderer/damage.hpp) is appended to it: the renderer redraws only pieces that changed.
    void compose_frame(const GlyphAtlas& atlas, float surface_w, float surface_h,
                       Clock::time_point now, std::vector<Vertex>& out,
                       std::vector<std::size_t>* pieces = nullptr) const;
    // The same over the frame `frame` held (renderer/frame_assembly.hpp): rows that did not
    // change and lie where they lay are not written again.
    void compose_frame(const GlyphAtlas& atlas, float surface_w, float surface_h,
                       Clock::time_point now, FrameAssembly& frame) const;
    // True when a frame was handed to the draw thread (drawn at once without one).
    bool render_frame(Clock::time_point now);
    // Starts the draw thread once there is a renderer.
    void start_drawing();
    // The frame last composed, drawn on the CPU and put into the window (while GL loads).
    bool draw_soft_frame();
    // The renderer has its GL side: frames go to the draw thread, the first one drawn whole.
    void gl_ready();
    // Takes the results of frames drawn since the last call.
    void take_draws();
    void frame_drawn(const DrawDone& done);
    void warm_up();
    // Lost: reconfigure the surface; OutOfMemory: end the program; others: a warning.
    void handle_surface_result(SurfaceResult result);

    // --- mouse.cpp: pointer, selection, clipboard ---
    void on_mouse_moved(double x, double y);
    // `now` tells a double- or triple-click from separate clicks.
    void on_mouse_button(MouseButton button, bool pressed, Clock::time_point now);
    void on_mouse_wheel(const WheelDelta& delta);
    bool handle_tab_bar_click(double x, double y);
    // A press on a divider between panes starts dragging it; each movement then resizes the
    // panes on both sides (and their ptys).
    bool start_divider_drag();
    void drag_divider();
    void copy_selection();
    void paste();
    // The selected text of the focused pane (empty without a selection).
    std::string selection_text() const;
    // Keeps the selection on its text as output scrolls it, and drops it when its text changes
    // or the focus leaves its pane. Called before and after panes are read.
    void follow_selection();
    // The selection becomes the X primary selection; middle-click pastes that.
    void publish_selection();
    void paste_primary();

    // Sends pasted text to the focused pane as its modes want it; a paste that would run
    // commands waits for confirmation when the settings ask for it.
    void paste_text(const std::string& text);

    // --- pointer_report.cpp: the pointer for programs ---
    struct PointerCell {
        Pane* pane = nullptr;
        std::uint32_t col = 0, row = 0;
    };
    // The pane and cell under the pointer in the active tab.
    std::optional<PointerCell> pointer_cell();
    // Each true when the event went to the program (or opened a link) instead of the selection
    // or the scrollback.
    bool report_mouse_button(MouseButton button, bool pressed);
    bool report_mouse_motion();
    bool report_wheel(const WheelDelta& delta, std::size_t lines);
    bool open_link_at_pointer();
    // The link under the pointer, underlined while the pointer is on it.
    struct LinkAt {
        PaneId pane = 0;
        std::uint32_t row = 0, start = 0, end = 0;  // cells [start, end) of the row
        std::string uri;
    };
    std::optional<LinkAt> link_at_pointer();
    // Underlines the hovered link and flashes the border of a pane that rang its bell.
    void compose_program_marks(const Rect& area, const ViewMetrics& cells, Clock::time_point now,
                               std::vector<Vertex>& out) const;

    // --- program_events.cpp: replies, titles, bell, clipboard writes, synchronized output ---
    void attach_pane_events();  // before polling, so that no event of a new pane is lost
    void handle_program_events(Clock::time_point now);
    std::string tab_label(const Tab& tab, Clock::time_point now);
    // True while the focused pane's program is in a synchronized update (for a short while).
    bool drawing_held(Clock::time_point now);
    // When drawing goes on anyway if the update started so far does not end.
    std::optional<Clock::time_point> held_until() const;
    // Where a new tab or split starts: the focused pane's reported directory if it is here,
    // else its shell's.
    std::optional<std::string> start_directory() const;

    // --- search_mode.cpp: search mode ---
    void handle_search_key(const KeyPress& key);
    void update_search();
    void search_next();
    void search_prev();
    void search_jump_to_current();

    // --- overlay.cpp: failure check, answers, overlay ---
    // Starts the engine client in the background (never waits for the engine) and, when the
    // settings allow, shell integration for panes created from now on.
    void start_assist(assist::EngineOptions options);
    // Gives new panes a watcher and drops those of closed panes.
    void watch_panes();
    void run_failure_check(Clock::time_point now);
    void take_ai_message(Clock::time_point now);
    void expire_suggestion(Clock::time_point now);
    bool overlay_key(const KeyPress& key);  // true when the press was consumed
    // The user typed into `pane`: the overlay of that pane goes; a Return starts a command.
    void typed_into(PaneId pane, std::string_view bytes);
    void compose_overlay(const GlyphAtlas& atlas, float surface_w, float surface_h,
                         std::vector<Vertex>& out) const;

    Config config;
    std::unique_ptr<LiveConfig> live_config;  // the watched settings file, when there is one
    std::string config_banner;                // a problem with the settings file; "" for none
    // The command line's program and its arguments: the first pane runs it instead of the
    // shell; later panes run the shell.
    std::vector<std::string> first_command;
    TabBar tab_bar;
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<Window> window;
    std::unique_ptr<Clipboard> clipboard;
    ViewState view;
    KeyboardState keyboard;
    PointerState pointer;
    std::optional<Selection> selection;  // in the focused pane
    std::optional<std::pair<PaneId, SelectionGuard>> selection_guard;
    std::optional<SearchState> search;
    AssistState ai;
    std::optional<std::string> pending_paste;  // waiting for the user's confirmation
    CellColors theme;                          // the cells' default colours, from the settings
    FeedBudget::Now feed_clock = &Clock::now;  // what the feeding budget is measured by
    // Whether window input waits to be taken: feeding stops early for it (the loop sets it).
    std::function<bool()> input_waiting;
    LoopReport loop_report;
    bool exit_requested = false;  // the event loop ends after the current event

    PaneEventHub pane_events;
    std::string window_title;     // as last set on the window
    std::set<PaneId> bell_panes;  // rang while their tab was not shown
    Clock::time_point bell_flash_until;
    PaneId bell_flash_pane = 0;
    std::optional<LinkAt> hovered_link;
    std::optional<std::pair<PaneId, Clock::time_point>> sync_started;
    // The program in the foreground of each pane's terminal, as read from /proc at `read_at`;
    // read again at `due`, a timer set by the first wake after a read.
    struct ForegroundName {
        std::string name;
        Clock::time_point read_at;
        std::optional<Clock::time_point> due;
    };
    std::map<PaneId, ForegroundName> foreground_names;
    // The earliest of the reads put off: the loop wakes then to make them.
    std::optional<Clock::time_point> foreground_read_due;
    // The pointer as the program in the pane under it sees it.
    std::optional<MouseButton> reported_button;  // held since a reported press
    std::optional<std::pair<std::uint32_t, std::uint32_t>> reported_cell;

    // --- frame.cpp: composition's memory of the last frame ---
    // The panes' rows as composed last, reused by compose_frame where nothing they show changed
    // (it composes only rows that did); clear() makes the next frame composed from scratch.
    mutable RowCache row_cache;

  private:
    // Takes pane output, finished commands, engine answers and expiries; true when the next
    // frame differs from the last one composed.
    bool take_work(Clock::time_point now);
    // What of a frame depends on the clock alone.
    struct TimedLook {
        bool cursor_shown = true;  // the blink's phase
        bool bell_flash = false;
        friend bool operator==(const TimedLook&, const TimedLook&) = default;
    };
    TimedLook timed_look(Clock::time_point now) const;

    TimedLook shown_look_;     // in the last frame composed
    bool frame_held_ = false;  // the last frame asked for waits for a synchronized update
    PaneId feed_turn_ = 0;     // the pane fed first by the next poll
    // Feeding and frames since the loop last looked at events.
    Clock::duration feed_since_events_{};
    Clock::duration frame_since_events_{};
    bool fed_output_ = false;                            // the last feeding fed anything
    Clock::time_point last_output_at_{};                 // output was last fed then
    std::optional<Clock::time_point> unshown_output_{};  // first output fed since the last frame
    std::size_t unshown_bytes_ = 0;                      // output fed since the last frame
    std::optional<Clock::time_point> echo_key_at_;       // a key whose echo is not shown yet
    bool first_frame_shown_ = false;
    std::optional<Clock::time_point> warm_due_;  // see kWarmAfter
    // What the last frame presented took, composing and drawing.
    Clock::duration last_frame_cost_{};
    Clock::duration compose_cost_{};  // of the frame last handed over
    bool canvas_lost_ = false;        // the next frame is drawn whole
    // Draws frames off this thread; exists with the renderer, which it then owns the use of.
    std::unique_ptr<DrawThread> draw_thread_;
    // Connects the renderer to GL; joinable until the loop took the result.
    std::thread gl_loader_;
    std::atomic<bool> gl_loaded_{false};
    std::exception_ptr gl_error_;
    std::function<std::unique_ptr<GlSurface>()> gl_fallback_;
    bool fallback_due_ = false;  // connecting failed; the loop connects through the fallback
    bool soft_frames_ = true;    // the window shows frames drawn on the CPU
    bool soft_frame_shown_ = false;
    SoftImage soft_image_;             // the frame drawn last
    SoftImage soft_shown_;             // the one the window shows
    SoftImage soft_part_;              // what is sent of it
    bool feed_cut_for_input_ = false;  // the last feeding stopped early for waiting input
    bool frame_yielded_ = false;       // the last frame asked for waited for that input
    FrameAssembly frame_;              // composed over the frame before the one shown
    FrameAssembly shown_;              // the frame last presented
    // Small changes (an echo) are drawn on the CPU and put straight into the window while the
    // draw thread is idle: no thread hop, and no wait for the GL rasteriser's threads. Null
    // where the window cannot take pixels directly.
    std::unique_ptr<WindowPaint> paint_;
    SoftImage painted_;
    std::vector<std::span<const Vertex>> painted_parts_;  // the pieces of a box being painted
    // What a painted frame would have handed to the draw thread: the next frame drawn with GL
    // takes it over.
    std::optional<FrameHandover> owed_;
    // Hands `job` to the draw thread with a copy of the frame shown.
    void post_shown(DrawJob job);
    // True when the change was painted; its boxes are then added to `handover`.
    bool paint_small_change(FrameHandover& handover);
};

}  // namespace kelvra
