/*
 * Draws box-drawing, block, braille, powerline, replacement-box and curly-underline characters as
 * coverage bitmaps of a given cell size, instead of taking them from a font. draw_character picks
 * a painter by code point: line characters go through Lines using the arms table, blocks and
 * braille fill rectangles, and curves and slants are supersampled through Canvas::shape. All
 * painters write into one zeroed width x height buffer. fill overwrites, while shape keeps the
 * maximum, so overlapping shapes combine. Stroke widths follow the thickness argument, which
 * line_thickness derives from the cell size.
 */
#include "renderer/box_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kelvra {
namespace {

// Arms of U+2500..257F as up, right, down, left: 0 none, 1 light, 2 heavy, 3 double;
// '*' marks the characters drawn another way (dashes, arcs, diagonals).
constexpr const char* kLines[128] = {
    "0101", "0202", "1010", "2020", "*",    "*",    "*",    "*",    "*",    "*",    "*",    "*",
    "0110", "0210", "0120", "0220", "0011", "0012", "0021", "0022", "1100", "1200", "2100", "2200",
    "1001", "1002", "2001", "2002", "1110", "1210", "2110", "1120", "2120", "2210", "1220", "2220",
    "1011", "1012", "2011", "1021", "2021", "2012", "1022", "2022", "0111", "0112", "0211", "0212",
    "0121", "0122", "0221", "0222", "1101", "1102", "1201", "1202", "2101", "2102", "2201", "2202",
    "1111", "1112", "1211", "1212", "2111", "1121", "2121", "2112", "2211", "1122", "1221", "2212",
    "1222", "2122", "2221", "2222", "*",    "*",    "*",    "*",    "0303", "3030", "0310", "0130",
    "0330", "0013", "0031", "0033", "1300", "3100", "3300", "1003", "3001", "3003", "1310", "3130",
    "3330", "1013", "3031", "3033", "0313", "0131", "0333", "1303", "3101", "3303", "1313", "3131",
    "3333", "*",    "*",    "*",    "*",    "*",    "*",    "*",    "0001", "1000", "0100", "0010",
    "0002", "2000", "0200", "0020", "0201", "1020", "0102", "2010",
};

struct Canvas {
    std::uint32_t w, h;
    std::vector<std::uint8_t>& px;

    // Clamping cuts away the parts of a rectangle outside the canvas, and a reversed range draws
    // nothing.
    void fill(long x0, long y0, long x1, long y1, std::uint8_t v = 255) {
        x0 = std::clamp<long>(x0, 0, w);
        x1 = std::clamp<long>(x1, 0, w);
        y0 = std::clamp<long>(y0, 0, h);
        y1 = std::clamp<long>(y1, 0, h);
        for (long y = y0; y < y1; ++y) {
            for (long x = x0; x < x1; ++x)
                px[static_cast<std::size_t>(y) * w + x] = v;
        }
    }
    // Coverage of a shape given as "is this point inside", 4x4 samples per pixel.
    void shape(const std::function<bool(double, double)>& inside) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                int n = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        // 16 samples per pixel: n * 255 / 16 maps full coverage to exactly 255.
                        // Keeping the maximum lets shapes overlap without erasing each other.
                        n += inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0);
                    }
                }
                auto& p = px[static_cast<std::size_t>(y) * w + x];
                p = std::max<std::uint8_t>(p, static_cast<std::uint8_t>(n * 255 / 16));
            }
        }
    }
};

struct Lines {
    Canvas& c;
    long t;  // light width

    // Example: light width 1 gives a heavy width of 3; light width 2 gives 4.
    long width_of(int weight) const { return weight == 2 ? t * 2 + (t == 1 ? 1 : 0) : t; }
    // Start of a stroke of width `sw` centred in an extent.
    static long centred(long extent, long sw) { return (extent - sw) / 2; }

