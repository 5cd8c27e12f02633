// The renderer on a real GL context (Mesa llvmpipe under Xvfb): frames are read back from the
// back buffer before they are presented.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl_window.hpp"
#include "renderer/renderer.hpp"

namespace kelvra {
namespace {

struct Rgb {
    int r, g, b;
};

int srgb_byte(float linear) {
    const float c =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(c * 255.0f));
}

class GlfwEnvironment : public testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(glfwInit(), GLFW_TRUE) << "no X display"; }
    void TearDown() override { glfwTerminate(); }
};

WindowPtr open_window(int w, int h) {
    return open_gl_window(w, h, "renderer test");
}

class RendererGl : public testing::Test {
  protected:
    static constexpr int kW = 160;
    static constexpr int kH = 120;

    void SetUp() override {
        window = open_window(kW, kH);
        ASSERT_TRUE(window) << "no GL 3.3 core window";
        renderer = Renderer::create(GlSurface::for_glfw(window.get()), 1.0f, 28.0f);
    }
    void TearDown() override {
        renderer.reset();  // before its window
        window.reset();
    }

    Rgb pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * renderer->surface_width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }

    std::vector<std::uint8_t> frame(const std::vector<Vertex>& v) {
        EXPECT_EQ(renderer->draw(v), SurfaceResult::Ok);
        auto rgba = renderer->read_back();
        EXPECT_EQ(renderer->present(), SurfaceResult::Ok);
        return rgba;
    }

    // Counts pixels of the surface that differ from `want` by more than `tol` in any channel.
    std::size_t count_off(const std::vector<std::uint8_t>& rgba, Rgb want, int tol) const {
        std::size_t off = 0;
        for (std::uint32_t y = 0; y < renderer->surface_height; ++y) {
            for (std::uint32_t x = 0; x < renderer->surface_width; ++x) {
                const Rgb p = pixel(rgba, x, y);
                if (std::abs(p.r - want.r) > tol || std::abs(p.g - want.g) > tol ||
                    std::abs(p.b - want.b) > tol) {
                    ++off;
                }
            }
        }
        return off;
    }

    // Draws `ch` in yellow on blue at cell (col, row) over a blue surface and checks the pixels
    // of its bitmap: yellow at full coverage, blue where coverage is zero and around it.
    void check_glyph(char32_t ch, std::uint32_t col, std::uint32_t row) {
        const GlyphAtlas& a = renderer->atlas();
        const Rgba yellow{1, 1, 0, 1};
        const Rgba blue{0, 0, 1, 1};
        std::vector<Vertex> v;
        build_rect(0, 0, static_cast<float>(renderer->surface_width),
                   static_cast<float>(renderer->surface_height), blue, v);
        std::vector<std::vector<RenderCell>> grid(row + 1);
        grid[row].assign(col + 1, RenderCell{U' ', yellow, blue});
        grid[row][col].ch = ch;
        build_vertices(a, grid, v, 0, 0);
        const auto rgba = frame(v);

        const GlyphInfo& g = *a.glyphs[ch];
        const auto gx = static_cast<int>(a.cell_width * static_cast<float>(col) + g.offset_x);
        const auto gy = static_cast<int>(a.cell_height * static_cast<float>(row) + g.offset_y);
        const auto sx =
            static_cast<std::uint32_t>(g.uv_x * static_cast<float>(a.atlas_width) + 0.5f);
        const auto sy =
            static_cast<std::uint32_t>(g.uv_y * static_cast<float>(a.atlas_height) + 0.5f);
        int full = 0, empty = 0;  // strongly covered / uncovered pixels
        for (int y = 0; y < static_cast<int>(g.glyph_height); ++y) {
            for (int x = 0; x < static_cast<int>(g.glyph_width); ++x) {
                const std::uint8_t cov =
                    a.pixels[(sy + static_cast<std::uint32_t>(y)) * a.atlas_width + sx +
                             static_cast<std::uint32_t>(x)];
                const Rgb p = pixel(rgba, static_cast<std::uint32_t>(gx + x),
                                    static_cast<std::uint32_t>(gy + y));
                // Yellow over blue with coverage a, blended linear and stored sRGB-encoded;
                // coverage below 0.01 leaves the background.
                const float cover = static_cast<float>(cov) / 255.0f;
                const int fg = cover < 0.01f ? 0 : srgb_byte(cover);
                const int bg = cover < 0.01f ? 255 : srgb_byte(1.0f - cover);
                const int tol = (cov == 0 || cov == 255) ? 1 : 3;
                EXPECT_TRUE(std::abs(p.r - fg) <= tol && std::abs(p.g - fg) <= tol &&
                            std::abs(p.b - bg) <= tol)
                    << "bitmap pixel " << x << "," << y << " coverage " << int(cov) << " got "
                    << p.r << "," << p.g << "," << p.b << " want " << fg << "," << fg << "," << bg;
                full += cov >= 200;
                empty += cov == 0;
            }
        }
        // Small unhinted glyphs may have no fully covered pixel; strong ones suffice.
        EXPECT_GT(full, 0);
        EXPECT_GT(empty, 0);
        // A pixel of the cell outside the bitmap shows the background.
        const Rgb corner = pixel(rgba, static_cast<std::uint32_t>(a.cell_width * col),
                                 static_cast<std::uint32_t>(a.cell_height * row));
        EXPECT_TRUE(corner.r <= 1 && corner.g <= 1 && corner.b >= 254);
    }

    WindowPtr window;
    std::unique_ptr<Renderer> renderer;
};

