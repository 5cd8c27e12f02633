#include "renderer/damage.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kelvra {

namespace {

constexpr std::size_t kQuad = 6;

int floor_px(float v) {
    if (!(v > -1e9f)) return -1000000000;  // NaN and far off: treat as the far edge
    if (v > 1e9f) return 1000000000;
    return static_cast<int>(std::floor(v));
}

int ceil_px(float v) {
    if (!(v < 1e9f)) return 1000000000;
    if (v < -1e9f) return -1000000000;
    return static_cast<int>(std::ceil(v));
}

bool same(std::span<const Vertex> a, std::span<const Vertex> b) {
    return same_vertices(a, b);
}

}  // namespace

PixelBox vertex_bounds(std::span<const Vertex> vertices) {
    if (vertices.empty()) return {};
    float x0 = vertices[0].position[0], x1 = x0;
    float y0 = vertices[0].position[1], y1 = y0;
    for (const Vertex& v : vertices) {
        x0 = std::min(x0, v.position[0]);
        x1 = std::max(x1, v.position[0]);
        y0 = std::min(y0, v.position[1]);
        y1 = std::max(y1, v.position[1]);
    }
    return {floor_px(x0), floor_px(y0), ceil_px(x1), ceil_px(y1)};
}

PixelBox unite(const PixelBox& a, const PixelBox& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::vector<std::span<const Vertex>> pieces(std::span<const Vertex> vertices,
                                            std::span<const std::size_t> ends) {
    std::vector<std::span<const Vertex>> out;
    std::size_t begin = 0;
    for (std::size_t end : ends) {
        end = std::clamp(end, begin, vertices.size());
        out.push_back(vertices.subspan(begin, end - begin));
        begin = end;
    }
    if (begin < vertices.size() || out.empty()) out.push_back(vertices.subspan(begin));
    return out;
}

namespace {

// How far ahead in the new piece an old quad is looked for.
constexpr std::size_t kLookahead = 8;

std::span<const Vertex> quad(std::span<const Vertex> v, std::size_t k) {
    return v.subspan(k * kQuad, std::min(kQuad, v.size() - k * kQuad));
}

// The bounds of the quads of two pieces left unpaired by a greedy, order-keeping pairing of equal
// quads. A pixel that no unpaired quad covers is drawn by the same quads in the same order in
// both, so it keeps its colour: a character typed into a line damages its cell and the cursor's,
// not the whole line.
void unmatched_bounds(std::span<const Vertex> a, std::span<const Vertex> b, PixelBox& was,
                      PixelBox& is) {
    const std::size_t na = (a.size() + kQuad - 1) / kQuad, nb = (b.size() + kQuad - 1) / kQuad;
    std::size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (same(quad(a, i), quad(b, j))) {
            ++i, ++j;
            continue;
        }
        // New quads before the old one's match are unpaired; without a match near, the old
        // quad is.
        std::size_t k = j + 1;
        while (k < nb && k <= j + kLookahead && !same(quad(a, i), quad(b, k)))
            ++k;
        if (k < nb && k <= j + kLookahead) {
            for (; j < k; ++j)
                is = unite(is, vertex_bounds(quad(b, j)));
        } else {
            was = unite(was, vertex_bounds(quad(a, i++)));
        }
    }
    for (; i < na; ++i)
        was = unite(was, vertex_bounds(quad(a, i)));
    for (; j < nb; ++j)
        is = unite(is, vertex_bounds(quad(b, j)));
}

}  // namespace

Damage frame_damage(std::span<const Vertex> before, std::span<const std::size_t> before_ends,
                    std::span<const Vertex> after, std::span<const std::size_t> after_ends,
                    std::size_t limit, std::span<const PixelBox> also) {
    return frame_damage(pieces(before, before_ends), pieces(after, after_ends), {}, {}, limit,
                        also);
}

Damage frame_damage(std::span<const std::span<const Vertex>> old_pieces,
                    std::span<const std::span<const Vertex>> new_pieces,
                    std::span<const std::uint64_t> before_stamps,
                    std::span<const std::uint64_t> after_stamps, std::size_t limit,
                    std::span<const PixelBox> also) {
    Damage d;
    if (old_pieces.size() != new_pieces.size()) {
        d.full = true;
        return d;
    }
    const bool stamped =
        before_stamps.size() == old_pieces.size() && after_stamps.size() == new_pieces.size();
    std::vector<PixelBox> boxes;
    for (std::size_t i = 0; i < new_pieces.size(); ++i) {
        if (stamped && before_stamps[i] != 0 && before_stamps[i] == after_stamps[i]) continue;
        // Spare quads draw nothing: a row that gained a quad into its room compares as longer.
        const auto a = without_spare(old_pieces[i]);
        const auto b = without_spare(new_pieces[i]);
        if (same(a, b)) continue;
        // Where the changed quads were and where they are, apart: a cursor that jumps damages
        // its two rows, not all between them.
        PixelBox was, is;
        if (a.size() != b.size()) {
            unmatched_bounds(a, b, was, is);
        } else {
            for (std::size_t q = 0; q < b.size(); q += kQuad) {
                const std::size_t n = std::min(kQuad, b.size() - q);
                if (same(a.subspan(q, n), b.subspan(q, n))) continue;
                was = unite(was, vertex_bounds(a.subspan(q, n)));
                is = unite(is, vertex_bounds(b.subspan(q, n)));
            }
        }
        if (!was.empty()) boxes.push_back(was);
        if (!is.empty()) boxes.push_back(is);
    }
    for (const PixelBox& box : also) {
        if (!box.empty()) boxes.push_back(box);
    }
    if (boxes.empty()) return d;

    // Bands: boxes sorted by their top, merged while they touch in height.
    std::sort(boxes.begin(), boxes.end(),
              [](const PixelBox& a, const PixelBox& b) { return a.y0 < b.y0; });
    for (const PixelBox& box : boxes) {
        if (!d.boxes.empty() && box.y0 <= d.boxes.back().y1) {
            d.boxes.back() = unite(d.boxes.back(), box);
        } else {
            d.boxes.push_back(box);
        }
    }
    // Too many bands: the two neighbours with the smallest gap between them become one.
    limit = std::max<std::size_t>(limit, 1);
    while (d.boxes.size() > limit) {
        std::size_t best = 0;
        for (std::size_t i = 1; i + 1 < d.boxes.size(); ++i) {
            if (d.boxes[i + 1].y0 - d.boxes[i].y1 < d.boxes[best + 1].y0 - d.boxes[best].y1)
                best = i;
        }
        d.boxes[best] = unite(d.boxes[best], d.boxes[best + 1]);
        d.boxes.erase(d.boxes.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return d;
}

}  // namespace kelvra