    void draw(const char* arms) {
        const int up = arms[0] - '0', right = arms[1] - '0', down = arms[2] - '0',
                  left = arms[3] - '0';
        const long w = c.w, h = c.h;
        // A double line is two light strokes with a light gap, 3t in all. Example: width 10, t = 1
        // gives dx0 = 3, with strokes at 3 and 5.
        const long dx0 = centred(w, 3 * t);  // double strokes at dx0 and dx0 + 2t
        const long dy0 = centred(h, 3 * t);

        // Extent covered by the strokes across each axis, so that arms meet without notches.
        auto span = [&](int a, int b, long extent, long d0) {
            // lo starts at the far end and hi at zero, so any present arm narrows them. With both
            // arms absent, lo stays above hi.
            long lo = extent, hi = 0;
            for (int weight : {a, b}) {
                if (weight == 0) continue;
                if (weight == 3) {
                    lo = std::min(lo, d0);
                    hi = std::max(hi, d0 + 3 * t);
                } else {
                    const long sw = width_of(weight);
                    lo = std::min(lo, centred(extent, sw));
                    hi = std::max(hi, centred(extent, sw) + sw);
                }
            }
            if (lo > hi) {  // no crossing strokes: end at the middle
                lo = centred(extent, t);
                hi = lo + t;
            }
            return std::pair{lo, hi};
        };
        const auto [vx0, vx1] = span(up, down, w, dx0);     // vertical strokes across x
        const auto [hy0, hy1] = span(left, right, h, dy0);  // horizontal strokes across y
        // When the horizontal arms are double and none is light or heavy, a light or heavy
        // vertical arm stops at the nearer double stroke instead of crossing both.
        const bool h_double_only =
            (left == 3 || right == 3) && left != 1 && left != 2 && right != 1 && right != 2;
        const bool v_double_only =
            (up == 3 || down == 3) && up != 1 && up != 2 && down != 1 && down != 2;

        // Horizontal arms.
        for (int side : {0, 1}) {  // 0 left, 1 right
            const int weight = side == 0 ? left : right;
            if (weight == 0) continue;
            if (weight != 3) {
                const long sw = width_of(weight);
                const long y = centred(h, sw);
                // Beside a double line it meets the nearer stroke only.
                const long a = side == 0 ? 0 : (v_double_only ? dx0 + 2 * t : vx0);
                const long b = side == 0 ? (v_double_only ? dx0 + t : vx1) : w;
                c.fill(a, y, b, y + sw);
                continue;
            }
            // Each stroke of a double arm stops at the inner stroke when the perpendicular arm
            // beside it is double, and runs to the span otherwise. This is what makes double
            // corners and tees nest.
            for (int stroke : {0, 1}) {  // 0 upper, next to the up arm; 1 lower
                const int beside = stroke == 0 ? up : down;
                const long y = dy0 + stroke * 2 * t;
                long a, b;
                if (side == 1) {
                    a = beside == 3 ? dx0 + 2 * t : vx0;
                    b = w;
                } else {
                    a = 0;
                    b = beside == 3 ? dx0 + t : vx1;
                }
                c.fill(a, y, b, y + t);
            }
        }
        // Vertical arms.
        for (int side : {0, 1}) {  // 0 up, 1 down
            const int weight = side == 0 ? up : down;
            if (weight == 0) continue;
            if (weight != 3) {
                const long sw = width_of(weight);
                const long x = centred(w, sw);
                // The same rule as for horizontal arms, with the axes swapped.
                const long a = side == 0 ? 0 : (h_double_only ? dy0 + 2 * t : hy0);
                const long b = side == 0 ? (h_double_only ? dy0 + t : hy1) : h;
                c.fill(x, a, x + sw, b);
                continue;
            }
            for (int stroke : {0, 1}) {  // 0 left, next to the left arm; 1 right
                const int beside = stroke == 0 ? left : right;
                const long x = dx0 + stroke * 2 * t;
                long a, b;
                if (side == 1) {
                    a = beside == 3 ? dy0 + 2 * t : hy0;
                    b = h;
                } else {
                    a = 0;
                    b = beside == 3 ? dy0 + t : hy1;
                }
                c.fill(x, a, x + t, b);
            }
        }
    }

    void dashes(bool vertical, int weight, int count) {
        const long sw = width_of(weight);
        const long extent = vertical ? c.h : c.w;
        // The gap is a quarter of each segment and at least one pixel, split before and after the
        // dash. Example: extent 12 and count 3 give dashes [0,3), [4,7), [8,11).
        const long gap = std::max<long>(1, extent / count / 4);
        for (int i = 0; i < count; ++i) {
            const long a = extent * i / count + gap / 2;
            const long b = extent * (i + 1) / count - (gap - gap / 2);
            if (vertical) {
                c.fill(centred(c.w, sw), a, centred(c.w, sw) + sw, b);
            } else {
                c.fill(a, centred(c.h, sw), b, centred(c.h, sw) + sw);
            }
        }
    }