TEST_F(RendererGl, SurfaceMatchesTheWindow) {
    EXPECT_EQ(renderer->surface_width, 160u);
    EXPECT_EQ(renderer->surface_height, 120u);
    EXPECT_EQ(renderer->atlas().cell_width, 13);
    EXPECT_EQ(renderer->grid_size(), std::make_pair(12u, 4u));
    EXPECT_EQ(renderer->grid_size_for(2048, 1280), std::make_pair(157u, 45u));
}

TEST_F(RendererGl, FullSurfaceRedRectIsPureRed) {
    std::vector<Vertex> v;
    build_rect(0, 0, kW, kH, {1, 0, 0, 1}, v);
    const auto rgba = frame(v);
    EXPECT_EQ(count_off(rgba, {255, 0, 0}, 0), 0u);
}

TEST_F(RendererGl, ClearedBackgroundIsTheConfiguredBytes) {
    // Nothing drawn and a zero-area rectangle: only the clear colour shows.
    for (const auto& v : {std::vector<Vertex>{}, [] {
                              std::vector<Vertex> r;
                              build_rect(5, 5, 0, 0, {1, 1, 1, 1}, r);
                              return r;
                          }()}) {
        const auto rgba = frame(v);
        EXPECT_EQ(count_off(rgba, {18, 18, 23}, 1), 0u)
            << "first pixel " << pixel(rgba, 0, 0).r << "," << pixel(rgba, 0, 0).g << ","
            << pixel(rgba, 0, 0).b;
    }
}

TEST_F(RendererGl, SubmitFramePresents) {
    std::vector<Vertex> v;
    build_rect(0, 0, kW, kH, {0, 1, 0, 1}, v);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(renderer->submit_frame(v), SurfaceResult::Ok);
}

// After the first frame is shown the renderer prepares the states later frames use; in place,
// the back buffer still holds that frame afterwards, pixel for pixel.
TEST_F(RendererGl, FirstPresentLeavesTheFrameAsDrawn) {
    if (!renderer->presents_in_place()) GTEST_SKIP() << "the back buffer is swapped away";
    std::vector<Vertex> v;
    build_rect(0, 0, kW, kH, {0.2f, 0.4f, 0.6f, 1}, v);
    build_rect(0, 0, 1, 1, {1, 0, 0, 1}, v);
    const std::vector<std::vector<RenderCell>> grid{
        {RenderCell{U'A', {1, 1, 0, 1}, {0, 0, 1, 1}},
         RenderCell{U'\u00e9', {1, 1, 1, 1}, {0, 0, 0, 1}}}};
    build_vertices(renderer->atlas(), grid, v, 0, 0);
    ASSERT_EQ(renderer->draw(v), SurfaceResult::Ok);
    const auto drawn = renderer->read_back();
    ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
    EXPECT_TRUE(renderer->read_back() == drawn);
}

