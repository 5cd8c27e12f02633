/*
 * Turns rows of RenderCell into the flat vertex list that the GL programs and soft_raster draw:
 * quads of six vertices from push_quad, each carrying a kind in is_bg and a clip corner. build_row
 * first adds the row's background runs. Then, cell by cell, it adds a glyph, from the ASCII sheet
 * for plain regular characters or from the glyph cache otherwise, and the cell's decorations; runs
 * of punctuation are instead shaped together as ligatures when the cache allows it. Each glyph is
 * clipped at the next cell that owns its area and at the next row. build_vertices stacks the rows,
 * and the cursor, rect and divider helpers add solid quads.
 */
#include "renderer/vertex.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "renderer/box_drawing.hpp"
#include "renderer/glyph_cache.hpp"

namespace kelvra {

// Drops trailing quads whose first and fifth vertices both equal kSpareVertex, and only while the
// count is a multiple of six. For example, 18 vertices ending in one spare quad become 12.
std::span<const Vertex> without_spare(std::span<const Vertex> vertices) {
    std::size_t n = vertices.size();
    while (n >= 6 && n % 6 == 0 && same_vertices(vertices.subspan(n - 6, 1), {&kSpareVertex, 1}) &&
           same_vertices(vertices.subspan(n - 2, 1), {&kSpareVertex, 1}))
        n -= 6;
    return vertices.first(n);
}

bool same_vertices(std::span<const Vertex> a, std::span<const Vertex> b) {
    // Empty spans compare equal without calling memcmp, since their data pointers may be null.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vertex)) == 0);
}

// The order is two triangles, (x0,y0) (x1,y0) (x0,y1) and (x1,y0) (x1,y1) (x0,y1). soft_raster
// reads the corners from the first and fifth vertex, so the order must stay.
void push_quad(std::vector<Vertex>& out, std::array<float, 2> uv_min, std::array<float, 2> uv_max,
               const Rgba& fg, const Rgba& bg, float x0, float y0, float x1, float y1, float is_bg,
               float page, std::array<float, 2> clip) {
    const auto v = [&](float x, float y, float u, float w) {
        return Vertex{{x, y}, {u, w}, fg, bg, is_bg, page, clip};
    };
    out.push_back(v(x0, y0, uv_min[0], uv_min[1]));
    out.push_back(v(x1, y0, uv_max[0], uv_min[1]));
    out.push_back(v(x0, y1, uv_min[0], uv_max[1]));
    out.push_back(v(x1, y0, uv_max[0], uv_min[1]));
    out.push_back(v(x1, y1, uv_max[0], uv_max[1]));
    out.push_back(v(x0, y1, uv_min[0], uv_max[1]));
}

namespace {

void solid(std::vector<Vertex>& out, const Rgba& color, float x0, float y0, float x1, float y1,
           std::array<float, 2> clip = kNoClip) {
    // fg and bg are both set to the colour, because solid quads paint bg_color.
    push_quad(out, {0, 0}, {0, 0}, color, color, x0, y0, x1, y1, kQuadSolid, 0.0f, clip);
}

// Underline, strikethrough and overline of one cell at (x, y).
void decorations(const GlyphAtlas& atlas, const RenderCell& cell, const Rgba& fg, float x, float y,
                 std::array<float, 2> clip, std::vector<Vertex>& out) {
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
                solid(out, uc, x, y + uy, x + w, y + uy + t, clip);
                break;
            case UnderlineStyle::Double: {
                // Two lines t thick with a gap of t, lifted so the lower one ends inside the cell.
                // With h = 28 and t = 2, top is at most 22.
                const float top = std::min(uy, h - 3 * t);
                solid(out, uc, x, y + top, x + w, y + top + t, clip);
                solid(out, uc, x, y + top + 2 * t, x + w, y + top + 3 * t, clip);
                break;
            }
            case UnderlineStyle::Dotted:
                // Dots on a grid of the whole line, so that neighbouring cells continue it.
                for (float dx = 0; dx < w; dx += 2 * t) {
                    // Dots are t wide every 2t from the cell's left edge, and the last is cut at
                    // w. With w = 9 and t = 2, dots start at 0, 4 and 8, the last only 1 wide.
                    solid(out, uc, x + dx, y + uy, x + std::min(w, dx + t), y + uy + t, clip);
                }
                break;
            case UnderlineStyle::Dashed: {
                // Two dashes per cell, 3/8 of the width but at least t. With w = 16 they cover [0,
                // 6) and [8, 14).
                const float dash = std::max(t, std::round(w * 3 / 8));
                const float half = std::round(w / 2);
                solid(out, uc, x, y + uy, x + dash, y + uy + t, clip);
                solid(out, uc, x + half, y + uy, x + std::min(w, half + dash), y + uy + t, clip);
                break;
            }
            case UnderlineStyle::Curly: {
                bool drawn = false;
                if (atlas.cache) {
                    for (const GlyphQuad& q :
                         atlas.cache->glyphs(kCurlyUnderline, {}, FontStyle::Regular, 1)) {
                        // Centres the wave glyph on the middle of the underline row, but never
                        // lets it pass the cell's bottom.
                        const float top = std::min(uy - q.h / 2 + t / 2, h - q.h);
                        push_quad(out, {q.u0, q.v0}, {q.u1, q.v1}, uc, uc, x, y + top, x + q.w,
                                  y + top + q.h, kQuadMask, static_cast<float>(q.slot.page), clip);
                        drawn = true;
                    }
                }
                // With no cache, or no quad returned, a single straight underline is drawn
                // instead.
                if (!drawn) solid(out, uc, x, y + uy, x + w, y + uy + t, clip);
                break;
            }
            case UnderlineStyle::None:
                break;
        }
    }
    if (cell.strikethrough) {
        // Without strikeout metrics, the line uses the underline thickness at half the cell
        // height.
        const float st = atlas.strikeout_thickness > 0 ? atlas.strikeout_thickness : t;
        const float sy = atlas.strikeout_thickness > 0 ? atlas.strikeout_y : std::round(h / 2);
        solid(out, fg, x, y + sy, x + w, y + sy + st, clip);
    }
    if (cell.overline) solid(out, fg, x, y, x + w, y + t, clip);
}

