// Pieces of frame composition that need no App: colour conversion, the selection test, the
// cursor blink and the rows of the tab bar and the search bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/app.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

namespace colors {
inline constexpr Rgba kPaneBackground{0.07f, 0.07f, 0.09f, 1.0f};
inline constexpr Rgba kForeground{0.8f, 0.8f, 0.82f, 1.0f};
inline constexpr Rgba kBoldForeground{0.92f, 0.92f, 0.94f, 1.0f};
inline constexpr Rgba kTabBarFg{0.5f, 0.5f, 0.5f, 1.0f};
inline constexpr Rgba kTabBarBg{0.15f, 0.15f, 0.17f, 1.0f};
inline constexpr Rgba kActiveTabFg{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Rgba kActiveTabBg{0.25f, 0.25f, 0.28f, 1.0f};
inline constexpr Rgba kSeparatorFg{0.3f, 0.3f, 0.3f, 1.0f};
inline constexpr Rgba kCursorLineBg{0.3f, 0.3f, 0.35f, 1.0f};  // underline and bar cursors
inline constexpr Rgba kMatchFg{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Rgba kCurrentMatchBg{1.0f, 0.6f, 0.0f, 1.0f};
inline constexpr Rgba kOtherMatchBg{0.9f, 0.9f, 0.2f, 1.0f};
inline constexpr Rgba kSearchBarFg{0.9f, 0.9f, 0.9f, 1.0f};
inline constexpr Rgba kSearchBarBg{0.18f, 0.18f, 0.22f, 1.0f};
inline constexpr Rgba kCaretBg{0.5f, 0.5f, 0.6f, 1.0f};
}  // namespace colors

// Default colours of the cells (the theme may replace them).
struct CellColors {
    Rgba background = colors::kPaneBackground;
    Rgba foreground = colors::kForeground;
    Rgba bold_foreground = colors::kBoldForeground;
};

// Indexed colours: the 16-colour palette, the 6x6x6 cube and the grey ramp.
Rgba indexed_color(std::uint8_t n);
// A cell's colours before inverse, selection, search and cursor (bold brightens 0-7 to 8-15).
Rgba cell_foreground(const Cell& cell, const CellColors& defaults);
Rgba cell_background(const Cell& cell, const CellColors& defaults);

// Start before end in reading order (row, then column).
Selection normalized(const Selection& s);
// Whether (col, row) lies in a normalised selection; the end cell itself does not.
bool selection_contains(const Selection& normalized_selection, std::size_t col, std::size_t row);

// Shown for 530 ms, hidden for 530 ms, counted from the last key press.
bool cursor_blink_on(Clock::time_point last_key, Clock::time_point now);

// " 1 shell |" labels from column 0, cut at the row's end.
std::vector<RenderCell> tab_bar_row(const TabBar& bar, std::uint32_t columns);
// "1/4", "0/0" or "" for an empty query.
std::string search_count_text(const SearchState& search);
// " Find: <query>  <count>" with the caret cell after the query.
std::vector<RenderCell> search_bar_row(const SearchState& search, std::uint32_t columns);
// The question asked before a paste that would run commands, with its line count.
std::string paste_question(const std::string& text);

}  // namespace kelvra
