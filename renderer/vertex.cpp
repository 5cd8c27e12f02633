#include "renderer/vertex.hpp"

#include <cmath>

namespace kelvra {

void push_quad(std::vector<Vertex>& out, std::array<float, 2> uv_min, std::array<float, 2> uv_max,
               const Rgba& fg, const Rgba& bg, float x0, float y0, float x1, float y1,
               float is_bg) {
    const auto v = [&](float x, float y, float u, float w) {
        return Vertex{{x, y}, {u, w}, fg, bg, is_bg, 0.0f};
    };
    out.push_back(v(x0, y0, uv_min[0], uv_min[1]));
    out.push_back(v(x1, y0, uv_max[0], uv_min[1]));
    out.push_back(v(x0, y1, uv_min[0], uv_max[1]));
    out.push_back(v(x1, y0, uv_max[0], uv_min[1]));
    out.push_back(v(x1, y1, uv_max[0], uv_max[1]));
    out.push_back(v(x0, y1, uv_min[0], uv_max[1]));
}

void build_vertices(const GlyphAtlas& atlas, std::span<const std::vector<RenderCell>> grid,
                    std::vector<Vertex>& out, float origin_x, float origin_y) {
    const float w = atlas.cell_width;
    const float h = atlas.cell_height;
    for (std::size_t r = 0; r < grid.size(); ++r) {
        const float y = origin_y + h * static_cast<float>(r);
        const auto& row = grid[r];
        for (std::size_t c = 0; c < row.size(); ++c) {
            const RenderCell& cell = row[c];
            const float x = origin_x + w * static_cast<float>(c);
            push_quad(out, {0, 0}, {0, 0}, cell.fg, cell.bg, x, y, x + w, y + h, 1.0f);
            if (cell.ch == U' ' || cell.ch >= atlas.glyphs.size()) continue;
            const auto& g = atlas.glyphs[cell.ch];
            if (!g) continue;
            const float gx = x + g->offset_x;
            const float gy = y + g->offset_y;
            push_quad(out, {g->uv_x, g->uv_y}, {g->uv_x + g->uv_w, g->uv_y + g->uv_h}, cell.fg,
                      cell.bg, gx, gy, gx + g->glyph_width, gy + g->glyph_height, 0.0f);
        }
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
