// Shared helpers for the core tests: row text, whole-state comparison and invariant checks.
#pragma once

#include <string>
#include <vector>

#include "core/parser.hpp"
#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace kelvra::test {

// A row's characters as UTF-8 with trailing spaces removed; a wide character once.
inline std::string text(const Row& row) {
    // The row is read up to extent() through at_or_blank, and spacer cells are skipped, so a wide
    // character contributes its code point once.
    std::string s;
    for (std::size_t x = 0; x < row.extent(); ++x)
        if (const Cell& c = row.at_or_blank(x); !c.spacer()) append_utf8(s, c.ch);
    // When the row is empty or all spaces, find_last_not_of returns npos, npos + 1 wraps to 0, and
    // the erase clears the whole string, so a blank row reads as "".
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// One string per screen row from top to bottom, each trimmed as text() does.
inline std::vector<std::string> screen(const Terminal& t) {
    std::vector<std::string> out;
    for (std::size_t y = 0; y < t.rows(); ++y)
        out.push_back(text(t.screen_row(y)));
    return out;
}

// Scrollback rows in scrollback_row() index order, each trimmed the same way as screen rows.
inline std::vector<std::string> scrollback(const Terminal& t) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < t.scrollback_size(); ++i)
        out.push_back(text(t.scrollback_row(i)));
    return out;
}

// Returns the Cell by value, so later feeds to the terminal do not change what the test holds.
inline Cell cell(const Terminal& t, std::size_t x, std::size_t y) {
    return t.screen_row(y)[x];
}

// Returns the same terminal so a feed can sit inside an expression.
inline Terminal& feed(Terminal& t, std::string_view bytes) {
    t.feed(bytes);
    return t;
}

// Records what leaves the core.
struct Events : EventSink {
    // Every reply's bytes concatenated in arrival order, so a test compares the whole answer
    // stream at once.
    std::string replies;
    std::vector<std::string> titles;
    int bells = 0;
    std::vector<std::pair<std::string, std::string>> clipboard;
    std::vector<std::string> cwds;
    // Handed back by clipboard_read for every target; it is empty unless a test sets it.
    std::optional<std::string> clipboard_text;

    void reply(std::string_view b) override { replies += b; }
    void title_changed(std::string_view t) override { titles.emplace_back(t); }
    void bell() override { ++bells; }
    void clipboard_write(std::string_view target, std::string_view data) override {
        clipboard.emplace_back(target, data);
    }
    std::optional<std::string> clipboard_read(std::string_view) override { return clipboard_text; }
    void cwd_changed(std::string_view uri) override { cwds.emplace_back(uri); }
};

// Empty when both terminals hold the same state as far as it can be seen (parser included),
// else the first difference.
inline std::string state_difference(const Terminal& a, const Terminal& b) {
// Each check returns the expression's spelling, so the first accessor that differs names itself;
// the checks run in the order listed.
#define KELVRA_SAME(expr) \
    if (!(a.expr == b.expr)) return #expr;
    KELVRA_SAME(cols())
    KELVRA_SAME(rows())
    KELVRA_SAME(scrollback_size())
    KELVRA_SAME(scrollback_limit())
    KELVRA_SAME(cursor().x)
    KELVRA_SAME(cursor().y)
    KELVRA_SAME(cursor().visible)
    KELVRA_SAME(cursor().shape)
    KELVRA_SAME(view_offset())
    KELVRA_SAME(scroll_top())
    KELVRA_SAME(scroll_bottom())
    KELVRA_SAME(saved_cursor())
    KELVRA_SAME(saved_pen())
    KELVRA_SAME(pen())
    KELVRA_SAME(modes())
    KELVRA_SAME(tab_stops())
    KELVRA_SAME(title())
    KELVRA_SAME(keyboard_flags())
    KELVRA_SAME(parser())
#undef KELVRA_SAME
    for (std::size_t i = 0; i < a.line_count(); ++i)
        if (!(a.line(i) == b.line(i))) return "line " + std::to_string(i);
    // Extras are compared by presence and by value, not by address, since each terminal holds its
    // own.
    for (std::size_t i = 0; i < a.line_count(); ++i)
        for (std::size_t x = 0; x < a.line(i).extent(); ++x) {
            const CellExtra* ea = a.extra(a.line(i).at_or_blank(x));
            const CellExtra* eb = b.extra(b.line(i).at_or_blank(x));
            if ((ea == nullptr) != (eb == nullptr) || (ea && !(*ea == *eb)))
                return "extra of line " + std::to_string(i);
        }
    // An empty result means no difference was found.
    return {};
}

// Empty when the terminal's invariants hold, else the first one broken.
inline std::string broken_invariant(const Terminal& t) {
    // The checks run in order and return at the first one that fails, so the message names only
    // that one.
    if (t.cols() < 1 || t.rows() < 1) return "empty screen";
    for (std::size_t y = 0; y < t.rows(); ++y) {
        const Row& r = t.screen_row(y);
        if (r.size() != t.cols()) return "screen row width";
    }
    for (std::size_t i = 0; i < t.line_count(); ++i) {
        const Row& r = t.line(i);
        if (r.extent() > t.cols()) return "line wider than the screen";
        // Cells from used() up to size() must equal kBlankCell exactly, pen included.
        for (std::size_t x = r.used(); x < r.size(); ++x)
            if (!(r[x] == kBlankCell)) return "cell past used() not blank";
        for (std::size_t x = 0; x < r.size(); ++x) {
            // A wide cell needs a spacer right after it within the row, so a wide cell in the last
            // column fails. A spacer needs a wide cell right before it, so a spacer at x = 0
            // fails.
            if (r[x].wide() && (x + 1 >= r.size() || !r[x + 1].spacer()))
                return "wide cell without spacer";
            if (r[x].spacer() && (x == 0 || !r[x - 1].wide())) return "spacer without wide cell";
        }
    }
    const CursorState& c = t.cursor();
    // x may equal cols(), one past the last column, but y must be a real row.
    if (c.x > t.cols()) return "cursor x";
    if (c.y >= t.rows()) return "cursor y";
    if (t.scroll_top() > t.scroll_bottom()) return "scroll_top > scroll_bottom";
    if (t.scroll_bottom() >= t.rows()) return "scroll_bottom";
    if (t.scrollback_size() > t.scrollback_limit()) return "scrollback over its limit";
    // The view can scroll back at most as many lines as the scrollback holds.
    if (t.view_offset() > t.scrollback_size()) return "view offset";
    if (t.visible_grid().size() != t.rows()) return "visible_grid size";
    return {};
}

// Builds a cols-by-rows terminal, feeds it once and returns it by value.
inline Terminal fed(std::size_t cols, std::size_t rows, std::string_view bytes) {
    Terminal t(cols, rows);
    t.feed(bytes);
    return t;
}

}  // namespace kelvra::test
