#include "app/ui/selection.hpp"

#include <string>

#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace kelvra {

namespace {

bool before(const CellPos& a, const CellPos& b) {
    return a.row < b.row || (a.row == b.row && a.col < b.col);
}

enum class CharClass { Blank, Word, Other };

// The character of a cell; the right half of a wide character counts as the character.
char32_t char_at(const Terminal& t, CellPos p) {
    const Row& row = t.visible_row(p.row);
    const Cell& c = row.at_or_blank(p.col);
    if (c.spacer() && p.col > 0) return row.at_or_blank(p.col - 1).ch;
    return c.ch;
}

CharClass class_of(char32_t ch, const std::u32string& word_chars) {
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
    if (p.row == 0 || !t.visible_row(p.row - 1).wrapped()) return false;
    --p.row;
    p.col = t.cols() - 1;
    return true;
}

bool step_forward(const Terminal& t, CellPos& p) {
    if (p.col + 1 < t.cols()) {
        ++p.col;
        return true;
    }
    if (p.row + 1 >= t.rows() || !t.visible_row(p.row).wrapped()) return false;
    ++p.row;
    p.col = 0;
    return true;
}

CellPos clamp_to(const Terminal& t, CellPos p) {
    if (p.row >= t.rows()) p.row = t.rows() - 1;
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
    return Selection{p, CellPos{p.col + 1, p.row}, SelectUnit::Cell};
}

}  // namespace

Selection normalized(const Selection& s) {
    const bool ordered =
        s.start.row < s.end.row || (s.start.row == s.end.row && s.start.col <= s.end.col);
    return ordered ? s : Selection{s.end, s.start, s.unit};
}

bool selection_contains(const Selection& s, std::size_t col, std::size_t row) {
    if (s.start.row == s.end.row)
        return row == s.start.row && s.start.col <= col && col < s.end.col;
    if (row < s.start.row || row > s.end.row) return false;
    if (row == s.start.row) return col >= s.start.col;
    if (row == s.end.row) return col < s.end.col;
    return true;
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
    return Selection{start, CellPos{last.col + 1, last.row}, SelectUnit::Word};
}

Selection line_at(const Terminal& t, std::size_t row) {
    std::size_t first = row < t.rows() ? row : t.rows() - 1;
    while (first > 0 && t.visible_row(first - 1).wrapped())
        --first;
    std::size_t last = row < t.rows() ? row : t.rows() - 1;
    while (last + 1 < t.rows() && t.visible_row(last).wrapped())
        ++last;
    return Selection{CellPos{0, first}, CellPos{t.cols(), last}, SelectUnit::Line};
}

Selection extend_selection(const Terminal& t, const Selection& s, CellPos pos,
                           std::string_view word_chars) {
    const Selection n = normalized(s);
    const Selection u = unit_at(t, pos, s.unit, word_chars);
    Selection out = n;
    if (before(u.start, n.start)) out.start = u.start;
    if (before(n.end, u.end)) out.end = u.end;
    return out;
}

}  // namespace kelvra
