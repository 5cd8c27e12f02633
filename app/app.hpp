// The application object: owns everything the terminal shows. Main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ai_client.hpp"
#include "app/clipboard.hpp"
#include "app/config.hpp"
#include "app/events.hpp"
#include "app/tab.hpp"
#include "core/terminal.hpp"

namespace kelvra {

class Renderer;
class GlyphAtlas;
struct Vertex;
class Window;  // the window layer's handle (app/window.hpp)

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

class App {
public:
    // --- app.cpp: start-up, resume, event dispatch, redraw cycle, geometry, zoom ---
    explicit App(Config config);
    ~App();

    Rect content_area() const;
    float tab_bar_height() const;
    float search_bar_height() const;
    void resize_panes();
    void zoom();
    Pane* focused_pane();
    const Pane* focused_pane() const;

    void on_resized(unsigned width, unsigned height);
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

    // --- mouse.cpp: pointer, selection, clipboard ---
    void on_mouse_moved(double x, double y);
    void on_mouse_button(MouseButton button, bool pressed);
    void on_mouse_wheel(const WheelDelta& delta);
    bool handle_tab_bar_click(double x, double y);
    void copy_selection();
    void paste();

    // --- search_mode.cpp: search mode ---
    void handle_search_key(const KeyPress& key);
    void update_search();
    void search_next();
    void search_prev();
    void search_jump_to_current();

    // --- assist.cpp: failure check, answers, overlay ---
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
    bool mouse_down = false;
    bool click_pending = false;
    bool exit_requested = false;  // the event loop ends after the current event
};

// Read-only twin of PaneNode::find_pane.
const Pane* find_pane_ref(const PaneNode& node, PaneId id);

}  // namespace kelvra
