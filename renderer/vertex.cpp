#include "renderer/vertex.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "renderer/box_drawing.hpp"
#include "renderer/glyph_cache.hpp"

namespace kelvra {

void push_quad(std::vector<Vertex>& out, std::array<float, 2> uv_min, std::array<float, 2> uv_max,
               const Rgba& fg, const Rgba& bg, float x0, float y0, float x1, float y1, float is_bg,
               float page) {
    const auto v = [&](float x, float y, float u, float w) {
        return Vertex{{x, y}, {u, w}, fg, bg, is_bg, page};
    };
    out.push_back(v(x0, y0, uv_min[0], uv_min[1]));
    out.push_back(v(x1, y0, uv_max[0], uv_min[1]));
    out.push_back(v(x0, y1, uv_min[0], uv_max[1]));
    out.push_back(v(x1, y0, uv_max[0], uv_min[1]));
    out.push_back(v(x1, y1, uv_max[0], uv_max[1]));
    out.push_back(v(x0, y1, uv_min[0], uv_max[1]));
}

namespace {

void solid(std::vector<Vertex>& out, const Rgba& color, float x0, float y0, float x1, float y1) {
    push_quad(out, {0, 0}, {0, 0}, color, color, x0, y0, x1, y1, kQuadSolid);
}

// Underline, strikethrough and overline of one cell at (x, y).
void decorations(const GlyphAtlas& atlas, const RenderCell& cell, const Rgba& fg, float x, float y,
                 std::vector<Vertex>& out) {
    const float w = atlas.cell_width;
    const float h = atlas.cell_height;
    // Atlases without font metrics (tests) get rows derived from the cell.
    const float t = atlas.underline_thickness > 0 ? atlas.underline_thickness
                                                  : std::max(1.0f, std::round(h / 14));
    const float uy = atlas.underline_thickness > 0 ? atlas.underline_y : h - 2 * t;
    if (cell.underline != UnderlineStyle::None) {
        const Rgba& uc = cell.underline_color[3] > 0 ? cell.underline_color : fg;
        switch (cell.underline) {
            case UnderlineStyle::Single:
                solid(out, uc, x, y + uy, x + w, y + uy + t);
                break;
            case UnderlineStyle::Double: {
                const float top = std::min(uy, h - 3 * t);
                solid(out, uc, x, y + top, x + w, y + top + t);
                solid(out, uc, x, y + top + 2 * t, x + w, y + top + 3 * t);
                break;
            }
            case UnderlineStyle::Dotted:
                // Dots on a grid of the whole line, so that neighbouring cells continue it.
                for (float dx = 0; dx < w; dx += 2 * t) {
                    solid(out, uc, x + dx, y + uy, x + std::min(w, dx + t), y + uy + t);
                }
                break;
            case UnderlineStyle::Dashed: {
                const float dash = std::max(t, std::round(w * 3 / 8));
                const float half = std::round(w / 2);
                solid(out, uc, x, y + uy, x + dash, y + uy + t);
                solid(out, uc, x + half, y + uy, x + std::min(w, half + dash), y + uy + t);
                break;
            }
            case UnderlineStyle::Curly: {
                bool drawn = false;
                if (atlas.cache) {
                    for (const GlyphQuad& q :
                         atlas.cache->glyphs(kCurlyUnderline, {}, FontStyle::Regular, 1)) {
                        const float top = std::min(uy - q.h / 2 + t / 2, h - q.h);
                        push_quad(out, {q.u0, q.v0}, {q.u1, q.v1}, uc, uc, x, y + top, x + q.w,
                                  y + top + q.h, kQuadMask, static_cast<float>(q.slot.page));
                        drawn = true;
                    }
                }
                if (!drawn) solid(out, uc, x, y + uy, x + w, y + uy + t);
                break;
            }
            case UnderlineStyle::None:
                break;
        }
    }
    if (cell.strikethrough) {
        const float st = atlas.strikeout_thickness > 0 ? atlas.strikeout_thickness : t;
        const float sy = atlas.strikeout_thickness > 0 ? atlas.strikeout_y : std::round(h / 2);
        solid(out, fg, x, y + sy, x + w, y + sy + st);
    }
    if (cell.overline) solid(out, fg, x, y, x + w, y + t);
}

Rgba mix(const Rgba& a, const Rgba& b, float k) {
    return {a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k, a[3]};
}

// Programming ligatures join punctuation only ("->", "!=", "==="): letters and digits are
// drawn one by one, so that only these short runs are shaped together.
bool ligature_part(const RenderCell& c) {
    return c.ch > U' ' && c.ch < 127 && !std::isalnum(static_cast<int>(c.ch)) && c.extra.empty() &&
           c.width == 1 && !c.hidden;
}

// A run [begin, end) shaped as one: every background first, since ligature glyphs reach into
// their neighbours, then the glyphs in the colour of the cell each starts in.
void ligature_run(const GlyphAtlas& atlas, const std::vector<RenderCell>& row, std::size_t begin,
                  std::size_t end, float origin_x, float y, std::u32string& text,
                  std::vector<Vertex>& out) {
    const float w = atlas.cell_width;
    const float h = atlas.cell_height;
    const float x0 = origin_x + w * static_cast<float>(begin);
    text.clear();
    for (std::size_t c = begin; c < end; ++c) {
        const RenderCell& cell = row[c];
        const float x = origin_x + w * static_cast<float>(c);
        push_quad(out, {0, 0}, {0, 0}, cell.fg, cell.bg, x, y, x + w, y + h, kQuadSolid);
        text.push_back(cell.ch);
    }
    for (const GlyphQuad& q : atlas.cache->run(text, row[begin].style)) {
        const float gx = x0 + q.x;
        const auto col = static_cast<std::size_t>(
            std::clamp(std::floor((q.x + 1.0f) / w), 0.0f, static_cast<float>(end - begin - 1)));
        const RenderCell& cell = row[begin + col];
        const Rgba fg = cell.dim ? mix(cell.fg, cell.bg, 0.5f) : cell.fg;
        push_quad(out, {q.u0, q.v0}, {q.u1, q.v1}, fg, cell.bg, gx, y + q.y, gx + q.w,
                  y + q.y + q.h, kQuadMask, static_cast<float>(q.slot.page));
    }
    for (std::size_t c = begin; c < end; ++c) {
        const RenderCell& cell = row[c];
        if (cell.underline != UnderlineStyle::None || cell.strikethrough || cell.overline) {
            const Rgba fg = cell.dim ? mix(cell.fg, cell.bg, 0.5f) : cell.fg;
            decorations(atlas, cell, fg, origin_x + w * static_cast<float>(c), y, out);
        }
    }
}

}  // namespace

void build_vertices(const GlyphAtlas& atlas, std::span<const std::vector<RenderCell>> grid,
                    std::vector<Vertex>& out, float origin_x, float origin_y,
                    std::vector<std::size_t>* row_ends) {
    const float w = atlas.cell_width;
    const float h = atlas.cell_height;
    const bool ligatures = atlas.cache && atlas.cache->ligatures();
    std::u32string run_text;
    for (std::size_t r = 0; r < grid.size(); ++r) {
        const float y = origin_y + h * static_cast<float>(r);
        const auto& row = grid[r];
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (ligatures && ligature_part(row[c])) {
                std::size_t end = c + 1;
                while (end < row.size() && ligature_part(row[end]) &&
                       row[end].style == row[c].style) {
                    ++end;
                }
                if (end - c >= 2) {
                    ligature_run(atlas, row, c, end, origin_x, y, run_text, out);
                    c = end - 1;
                    continue;
                }
            }
            const RenderCell& cell = row[c];
            const float x = origin_x + w * static_cast<float>(c);
            // A wide character's right half lays its background before the glyph, which
            // covers both; every other later background covers what overhangs into it.
            const bool wide = cell.width >= 2 && c + 1 < row.size() && row[c + 1].width == 0;
            if (c == 0 || row[c].width != 0 || row[c - 1].width < 2) {
                push_quad(out, {0, 0}, {0, 0}, cell.fg, cell.bg, x, y, x + w, y + h, kQuadSolid);
            }
            if (wide) {
                // In the character's own background: a cursor or highlight on it covers both.
                push_quad(out, {0, 0}, {0, 0}, cell.fg, cell.bg, x + w, y, x + 2 * w, y + h,
                          kQuadSolid);
            }
            const Rgba fg = cell.dim ? mix(cell.fg, cell.bg, 0.5f) : cell.fg;
            const bool blank =
                cell.width == 0 || cell.hidden || (cell.ch == U' ' && cell.extra.empty());
            if (!blank) {
                const bool sheet = cell.ch < atlas.glyphs.size() && cell.extra.empty() &&
                                   cell.style == FontStyle::Regular && atlas.glyphs[cell.ch];
                if (sheet) {
                    const auto& g = atlas.glyphs[cell.ch];
                    const float gx = x + g->offset_x;
                    const float gy = y + g->offset_y;
                    push_quad(out, {g->uv_x, g->uv_y}, {g->uv_x + g->uv_w, g->uv_y + g->uv_h}, fg,
                              cell.bg, gx, gy, gx + g->glyph_width, gy + g->glyph_height,
                              kQuadSheet);
                } else if (atlas.cache) {
                    const unsigned cells = cell.width >= 2 ? 2 : 1;
                    for (const GlyphQuad& q :
                         atlas.cache->glyphs(cell.ch, cell.extra, cell.style, cells)) {
                        push_quad(out, {q.u0, q.v0}, {q.u1, q.v1}, fg, cell.bg, x + q.x, y + q.y,
                                  x + q.x + q.w, y + q.y + q.h, q.color ? kQuadColor : kQuadMask,
                                  static_cast<float>(q.slot.page));
                    }
                }
            }
            if (cell.underline != UnderlineStyle::None || cell.strikethrough || cell.overline) {
                decorations(atlas, cell, fg, x, y, out);
            }
        }
        if (row_ends) row_ends->push_back(out.size());
    }
}

