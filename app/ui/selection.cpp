/*
 * Builds, copies and checks selections of a terminal's text, with rows given as absolute line
 * numbers that count every line ever scrolled off, so a position keeps naming the same text while
 * output scrolls. Cell, word and line units build selections, extend_selection grows one by the
 * unit at a new position, and normalized puts its ends in order before span and selected_text read
 * the cells. guard_selection snapshots the selected cells on the screen, and check_selection later
 * compares them to decide whether the selection still stands, trimming a top that has left the
 * scrollback.
 */
#include "app/ui/selection.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace kelvra {

namespace {

// Reading order: the row decides, and the column only breaks a tie.
bool before(const CellPos& a, const CellPos& b) {
    return a.row < b.row || (a.row == b.row && a.col < b.col);
}

// The absolute number of the bottom screen line: with 100 lines scrolled off and 24 rows it is
// 123.
std::size_t last_line(const Terminal& t) {
    return static_cast<std::size_t>(t.lines_scrolled_off()) + t.rows() - 1;
}

// The row of text line `line`; a blank row for a line no longer (or not yet) held.
const Row& row_of(const Terminal& t, std::size_t line) {
    // One shared blank row lets out-of-range lines still return a reference.
    static const Row kNone;
    const std::size_t first = first_line(t);
    // The first test comes before the subtraction, so line - first cannot wrap around.
    if (line < first || line - first >= t.line_count()) return kNone;
    return t.line(line - first);
}

enum class CharClass { Blank, Word, Other };

// The character of a cell; the right half of a wide character counts as the character.
char32_t char_at(const Terminal& t, CellPos p) {
    const Row& row = row_of(t, p.row);
    const Cell& c = row.at_or_blank(p.col);
    // A spacer in column 0 has no left half to read, so it gives its own character.
    if (c.spacer() && p.col > 0) return row.at_or_blank(p.col - 1).ch;
    return c.ch;
}

CharClass class_of(char32_t ch, const std::u32string& word_chars) {
    // A cell holding 0 counts as a blank, like a space.
    if (ch == U' ' || ch == U'\t' || ch == 0) return CharClass::Blank;
    if (ch >= 0x80) return CharClass::Word;  // letters of other scripts, wide characters
    if ((ch >= U'0' && ch <= U'9') || (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z'))
        return CharClass::Word;
    return word_chars.find(ch) != std::u32string::npos ? CharClass::Word : CharClass::Other;
}

// The neighbouring cells in reading order, across a row that wrapped into the next only.
bool step_back(const Terminal& t, CellPos& p) {
    if (p.col > 0) {
        --p.col;
        return true;
    }
    // Moving up only follows a row that wrapped into this one, so a hard line break ends a word.
    if (p.row <= first_line(t) || !row_of(t, p.row - 1).wrapped()) return false;
    --p.row;
    p.col = t.cols() - 1;
    return true;
}

bool step_forward(const Terminal& t, CellPos& p) {
    if (p.col + 1 < t.cols()) {
        ++p.col;
        return true;
    }
    // Here the current row must itself wrap into the next one.
    if (p.row >= last_line(t) || !row_of(t, p.row).wrapped()) return false;
    ++p.row;
    p.col = 0;
    return true;
}

CellPos clamp_to(const Terminal& t, CellPos p) {
    p.row = std::clamp(p.row, first_line(t), last_line(t));
    if (p.col >= t.cols()) p.col = t.cols() - 1;
    return p;
}

// The selection a unit gives at `pos`.
Selection unit_at(const Terminal& t, CellPos pos, SelectUnit unit, std::string_view word_chars) {
    switch (unit) {
        case SelectUnit::Word:
            return word_at(t, pos, word_chars);
        case SelectUnit::Line:
            return line_at(t, pos.row);
        case SelectUnit::Cell:
            break;
    }
    const CellPos p = clamp_to(t, pos);
    // A cell selection is half-open: it ends one column past the cell.
    return Selection{p, CellPos{p.col + 1, p.row}, SelectUnit::Cell};
}

// The cells [from, to) of `row` (text line `line`) that a normalised selection takes; a
// rectangle's edges widen to take a wide character whole.
std::pair<std::size_t, std::size_t> span(const Terminal& t, const Row& row, const Selection& s,
                                         std::size_t line) {
    // Lines between the two ends of a stream are taken across the whole width.
    std::size_t from = 0, to = t.cols();
    if (s.rectangle) {
        from = std::min(s.start.col, t.cols());
        to = std::min(s.end.col, t.cols());
        // A wide character in the last taken column also takes its spacer: with columns 2 to 5 and
        // a wide character in column 4, to becomes 6.
        if (from < to && to < t.cols() && row.at_or_blank(to - 1).wide()) ++to;
    } else {
        if (line == s.start.row) from = std::min(s.start.col, t.cols());
        if (line == s.end.row) to = std::min(s.end.col, t.cols());
    }
    // A start on a spacer moves back so that its wide character is taken whole.
    if (from < to && from > 0 && row.at_or_blank(from).spacer()) --from;
    // When the clamped from lies past to, the span is empty rather than reversed.
    return {from, std::max(from, to)};
}

void trim_blanks(std::string& s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

}  // namespace

std::size_t first_line(const Terminal& t) {
    // The oldest line still held: with 500 lines scrolled off and 300 in the scrollback it is 200.
    return static_cast<std::size_t>(t.lines_scrolled_off()) - t.scrollback_size();
}

std::size_t view_top_line(const Terminal& t) {
    const auto top = static_cast<std::size_t>(t.lines_scrolled_off());
    // On the alternate screen the view offset is ignored.
    return t.alt_screen() ? top : top - t.view_offset();
}

Selection normalized(const Selection& s) {
    if (s.rectangle) {
        Selection r = s;
        // Corners are taken column by column and row by row, so a drag toward the top left still
        // gives the top-left and bottom-right corners.
        r.start = {std::min(s.start.col, s.end.col), std::min(s.start.row, s.end.row)};
        r.end = {std::max(s.start.col, s.end.col), std::max(s.start.row, s.end.row)};
        return r;
    }
    // The ends of a stream are swapped whole, because its start and end columns belong to their
    // rows.
    if (before(s.end, s.start)) return Selection{s.end, s.start, s.unit, false};
    return s;
}

bool selection_contains(const Selection& s, std::size_t col, std::size_t row) {
    if (row < s.start.row || row > s.end.row) return false;
    if (s.rectangle) return s.start.col <= col && col < s.end.col;
    if (s.start.row == s.end.row) return s.start.col <= col && col < s.end.col;
    if (row == s.start.row) return col >= s.start.col;
    if (row == s.end.row) return col < s.end.col;
    return true;
}

std::string selected_text(const Terminal& t, const Selection& s) {
    std::string out;
    // Lines outside those the terminal holds are skipped.
    const std::size_t first = std::max(s.start.row, first_line(t));
    const std::size_t last = std::min(s.end.row, last_line(t));
    for (std::size_t line = first; line <= last; ++line) {
        const Row& row = row_of(t, line);
        const auto [from, to] = span(t, row, s, line);
        for (std::size_t c = from; c < to; ++c) {
            const Cell& cell = row.at_or_blank(c);
            if (cell.spacer()) continue;  // a wide character is copied once
            append_utf8(out, cell.ch);
            if (const CellExtra* e = t.extra(cell))
                for (char32_t ch : e->cluster)
                    append_utf8(out, ch);
        }
        if (line < last) {
            // A line that wrapped continues without a break; a block keeps its rows apart.
            if (!s.rectangle && row.wrapped() && to == t.cols()) continue;
            trim_blanks(out);
            out.push_back('\n');
        }
    }
    trim_blanks(out);
    return out;
}

Selection word_at(const Terminal& t, CellPos pos, std::string_view word_chars) {
    const CellPos at = clamp_to(t, pos);
    const std::u32string chars = decode_utf8(word_chars);
    const char32_t ch = char_at(t, at);
    const CharClass cls = class_of(ch, chars);
    // Words and blanks run as far as their class; any other character only repeats itself.
    const auto same = [&](CellPos p) {
        const char32_t c = char_at(t, p);
        return cls == CharClass::Other ? c == ch : class_of(c, chars) == cls;
    };
    CellPos start = at;
    for (CellPos p = at; step_back(t, p) && same(p);)
        start = p;
    CellPos last = at;
    for (CellPos p = at; step_forward(t, p) && same(p);)
        last = p;
    // The end is exclusive, one column past the last matching cell.
    return Selection{start, CellPos{last.col + 1, last.row}, SelectUnit::Word};
}

Selection line_at(const Terminal& t, std::size_t row) {
    row = std::clamp(row, first_line(t), last_line(t));
    std::size_t first = row;
    // Climbs through rows that wrapped into this one and then descends while rows wrap, so the
    // whole logical line is selected up to the full width.
    while (first > first_line(t) && row_of(t, first - 1).wrapped())
        --first;
    std::size_t last = row;
    while (last < last_line(t) && row_of(t, last).wrapped())
        ++last;
    return Selection{CellPos{0, first}, CellPos{t.cols(), last}, SelectUnit::Line};
}

Selection extend_selection(const Terminal& t, const Selection& s, CellPos pos,
                           std::string_view word_chars) {
    const Selection n = normalized(s);
    // The new position is measured in the selection's own unit, and the result is the union of
    // both, so a selection can grow but never shrinks.
    const Selection u = unit_at(t, pos, s.unit, word_chars);
    Selection out = n;
    if (before(u.start, n.start)) out.start = u.start;
    if (before(n.end, u.end)) out.end = u.end;
    return out;
}

SelectionGuard guard_selection(const Terminal& t, const Selection& s) {
    SelectionGuard g;
    g.selection = s;
    g.cols = t.cols();
    g.rows = t.rows();
    g.alt_screen = t.alt_screen();
    const Selection n = normalized(s);
    // Lines in the scrollback no longer change; those on the screen may.
    g.first = std::max(n.start.row, static_cast<std::size_t>(t.lines_scrolled_off()));
    const std::size_t last = std::min(n.end.row, last_line(t));
    for (std::size_t line = g.first; line <= last; ++line) {
        const Row& row = row_of(t, line);
        const auto [from, to] = span(t, row, n, line);
        std::vector<Cell>& cells = g.cells.emplace_back();
        for (std::size_t c = from; c < to; ++c)
            cells.push_back(row.at_or_blank(c));
    }
    return g;
}

std::optional<Selection> check_selection(const Terminal& t, SelectionGuard& g) {
    // A resize or a switch of screen drops the selection.
    if (t.cols() != g.cols || t.rows() != g.rows || t.alt_screen() != g.alt_screen)
        return std::nullopt;
    Selection n = normalized(g.selection);
    const std::size_t oldest = first_line(t);
    // Everything it took has left the scrollback.
    if (n.end.row < oldest ||
        (!n.rectangle && n.end.row == oldest && n.end.col == 0 && n.start.row < oldest))
        return std::nullopt;
    for (std::size_t i = 0; i < g.cells.size(); ++i) {
        const std::size_t line = g.first + i;
        // Snapshot rows for lines that have left the scrollback cannot be compared and are
        // skipped.
        if (line < oldest) continue;
        if (line > last_line(t)) return std::nullopt;
        const Row& row = row_of(t, line);
        const auto [from, to] = span(t, row, n, line);
        const std::vector<Cell>& was = g.cells[i];
        // Any difference in the number of cells or in any one cell drops the selection.
        if (to - from != was.size()) return std::nullopt;
        for (std::size_t c = from; c < to; ++c)
            if (!(row.at_or_blank(c) == was[c - from])) return std::nullopt;
    }
    if (n.start.row < oldest) {
        // The top of it scrolled away: what is left stays selected.
        n.start = {n.rectangle ? n.start.col : 0, oldest};
        if (g.first < oldest) {
            // Rows for the lines that are gone are dropped, so g.cells stays aligned with g.first.
            const std::size_t gone = std::min(oldest - g.first, g.cells.size());
            g.cells.erase(g.cells.begin(), g.cells.begin() + static_cast<std::ptrdiff_t>(gone));
            g.first = oldest;
        }
        g.selection = n;
    }
    return g.selection;
}

}  // namespace kelvra
