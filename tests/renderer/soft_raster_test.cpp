// The CPU rasteriser's own rules, without a GPU: what part it draws, exact stored bytes of
// opaque colours, blending in linear light and the clip edges of quads.
#include "renderer/soft_raster.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "renderer/damage.hpp"
#include "renderer/renderer.hpp"

namespace kelvra {
namespace {

// A 40 by 30 surface for every test here.
constexpr std::uint32_t kW = 40;
constexpr std::uint32_t kH = 30;

TEST(SoftRaster, DrawsTheBoxCutToTheSurface) {
    struct Case {
        PixelBox box;
        PixelBox drawn;
    };
    // drawn is the box clipped to 0..40 and 0..30; a box outside the surface or with x0 equal to
    // x1 gives the empty box, and with it no pixels.
    const Case cases[] = {
        {{0, 0, 40, 30}, {0, 0, 40, 30}},
        {{5, 6, 12, 9}, {5, 6, 12, 9}},
        {{-5, -5, 10, 50}, {0, 0, 10, 30}},
        {{35, 25, 80, 80}, {35, 25, 40, 30}},
        {{50, 0, 60, 10}, {}},   // outside: nothing
        {{10, 10, 10, 20}, {}},  // no width
    };
    std::vector<Vertex> v;
    // The left half, x 0 to 20, is coloured 16,32,48, which must come back exactly as 0xff102030;
    // the right half keeps the clear colour.
    build_rect(0, 0, 20, 30, Rgba{16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1}, v);
    SoftImage image;
    for (const Case& c : cases) {
        // A default GlyphAtlas suffices because only solid quads are drawn; image is reused across
        // cases, so each call must replace its box and pixels.
        soft_raster(GlyphAtlas{}, v, kW, kH, c.box, image);
        EXPECT_EQ(image.box, c.drawn);
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width() * image.height()));
        for (int y = image.box.y0; y < image.box.y1; ++y) {
            for (int x = image.box.x0; x < image.box.x1; ++x) {
                // The configured bytes where the rectangle is; the clear colour beside it.
                const std::uint32_t want = x < 20 ? 0xff102030u : 0xff121217u;
                ASSERT_EQ(image.at(x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(SoftRaster, BlendsInLinearLightAndStopsAtClipEdges) {
    std::vector<Vertex> v;
    build_rect(0, 0, 40, 30, Rgba{0, 0, 0, 1}, v);
    // White at half opacity over black is half the light: sRGB 188, not 128.
    build_rect(0, 0, 10, 10, Rgba{1, 1, 1, 0.5f}, v);
    // Red clipped at x 25 and y 20, though its quad reaches further.
    push_quad(v, {0, 0}, {0, 0}, Rgba{1, 0, 0, 1}, Rgba{1, 0, 0, 1}, 15, 15, 35, 28, kQuadSolid,
              0.0f, {25.0f, 20.0f});
    SoftImage image;
    soft_raster(GlyphAtlas{}, v, kW, kH, {0, 0, 40, 30}, image);
    // 0xbc is the 188 above: blending the stored bytes would give 0x80.
    EXPECT_EQ(image.at(4, 4) & 0xffffff, 0xbcbcbcu);
    // The red quad spans 15 to 35 and 15 to 28 but clips at 25 and 20: x 15 to 24 and y 15 to 19
    // are red, x 25 or y 20 stays black, and x 14 lies left of the quad.
    EXPECT_EQ(image.at(15, 15) & 0xffffff, 0xff0000u);
    EXPECT_EQ(image.at(24, 19) & 0xffffff, 0xff0000u);
    EXPECT_EQ(image.at(25, 19) & 0xffffff, 0u);
    EXPECT_EQ(image.at(24, 20) & 0xffffff, 0u);
    EXPECT_EQ(image.at(14, 15) & 0xffffff, 0u);
}

// Whatever changes between two frames, a pixel outside the damage keeps its colour: pieces of
// overlapping, partly see-through quads with quads inserted, removed, recoloured and moved.
TEST(FrameDamage, PixelsOutsideTheDamageKeepTheirColour) {
    // A fixed seed makes a failing round repeat; pick includes both ends of its range.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    struct Quad {
        int x, y, w, h;
        Rgba color;
    };
    // A quad in row r starts between y 10r and 10r+6 and is 1 to 5 high, so it can end at 10r+11,
    // one pixel into the next row; x up to 36 with width up to 12 can pass the 40-pixel edge.
    // Alpha is 0.5 one time in three.
    auto random_quad = [&](int top) {
        const float alpha = pick(0, 2) == 0 ? 0.5f : 1.0f;
        return Quad{pick(0, 36), top + pick(0, 6), pick(1, 12), pick(1, 5),
                    Rgba{pick(0, 4) / 4.0f, pick(0, 4) / 4.0f, pick(0, 4) / 4.0f, alpha}};
    };
    // Quads go in row order, ends getting the vertex count after each row, so rows are the pieces
    // frame_damage compares.
    auto build = [](const std::vector<std::vector<Quad>>& rows, std::vector<std::size_t>& ends) {
        std::vector<Vertex> v;
        for (const auto& row : rows) {
            for (const Quad& q : row)
                build_rect(static_cast<float>(q.x), static_cast<float>(q.y),
                           static_cast<float>(q.w), static_cast<float>(q.h), q.color, v);
            ends.push_back(v.size());
        }
        return v;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::vector<Quad>> rows(3);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (int n = pick(0, 14); n > 0; --n)
                rows[r].push_back(random_quad(static_cast<int>(r) * 10));
        }
        auto changed = rows;
        for (int edits = pick(1, 4); edits > 0; --edits) {
            const auto r = static_cast<std::size_t>(pick(0, 2));
            auto& row = changed[r];
            const int top = static_cast<int>(r) * 10;
            // at may equal the row size, so an insert can append; the other edits take it modulo
            // the size.
            const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(row.size())));
            // An empty row can only gain a quad, since the other edits need an existing one.
            switch (row.empty() ? 0 : pick(0, 3)) {
                case 0:
                    row.insert(row.begin() + static_cast<std::ptrdiff_t>(at), random_quad(top));
                    break;
                case 1:
                    row.erase(row.begin() + static_cast<std::ptrdiff_t>(at % row.size()));
                    break;
                case 2:
                    row[at % row.size()].color = random_quad(top).color;
                    break;
                default:
                    row[at % row.size()].x = pick(0, 36);
                    break;
            }
        }
        std::vector<std::size_t> e0, e1;
        const auto v0 = build(rows, e0), v1 = build(changed, e1);
        const Damage d = frame_damage(v0, e0, v1, e1, 8);
        // Damage must never fall back to full here, or the pixel check below would prove nothing.
        ASSERT_FALSE(d.full);
        SoftImage a, b;
        // Both frames are drawn whole; each pixel that differs must fall inside some damage box,
        // half-open at x1 and y1.
        soft_raster(GlyphAtlas{}, v0, kW, kH, {0, 0, kW, kH}, a);
        soft_raster(GlyphAtlas{}, v1, kW, kH, {0, 0, kW, kH}, b);
        for (int y = 0; y < static_cast<int>(kH); ++y) {
            for (int x = 0; x < static_cast<int>(kW); ++x) {
                if (a.at(x, y) == b.at(x, y)) continue;
                const bool inside =
                    std::any_of(d.boxes.begin(), d.boxes.end(), [&](const auto& box) {
                        return box.x0 <= x && x < box.x1 && box.y0 <= y && y < box.y1;
                    });
                ASSERT_TRUE(inside) << "round " << round << " pixel " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace kelvra
