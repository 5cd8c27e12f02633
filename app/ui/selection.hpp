// A selection of cells in the focused pane's view, and the words and lines a click picks.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvra {

class Terminal;

struct CellPos {
    std::size_t col = 0;
    std::size_t row = 0;
    friend bool operator==(const CellPos&, const CellPos&) = default;
};

// What a click selects: one cell at a time (press and drag), words (double-click) or whole
// lines (triple-click). A drag or a Shift+click grows the selection by the same unit.
enum class SelectUnit { Cell, Word, Line };

struct Selection {
    CellPos start;  // where the drag began
    CellPos end;    // where the pointer is now; may lie before start
    SelectUnit unit = SelectUnit::Cell;
};

// Start before end in reading order (row, then column).
Selection normalized(const Selection& s);
// Whether (col, row) lies in a normalised selection; the end cell itself does not.
bool selection_contains(const Selection& normalized_selection, std::size_t col, std::size_t row);

// The cells [start, end) of the view around `pos` that a double-click selects: a word of
// letters, digits and `word_chars` (so that a path or a URL stays one word), or a run of
// blanks, or a run of one other character. A word that wraps onto the next row continues there.
Selection word_at(const Terminal& terminal, CellPos pos, std::string_view word_chars);
// The whole line of the view at `row`, rows joined by automatic wraps included.
Selection line_at(const Terminal& terminal, std::size_t row);
// `s` (normalised) grown to take in its unit (cell, word or line) at `pos`: the end towards
// `pos` moves, the other stays; a `pos` inside changes nothing.
Selection extend_selection(const Terminal& terminal, const Selection& s, CellPos pos,
                           std::string_view word_chars);

}  // namespace kelvra
