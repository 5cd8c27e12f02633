// The CPU rasteriser's own rules, without a GPU: what part it draws, exact stored bytes of
// opaque colours, blending in linear light and the clip edges of quads.
#include "renderer/soft_raster.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "renderer/renderer.hpp"

namespace kelvra {
namespace {

constexpr std::uint32_t kW = 40;
constexpr std::uint32_t kH = 30;

TEST(SoftRaster, DrawsTheBoxCutToTheSurface) {
    struct Case {
        PixelBox box;
        PixelBox drawn;
    };
    const Case cases[] = {
        {{0, 0, 40, 30}, {0, 0, 40, 30}},
        {{5, 6, 12, 9}, {5, 6, 12, 9}},
        {{-5, -5, 10, 50}, {0, 0, 10, 30}},
        {{35, 25, 80, 80}, {35, 25, 40, 30}},
        {{50, 0, 60, 10}, {}},   // outside: nothing
        {{10, 10, 10, 20}, {}},  // no width
    };
    std::vector<Vertex> v;
    build_rect(0, 0, 20, 30, Rgba{16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1}, v);
    SoftImage image;
    for (const Case& c : cases) {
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
    EXPECT_EQ(image.at(4, 4) & 0xffffff, 0xbcbcbcu);
    EXPECT_EQ(image.at(15, 15) & 0xffffff, 0xff0000u);
    EXPECT_EQ(image.at(24, 19) & 0xffffff, 0xff0000u);
    EXPECT_EQ(image.at(25, 19) & 0xffffff, 0u);
    EXPECT_EQ(image.at(24, 20) & 0xffffff, 0u);
    EXPECT_EQ(image.at(14, 15) & 0xffffff, 0u);
}

}  // namespace
}  // namespace kelvra
