// Render cells and vertices: a frame is a list of quads in surface pixels, built on the CPU and
// drawn by the renderer with one draw call. Nothing here touches the GPU.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell.hpp"  // UnderlineStyle, the core's
#include "renderer/atlas.hpp"
#include "renderer/fonts.hpp"

namespace kelvra {

using Rgba = std::array<float, 4>;  // red, green, blue, alpha, 0..1

inline constexpr Rgba kDividerColor{0.3f, 0.3f, 0.35f, 1.0f};

// Colours are sRGB values as configured or sent (#102030 is {16/255, 32/255, 48/255}); the
// renderer shows exactly those bytes.
struct RenderCell {
    char32_t ch = U' ';  // space shows only the background
    Rgba fg{};
    Rgba bg{};
    // Further code points of the cluster (combining marks, joiners, selectors); the caller keeps
    // them alive until the vertices are built.
    std::u32string_view extra{};
    // 2: the character covers this cell and the next; 0: the right half of such a character,
    // which shows only its background and decorations.
    std::uint8_t width = 1;
    FontStyle style = FontStyle::Regular;
    UnderlineStyle underline = UnderlineStyle::None;
    bool strikethrough = false;
    bool overline = false;
    bool dim = false;        // foreground halfway to the background
    bool hidden = false;     // no glyph, decorations stay
    Rgba underline_color{};  // alpha 0: the foreground
};

// How a quad is filled (Vertex::is_bg).
inline constexpr float kQuadSheet = 0.0f;  // coverage from the ASCII sheet, in fg_color
inline constexpr float kQuadSolid = 1.0f;  // bg_color
inline constexpr float kQuadMask = 2.0f;   // coverage from mask page `page`, in fg_color
inline constexpr float kQuadColor = 3.0f;  // RGBA from colour page `page`, fg alpha applies

// A quad's pixels at or beyond clip (x, y) are not drawn: a glyph that overhangs its cell stops
// where the next cell's background would have covered it. kNoClip: the whole quad draws.
inline constexpr float kNoClipEdge = 1e30f;
inline constexpr std::array<float, 2> kNoClip{kNoClipEdge, kNoClipEdge};

// One quad corner exactly as the GPU reads it (64 bytes, uploaded unchanged).
struct Vertex {
    std::array<float, 2> position;  // surface pixels, origin top-left, y down
    std::array<float, 2> uv;        // atlas coordinate; (0, 0) for solid quads
    Rgba fg_color;
    Rgba bg_color;
    float is_bg;  // kQuadSheet, kQuadSolid, kQuadMask or kQuadColor
    float page;   // page of the glyph cache for kQuadMask and kQuadColor, else 0
    std::array<float, 2> clip = kNoClip;  // surface pixels
    friend bool operator==(const Vertex&, const Vertex&) = default;
};
static_assert(sizeof(Vertex) == 64);
static_assert(offsetof(Vertex, position) == 0);
static_assert(offsetof(Vertex, uv) == 8);
static_assert(offsetof(Vertex, fg_color) == 16);
static_assert(offsetof(Vertex, bg_color) == 32);
static_assert(offsetof(Vertex, is_bg) == 48);
static_assert(offsetof(Vertex, page) == 52);
static_assert(offsetof(Vertex, clip) == 56);

// A quad of no area, which draws nothing: the room kept after a piece of a frame so that the piece
// can grow or shrink a little without moving the pieces after it (frame_assembly.hpp). Solid, so
// that no batch needs a dearer program for it.
inline constexpr Vertex kSpareVertex{{0, 0},     {0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                     kQuadSolid, 0,      kNoClip};
// `vertices` without the spare quads at their end.
std::span<const Vertex> without_spare(std::span<const Vertex> vertices);

// Whether two vertex lists are the same, compared as bytes: vertices hold only floats without
// padding, so equal bytes draw equal pixels (and a NaN that stays a NaN is no change); a memory
// compare is several times quicker than comparing the floats one by one.
bool same_vertices(std::span<const Vertex> a, std::span<const Vertex> b);

// Appends six vertices (two triangles): (x0,y0) (x1,y0) (x0,y1) (x1,y0) (x1,y1) (x0,y1), with uv
// running from uv_min at (x0,y0) to uv_max at (x1,y1).
void push_quad(std::vector<Vertex>& out, std::array<float, 2> uv_min, std::array<float, 2> uv_max,
               const Rgba& fg, const Rgba& bg, float x0, float y0, float x1, float y1, float is_bg,
               float page = 0.0f, std::array<float, 2> clip = kNoClip);

// Appends each row's backgrounds, then its glyphs and decorations: ASCII in the regular style
// from the sheet, everything else from the atlas's glyph cache (without one only the sheet
// draws). Row r, column c sits at (origin_x + c * cell_width, origin_y + r * cell_height); rows
// may differ in length. Neighbouring cells of the same colours share one background quad, and
// cells in `underneath` (an opaque colour the caller has already painted under the grid) get
// none. The image is that of a background quad per cell drawn in order: a glyph or decoration
// that overhangs its cell is clipped where a later cell's background would have covered it.
// Only appends: the caller clears `out` per frame and keeps its capacity. With `row_ends`, the
// end offset of each row's vertices is appended to it (the frame's pieces for damage tracking).
void build_vertices(const GlyphAtlas& atlas, std::span<const std::vector<RenderCell>> grid,
                    std::vector<Vertex>& out, float origin_x, float origin_y,
                    std::vector<std::size_t>* row_ends = nullptr,
                    std::optional<Rgba> underneath = std::nullopt);

// Row r of build_vertices on its own, at y = origin_y + r * cell_height; `last` when no row
// follows it (its glyphs are then not clipped below). A row's vertices depend on nothing else
// of the grid, so a row built alone equals the same row built within its grid.
void build_row(const GlyphAtlas& atlas, const std::vector<RenderCell>& row,
               std::vector<Vertex>& out, float origin_x, float y, bool last,
               std::optional<Rgba> underneath = std::nullopt);

enum class CursorStyle : std::uint8_t { Block, HollowBlock, Underline, Bar };

// The cursor over `cells` cells (2 over a wide character) at (x, y). A block is a solid quad:
// draw it before the glyphs and give the cell under it contrasting colours.
void build_cursor(const GlyphAtlas& atlas, float x, float y, unsigned cells, CursorStyle style,
                  const Rgba& color, std::vector<Vertex>& out);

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
