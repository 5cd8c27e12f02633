// Shared helpers for the core tests: row text, whole-state comparison and invariant checks.
#pragma once

#include <string>
#include <vector>

#include "core/parser.hpp"
#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace kelvra::test {

// A row's characters as UTF-8 with trailing spaces removed.
inline std::string text(const Row& row) {
    std::string s;
    for (const Cell& c : row)
        append_utf8(s, c.ch);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

inline std::vector<std::string> texts(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows)
        out.push_back(text(r));
    return out;
}

inline std::vector<std::string> texts(const std::deque<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows)
        out.push_back(text(r));
    return out;
}

inline Terminal fed(std::size_t cols, std::size_t rows, std::string_view bytes) {
    Terminal t(cols, rows);
    t.feed(bytes);
    return t;
}

// Empty when both terminals hold the same state (parser included), else the first difference.
inline std::string state_difference(const Terminal& a, const Terminal& b) {
#define KELVRA_SAME(field) \
    if (!(a.field == b.field)) return #field;
    KELVRA_SAME(cols)
    KELVRA_SAME(rows)
    KELVRA_SAME(grid)
    KELVRA_SAME(scrollback)
    KELVRA_SAME(saved_grid)
    KELVRA_SAME(cursor_x)
    KELVRA_SAME(cursor_y)
    KELVRA_SAME(scrollback_limit)
    KELVRA_SAME(viewport_offset)
    KELVRA_SAME(alt_saved_cursor)
    KELVRA_SAME(scroll_top)
    KELVRA_SAME(scroll_bottom)
    KELVRA_SAME(saved_cursor)
    KELVRA_SAME(saved_pen)
    KELVRA_SAME(pen)
    KELVRA_SAME(cursor_visible)
    KELVRA_SAME(alt_screen)
    KELVRA_SAME(cursor_shape)
    KELVRA_SAME(parser())
#undef KELVRA_SAME
    return {};
}

// Empty when the terminal's invariants hold, else the first one broken.
inline std::string broken_invariant(const Terminal& t) {
    if (t.cols < 1 || t.rows < 1) return "empty screen";
    if (t.grid.size() != t.rows) return "grid row count";
    for (const Row& r : t.grid)
        if (r.size() != t.cols) return "grid row width";
    if (t.alt_screen) {
        if (t.saved_grid.size() != t.rows) return "saved grid row count";
        for (const Row& r : t.saved_grid)
            if (r.size() != t.cols) return "saved grid row width";
        if (t.alt_saved_cursor.x > t.cols || t.alt_saved_cursor.y >= t.rows)
            return "alt saved cursor";
    }
    if (t.cursor_x > t.cols) return "cursor_x";
    if (t.cursor_y >= t.rows) return "cursor_y";
    if (t.scroll_top > t.scroll_bottom) return "scroll_top > scroll_bottom";
    if (t.scroll_bottom >= t.rows) return "scroll_bottom";
    if (t.scrollback.size() > t.scrollback_limit) return "scrollback over its limit";
    if (t.viewport_offset > t.scrollback.size()) return "viewport_offset";
    if (t.visible_grid().size() != t.rows) return "visible_grid size";
    return {};
}

}  // namespace kelvra::test
