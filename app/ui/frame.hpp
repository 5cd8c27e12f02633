// Pieces of frame composition that need no App: colour conversion, the selection test, the
// cursor blink and the rows of the tab bar and the search bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/app.hpp"
#include "app/ui/selection.hpp"
#include "app/ui/theme.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

// Indexed colours: the 16-colour palette, the 6x6x6 cube and the grey ramp.
Rgba indexed_color(std::uint8_t n);
// A cell's colours before inverse, selection, search and cursor (bold brightens 0-7 to 8-15).
Rgba cell_foreground(const Cell& cell, const CellColors& defaults);
Rgba cell_background(const Cell& cell, const CellColors& defaults);
// A cell as the renderer takes it, drawn in fg on bg: its shape (wide, right half, cluster) and
// decorations. `extra` is the terminal's side-table entry and must outlive the vertices.
RenderCell render_cell(const Cell& cell, const CellExtra* extra, const Rgba& fg, const Rgba& bg);

// Shown for 530 ms, hidden for 530 ms, counted from the last key press; after kBlinkPeriod
// without a key, shown for good. Text with the blink attribute follows the same phases.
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
