// The colours of frame composition: fixed ones for the bars and marks, and the cells' defaults,
// which the settings may change.
#pragma once

#include <array>
#include <optional>

#include "app/config/config.hpp"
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
inline constexpr Rgba kBannerFg{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Rgba kBannerBg{0.6f, 0.12f, 0.12f, 1.0f};
}  // namespace colors

// Default colours of the cells.
struct CellColors {
    Rgba background = colors::kPaneBackground;
    Rgba foreground = colors::kForeground;
    Rgba bold_foreground = colors::kBoldForeground;
    Rgba cursor = colors::kForeground;
    std::optional<std::array<Rgba, 16>> palette;  // colours 0-15; none: the built-in ones
    // Selected cells: none swaps the cell's own colours; a foreground without a background
    // means nothing.
    std::optional<Rgba> selection_background;
    std::optional<Rgba> selection_foreground;  // none: the cell's own foreground
};

// The settings' colours; a colour the theme leaves at its default, or one that does not parse,
// keeps the fixed one. A changed foreground brings a bold foreground 60% of the way to white,
// the step the fixed colours take. A palette that differs from the default replaces colours
// 0-15 (an entry that does not parse keeps the built-in one). Selection colours left at their
// defaults keep the swapped look; a changed one is drawn as given.
CellColors cell_colors(const ThemeConfig& theme);

}  // namespace kelvra
