// Which parts of the surface a new frame changes. A frame's vertex list is cut into pieces (a
// row of a pane, a bar, the cursor), each drawn in order; the pieces of two frames are compared
// one to one, so that a row that gained a glyph moves no other row's vertices. No GPU here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "renderer/vertex.hpp"

namespace kelvra {

// Whole surface pixels [x0, x1) x [y0, y1), origin top-left.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The pixels the vertices' quads cover, grown to whole pixels; empty for no vertices.
PixelBox vertex_bounds(std::span<const Vertex> vertices);
PixelBox unite(const PixelBox& a, const PixelBox& b);

// Piece i of a list with end offsets `ends` runs from ends[i-1] (0 for the first) to ends[i];
// vertices past the last end are one more piece. No ends: the list is one piece.
std::vector<std::span<const Vertex>> pieces(std::span<const Vertex> vertices,
                                            std::span<const std::size_t> ends);

struct Damage {
    bool full = false;            // everything: the frames are not comparable piece by piece
    std::vector<PixelBox> boxes;  // else outside these both frames draw the same pixels
};

// Where a frame drawn from `after` can differ from one drawn from `before`. The spare quads at a
// piece's end (kSpareVertex) are left out first. Pieces of equal length are compared quad by quad
// (changed quads damage where they were and where they are); a piece whose length changed damages
// all it covered and covers between the quads it starts and ends with unchanged. A different piece
// count is full damage. Boxes that touch or overlap in height merge into one band, and the bands
// are merged further until at most `limit` remain. `also` are further boxes to damage (parts of the
// window changed another way).
Damage frame_damage(std::span<const Vertex> before, std::span<const std::size_t> before_ends,
                    std::span<const Vertex> after, std::span<const std::size_t> after_ends,
                    std::size_t limit = 8, std::span<const PixelBox> also = {});
// The same for pieces cut already. Piece i with before_stamps[i] == after_stamps[i] != 0 is
// known equal in both and not compared (no stamps: every piece is compared).
Damage frame_damage(std::span<const std::span<const Vertex>> before,
                    std::span<const std::span<const Vertex>> after,
                    std::span<const std::uint64_t> before_stamps,
                    std::span<const std::uint64_t> after_stamps, std::size_t limit,
                    std::span<const PixelBox> also);

}  // namespace kelvra
