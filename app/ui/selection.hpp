// A selection of cells in the focused pane's view.
#pragma once

#include <cstddef>

namespace kelvra {

struct CellPos {
    std::size_t col = 0;
    std::size_t row = 0;
    friend bool operator==(const CellPos&, const CellPos&) = default;
};

struct Selection {
    CellPos start;  // where the drag began
    CellPos end;    // where the pointer is now; may lie before start
};

// Start before end in reading order (row, then column).
Selection normalized(const Selection& s);
// Whether (col, row) lies in a normalised selection; the end cell itself does not.
bool selection_contains(const Selection& normalized_selection, std::size_t col, std::size_t row);

}  // namespace kelvra
