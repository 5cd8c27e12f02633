// A frame's vertex list drawn on the CPU, pixel for pixel as the GL programs draw it (see
// shaders.hpp): cleared to kClearColor, quads in order, solid colours, glyph coverage from the
// ASCII sheet and the mask pages, colour glyphs from the colour pages, blended in linear light
// and stored sRGB-encoded. For a part of the window that must show before the GL path can draw
// it (an echo, the first frame while the driver loads). No GPU here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "renderer/atlas.hpp"
#include "renderer/damage.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

// Part of a surface as the window stores it: 0xAARRGGBB words holding the sRGB-encoded bytes (the
// layout of a 24- or 32-bit TrueColor X image on a little-endian machine).
struct SoftImage {
    PixelBox box;                       // surface pixels covered
    std::vector<std::uint32_t> pixels;  // rows top-down, box width each
    int width() const { return box.x1 - box.x0; }
    int height() const { return box.y1 - box.y0; }
    // Surface pixel (x, y), which must lie in the box.
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y - box.y0) * static_cast<std::size_t>(width()) +
                      static_cast<std::size_t>(x - box.x0)];
    }
};

// Draws the whole frame `vertices` (quads of six as push_quad makes them) on a surface of
// width x height, but only the pixels inside `box`, which is cut to the surface (an empty
// image when nothing is left). Glyph quads read the atlas's sheet and the pages of its glyph
// cache as they are now, so call it where the frame was composed, before the cache changes.
// `out` keeps its storage from call to call.
void soft_raster(const GlyphAtlas& atlas, std::span<const Vertex> vertices, std::uint32_t width,
                 std::uint32_t height, PixelBox box, SoftImage& out);
// The same for a frame given in parts, drawn in order (the pieces of it that reach the box).
void soft_raster(const GlyphAtlas& atlas, std::span<const std::span<const Vertex>> parts,
                 std::uint32_t width, std::uint32_t height, PixelBox box, SoftImage& out);

}  // namespace kelvra
