// What a terminal shows, in the terms the recorded references use. The only part of the
// conformance runner that reads the core's state, so a change of the core's API ends here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace kelvra::conformance {

struct ShownCell {
    std::string text;  // the cluster; empty for the second half of a wide character
    bool wide = false;
    std::string bg;  // "" default, "n" indexed, "#rrggbb" direct
};

struct Shown {
    std::vector<std::vector<ShownCell>> rows;
    std::size_t cursor_x = 0;
    std::size_t cursor_y = 0;
    bool cursor_visible = true;
    bool alt_screen = false;
};

inline std::string colour_name(const Color& c) {
    static const char* hex = "0123456789abcdef";
    switch (c.kind) {
        case Color::Kind::Default:
            return "";
        case Color::Kind::Indexed:
            return std::to_string(c.index());
        case Color::Kind::Rgb:
            return {'#',           hex[c.r >> 4], hex[c.r & 15], hex[c.g >> 4],
                    hex[c.g & 15], hex[c.b >> 4], hex[c.b & 15]};
    }
    return "";
}

inline Shown shown(const Terminal& t) {
    Shown s;
    for (const Row* row : t.visible_grid()) {
        auto& out = s.rows.emplace_back();
        for (const Cell& c : *row) {
            ShownCell sc;
            append_utf8(sc.text, c.ch);
            sc.bg = colour_name(c.bg);
            out.push_back(std::move(sc));
        }
    }
    s.cursor_x = t.cursor_x;
    s.cursor_y = t.cursor_y;
    s.cursor_visible = t.cursor_visible;
    s.alt_screen = t.alt_screen;
    return s;
}

}  // namespace kelvra::conformance
