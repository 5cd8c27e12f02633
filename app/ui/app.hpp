// The application object: owns everything the terminal shows. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/assist/ai_client.hpp"
#include "app/config/config.hpp"
#include "app/input/events.hpp"
#include "app/mux/tab.hpp"
#include "app/ui/clipboard.hpp"
#include "core/terminal.hpp"
#include "renderer/renderer.hpp"

namespace kelvra {

class Renderer;
class GlyphAtlas;
struct Vertex;
class Window;  // the window layer's handle (app/ui/window.hpp)

using Clock = std::chrono::steady_clock;

struct SearchState {
    std::string query;
    std::vector<Match> matches;
    std::size_t current = 0;
};

struct CellPos {
    std::size_t col = 0;
    std::size_t row = 0;
    friend bool operator==(const CellPos&, const CellPos&) = default;
};

struct Selection {
    CellPos start;  // where the drag began
    CellPos end;    // where the pointer is now; may lie before start
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
};

// The cell and surface size (surface pixels) behind every layout, grid size and hit test.
struct ViewMetrics {
    float cell_width = 0, cell_height = 0;
    float surface_width = 0, surface_height = 0;
};

class App {
  public:
    // --- app.cpp: start-up, resume, event dispatch, redraw cycle, geometry, zoom ---
    explicit App(Config config);
    ~App();

    // The resume handler's work once the window layer has made the window and the renderer:
    // keeps both and replaces the placeholder tab by one sized to the whole surface. Does
    // nothing when a window is already attached.
    void resume(std::shared_ptr<Window> window, std::unique_ptr<Renderer> renderer,
                float scale_factor);

    // Sizes from the renderer; without one, `headless_metrics` (tests set it so that layout,
    // splits and hit tests work without a GPU). Absent when neither exists: then the content
    // area is all zeros and nothing needing a renderer happens.
    std::optional<ViewMetrics> view_metrics() const;
    // (columns, rows) of the whole surface / of an area, each at least 1; (1, 1) without metrics.
    std::pair<std::uint32_t, std::uint32_t> grid_size() const;
    std::pair<std::uint32_t, std::uint32_t> grid_size_for(float width, float height) const;

    Rect content_area() const;
    float tab_bar_height() const;
    float search_bar_height() const;
    void resize_panes();
    void zoom();
    Pane* focused_pane();
    const Pane* focused_pane() const;

    void on_resized(unsigned width, unsigned height);
    // The window moved to a monitor of another content scale: the font follows it.
    void on_content_scale(float scale);
    void on_focus(bool focused);
    void on_close_requested();
    void on_key(const KeyPress& key, Clock::time_point now);
    void on_modifiers(const Modifiers& m) { modifiers = m; }
    void on_redraw(Clock::time_point now);

    // --- keyboard.cpp: key-press handling and shortcuts ---
    void handle_key(const KeyPress& key);
    void scroll_half_page(bool up);

    // --- frame.cpp: frame composition ---
    void compose_frame(const GlyphAtlas& atlas, float surface_w, float surface_h,
                       Clock::time_point now, std::vector<Vertex>& out) const;
    void render_frame(Clock::time_point now);
    // Lost: reconfigure the surface; OutOfMemory: end the program; others: a warning.
    void handle_surface_result(SurfaceResult result);

    // --- mouse.cpp: pointer, selection, clipboard ---
    void on_mouse_moved(double x, double y);
    void on_mouse_button(MouseButton button, bool pressed);
    void on_mouse_wheel(const WheelDelta& delta);
    bool handle_tab_bar_click(double x, double y);
    void copy_selection();
    void paste();

    // Sends pasted text to the focused pane; a paste that would run commands waits for
    // confirmation when the settings ask for it.
    void paste_text(const std::string& text);
    // Where a new tab or split starts: the directory of the focused pane's shell.
    std::optional<std::string> start_directory() const;

    // --- search_mode.cpp: search mode ---
    void handle_search_key(const KeyPress& key);
    void update_search();
    void search_next();
    void search_prev();
    void search_jump_to_current();

    // --- overlay.cpp: failure check, answers, overlay ---
    void run_failure_check(Clock::time_point now);
    void take_ai_message();
    void expire_suggestion(Clock::time_point now);
    bool overlay_key(const KeyPress& key);  // true when the press was consumed
    void compose_overlay(const GlyphAtlas& atlas, float surface_w, float surface_h,
                         std::vector<Vertex>& out) const;

    Config config;
    TabBar tab_bar;
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<Window> window;
    std::optional<Selection> selection;
    std::optional<SearchState> search;
    std::optional<AiClient> ai_client;
    std::optional<AiSuggestion> ai_suggestion;
    Clock::time_point last_key_time;
    Clock::time_point last_ai_request;
    std::pair<double, double> mouse_pos{0.0, 0.0};
    std::unique_ptr<Clipboard> clipboard;
    Modifiers modifiers;
    float font_size = 14.0f;
    float scale_factor = 1.0f;
    // Without the keyboard focus the cursor shows as a hollow block.
    bool window_focused = true;
    bool mouse_down = false;
    bool click_pending = false;
    bool exit_requested = false;               // the event loop ends after the current event
    std::optional<std::string> pending_paste;  // waiting for the user's confirmation

    std::optional<ViewMetrics> headless_metrics;  // used only while there is no renderer
    // Composition colours the theme may change (the fixed ones when it keeps its defaults).
    std::array<float, 4> pane_background{0.07f, 0.07f, 0.09f, 1.0f};
    std::array<float, 4> default_foreground{0.8f, 0.8f, 0.82f, 1.0f};
    std::array<float, 4> bold_foreground{0.92f, 0.92f, 0.94f, 1.0f};

    // The next composed frame is presented even when it equals the one on screen (after a
    // resize, an expose or a lost surface, when the window's contents may be gone).
    bool frame_damaged = true;

  private:
    std::vector<Vertex> frame_vertices_;  // reused from frame to frame
    std::vector<Vertex> shown_vertices_;  // the frame last presented
};

// Read-only twin of PaneNode::find_pane.
const Pane* find_pane_ref(const PaneNode& node, PaneId id);

}  // namespace kelvra
