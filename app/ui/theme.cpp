/*
 * Turns theme settings into cell colours: each one is compared with a default ThemeConfig and
 * parsed only when it differs, so an unchanged or unparsable setting keeps CellColors' fixed
 * value.
 */
#include "app/ui/theme.hpp"

#include "app/ui/frame.hpp"

namespace kelvra {

namespace {

Rgba brighten(const Rgba& c) {
    // Each channel moves 60% of its distance to 1, so 0.5 becomes 0.8; alpha is always opaque.
    return {c[0] + (1.0f - c[0]) * 0.6f, c[1] + (1.0f - c[1]) * 0.6f, c[2] + (1.0f - c[2]) * 0.6f,
            1.0f};
}

}  // namespace

CellColors cell_colors(const ThemeConfig& theme) {
    CellColors out;
    const ThemeConfig defaults;
    if (theme.background != defaults.background) {
        if (auto c = parse_hex_color(theme.background)) out.background = *c;
    }
    if (theme.foreground != defaults.foreground) {
        if (auto c = parse_hex_color(theme.foreground)) {
            out.foreground = *c;
            out.bold_foreground = brighten(*c);
        }
    }
    // Set before the cursor check, so a cursor left unset follows a changed foreground.
    out.cursor = out.foreground;
    if (theme.cursor != defaults.cursor) {
        if (auto c = parse_hex_color(theme.cursor)) out.cursor = *c;
    }
    if (theme.selection_background != defaults.selection_background ||
        theme.selection_foreground != defaults.selection_foreground) {
        out.selection_background = parse_hex_color(theme.selection_background);
        // The foreground is read only when the background parses; otherwise both stay none and the
        // cell's own colours swap.
        if (out.selection_background)
            out.selection_foreground = parse_hex_color(theme.selection_foreground);
    }
    if (theme.palette != defaults.palette) {
        std::array<Rgba, 16> p{};
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = parse_hex_color(theme.palette[i])
                       .value_or(indexed_color(static_cast<std::uint8_t>(i)));
        out.palette = p;
    }
    return out;
}

}  // namespace kelvra