    // Rounded corner joining the middle of two edges: dx, dy give the edges (+1 right / down).
    void arc(int dx, int dy) {
        const double w = c.w, h = c.h;
        // These are the centre lines of a light stroke placed by centred, so the arc meets
        // straight neighbours in the next cell exactly.
        const double mx = centred(c.w, t) + t / 2.0;  // stroke centre lines
        const double my = centred(c.h, t) + t / 2.0;
        // The radius is the distance to the nearer of the two edges the arc heads for. The
        // circle's centre sits that far along both directions from the crossing of the centre
        // lines.
        const double r = std::min(dx > 0 ? w - mx : mx, dy > 0 ? h - my : my);
        const double cx = mx + dx * r, cy = my + dy * r;  // circle centre
        const double half = t / 2.0;
        c.shape([&](double x, double y) {
            const bool on_x_side = dx > 0 ? x >= cx : x <= cx;
            const bool on_y_side = dy > 0 ? y >= cy : y <= cy;
            // Past the circle's centre along one axis, the stroke is a straight band on that
            // centre line. In the quadrant before both, it is the ring of radius r.
            if (on_x_side && std::abs(y - my) <= half) return true;  // straight run to the edge
            if (on_y_side && std::abs(x - mx) <= half) return true;
            if (!on_x_side && !on_y_side) {
                const double d = std::hypot(x - cx, y - cy);
                return std::abs(d - r) <= half;
            }
            return false;
        });
    }

    void diagonal(bool rising) {
        const double w = c.w, h = c.h;
        const double len = std::hypot(w, h);
        const double half = t / 2.0 + 0.25;
        c.shape([&](double x, double y) {
            // Distance to the corner-to-corner line.
            const double d =
                rising ? std::abs(h * x + w * y - w * h) / len : std::abs(h * x - w * y) / len;
            return d <= half;
        });
    }
};

void blocks(Canvas& c, char32_t cp) {
    const long w = c.w, h = c.h;
    const auto eighth_h = [&](int n) { return static_cast<long>(std::lround(h * n / 8.0)); };
    const auto eighth_w = [&](int n) { return static_cast<long>(std::lround(w * n / 8.0)); };
    const long hw = w / 2, hh = h / 2;
    if (cp == 0x2580) return c.fill(0, 0, w, hh);
    // Lower eighth blocks fill from the bottom. Example: height 16 and 0x2584 give n = 4, filling
    // rows 8 to 16.
    if (cp >= 0x2581 && cp <= 0x2588) return c.fill(0, h - eighth_h(cp - 0x2580), w, h);
    // Left blocks shrink with the code point: 0x2589 fills seven eighths of the width, 0x258F one
    // eighth.
    if (cp >= 0x2589 && cp <= 0x258F) return c.fill(0, 0, eighth_w(8 - (cp - 0x2588)), h);
    if (cp == 0x2590) return c.fill(hw, 0, w, h);
    if (cp >= 0x2591 && cp <= 0x2593) {
        // The three shades fill the whole cell with the flat values 64, 128 and 192.
        return c.fill(0, 0, w, h, static_cast<std::uint8_t>(64 * (cp - 0x2590)));
    }
    if (cp == 0x2594) return c.fill(0, 0, w, eighth_h(1));
    if (cp == 0x2595) return c.fill(w - eighth_w(1), 0, w, h);
    // Quadrants: upper left, upper right, lower left, lower right.
    static constexpr std::uint8_t kQuads[10] = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001,
                                                0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
    // Code points 0x2596..0x259F index the quadrant table, whose bits are read as the comment
    // above gives them.
    const std::uint8_t q = kQuads[cp - 0x2596];
    if (q & 0b1000) c.fill(0, 0, hw, hh);
    if (q & 0b0100) c.fill(hw, 0, w, hh);
    if (q & 0b0010) c.fill(0, hh, hw, h);
    if (q & 0b0001) c.fill(hw, hh, w, h);
}

void braille(Canvas& c, char32_t cp) {
    // The offset from 0x2800 is the dot pattern, one bit per dot.
    const unsigned bits = cp - 0x2800;
    // Dot bits by (column, row): 0 3 / 1 4 / 2 5 / 6 7.
    static constexpr int kBit[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
    const long w = c.w, h = c.h;
    // A dot is the smaller of a quarter of the width and an eighth of the height, at least one
    // pixel. Dots are centred at 1/4 and 3/4 across, and at 1/8, 3/8, 5/8 and 7/8 down.
    const long dot = std::max<long>(1, std::min(w / 4, h / 8));
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 2; ++col) {
            if (!(bits & (1u << kBit[row][col]))) continue;
            const long cx = w * (2 * col + 1) / 4;
            const long cy = h * (2 * row + 1) / 8;
            c.fill(cx - dot / 2, cy - dot / 2, cx - dot / 2 + dot, cy - dot / 2 + dot);
        }
    }
}

