// A selection of text in a pane, and the words and lines a click picks.
//
// Rows of a selection are text lines, not screen rows: line n is screen row 0 after n lines
// scrolled off the top (Terminal::lines_scrolled_off), so a selection stays on its text while
// output scrolls it up into the scrollback or the view is scrolled back. Lines older than the
// scrollback keeps are gone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell.hpp"

namespace kelvra {

class Terminal;

struct CellPos {
    std::size_t col = 0;
    std::size_t row = 0;  // a text line (see above)
    friend bool operator==(const CellPos&, const CellPos&) = default;
};

// What a click selects: one cell at a time (press and drag), words (double-click) or whole
// lines (triple-click). A drag or a Shift+click grows the selection by the same unit.
enum class SelectUnit { Cell, Word, Line };

struct Selection {
    CellPos start;  // where the drag began
    CellPos end;    // where the pointer is now; may lie before start
    SelectUnit unit = SelectUnit::Cell;
    // A block (Alt+drag): the same columns of every line from start to end.
    bool rectangle = false;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// The oldest line the terminal still holds, and the line shown in the view's top row.
std::size_t first_line(const Terminal& terminal);
std::size_t view_top_line(const Terminal& terminal);

// Start before end in reading order (row, then column); a rectangle gets its top left and
// bottom right corners.
Selection normalized(const Selection& s);
// Whether (col, line) lies in a normalised selection. The end cell itself does not (for a
// rectangle: the end column).
bool selection_contains(const Selection& normalized_selection, std::size_t col, std::size_t row);

// The selected text: lines joined by line feeds, a line that wrapped into the next joined
// without one, trailing blanks dropped. A rectangle gives one line per row, each trimmed, and
// takes a wide character on its edge whole.
std::string selected_text(const Terminal& terminal, const Selection& normalized_selection);

// The cells [start, end) around `pos` that a double-click selects: a word of letters, digits
// and `word_chars` (so that a path or a URL stays one word), or a run of blanks, or a run of
// one other character. A word that wraps onto the next line continues there.
Selection word_at(const Terminal& terminal, CellPos pos, std::string_view word_chars);
// The whole line `row`, rows joined by automatic wraps included.
Selection line_at(const Terminal& terminal, std::size_t row);
// `s` (normalised) grown to take in its unit (cell, word or line) at `pos`: the end towards
// `pos` moves, the other stays; a `pos` inside changes nothing.
Selection extend_selection(const Terminal& terminal, const Selection& s, CellPos pos,
                           std::string_view word_chars);

// What a selection covered when it was made: enough to follow it as output scrolls and to
// tell when a program changed its text.
struct SelectionGuard {
    Selection selection;  // as made, not normalised
    std::size_t cols = 0, rows = 0;
    bool alt_screen = false;
    std::size_t first = 0;  // the line of cells[0]
    // The selected cells of each line that was on the screen (where programs still write).
    std::vector<std::vector<Cell>> cells;
};

SelectionGuard guard_selection(const Terminal& terminal, const Selection& s);
// The guarded selection as it stands now: cut at the oldest line still held, or nothing when
// its text is gone or changed (a cell written, the screen switched or resized).
std::optional<Selection> check_selection(const Terminal& terminal, SelectionGuard& guard);

}  // namespace kelvra
