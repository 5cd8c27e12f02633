#include "app/ui/selection.hpp"

namespace kelvra {

Selection normalized(const Selection& s) {
    const bool ordered =
        s.start.row < s.end.row || (s.start.row == s.end.row && s.start.col <= s.end.col);
    return ordered ? s : Selection{s.end, s.start};
}

bool selection_contains(const Selection& s, std::size_t col, std::size_t row) {
    if (s.start.row == s.end.row)
        return row == s.start.row && s.start.col <= col && col < s.end.col;
    if (row < s.start.row || row > s.end.row) return false;
    if (row == s.start.row) return col >= s.start.col;
    if (row == s.end.row) return col < s.end.col;
    return true;
}

}  // namespace kelvra