void powerline(Canvas& c, char32_t cp, long t) {
    const double w = c.w, h = c.h;
    // 0xE0B0 is a solid right-pointing triangle, 0xE0B1 its outline; 0xE0B2 and 0xE0B3 are the
    // same pointing left.
    const bool pointing_right = cp == 0xE0B0 || cp == 0xE0B1;
    const bool solid = cp == 0xE0B0 || cp == 0xE0B2;
    c.shape([&](double x, double y) {
        const double fx = pointing_right ? x : w - x;               // distance from the flat side
        // edge is w at the middle row and 0 at the top and bottom, giving a triangle whose point
        // is the middle of the far side.
        const double edge = w * (1.0 - std::abs(2.0 * y - h) / h);  // the point's outline
        if (solid) return fx <= edge;
        // The slope turns horizontal distance into distance across the slanted edge, so the
        // outline keeps a width of about t.
        const double slope = std::hypot(w, h / 2.0) / (h / 2.0);
        return std::abs(fx - edge) <= t / 2.0 * slope;
    });
}

}  // namespace

bool is_drawn_character(char32_t cp) {
    return (cp >= 0x2500 && cp <= 0x259F) || (cp >= 0x2800 && cp <= 0x28FF) ||
           (cp >= 0xE0B0 && cp <= 0xE0B3) || cp == kReplacementBox || cp == kCurlyUnderline;
}

std::uint32_t line_thickness(std::uint32_t cell_width, std::uint32_t cell_height) {
    // Example: a 10x20 cell gives min(10, 10) / 8 = 1, and a 24x48 cell gives 3.
    return std::max<std::uint32_t>(1, std::min(cell_width, cell_height / 2) / 8);
}

bool draw_character(char32_t cp, std::uint32_t width, std::uint32_t height, std::uint32_t thickness,
                    std::vector<std::uint8_t>& coverage) {
    // Other code points and an empty cell return false and leave coverage untouched.
    if (!is_drawn_character(cp) || width == 0 || height == 0) return false;
    coverage.assign(static_cast<std::size_t>(width) * height, 0);
    Canvas c{width, height, coverage};
    // A thickness of zero is raised to one pixel.
    const long t = std::max<std::uint32_t>(1, thickness);
    Lines lines{c, t};
    if (cp >= 0x2500 && cp <= 0x257F) {
        const char* arms = kLines[cp - 0x2500];
        if (arms[0] != '*') {
            lines.draw(arms);
        } else if (cp >= 0x2504 && cp <= 0x250B) {
            // In k, bit 1 selects vertical and bit 0 heavy. The first four draw three dashes, the
            // rest four.
            const unsigned k = cp - 0x2504;  // triple h/H/v/V, then quadruple
            lines.dashes((k & 2) != 0, (k & 1) ? 2 : 1, k < 4 ? 3 : 4);
        } else if (cp >= 0x254C && cp <= 0x254F) {
            const unsigned k = cp - 0x254C;
            lines.dashes((k & 2) != 0, (k & 1) ? 2 : 1, 2);
        } else if (cp == 0x256D) {
            lines.arc(1, 1);
        } else if (cp == 0x256E) {
            lines.arc(-1, 1);
        } else if (cp == 0x256F) {
            lines.arc(-1, -1);
        } else if (cp == 0x2570) {
            lines.arc(1, -1);
        } else {
            // 0x2571 draws only the rising diagonal, 0x2572 only the falling one, and any other
            // code point reaching here draws both.
            if (cp != 0x2572) lines.diagonal(true);
            if (cp != 0x2571) lines.diagonal(false);
        }
    } else if (cp <= 0x259F && cp >= 0x2580) {
        blocks(c, cp);
    } else if (cp >= 0x2800 && cp <= 0x28FF) {
        braille(c, cp);
    } else if (cp >= 0xE0B0 && cp <= 0xE0B3) {
        powerline(c, cp, t);
    } else if (cp == kReplacementBox) {
        const long w = width, h = height;
        // The box is inset by an eighth of the width (at least one pixel) and an eighth of the
        // height, and its sides are t thick.
        const long inset = std::max<long>(1, w / 8);
        const long x0 = inset, x1 = w - inset, y0 = h / 8, y1 = h - h / 8;
        c.fill(x0, y0, x1, y0 + t);
        c.fill(x0, y1 - t, x1, y1);
        c.fill(x0, y0, x0 + t, y1);
        c.fill(x1 - t, y0, x1, y1);
    } else if (cp == kCurlyUnderline) {
        const double w = width, h = height;
        // One cosine period spans the width, running from t/2 at the edges to h - t/2 in the
        // middle, so the stroke stays inside the cell.
        const double amp = (h - t) / 2.0;
        c.shape([&](double x, double y) {
            const double mid = h / 2.0 - amp * std::cos(2.0 * M_PI * x / w);
            return std::abs(y - mid) <= t / 2.0 + 0.2;
        });
    }
    return true;
}

}  // namespace kelvra