TEST_F(RendererGl, QuadsLandOnTheirPixels) {
    // A 10 x 6 green rectangle at (20, 30): y grows downwards from the top-left corner.
    std::vector<Vertex> v;
    build_rect(20, 30, 10, 6, {0, 1, 0, 1}, v);
    const auto rgba = frame(v);
    std::size_t green = 0;
    for (std::uint32_t y = 0; y < renderer->surface_height; ++y) {
        for (std::uint32_t x = 0; x < renderer->surface_width; ++x) {
            const Rgb p = pixel(rgba, x, y);
            const bool in = x >= 20 && x < 30 && y >= 30 && y < 36;
            if (in) {
                EXPECT_EQ(p.g, 255) << x << "," << y;
                ++green;
            } else {
                EXPECT_NEAR(p.g, 18, 1) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(green, 60u);
}

// Room taken ahead for large frames leaves the vertex buffer holding the frame drawn: the next
// frame uploads only what differs from it and still shows whole.
TEST_F(RendererGl, FrameAfterReservedRoomDrawsWhole) {
    std::vector<Vertex> a;
    build_rect(0, 0, kW, kH, {0, 1, 0, 1}, a);
    build_rect(20, 30, 10, 6, {1, 0, 0, 1}, a);
    frame(a);
    renderer->reserve_vertices(20000);  // beyond what the buffer holds
    std::vector<Vertex> b;
    build_rect(0, 0, kW, kH, {0, 1, 0, 1}, b);
    build_rect(60, 70, 10, 6, {1, 0, 0, 1}, b);
    const auto rgba = frame(b);
    EXPECT_EQ(count_off(rgba, {0, 255, 0}, 1), 60u);
    const Rgb moved = pixel(rgba, 62, 72);
    EXPECT_TRUE(moved.r == 255 && moved.g == 0 && moved.b == 0);
}

TEST_F(RendererGl, GlyphOverBackground) {
    check_glyph(U'M', 0, 0);
    check_glyph(U'#', 3, 2);
    check_glyph(U'g', 5, 1);
}

TEST_F(RendererGl, LaterBackgroundCoversEarlierGlyph) {
    // A red cell after an "M": its background hides anything of the M under it.
    const GlyphAtlas& a = renderer->atlas();
    std::vector<Vertex> v;
    const std::vector<std::vector<RenderCell>> grid{
        {{U'M', {1, 1, 1, 1}, {0, 0, 1, 1}}, {U' ', {1, 1, 1, 1}, {1, 0, 0, 1}}}};
    build_vertices(a, grid, v, 0, 0);
    const auto rgba = frame(v);
    for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(a.cell_height); ++y) {
        for (std::uint32_t x = 13; x < 26; ++x) {
            const Rgb p = pixel(rgba, x, y);
            EXPECT_TRUE(p.r == 255 && p.g == 0 && p.b == 0) << x << "," << y;
        }
    }
}

TEST_F(RendererGl, ResizeWithAZeroSideChangesNothing) {
    renderer->resize(0, 500);
    renderer->resize(500, 0);
    EXPECT_EQ(renderer->surface_width, 160u);
    EXPECT_EQ(renderer->surface_height, 120u);
    std::vector<Vertex> v;
    build_rect(0, 0, kW, kH, {1, 0, 0, 1}, v);
    EXPECT_EQ(count_off(frame(v), {255, 0, 0}, 0), 0u) << "uniforms kept the old size";
}

TEST_F(RendererGl, ResizeMapsPixelsToTheNewSurface) {
    renderer->resize(80, 60);
    EXPECT_EQ(renderer->surface_width, 80u);
    EXPECT_EQ(renderer->grid_size(), std::make_pair(6u, 2u));
    std::vector<Vertex> v;
    build_rect(0, 0, 80, 60, {1, 0, 0, 1}, v);
    const auto rgba = frame(v);
    EXPECT_EQ(rgba.size(), 80u * 60u * 4u);
    EXPECT_EQ(count_off(rgba, {255, 0, 0}, 0), 0u);
}

TEST_F(RendererGl, LargerAtlasNeverGrowsTheGrid) {
    const auto before = renderer->grid_size();
    renderer->rebuild_atlas(20.0f, 2.0f);  // pixel size 40
    EXPECT_GT(renderer->atlas().cell_height, 28);
    const auto after = renderer->grid_size();
    EXPECT_LE(after.first, before.first);
    EXPECT_LE(after.second, before.second);
    EXPECT_EQ(after, std::make_pair(160u / 19u, 120u / 40u));
    check_glyph(U'M', 1, 1);  // drawn from the new texture
    renderer->rebuild_atlas(7.0f, 2.0f);
    check_glyph(U'@', 2, 3);
}

TEST_F(RendererGl, RebuildAtABadSizeKeepsTheOldAtlas) {
    for (float size : {0.0f, -3.0f, NAN}) {
        EXPECT_THROW(renderer->rebuild_atlas(size, 2.0f), std::invalid_argument);
    }
    EXPECT_EQ(renderer->atlas().cell_width, 13);
    check_glyph(U'M', 2, 1);
}

TEST_F(RendererGl, WindowDestroyedFirst) {
    // The window takes the context and its objects along; the renderer must not touch them.
    window.reset();
    renderer.reset();
}

TEST(RendererGlWindow, OnePixelWindowGivesOneCell) {
    // A window cannot be 0 x 0 under X; its 1 x 1 neighbour takes the same clamped road.
    WindowPtr window = open_window(1, 1);
    ASSERT_TRUE(window);
    auto r = Renderer::create(GlSurface::for_glfw(window.get()), 1.0f, 28.0f);
    EXPECT_EQ(r->surface_width, 1u);
    EXPECT_EQ(r->surface_height, 1u);
    EXPECT_EQ(r->grid_size(), std::make_pair(1u, 1u));
    std::vector<Vertex> v;
    build_rect(0, 0, 1, 1, {1, 0, 0, 1}, v);
    EXPECT_EQ(r->submit_frame(v), SurfaceResult::Ok);
    r.reset();
}

TEST(RendererGlWindow, BadFontSizeIsFatal) {
    WindowPtr window = open_window(64, 64);
    ASSERT_TRUE(window);
    try {
        auto r = Renderer::create(GlSurface::for_glfw(window.get()), 2.0f, 0.0f);
        FAIL() << "created";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to create device: ", 0), 0u) << e.what();
    }
}

TEST(RendererGlWindow, NoUsableContextIsFatal) {
    struct Case {
        const char* name;
        int client_api;  // 0: no window at all
        int major, minor;
    };
    const Case cases[] = {
        {"no window", 0, 0, 0},
        {"window without a context", GLFW_NO_API, 0, 0},
        {"legacy context", GLFW_OPENGL_API, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPtr window;
        if (c.client_api != 0) {
            glfwDefaultWindowHints();
            glfwWindowHint(GLFW_CLIENT_API, c.client_api);
            if (c.client_api == GLFW_OPENGL_API) {
                glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, c.major);
                glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, c.minor);
            }
            window.reset(glfwCreateWindow(64, 64, "no gl", nullptr, nullptr));
            ASSERT_TRUE(window);
        }
        try {
            auto r = Renderer::create(GlSurface::for_glfw(window.get()), 1.0f, 14.0f);
            // Mesa may hand out a core context even for a legacy request; then it must work.
            EXPECT_STREQ(c.name, "legacy context");
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "Failed to find GPU adapter");
        }
    }
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new kelvra::GlfwEnvironment);
    return RUN_ALL_TESTS();
}