Rgba mix(const Rgba& a, const Rgba& b, float k) {
    // Mixes only the colour channels and keeps a's alpha; dim cells use k = 0.5, halfway from fg
    // to bg.
    return {a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k, a[3]};
}

// Programming ligatures join punctuation only ("->", "!=", "==="): letters and digits are
// drawn one by one, so that only these short runs are shaped together.
bool ligature_part(const RenderCell& c) {
    // Printable ASCII from '!' to '~' that is not a letter or digit, single width, with no
    // combining text and not hidden.
    return c.ch > U' ' && c.ch < 127 && !std::isalnum(static_cast<int>(c.ch)) && c.extra.empty() &&
           c.width == 1 && !c.hidden;
}

// Whether cell c shows its own colours over its area: all but the right half of a wide character,
// which lies in the character's.
bool owns_area(const std::vector<RenderCell>& row, std::size_t c) {
    // False only for a zero-width cell that follows a cell of width 2 or more.
    return c == 0 || row[c].width != 0 || row[c - 1].width < 2;
}

// Where the next cell's own background starts: what covered anything of cell c's that overhangs
// to the right.
std::size_t next_area(const std::vector<RenderCell>& row, std::size_t c) {
    // Skips the continuation cells of a wide character: with widths [2, 0, 1], next_area(row, 0)
    // is 2.
    ++c;
    while (c < row.size() && !owns_area(row, c))
        ++c;
    return c;
}

struct RowPlace {
    const GlyphAtlas& atlas;
    const std::vector<RenderCell>& row;
    bool below;  // another row follows this one
    float origin_x, y;

    float x(std::size_t c) const { return origin_x + atlas.cell_width * static_cast<float>(c); }
    // What clips the glyphs and decorations of cells [begin, end): the next cell's background to
    // the right, the next row below (a shorter one as if blank to its end).
    std::array<float, 2> clip(std::size_t end) const {
        // With no cell to the right or no row below, the edge is kNoClipEdge, and that side is not
        // clipped.
        const bool right = end < row.size();
        return {right ? x(end) : kNoClipEdge, below ? y + atlas.cell_height : kNoClipEdge};
    }
};

