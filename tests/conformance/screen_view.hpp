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

// Written for both the core's read-only views (cols(), screen_row(), cursor(), wide cells and
// clusters) and its earlier public fields, so the runner keeps working across the change.
template <class T>
Shown shown(const T& t) {
    Shown s;
    if constexpr (requires { t.screen_row(0); }) {
        for (std::size_t y = 0; y < t.rows(); ++y) {
            const auto& row = t.screen_row(y);
            auto& out = s.rows.emplace_back();
            for (std::size_t x = 0; x < t.cols(); ++x) {
                const auto& c = row.at_or_blank(x);
                ShownCell sc;
                if (!c.spacer()) {
                    append_utf8(sc.text, c.ch);
                    if (const auto* e = t.extra(c))
                        for (char32_t k : e->cluster)
                            append_utf8(sc.text, k);
                }
                sc.wide = c.wide();
                sc.bg = colour_name(c.bg);
                out.push_back(std::move(sc));
            }
        }
        s.cursor_x = t.cursor().x;
        s.cursor_y = t.cursor().y;
        s.cursor_visible = t.cursor().visible;
        s.alt_screen = t.alt_screen();
    } else {
        for (const auto* row : t.visible_grid()) {
            auto& out = s.rows.emplace_back();
            for (const auto& c : *row) {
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
    }
    return s;
}

}  // namespace kelvra::conformance
