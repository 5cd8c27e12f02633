// The CPU rasteriser against the GL renderer on a real context (Mesa llvmpipe under Xvfb): the
// same frames, whole and in parts, read back from the back buffer.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl_window.hpp"
#include "renderer/damage.hpp"
#include "renderer/frame_assembly.hpp"
#include "renderer/renderer.hpp"
#include "renderer/soft_raster.hpp"
#include "renderer/window_copy.hpp"
#include "window_pixels.hpp"

namespace kelvra {
namespace {

// Opaque colours as floats from 0 to 1; the tests pair them as foreground and background so that
// glyph edges blend between distinct colours.
constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kBlack{0, 0, 0, 1};
constexpr Rgba kRed{0.8f, 0.1f, 0.1f, 1};
constexpr Rgba kLight{0.9f, 0.9f, 0.8f, 1};
constexpr Rgba kBlue{0.2f, 0.3f, 0.9f, 1};

// One cell per code point, every other field at its default, so a wide character gets no
// continuation cell here; the tests append those by hand.
std::vector<RenderCell> row_of(std::u32string_view text, Rgba fg = kWhite, Rgba bg = kBlack) {
    std::vector<RenderCell> row;
    for (char32_t c : text)
        row.push_back(RenderCell{c, fg, bg});
    return row;
}

// Each test gets a fresh kW by kH GL window and a renderer built on it; the ASSERT in SetUp ends
// the test before the renderer is made if no window opens.
class SoftRasterGl : public testing::Test {
  protected:
    static constexpr int kW = 420;
    static constexpr int kH = 180;

    void SetUp() override {
        window = open_gl_window(kW, kH, "soft raster test");
        ASSERT_TRUE(window) << "no GL 3.3 core window";
        renderer = Renderer::create(GlSurface::for_glfw(window.get()), 1.0f, 24.0f);
    }
    // The renderer goes first: its surface was made from the raw window pointer, so it must not
    // outlive the window.
    void TearDown() override {
        renderer.reset();
        window.reset();
    }

    const GlyphAtlas& atlas() const { return renderer->atlas(); }

    // Puts the damaged parts of `frame`, drawn on the CPU, into the window, as the loop paints
    // an echo.
    void paint_damage(WindowPaint& paint, const std::vector<Vertex>& frame, const Damage& damage) {
        // One image serves every box: soft_raster replaces its box and pixels on each call, as
        // expect_same asserts, so each put gets only the current box.
        SoftImage part;
        for (const PixelBox& box : damage.boxes) {
            soft_raster(atlas(), frame, renderer->surface_width, renderer->surface_height, box,
                        part);
            paint.put(part);
        }
    }
    // What the window shows, as the CPU rasteriser stores pixels.
    SoftImage window_image() const {
        // window_pixels gives four bytes a pixel, row after row; they are packed into the
        // 0xAARRGGBB words SoftImage::at returns, with the fourth byte dropped and alpha forced
        // opaque, e.g. bytes 16,32,48 become 0xff102030.
        const std::vector<std::uint8_t> shown = window_pixels(window.get(), kW, kH);
        SoftImage image;
        // The box covers the whole window, so at(x, y) indexes straight into pixels with no
        // offset.
        image.box = {0, 0, kW, kH};
        for (std::size_t i = 0; i < shown.size(); i += 4)
            image.pixels.push_back(0xff000000u | shown[i] << 16 | shown[i + 1] << 8 | shown[i + 2]);
        return image;
    }

    // Draws the frame with GL and on the CPU, over the whole surface and over `parts`, and
    // expects every pixel within a rounding step or two of each other.
    void expect_same(const std::vector<Vertex>& v, const std::vector<PixelBox>& parts) {
        // The frame is read back before present, while the back buffer still holds it.
        ASSERT_EQ(renderer->draw(v), SurfaceResult::Ok);
        const std::vector<std::uint8_t> gl = renderer->read_back();
        ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
        const int w = static_cast<int>(renderer->surface_width);
        const int h = static_cast<int>(renderer->surface_height);
        // Four bytes a pixel, so the 420 by 180 surface gives 302400 bytes; expect_close indexes
        // gl on exactly that layout.
        ASSERT_EQ(gl.size(), static_cast<std::size_t>(w * h * 4));
        // The whole surface first, then each part, so the full image and every partial image are
        // checked against one GL frame.
        std::vector<PixelBox> boxes{{0, 0, w, h}};
        boxes.insert(boxes.end(), parts.begin(), parts.end());
        SoftImage soft;
        for (const PixelBox& box : boxes) {
            SCOPED_TRACE(testing::Message()
                         << "box " << box.x0 << "," << box.y0 << " " << box.x1 << "," << box.y1);
            soft_raster(atlas(), v, renderer->surface_width, renderer->surface_height, box, soft);
            // soft_raster must clip the box to the surface: the part {400,170,500,300} of the
            // first test comes back as {400,170,420,180}.
            const PixelBox cut{std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, w),
                               std::min(box.y1, h)};
            ASSERT_EQ(soft.box, cut);
            ASSERT_EQ(soft.pixels.size(), static_cast<std::size_t>(soft.width()) *
                                              static_cast<std::size_t>(soft.height()));
            expect_close(soft, gl, w);
        }
    }