void build_cursor(const GlyphAtlas& atlas, float x, float y, unsigned cells, CursorStyle style,
                  const Rgba& color, std::vector<Vertex>& out) {
    const float w = atlas.cell_width * static_cast<float>(cells == 0 ? 1 : cells);
    const float h = atlas.cell_height;
    const float t = std::max(1.0f, std::round(h / 14));
    switch (style) {
        case CursorStyle::Block:
            solid(out, color, x, y, x + w, y + h);
            break;
        case CursorStyle::HollowBlock:
            solid(out, color, x, y, x + w, y + t);
            solid(out, color, x, y + h - t, x + w, y + h);
            solid(out, color, x, y + t, x + t, y + h - t);
            solid(out, color, x + w - t, y + t, x + w, y + h - t);
            break;
        case CursorStyle::Underline:
            solid(out, color, x, y + h - 2 * t, x + w, y + h);
            break;
        case CursorStyle::Bar:
            solid(out, color, x, y, x + 2 * t, y + h);
            break;
    }
}

void build_rect(float x, float y, float width, float height, const Rgba& color,
                std::vector<Vertex>& out) {
    push_quad(out, {0, 0}, {0, 0}, color, color, x, y, x + width, y + height, 1.0f);
}

void build_divider(std::vector<Vertex>& out, float x, float y, float width, float height) {
    build_rect(x, y, width, height, kDividerColor, out);
}

std::pair<std::uint32_t, std::uint32_t> cells_fitting(const GlyphAtlas& atlas, float width,
                                                      float height) {
    // Float division as the cell size is; NaN or a zero cell size falls back to one cell.
    const auto fit = [](float extent, float cell) -> std::uint32_t {
        if (!(cell > 0.0f)) return 1;
        const float n = std::floor(extent / cell);
        if (!(n >= 1.0f)) return 1;
        if (n >= 4294967295.0f) return 4294967295u;
        return static_cast<std::uint32_t>(n);
    };
    return {fit(width, atlas.cell_width), fit(height, atlas.cell_height)};
}

}  // namespace kelvra
