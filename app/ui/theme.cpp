#include "app/ui/theme.hpp"

namespace kelvra {

namespace {

Rgba brighten(const Rgba& c) {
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
    return out;
}

}  // namespace kelvra