    // Every pixel of `soft` within a rounding step or two of the same pixel of `gl` (RGBA rows
    // of width w).
    static void expect_close(const SoftImage& soft, const std::vector<std::uint8_t>& gl, int w) {
        // worst keeps the largest difference with its place and both colours for the message; off
        // only counts pixels beyond 2 and never fails the test itself.
        int worst = 0, off = 0, wx = 0, wy = 0;
        std::uint32_t ws = 0, wg = 0;
        for (int y = soft.box.y0; y < soft.box.y1; ++y) {
            for (int x = soft.box.x0; x < soft.box.x1; ++x) {
                const std::uint32_t p = soft.at(x, y);
                // gl rows are w pixels wide and start at the origin, while soft.at takes surface
                // coordinates, so the same x and y pick the same pixel in both.
                const std::uint8_t* g = &gl[(static_cast<std::size_t>(y) * w + x) * 4];
                // The difference is the largest over red, green and blue; alpha is not compared.
                // Soft 0xff102030 against GL bytes 17,32,46 gives max(1,0,2) = 2.
                const int d = std::max({std::abs(static_cast<int>(p >> 16 & 0xff) - g[0]),
                                        std::abs(static_cast<int>(p >> 8 & 0xff) - g[1]),
                                        std::abs(static_cast<int>(p & 0xff) - g[2])});
                if (d > 2) ++off;
                if (d > worst) {
                    worst = d;
                    wx = x;
                    wy = y;
                    ws = p & 0xffffff;
                    wg = static_cast<std::uint32_t>(g[0] << 16 | g[1] << 8 | g[2]);
                }
            }
        }
        // A worst difference of 3 still passes even though off counts it, so a few pixels off by
        // exactly 3 show in the message without failing.
        EXPECT_LE(worst, 3) << "at " << wx << "," << wy << std::hex << ": " << ws << " against "
                            << wg << std::dec << " (" << off << " pixels off by > 2)";
    }

    WindowPtr window;
    std::unique_ptr<Renderer> renderer;
};

// Three plain rows and three in bold, italic and bold italic, with one dim cell and one hidden
// cell, built at an offset of 3 and 2 pixels.
TEST_F(SoftRasterGl, TextInColoursAndFaces) {
    std::vector<std::vector<RenderCell>> grid{row_of(U"Hello, world! {[|]} ~"),
                                              row_of(U"dark on light", kBlack, kLight),
                                              row_of(U"red on blue ", kRed, kBlue)};
    for (auto style : {FontStyle::Bold, FontStyle::Italic, FontStyle::BoldItalic}) {
        auto cells = row_of(U"Styled Wg ");
        for (RenderCell& c : cells)
            c.style = style;
        grid.push_back(cells);
    }
    grid[1][2].dim = true;
    grid[2][0].hidden = true;
    std::vector<Vertex> v;
    build_vertices(atlas(), grid, v, 3, 2);
    // cw * 2.5 starts the first part halfway through the third cell; ch * 1.5 and ch * 3.3 cut the
    // second through the middle of rows; the third reaches past the surface to exercise clipping.
    const float cw = atlas().cell_width, ch = atlas().cell_height;
    // Parts that cut through glyphs and backgrounds.
    expect_same(v,
                {{static_cast<int>(cw * 2.5f), 0, static_cast<int>(cw * 7), static_cast<int>(ch)},
                 {5, static_cast<int>(ch * 1.5f), 200, static_cast<int>(ch * 3.3f)},
                 {400, 170, 500, 300}});
}

// The room a frame keeps after each row (spare quads of no area) draws nothing with GL either,
// whichever program a batch takes for the glyphs around it.
TEST_F(SoftRasterGl, SpareQuadsDrawNothing) {
    const std::vector<std::vector<RenderCell>> grid{row_of(U"Hello, world! {[|]} ~"),
                                                    row_of(U"dark on light", kBlack, kLight),
                                                    row_of(U"red on blue ", kRed, kBlue)};
    std::vector<Vertex> v;
    std::vector<std::size_t> ends;
    // ends receives the vertex count after each row, so consecutive ends slice v into one span per
    // row.
    build_vertices(atlas(), grid, v, 3, 2, &ends);
    // Each row becomes a piece with a new stamp; after finish the vertices hold more than v, the
    // extra being the spare quads the assertion below requires.
    FrameAssembly frame;
    frame.begin();
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        frame.add_piece(std::span<const Vertex>(v).subspan(begin, end - begin),
                        FrameAssembly::new_stamp());
        begin = end;
    }
    frame.finish();
    ASSERT_GT(frame.vertices().size(), v.size());
    // Frames are presented between draws; the assembled frame must read back byte for byte as the
    // plain one, not just within rounding.
    ASSERT_EQ(renderer->draw(v), SurfaceResult::Ok);
    const std::vector<std::uint8_t> plain = renderer->read_back();
    ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
    ASSERT_EQ(renderer->draw(frame.vertices()), SurfaceResult::Ok);
    EXPECT_EQ(renderer->read_back(), plain);
    ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
    // The CPU rasteriser must also ignore the spare quads, over the whole surface and one corner.
    expect_same(frame.vertices(), {{0, 0, 60, 40}});
}