// A run [begin, end) shaped as one: ligature glyphs reach into their neighbours, in the colour of
// the cell each starts in.
void ligature_run(const RowPlace& at, std::size_t begin, std::size_t end, std::u32string& text,
                  std::vector<Vertex>& out) {
    const auto& row = at.row;
    const float w = at.atlas.cell_width;
    const float x0 = at.x(begin);
    const auto clip = at.clip(end);
    // `text` is a buffer kept across runs; it holds the run's characters for shaping.
    text.clear();
    for (std::size_t c = begin; c < end; ++c)
        text.push_back(row[c].ch);
    // The run is shaped in the first cell's style; build_row only groups cells of the same style.
    for (const GlyphQuad& q : at.atlas.cache->run(text, row[begin].style)) {
        const float gx = x0 + q.x;
        // The cell that the glyph starts in, with one pixel of slack to the left. With w = 10, q.x
        // = 19 gives column 2 and q.x = 18.5 gives column 1; the result is clamped to the run.
        const auto col = static_cast<std::size_t>(
            std::clamp(std::floor((q.x + 1.0f) / w), 0.0f, static_cast<float>(end - begin - 1)));
        const RenderCell& cell = row[begin + col];
        const Rgba fg = cell.dim ? mix(cell.fg, cell.bg, 0.5f) : cell.fg;
        push_quad(out, {q.u0, q.v0}, {q.u1, q.v1}, fg, cell.bg, gx, at.y + q.y, gx + q.w,
                  at.y + q.y + q.h, kQuadMask, static_cast<float>(q.slot.page), clip);
    }
    // Decorations stay per cell but share the run's clip.
    for (std::size_t c = begin; c < end; ++c) {
        const RenderCell& cell = row[c];
        if (cell.underline != UnderlineStyle::None || cell.strikethrough || cell.overline) {
            const Rgba fg = cell.dim ? mix(cell.fg, cell.bg, 0.5f) : cell.fg;
            decorations(at.atlas, cell, fg, at.x(c), at.y, clip, out);
        }
    }
}

// The row's backgrounds: one quad per run of areas in the same colours, none where they are
// `underneath`.
void backgrounds(const RowPlace& at, const std::optional<Rgba>& underneath,
                 std::vector<Vertex>& out) {
    const auto& row = at.row;
    const float h = at.atlas.cell_height;
    std::size_t c = 0;
    while (c < row.size()) {
        const RenderCell& owner = row[c];
        // Extends the run over following areas while both bg and fg match the owner's.
        std::size_t end = next_area(row, c);
        while (end < row.size() && row[end].bg == owner.bg && row[end].fg == owner.fg)
            end = next_area(row, end);
        // Only an opaque background equal to `underneath` is skipped; a translucent one is always
        // drawn.
        const bool beneath = underneath && owner.bg == *underneath && owner.bg[3] >= 1.0f;
        if (!beneath) {
            // The quad spans from x(c) to x(end), so a wide character's background covers both of
            // its cells.
            push_quad(out, {0, 0}, {0, 0}, owner.fg, owner.bg, at.x(c), at.y, at.x(end), at.y + h,
                      kQuadSolid);
        }
        c = end;
    }
}

}  // namespace

