/*
 * Draws a frame's quads on the CPU into a SoftImage, following the GL programs' per-pixel rules.
 * soft_raster clamps the box to the surface, fills it with kClearColor, then takes the quads of
 * six vertices in order, reading each quad's corners from its first and fifth vertex. Solid quads
 * are filled or blended directly. Glyph quads get a texture from texture_for and sample it
 * bilinearly with clamp to edge. Every colour is decoded from sRGB to linear light, blended
 * source-over, and written back through the lookup tables built once by tables().
 */
#include "renderer/soft_raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "renderer/glyph_cache.hpp"
#include "renderer/renderer.hpp"

namespace kelvra {
namespace {

// Piecewise sRGB decode: a linear segment up to 0.04045 and the 2.4 power above it, the same curve
// as to_linear in the vertex shader.
float srgb_decode(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The inverse curve; 0.0031308 is where its linear segment meets the power segment.
float srgb_encode(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Stored bytes to linear light, and back: the window's buffer is sRGB, so every blend reads
// the stored byte decoded and writes its result encoded, as the GL framebuffer does.
struct Tables {
    // Encoding uses a table of 16384 steps over [0, 1] instead of a pow call per channel per
    // pixel.
    static constexpr int kSteps = 1 << 14;
    std::array<float, 256> linear{};
    // kSteps + 1 entries, so linear 1.0 has its own index (kSteps) and encodes to 255.
    std::array<std::uint8_t, kSteps + 1> encoded{};
    Tables() {
        for (int i = 0; i < 256; ++i)
            linear[static_cast<std::size_t>(i)] = srgb_decode(static_cast<float>(i) / 255.0f);
        for (int i = 0; i <= kSteps; ++i) {
            const float e = srgb_encode(static_cast<float>(i) / kSteps);
            encoded[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(std::lround(std::clamp(e, 0.0f, 1.0f) * 255.0f));
        }
    }
    // Clamping keeps the index inside [0, kSteps]; 0.5 linear, for example, rounds to index 8192
    // and returns that step's byte.
    std::uint8_t encode(float linear_value) const {
        const float v = std::clamp(linear_value, 0.0f, 1.0f);
        return encoded[static_cast<std::size_t>(std::lround(v * kSteps))];
    }
};

// A function-local static, so the tables are built on the first call and shared after that.
const Tables& tables() {
    static const Tables t;
    return t;
}

// Alpha is stored linearly, with no sRGB curve, just as an sRGB framebuffer leaves alpha alone.
std::uint8_t unorm(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

struct Linear {
    float r = 0, g = 0, b = 0, a = 0;
};

// Only the colour channels are decoded; alpha passes through unchanged.
Linear to_linear(const Rgba& c) {
    return {srgb_decode(c[0]), srgb_decode(c[1]), srgb_decode(c[2]), c[3]};
}

// Packs 0xAARRGGBB, the word layout SoftImage stores.
std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r) << 16 |
           static_cast<std::uint32_t>(g) << 8 | b;
}

// Source over destination in linear light; alpha as GL_ONE, GL_ONE_MINUS_SRC_ALPHA.
void blend(std::uint32_t& dst, const Linear& src) {
    const Tables& t = tables();
    // An opaque source replaces the destination outright, so the stored byte is never read or
    // decoded.
    if (src.a >= 1.0f) {
        dst = pack(t.encode(src.r), t.encode(src.g), t.encode(src.b), unorm(src.a));
        return;
    }
    // Colour uses SRC_ALPHA and ONE_MINUS_SRC_ALPHA. For example, black at alpha 0.25 over a byte
    // that decodes to 1.0 gives 0.75 linear.
    const float k = 1.0f - src.a;
    const float r = src.r * src.a + t.linear[dst >> 16 & 0xff] * k;
    const float g = src.g * src.a + t.linear[dst >> 8 & 0xff] * k;
    const float b = src.b * src.a + t.linear[dst & 0xff] * k;
    // Destination alpha is kept as a plain fraction and scaled by k, which gives the ONE,
    // ONE_MINUS_SRC_ALPHA alpha rule.
    const float a = src.a + static_cast<float>(dst >> 24) / 255.0f * k;
    dst = pack(t.encode(r), t.encode(g), t.encode(b), unorm(a));
}

// A texture as GL_LINEAR with clamp to edge samples it: texel centres at half coordinates.
struct Texture {
    const std::uint8_t* bytes = nullptr;
    int width = 0, height = 0;
    int channels = 1;  // 1: coverage; 4: sRGB-encoded RGBA

    // The two columns and two rows around a sample point, plus the weights of the right column and
    // the lower row.
    struct Taps {
        int x0, x1, y0, y1;
        float fx, fy;
    };
    Taps taps(float u, float v) const {
        // Subtracting 0.5 puts texel centres at whole numbers. With width 8 and u 0.5, s is 3.5,
        // so the taps are columns 3 and 4 at weight 0.5. With u 0, x is -1, clamped to 0, so both
        // taps read the edge texel.
        const float s = u * static_cast<float>(width) - 0.5f;
        const float t = v * static_cast<float>(height) - 0.5f;
        const float sf = std::floor(s), tf = std::floor(t);
        const int x = static_cast<int>(sf), y = static_cast<int>(tf);
        return {std::clamp(x, 0, width - 1),
                std::clamp(x + 1, 0, width - 1),
                std::clamp(y, 0, height - 1),
                std::clamp(y + 1, 0, height - 1),
                s - sf,
                t - tf};
    }
    float texel(int x, int y, int channel) const {
        // Row-major with `channels` bytes per texel: the channel's byte of texel (x, y).
        const std::uint8_t byte =
            bytes[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)) *
                      static_cast<std::size_t>(channels) +
                  static_cast<std::size_t>(channel)];
        // Colour channels of an sRGB texture are decoded before filtering; alpha is not.
        if (channels == 4 && channel < 3) return tables().linear[byte];
        return static_cast<float>(byte) / 255.0f;
    }
    // Bilinear filtering: a horizontal mix on each of the two rows, then a vertical mix between
    // them.
    float sample(const Taps& p, int channel) const {
        const float top =
            texel(p.x0, p.y0, channel) * (1 - p.fx) + texel(p.x1, p.y0, channel) * p.fx;
        const float bottom =
            texel(p.x0, p.y1, channel) * (1 - p.fx) + texel(p.x1, p.y1, channel) * p.fx;
        return top * (1 - p.fy) + bottom * p.fy;
    }
};

// The texture a glyph quad reads; none (nothing drawn) where the page does not exist.
Texture texture_for(const GlyphAtlas& atlas, float kind, float page) {
    // Kinds below 0.5 read the ASCII sheet, as the shaders' is_bg < 0.5 test does. An empty sheet
    // yields a texture with null bytes, and the quad is skipped.
    if (kind < 0.5f) {
        if (atlas.pixels.empty()) return {};
        return {atlas.pixels.data(), static_cast<int>(atlas.atlas_width),
                static_cast<int>(atlas.atlas_height), 1};
    }
    if (!atlas.cache) return {};
    // Kinds from 0.5 up to 2.5 read the mask pages; kinds above read the colour pages, matching
    // the shader's is_bg > 2.5 branch.
    AtlasPages& pages = kind < 2.5f ? atlas.cache->mask_pages() : atlas.cache->color_pages();
    // The float page is rounded to the nearest index, and negatives become 0 (1.4 gives 1). An
    // index past the last page yields no texture.
    const auto index = static_cast<std::size_t>(std::max(0.0f, std::floor(page + 0.5f)));
    if (index >= pages.page_count()) return {};
    const auto size = static_cast<int>(pages.page_size());
    return {pages.pixels(index).data(), size, size, static_cast<int>(pages.bytes_per_pixel())};
}

}  // namespace

void soft_raster(const GlyphAtlas& atlas, std::span<const Vertex> vertices, std::uint32_t width,
                 std::uint32_t height, PixelBox box, SoftImage& out) {
    // The whole list is passed on as a single part.
    const std::span<const Vertex> whole[1] = {vertices};
    soft_raster(atlas, whole, width, height, box, out);
}

void soft_raster(const GlyphAtlas& atlas, std::span<const std::span<const Vertex>> parts,
                 std::uint32_t width, std::uint32_t height, PixelBox box, SoftImage& out) {
    const Tables& t = tables();
    // Each edge is clamped to the surface. For example, a box reaching x1 = 900 on an 800-wide
    // surface keeps x1 = 800.
    out.box = {std::clamp(box.x0, 0, static_cast<int>(width)),
               std::clamp(box.y0, 0, static_cast<int>(height)),
               std::clamp(box.x1, 0, static_cast<int>(width)),
               std::clamp(box.y1, 0, static_cast<int>(height))};
    // When nothing is left, the box and the pixels are both reset, so `out` describes an empty
    // image.
    if (out.box.empty()) {
        out.box = {};
        out.pixels.clear();
        return;
    }
    const Linear clear = to_linear(kClearColor);
    // assign reuses out.pixels' storage and fills every pixel of the box with the encoded clear
    // colour.
    out.pixels.assign(
        static_cast<std::size_t>(out.width()) * static_cast<std::size_t>(out.height()),
        pack(t.encode(clear.r), t.encode(clear.g), t.encode(clear.b), unorm(clear.a)));
    const std::size_t stride = static_cast<std::size_t>(out.width());

    for (const std::span<const Vertex> vertices : parts) {
        // A trailing group of fewer than six vertices is ignored.
        for (std::size_t q = 0; q + 6 <= vertices.size(); q += 6) {
            // push_quad's corners: the first is (x0, y0), the fifth (x1, y1).
            const Vertex& a = vertices[q];
            const Vertex& b = vertices[q + 4];
            const float x0 = a.position[0], y0 = a.position[1];
            const float x1 = b.position[0], y1 = b.position[1];
            // The negated comparisons also reject NaN corners, along with empty or inverted quads.
            if (!(x1 > x0) || !(y1 > y0)) continue;
            // Pixels whose centre lies in [x0, x1) x (y0, y1] and before the clip edges: GL's fill
            // rule in window coordinates, whose y runs up. Cut to the surface before converting:
            // kNoClip's edges fit no int.
            const auto whole = [](float v) { return static_cast<int>(std::clamp(v, -1.0f, 1e8f)); };
            // The first pixel whose centre is at or right of the edge: edge 2.5 gives 2, edge 2.6
            // gives 3.
            const auto from_left = [&](float edge) { return whole(std::ceil(edge - 0.5f)); };
            // The first pixel whose centre is strictly below the edge: edge 2.5 gives 3, edge 3.0
            // gives 3 (centre 3.5).
            const auto from_top = [&](float edge) { return whole(std::floor(edge - 0.5f)) + 1; };
            const int px0 = std::max(from_left(x0), out.box.x0);
            const int py0 = std::max(from_top(y0), out.box.y0);
            // Clip edges use from_left on both axes, because clipped() in the shader discards
            // centres at or beyond them.
            const int px1 = std::min({from_left(x1), from_left(a.clip[0]), out.box.x1});
            const int py1 = std::min({from_top(y1), from_left(a.clip[1]), out.box.y1});
            if (px0 >= px1 || py0 >= py1) continue;

            const float kind = a.is_bg;
            // The solid band (0.5, 1.5) matches the shaders' test; these quads paint bg_color with
            // no texture read.
            const bool solid = kind > 0.5f && kind < 1.5f;
            if (solid) {
                const Linear c = to_linear(a.bg_color);
                for (int y = py0; y < py1; ++y) {
                    std::uint32_t* row =
                        out.pixels.data() + static_cast<std::size_t>(y - out.box.y0) * stride;
                    // An opaque colour is packed once per row and copied across it; a translucent
                    // one is blended pixel by pixel.
                    if (c.a >= 1.0f) {
                        const std::uint32_t word =
                            pack(t.encode(c.r), t.encode(c.g), t.encode(c.b), unorm(c.a));
                        std::fill(row + (px0 - out.box.x0), row + (px1 - out.box.x0), word);
                    } else {
                        for (int x = px0; x < px1; ++x)
                            blend(row[x - out.box.x0], c);
                    }
                }
                continue;
            }

            const Texture tex = texture_for(atlas, kind, a.page);
            if (tex.bytes == nullptr) continue;
            const Linear fg = to_linear(a.fg_color);
            const Linear bg = to_linear(a.bg_color);
            // Dark text on a lighter background: coverage lifted in proportion to the contrast.
            const auto luma = [](const Linear& c) {
                return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
            };
            // darker lies in [0, 1], so lift lies in [0.625, 1]. Black on white gives lift 0.625,
            // which raises coverage 0.5 to about 0.65.
            const float darker = std::clamp(luma(bg) - luma(fg), 0.0f, 1.0f);
            const float lift = 1.0f / (1.0f + 0.6f * darker);
            const bool color = kind > 2.5f;
            // Texture coordinates per pixel, linear across the quad like the interpolated v_uv;
            // the earlier x1 > x0 and y1 > y0 test rules out division by zero.
            const float du = (b.uv[0] - a.uv[0]) / (x1 - x0);
            const float dv = (b.uv[1] - a.uv[1]) / (y1 - y0);
            for (int y = py0; y < py1; ++y) {
                std::uint32_t* row =
                    out.pixels.data() + static_cast<std::size_t>(y - out.box.y0) * stride;
                // Both u and v are taken at the pixel centre, offset from the quad's first corner.
                const float v = a.uv[1] + (static_cast<float>(y) + 0.5f - y0) * dv;
                for (int x = px0; x < px1; ++x) {
                    const float u = a.uv[0] + (static_cast<float>(x) + 0.5f - x0) * du;
                    const Texture::Taps taps = tex.taps(u, v);
                    if (color) {
                        // A colour glyph keeps its own colours; the foreground adds only its
                        // alpha, and near-transparent samples are dropped, as the shader's discard
                        // does.
                        const float alpha = tex.sample(taps, 3);
                        if (alpha < 0.01f) continue;
                        blend(row[x - out.box.x0], {tex.sample(taps, 0), tex.sample(taps, 1),
                                                    tex.sample(taps, 2), alpha * fg.a});
                        continue;
                    }
                    // Sheet and mask textures have one channel; channel 0 is the coverage, like .r
                    // in the shader.
                    float cover = tex.sample(taps, 0);
                    if (cover < 0.01f) continue;
                    if (lift < 1.0f) cover = std::pow(cover, lift);
                    blend(row[x - out.box.x0], {fg.r, fg.g, fg.b, fg.a * cover});
                }
            }
        }
    }
}

}  // namespace kelvra