TEST_F(SoftRasterGl, WideColourDrawnAndCombiningGlyphs) {
    // A width-2 cell followed by a width-0 blank lets a wide character take two columns; the
    // accent rides as the q cell's combining text.
    std::vector<RenderCell> row = row_of(U"a\u00e7\u00e3o ");
    for (char32_t c : std::u32string(U"\u6f22\u5b57")) {  // 漢字
        row.push_back(RenderCell{c, kWhite, kBlack, {}, 2});
        row.push_back(RenderCell{U' ', kWhite, kBlack, {}, 0});
    }
    row.push_back(RenderCell{U'\U0001F600', kWhite, kBlack, {}, 2});  // 😀
    row.push_back(RenderCell{U' ', kWhite, kBlack, {}, 0});
    static const std::u32string accent = U"\u0301";
    row.push_back(RenderCell{U'q', kWhite, kBlack, accent});
    std::vector<std::vector<RenderCell>> grid{row, row_of(U"\u250c\u2500\u2510\u2588\u2592"),
                                              row_of(U"\u2514\u2500\u2518 \u2571\u2572")};
    std::vector<Vertex> v;
    build_vertices(atlas(), grid, v, 0, 0);
    const int ch = static_cast<int>(atlas().cell_height);
    // The first row whole, then a part from the middle of the first row to the end of the second,
    // cutting through the box-drawing characters.
    expect_same(v, {{0, 0, kW, ch}, {100, ch / 2, 300, 2 * ch}});
}

TEST_F(SoftRasterGl, CursorsDecorationsAndTranslucentQuads) {
    std::vector<RenderCell> row = row_of(U"under double curly dotted dashed strike over");
    const UnderlineStyle styles[] = {UnderlineStyle::Single, UnderlineStyle::Double,
                                     UnderlineStyle::Curly, UnderlineStyle::Dotted,
                                     UnderlineStyle::Dashed};
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Seven cells per style: cells 0 to 6 single, 7 to 13 double, up to 28 onward dashed, with
        // min capping the index at 4; every third cell gets a red underline colour.
        row[i].underline = styles[std::min<std::size_t>(i / 7, 4)];
        if (i % 3 == 0) row[i].underline_color = kRed;
    }
    // Cells 33 to 38 hold the word strike and 40 onward the word over; their underlines are
    // cleared so each shows only its own decoration.
    for (std::size_t i = 33; i < 39; ++i) {
        row[i].underline = UnderlineStyle::None;
        row[i].strikethrough = true;
    }
    for (std::size_t i = 40; i < row.size(); ++i) {
        row[i].underline = UnderlineStyle::None;
        row[i].overline = true;
    }
    std::vector<std::vector<RenderCell>> grid{row, row_of(U"$ ls -l"), row_of(U"abc")};
    std::vector<Vertex> v;
    // An opaque black backdrop first, so the translucent quads later blend over a known colour
    // everywhere.
    build_rect(0, 0, kW, kH, kBlack, v);
    const float cw = atlas().cell_width, ch = atlas().cell_height;
    const CursorStyle cursors[] = {CursorStyle::Block, CursorStyle::HollowBlock,
                                   CursorStyle::Underline, CursorStyle::Bar};
    // Four cursor styles two columns apart on the second row, from column 8; they are built before
    // the text, so the text is drawn over them.
    for (int i = 0; i < 4; ++i)
        build_cursor(atlas(), cw * static_cast<float>(8 + 2 * i), ch, i == 0 ? 2 : 1, cursors[i],
                     kLight, v);
    build_vertices(atlas(), grid, v, 0, 0);
    // Half-transparent panels over the text, as the overlay draws them.
    build_rect(20, ch * 2, 150, ch * 2, Rgba{0.1f, 0.6f, 0.3f, 0.5f}, v);
    build_rect(120, 10, 60, 90, Rgba{1, 1, 1, 0.25f}, v);
    build_divider(v, 300, 0, 1, kH);
    // The first part is the first row plus 3 pixels below it, where decorations reach; the second
    // covers cells 7 to 17 of the second row.
    expect_same(v, {{0, 0, kW, static_cast<int>(ch) + 3},
                    {static_cast<int>(cw * 7), static_cast<int>(ch), static_cast<int>(cw * 17),
                     static_cast<int>(ch * 2)}});
}

