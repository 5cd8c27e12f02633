// Start-up state, the resume step, event dispatch, the redraw cycle, geometry and zoom.
#include "app/ui/app.hpp"

#include <cmath>

#include "app/config/logging.hpp"
#include "app/ui/window.hpp"

namespace kelvra {

namespace {

// Columns and rows of cw x ch cells that fit an area, each at least 1 (a NaN counts as 1).
std::pair<std::uint32_t, std::uint32_t> cells_in(float width, float height, float cw, float ch) {
    auto fit = [](float extent, float cell) -> std::uint32_t {
        const float n = std::floor(extent / cell);
        if (!(n >= 1.0f)) return 1;
        if (n >= 4294967295.0f) return 4294967295u;
        return static_cast<std::uint32_t>(n);
    };
    return {fit(width, cw), fit(height, ch)};
}

// A colour the bold default foreground uses when the theme changes the foreground: 60% of the
// way to white, the same step the fixed colours take (0.8 -> 0.92).
std::array<float, 4> brighten(const std::array<float, 4>& c) {
    return {c[0] + (1.0f - c[0]) * 0.6f, c[1] + (1.0f - c[1]) * 0.6f, c[2] + (1.0f - c[2]) * 0.6f,
            1.0f};
}

}  // namespace

App::App(Config cfg) : config(std::move(cfg)) {
    // Every pane from here on, the placeholder's included, uses the configured shell and
    // scrollback length.
    set_pane_options(PaneOptions{config.terminal.shell,
                                 static_cast<std::size_t>(config.terminal.scrollback_lines)});
    const ThemeConfig defaults;
    if (config.theme.background != defaults.background) {
        if (auto c = parse_hex_color(config.theme.background)) pane_background = *c;
    }
    if (config.theme.foreground != defaults.foreground) {
        if (auto c = parse_hex_color(config.theme.foreground)) {
            default_foreground = *c;
            bold_foreground = brighten(*c);
        }
    }
    font_size = config.font.size;
    // The placeholder tab: it lives until the window exists and the real first tab replaces it.
    tab_bar = TabBar(Tab(80, 24));
    last_key_time = Clock::now();
    last_ai_request = Clock::now();
}

App::~App() {
    // The renderer's GL objects go while the window (and its context) still exists.
    renderer.reset();
    window.reset();
}

void App::resume(std::shared_ptr<Window> w, std::unique_ptr<Renderer> r, float scale) {
    if (window) return;
    scale_factor = scale;
    renderer = std::move(r);
    const auto [cols, rows] = grid_size();
    tab_bar.tabs.clear();
    tab_bar.tabs.emplace_back(cols, rows);
    tab_bar.active = 0;
    window = std::move(w);
}

std::optional<ViewMetrics> App::view_metrics() const {
    if (renderer) {
        const GlyphAtlas& a = renderer->atlas();
        return ViewMetrics{a.cell_width, a.cell_height, static_cast<float>(renderer->surface_width),
                           static_cast<float>(renderer->surface_height)};
    }
    return headless_metrics;
}

std::pair<std::uint32_t, std::uint32_t> App::grid_size() const {
    if (renderer) return renderer->grid_size();
    if (!headless_metrics) return {1, 1};
    return grid_size_for(headless_metrics->surface_width, headless_metrics->surface_height);
}

std::pair<std::uint32_t, std::uint32_t> App::grid_size_for(float width, float height) const {
    if (renderer) return renderer->grid_size_for(width, height);
    if (!headless_metrics) return {1, 1};
    return cells_in(width, height, headless_metrics->cell_width, headless_metrics->cell_height);
}

float App::tab_bar_height() const {
    const auto m = view_metrics();
    if (!m || tab_bar.tabs.size() < 2) return 0.0f;
    return m->cell_height + 4.0f;
}

float App::search_bar_height() const {
    const auto m = view_metrics();
    if (!m || !search) return 0.0f;
    return m->cell_height + 4.0f;
}

Rect App::content_area() const {
    const auto m = view_metrics();
    if (!m) return Rect{};
    const float top = tab_bar_height();
    return Rect{0.0f, top, m->surface_width, m->surface_height - top - search_bar_height()};
}

Pane* App::focused_pane() {
    if (tab_bar.active >= tab_bar.tabs.size()) return nullptr;
    Tab& tab = tab_bar.tabs[tab_bar.active];
    return tab.root.find_pane(tab.focused);
}

const Pane* App::focused_pane() const {
    if (tab_bar.active >= tab_bar.tabs.size()) return nullptr;
    const Tab& tab = tab_bar.tabs[tab_bar.active];
    return find_pane_ref(tab.root, tab.focused);
}

void App::resize_panes() {
    const auto m = view_metrics();
    if (!m || tab_bar.active >= tab_bar.tabs.size()) return;
    const Rect area = content_area();
    Tab& tab = tab_bar.tabs[tab_bar.active];
    tab.root.resize_all(tab.root.layout(area.x, area.y, area.width, area.height), m->cell_width,
                        m->cell_height);
}

void App::zoom() {
    if (renderer) renderer->rebuild_atlas(font_size, scale_factor);
    resize_panes();
}

void App::on_content_scale(float scale) {
    if (!(scale > 0) || !std::isfinite(scale) || scale == scale_factor) return;
    scale_factor = scale;
    zoom();
    frame_damaged = true;
    if (window) window->request_redraw();
}

void App::on_focus(bool focused) {
    if (focused == window_focused) return;
    window_focused = focused;
    frame_damaged = true;
    if (window) window->request_redraw();
}

void App::on_resized(unsigned width, unsigned height) {
    frame_damaged = true;
    if (renderer) {
        renderer->resize(width, height);
    } else if (headless_metrics && width > 0 && height > 0) {
        headless_metrics->surface_width = static_cast<float>(width);
        headless_metrics->surface_height = static_cast<float>(height);
    }
    resize_panes();
}

void App::on_close_requested() {
    exit_requested = true;
}

void App::on_key(const KeyPress& key, Clock::time_point now) {
    // A modifier alone only changes the modifier state, which on_modifiers already recorded.
    if (key.key.kind == LogicalKey::Kind::Named && is_modifier_key(key.key.named)) return;
    last_key_time = now;
    handle_key(key);
}

void App::on_redraw(Clock::time_point now) {
    bool output = false;
    if (tab_bar.active < tab_bar.tabs.size()) {
        output = tab_bar.tabs[tab_bar.active].root.poll_all();
    }
    if (output) run_failure_check(now);
    if (ai_client) take_ai_message();
    expire_suggestion(now);
    if (!renderer) return;
    render_frame(now);
    if (window) window->request_redraw();
}

void App::render_frame(Clock::time_point now) {
    if (!renderer) return;
    frame_vertices_.clear();
    compose_frame(renderer->atlas(), static_cast<float>(renderer->surface_width),
                  static_cast<float>(renderer->surface_height), now, frame_vertices_);
    // An unchanged frame is not drawn again: the image on screen is already exactly it, and
    // redrawing it costs a software rasteriser most of a core. Pacing stays with the loop.
    if (!frame_damaged && frame_vertices_ == shown_vertices_) return;
    const SurfaceResult result = renderer->submit_frame(frame_vertices_);
    if (result == SurfaceResult::Ok) {
        frame_damaged = false;
        std::swap(shown_vertices_, frame_vertices_);
    } else {
        frame_damaged = true;
    }
    handle_surface_result(result);
}

void App::handle_surface_result(SurfaceResult result) {
    switch (result) {
        case SurfaceResult::Ok:
            break;
        case SurfaceResult::Lost:
            if (renderer) renderer->resize(renderer->surface_width, renderer->surface_height);
            break;
        case SurfaceResult::OutOfMemory:
            exit_requested = true;
            break;
        case SurfaceResult::Timeout:
        case SurfaceResult::Outdated:
        case SurfaceResult::Other:
            logger("kelvra").warn("Render error: {}", to_string(result));
            break;
    }
}

}  // namespace kelvra