void build_row(const GlyphAtlas& atlas, const std::vector<RenderCell>& row,
               std::vector<Vertex>& out, float origin_x, float y, bool last,
               std::optional<Rgba> underneath) {
    // Ligatures need the glyph cache; without it, every cell is drawn on its own.
    const bool ligatures = atlas.cache && atlas.cache->ligatures();
    std::u32string run_text;
    const RowPlace at{atlas, row, !last, origin_x, y};
    // Backgrounds come first, so the row's glyphs and decorations are drawn over them.
    backgrounds(at, underneath, out);
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (ligatures && ligature_part(row[c])) {
            std::size_t end = c + 1;
            while (end < row.size() && ligature_part(row[end]) && row[end].style == row[c].style) {
                ++end;
            }
            // A run needs at least two cells. c moves to the run's last cell, and the loop's
            // increment then moves past it. A lone punctuation cell falls through to the normal
            // path.
            if (end - c >= 2) {
                ligature_run(at, c, end, run_text, out);
                c = end - 1;
                continue;
            }
        }
        const RenderCell& cell = row[c];
        const float x = at.x(c);
        const auto clip = at.clip(next_area(row, c));
        const Rgba fg = cell.dim ? mix(cell.fg, cell.bg, 0.5f) : cell.fg;
        // Blank cells draw no glyph, but still get their decorations below.
        const bool blank =
            cell.width == 0 || cell.hidden || (cell.ch == U' ' && cell.extra.empty());
        if (!blank) {
            // The sheet is used only for a regular-style character inside its range, with no
            // combining text and with a glyph present; everything else goes to the cache.
            const bool sheet = cell.ch < atlas.glyphs.size() && cell.extra.empty() &&
                               cell.style == FontStyle::Regular && atlas.glyphs[cell.ch];
            if (sheet) {
                const auto& g = atlas.glyphs[cell.ch];
                const float gx = x + g->offset_x;
                const float gy = y + g->offset_y;
                push_quad(out, {g->uv_x, g->uv_y}, {g->uv_x + g->uv_w, g->uv_y + g->uv_h}, fg,
                          cell.bg, gx, gy, gx + g->glyph_width, gy + g->glyph_height, kQuadSheet,
                          0.0f, clip);
            } else if (atlas.cache) {
                const unsigned cells = cell.width >= 2 ? 2 : 1;
                for (const GlyphQuad& q :
                     atlas.cache->glyphs(cell.ch, cell.extra, cell.style, cells)) {
                    // Each glyph quad's kind comes from whether the cache gave a colour glyph.
                    push_quad(out, {q.u0, q.v0}, {q.u1, q.v1}, fg, cell.bg, x + q.x, y + q.y,
                              x + q.x + q.w, y + q.y + q.h, q.color ? kQuadColor : kQuadMask,
                              static_cast<float>(q.slot.page), clip);
                }
            }
        }
        if (cell.underline != UnderlineStyle::None || cell.strikethrough || cell.overline) {
            decorations(atlas, cell, fg, x, y, clip, out);
        }
    }
}

void build_vertices(const GlyphAtlas& atlas, std::span<const std::vector<RenderCell>> grid,
                    std::vector<Vertex>& out, float origin_x, float origin_y,
                    std::vector<std::size_t>* row_ends, std::optional<Rgba> underneath) {
    for (std::size_t r = 0; r < grid.size(); ++r) {
        // Row r sits at origin_y plus r cell heights. Only the last row is drawn without a bottom
        // clip.
        build_row(atlas, grid[r], out, origin_x,
                  origin_y + atlas.cell_height * static_cast<float>(r), r + 1 == grid.size(),
                  underneath);
        // These ends are positions in `out`, so they include anything it held before the call.
        if (row_ends) row_ends->push_back(out.size());
    }
}

void build_cursor(const GlyphAtlas& atlas, float x, float y, unsigned cells, CursorStyle style,
                  const Rgba& color, std::vector<Vertex>& out) {
    // A cell count of 0 is drawn as one cell.
    const float w = atlas.cell_width * static_cast<float>(cells == 0 ? 1 : cells);
    const float h = atlas.cell_height;
    const float t = std::max(1.0f, std::round(h / 14));
    switch (style) {
        case CursorStyle::Block:
            solid(out, color, x, y, x + w, y + h);
            break;
        case CursorStyle::HollowBlock:
            // The hollow block is four bars that do not overlap at the corners, so a translucent
            // colour is blended once per pixel.
            solid(out, color, x, y, x + w, y + t);
            solid(out, color, x, y + h - t, x + w, y + h);
            solid(out, color, x, y + t, x + t, y + h - t);
            solid(out, color, x + w - t, y + t, x + w, y + h - t);
            break;
        case CursorStyle::Underline:
            // The underline cursor is 2t tall at the cell bottom, and the bar is 2t wide.
            solid(out, color, x, y + h - 2 * t, x + w, y + h);
            break;
        case CursorStyle::Bar:
            solid(out, color, x, y, x + 2 * t, y + h);
            break;
    }
}

void build_rect(float x, float y, float width, float height, const Rgba& color,
                std::vector<Vertex>& out) {
    // Kind 1.0 falls in the solid band (above 0.5, below 1.5), which the shaders and soft_raster
    // paint with bg_color.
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
        // For example, a width of 805 with cells 8 wide fits 100 cells.
        const float n = std::floor(extent / cell);
        // Less than one whole cell, or NaN, still counts as one.
        if (!(n >= 1.0f)) return 1;
        // Saturates at the largest uint32, since a float this large would not fit the conversion.
        if (n >= 4294967295.0f) return 4294967295u;
        return static_cast<std::uint32_t>(n);
    };
    return {fit(width, atlas.cell_width), fit(height, atlas.cell_height)};
}

}  // namespace kelvra
