// Characters the program draws itself, so that lines and blocks meet the cell edges exactly at
// every size: box drawing (U+2500-257F), block elements (U+2580-259F), Braille (U+2800-28FF),
// powerline separators (U+E0B0-E0B3), plus the replacement box and the curly underline.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvra {

// The replacement box for a character no font has.
inline constexpr char32_t kReplacementBox = 0x110000;
// One cell of curly underline, as wide as the cell and `thickness * 4` rows high.
inline constexpr char32_t kCurlyUnderline = 0x110001;

bool is_drawn_character(char32_t cp);

// A width x height coverage image (rows top-down) of the character; false when the program
// does not draw it. `thickness` is the light line width in pixels.
bool draw_character(char32_t cp, std::uint32_t width, std::uint32_t height, std::uint32_t thickness,
                    std::vector<std::uint8_t>& coverage);

// The light line width for a cell size: at least one pixel, thicker for large cells.
std::uint32_t line_thickness(std::uint32_t cell_width, std::uint32_t cell_height);

}  // namespace kelvra
