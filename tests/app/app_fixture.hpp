// A headless App (no window, no GPU) with 10 x 20 pixel cells on an 800 x 480 surface, and the
// means to read back what a composed frame shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/ui/app.hpp"
#include "app/ui/frame.hpp"

namespace kelvra::testing {

inline Config test_config() {
    Config c;
    c.terminal.shell = "/bin/sh";
    return c;
}

inline std::unique_ptr<App> headless_app(Config config = test_config()) {
    auto app = std::make_unique<App>(std::move(config));
    app->view.headless_metrics = ViewMetrics{10, 20, 800, 480};
    app->resize_panes();
    return app;
}

// Cells of 10 x 20 pixels whose glyph entries carry their own code point in uv_x, so that a
// frame's glyph quads tell which character they draw.
inline GlyphAtlas fake_atlas() {
    GlyphAtlas a;
    a.cell_width = 10;
    a.cell_height = 20;
    for (char32_t c = 33; c < 127; ++c)
        a.glyphs[c] = GlyphInfo{float(c), 0, 0, 0, 0, 0, 10, 20};
    return a;
}

struct Quad {
    float x0, y0, x1, y1;
    Rgba fg, bg;
    bool is_bg;
    float uv_x;
};

inline std::vector<Quad> quads(const std::vector<Vertex>& v) {
    std::vector<Quad> q;
    for (std::size_t i = 0; i + 6 <= v.size(); i += 6) {
        q.push_back(Quad{v[i].position[0], v[i].position[1], v[i + 4].position[0],
                         v[i + 4].position[1], v[i].fg_color, v[i].bg_color,
                         v[i].is_bg == kQuadSolid, v[i].uv[0]});
    }
    return q;
}

struct ShownCell {
    char32_t ch = U' ';
    Rgba fg{}, bg{};
};

// What the 10 x 20 cell at (x, y) shows: the colours of the last solid quad that covers it whole
// (its run of cells, or the pane's rectangle where the cells have the pane's background), then
// the character and colour of a glyph drawn on it after that quad.
inline std::optional<ShownCell> cell_at(const std::vector<Quad>& q, float x, float y) {
    std::optional<ShownCell> found;
    for (const Quad& a : q) {
        if (a.is_bg && a.x0 <= x && a.y0 <= y && a.x1 >= x + 10 && a.y1 >= y + 20) {
            found = ShownCell{U' ', a.fg, a.bg};
        } else if (found && !a.is_bg && a.x0 == x && a.y0 == y && a.x1 - a.x0 == 10 &&
                   a.y1 - a.y0 == 20) {
            found->ch = static_cast<char32_t>(a.uv_x);
            found->fg = a.fg;
        }
    }
    return found;
}

// Waits (up to 20 s) for a condition, running redraw cycles meanwhile.
inline bool poll_until(App& app, const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        const auto now = Clock::now();
        app.on_redraw(now);
        if (done()) return true;
        // As the loop: no sleep while output waits to be fed.
        if (const auto next = app.next_timer(now); next && *next <= now) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline std::string screen_text(const Terminal& t) {
    std::string s;
    for (const Row* r : t.visible_grid()) {
        for (const Cell& c : *r)
            s += c.ch < 128 ? static_cast<char>(c.ch) : '?';
        s += '\n';
    }
    return s;
}

inline KeyPress char_key(std::string ch, std::optional<std::string> text = std::nullopt) {
    if (!text) text = ch;
    return KeyPress{LogicalKey::make_char(std::move(ch)), std::move(text), false};
}

inline KeyPress named(NamedKey k) {
    return KeyPress{LogicalKey::make_named(k), std::nullopt, false};
}

}  // namespace kelvra::testing
