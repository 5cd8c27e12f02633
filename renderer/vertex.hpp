// Render cells and vertices: a frame is a list of quads in surface pixels, built on the CPU and
// drawn by the renderer with one draw call. Nothing here touches the GPU.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "renderer/atlas.hpp"

namespace kelvra {

using Rgba = std::array<float, 4>;  // red, green, blue, alpha, 0..1

inline constexpr Rgba kDividerColor{0.3f, 0.3f, 0.35f, 1.0f};

struct RenderCell {
    char32_t ch = U' ';  // space shows only the background
    Rgba fg{};
    Rgba bg{};
};

// One quad corner exactly as the GPU reads it (56 bytes, uploaded unchanged).
struct Vertex {
    std::array<float, 2> position;  // surface pixels, origin top-left, y down
    std::array<float, 2> uv;        // atlas coordinate; (0, 0) for solid quads
    Rgba fg_color;
    Rgba bg_color;
    float is_bg;  // 1: solid quad in bg_color; 0: glyph in fg_color masked by the atlas
    float pad;    // always 0
    friend bool operator==(const Vertex&, const Vertex&) = default;
};
static_assert(sizeof(Vertex) == 56);
static_assert(offsetof(Vertex, position) == 0);
static_assert(offsetof(Vertex, uv) == 8);
static_assert(offsetof(Vertex, fg_color) == 16);
static_assert(offsetof(Vertex, bg_color) == 32);
static_assert(offsetof(Vertex, is_bg) == 48);
static_assert(offsetof(Vertex, pad) == 52);

// Appends six vertices (two triangles): (x0,y0) (x1,y0) (x0,y1) (x1,y0) (x1,y1) (x0,y1), with uv
// running from uv_min at (x0,y0) to uv_max at (x1,y1).
void push_quad(std::vector<Vertex>& out, std::array<float, 2> uv_min, std::array<float, 2> uv_max,
               const Rgba& fg, const Rgba& bg, float x0, float y0, float x1, float y1, float is_bg);

// Appends a background quad for every cell and a glyph quad for every cell whose character has
// an atlas entry. Row r, column c sits at (origin_x + c * cell_width, origin_y + r * cell_height);
// rows may differ in length. Only appends: the caller clears `out` per frame and keeps its
// capacity.
void build_vertices(const GlyphAtlas& atlas, std::span<const std::vector<RenderCell>> grid,
                    std::vector<Vertex>& out, float origin_x, float origin_y);

// One solid rectangle; a zero width or height still appends six (degenerate) vertices.
void build_rect(float x, float y, float width, float height, const Rgba& color,
                std::vector<Vertex>& out);

// One solid rectangle in kDividerColor, for the lines between panes.
void build_divider(std::vector<Vertex>& out, float x, float y, float width, float height);

// (columns, rows) of the atlas's cells that fit a pixel area, each at least 1. This is what
// Renderer::grid_size_for answers; usable without a GPU.
std::pair<std::uint32_t, std::uint32_t> cells_fitting(const GlyphAtlas& atlas, float width,
                                                      float height);

}  // namespace kelvra