// A change painted into the window leaves it as the GL frame with the change would: the
// painter puts the pixels where they belong, in the window's byte order.
TEST_F(SoftRasterGl, PaintedChangeShowsAsTheGlFrameWould) {
    auto paint = WindowPaint::open(renderer->glx_target());
    // Painting only stands in for a frame when the renderer presents in place and a painter opens;
    // otherwise the test is skipped, not failed.
    if (!renderer->presents_in_place() || !paint) GTEST_SKIP() << "no in-place presentation";
    // Two rows at offset 2,2, a magenta cell after the line, and a block cursor one column past
    // that cell on the second row.
    const auto frame = [&](std::u32string_view line, std::vector<Vertex>& v,
                           std::vector<std::size_t>& ends) {
        std::vector<std::vector<RenderCell>> grid{row_of(U"top row"), row_of(line)};
        grid[1].push_back(RenderCell{U' ', kWhite, Rgba{1, 0, 1, 1}});
        build_vertices(atlas(), grid, v, 2, 2, &ends);
        build_cursor(atlas(), 2 + atlas().cell_width * static_cast<float>(line.size() + 1),
                     2 + atlas().cell_height, 1, CursorStyle::Block, kLight, v);
        // The cursor's vertices form a last piece of their own, so damage compares it like a row.
        ends.push_back(v.size());
    };
    std::vector<Vertex> before, after;
    std::vector<std::size_t> before_ends, after_ends;
    frame(U"$ ec", before, before_ends);
    frame(U"$ ech\u00f6", after, after_ends);
    // Only before reaches the screen through GL; after is shown only through the painted damage.
    ASSERT_EQ(renderer->submit_frame(before, before_ends), SurfaceResult::Ok);

    // "$ ec" to "$ echö" changes cells of the second row and moves the magenta cell and the
    // cursor, so damage must be partial and non-empty.
    const Damage damage = frame_damage(before, before_ends, after, after_ends);
    ASSERT_FALSE(damage.full);
    ASSERT_FALSE(damage.boxes.empty());
    paint_damage(*paint, after, damage);
    // The window is captured before GL draws after, so the comparison sees only what the painter
    // put there.
    const SoftImage shown = window_image();
    ASSERT_EQ(renderer->draw(after, after_ends), SurfaceResult::Ok);
    expect_close(shown, renderer->read_back(), kW);
}

// A painted change that the next GL frame takes back (the echo of a key, then its erasure) is
// drawn over by that frame: the frame's handover names what was painted, which the GL back
// buffer never held.
TEST_F(SoftRasterGl, FrameAfterAPaintDrawsOverWhatWasPainted) {
    auto paint = WindowPaint::open(renderer->glx_target());
    if (!renderer->presents_in_place() || !paint) GTEST_SKIP() << "no in-place presentation";
    const auto frame = [&](std::u32string_view line, std::vector<Vertex>& v,
                           std::vector<std::size_t>& ends) {
        std::vector<std::vector<RenderCell>> grid{row_of(U"top row"), row_of(line)};
        build_vertices(atlas(), grid, v, 2, 2, &ends);
        ends.push_back(v.size());
    };
    std::vector<Vertex> before, after;
    std::vector<std::size_t> before_ends, after_ends;
    frame(U"$ ec", before, before_ends);
    // after differs from before, so painting its damage leaves the window showing a frame GL never
    // drew.
    frame(U"$ echo", after, after_ends);
    ASSERT_EQ(renderer->submit_frame(before, before_ends), SurfaceResult::Ok);
    const Damage damage = frame_damage(before, before_ends, after, after_ends);
    ASSERT_FALSE(damage.full);
    paint_damage(*paint, after, damage);
    // painted lists the boxes the painter changed; resubmitting the unchanged before must still
    // cover them in the window.
    FrameHandover handover = renderer->take_handover();
    handover.painted = damage.boxes;
    ASSERT_EQ(renderer->submit_frame(before, before_ends, std::move(handover)), SurfaceResult::Ok);
    // The window must show before again, within rounding of the GL frame just submitted.
    expect_close(window_image(), renderer->read_back(), kW);
}

}  // namespace
}  // namespace kelvra
