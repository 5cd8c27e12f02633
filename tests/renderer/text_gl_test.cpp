// Text as the window shows it, read back from a real GL context (Mesa llvmpipe under Xvfb):
// exact colours, characters beyond ASCII, faces, decorations and drawn line characters.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl_window.hpp"
#include "renderer/batch.hpp"
#include "renderer/renderer.hpp"
#include "window_pixels.hpp"

namespace kelvra {
namespace {

struct Rgb {
    int r, g, b;
};

constexpr Rgba kBlack{0, 0, 0, 1};
constexpr Rgba kWhite{1, 1, 1, 1};

Rgba bytes(int r, int g, int b) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
            static_cast<float>(b) / 255.0f, 1.0f};
}

class TextGl : public testing::Test {
  protected:
    static constexpr int kW = 400;
    static constexpr int kH = 200;

    void SetUp() override {
        window = open_gl_window(kW, kH, "text test");
        ASSERT_TRUE(window) << "no GL 3.3 core window";
        renderer = Renderer::create(GlSurface::for_glfw(window.get()), 1.0f, 28.0f);
    }
    void TearDown() override {
        renderer.reset();
        window.reset();
    }

    const GlyphAtlas& atlas() const { return renderer->atlas(); }
    float cw() const { return atlas().cell_width; }
    float ch() const { return atlas().cell_height; }

    // Draws one row of cells over a black surface and reads the frame back. KELVRA_TEST_SHOTS
    // names a directory for PPM copies, to look at.
    void draw(const std::vector<std::vector<RenderCell>>& grid, const char* name = nullptr) {
        std::vector<Vertex> v;
        build_rect(0, 0, kW, kH, kBlack, v);
        build_vertices(atlas(), grid, v, 0, 0);
        ASSERT_EQ(renderer->draw(v), SurfaceResult::Ok);
        rgba = renderer->read_back();
        ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
        if (const char* dir = std::getenv("KELVRA_TEST_SHOTS"); dir && name) {
            const std::string path = std::string(dir) + "/" + name + ".ppm";
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fprintf(f, "P6 %u %u 255\n", renderer->surface_width,
                             renderer->surface_height);
                for (std::size_t i = 0; i < rgba.size(); i += 4)
                    std::fwrite(&rgba[i], 1, 3, f);
                std::fclose(f);
            }
        }
    }

    Rgb pixel(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * renderer->surface_width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    bool ink(int x, int y) const {
        const Rgb p = pixel(x, y);
        return p.r + p.g + p.b > 3 * 60;
    }
    // Inked pixels in a pixel box.
    int ink_in(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x)
                n += ink(x, y);
        }
        return n;
    }
    int ink_in_cells(int col, int cells, int row = 0) const {
        return ink_in(static_cast<int>(col * cw()), static_cast<int>(row * ch()),
                      static_cast<int>((col + cells) * cw()), static_cast<int>((row + 1) * ch()));
    }
    // Topmost inked row within a column range, or -1.
    int top_ink(int x0, int x1) const {
        for (int y = 0; y < static_cast<int>(renderer->surface_height); ++y) {
            for (int x = x0; x < x1; ++x) {
                if (ink(x, y)) return y;
            }
        }
        return -1;
    }

    static std::vector<RenderCell> row_of(const std::u32string& text, Rgba fg = kWhite) {
        std::vector<RenderCell> row;
        for (char32_t c : text)
            row.push_back(RenderCell{c, fg, kBlack});
        return row;
    }

    WindowPtr window;
    std::unique_ptr<Renderer> renderer;
    std::vector<std::uint8_t> rgba;
};

TEST_F(TextGl, ColoursReachTheScreenAsConfigured) {
    const Rgb cases[] = {{16, 32, 48}, {18, 18, 22},    {255, 0, 0},    {205, 49, 49},
                         {1, 2, 3},    {128, 128, 128}, {254, 253, 252}};
    for (const Rgb& c : cases) {
        std::vector<Vertex> v;
        build_rect(0, 0, kW, kH, bytes(c.r, c.g, c.b), v);
        ASSERT_EQ(renderer->draw(v), SurfaceResult::Ok);
        rgba = renderer->read_back();
        ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
        const Rgb p = pixel(kW / 2, kH / 2);
        EXPECT_LE(std::abs(p.r - c.r), 1) << c.r << "," << c.g << "," << c.b;
        EXPECT_LE(std::abs(p.g - c.g), 1) << c.r << "," << c.g << "," << c.b;
        EXPECT_LE(std::abs(p.b - c.b), 1) << c.r << "," << c.g << "," << c.b;
    }
    // Cell backgrounds too, next to a glyph.
    draw({{RenderCell{U'x', kWhite, bytes(16, 32, 48)}}});
    const Rgb corner = pixel(0, 0);
    EXPECT_TRUE(corner.r == 16 && corner.g == 32 && corner.b == 48);
}

TEST_F(TextGl, TextBeyondAsciiPutsInkInItsCells) {
    // "ação", a wide CJK word, an emoji, a box and an accent combined with its base.
    const std::u32string accent = U"\u0301";
    std::vector<RenderCell> row = row_of(U"a\u00e7\u00e3o ");
    for (char32_t c : std::u32string(U"\u6f22\u5b57")) {  // 漢字
        row.push_back(RenderCell{c, kWhite, kBlack, {}, 2});
        row.push_back(RenderCell{U' ', kWhite, kBlack, {}, 0});
    }
    row.push_back(RenderCell{U' ', kWhite, kBlack});
    row.push_back(RenderCell{U'\U0001F600', kWhite, kBlack, {}, 2});  // 😀 at column 10
    row.push_back(RenderCell{U' ', kWhite, kBlack, {}, 0});
    row.push_back(RenderCell{U' ', kWhite, kBlack});
    row.push_back(RenderCell{U'q', kWhite, kBlack, accent});  // column 13
    row.push_back(RenderCell{U'q', kWhite, kBlack});          // column 14
    std::vector<std::vector<RenderCell>> grid{row, row_of(U"\u250c\u2500\u2510"),
                                              row_of(U"\u2514\u2500\u2518")};
    draw(grid, "text");

    for (int col = 0; col < 4; ++col)
        EXPECT_GT(ink_in_cells(col, 1), 10) << "ação " << col;
    // ç reaches below the baseline, ã above the a.
    const int base = static_cast<int>(atlas().baseline);
    EXPECT_GT(ink_in(static_cast<int>(cw()), base + 1, static_cast<int>(2 * cw()), int(ch())), 0);
    EXPECT_LT(top_ink(static_cast<int>(2 * cw()), static_cast<int>(3 * cw())),
              top_ink(0, static_cast<int>(cw())));
    // Each CJK glyph spans both of its cells.
    for (int col : {5, 7}) {
        EXPECT_GT(ink_in_cells(col, 1), 20) << col;
        EXPECT_GT(ink_in_cells(col + 1, 1), 20) << col;
    }
    // The emoji is in colour across its two cells.
    int coloured = 0;
    for (int y = 0; y < static_cast<int>(ch()); ++y) {
        for (int x = static_cast<int>(10 * cw()); x < static_cast<int>(12 * cw()); ++x) {
            const Rgb p = pixel(x, y);
            coloured += std::abs(p.r - p.b) > 80;
        }
    }
    EXPECT_GT(coloured, 50);
    // The accent sits above its base: higher ink than the plain q beside it.
    EXPECT_LT(top_ink(static_cast<int>(13 * cw()), static_cast<int>(14 * cw())),
              top_ink(static_cast<int>(14 * cw()), static_cast<int>(15 * cw())) - 2);
    // The box is closed: its lines join across the cells.
    const int mid_x = static_cast<int>(cw() / 2);
    for (int y = static_cast<int>(ch() + ch() / 2); y < static_cast<int>(2 * ch() + ch() / 2);
         ++y) {
        EXPECT_TRUE(ink(mid_x, y) || ink(mid_x - 1, y) || ink(mid_x + 1, y)) << "left side " << y;
    }
    for (int x = mid_x + 1; x < static_cast<int>(2.5f * cw()); ++x) {
        EXPECT_GT(ink_in(x, static_cast<int>(ch()), x + 1, static_cast<int>(2 * ch())), 0)
            << "top side " << x;
    }
}

TEST_F(TextGl, VerticalLineIsContinuousAtEverySize) {
    for (float size : {10.0f, 14.0f, 21.0f, 28.0f}) {
        SCOPED_TRACE(size);
        renderer->rebuild_atlas(size, 1.0f);
        draw({row_of(U"\u2502\u2503\u2551\u2500"), row_of(U"\u2502\u2503\u2551\u2500"),
              row_of(U"\u2502\u2503\u2551\u2500")});
        for (int col = 0; col < 3; ++col) {
            for (int y = 0; y < static_cast<int>(3 * ch()); ++y) {
                EXPECT_GT(ink_in(static_cast<int>(col * cw()), y,
                                 static_cast<int>((col + 1) * cw()), y + 1),
                          0)
                    << "column " << col << " row " << y;
            }
        }
        // Horizontal lines over neighbouring columns meet too (─ in column 3, and the next cell).
        draw({row_of(U"\u2500\u2500\u2500")});
        for (int x = 0; x < static_cast<int>(3 * cw()); ++x) {
            EXPECT_GT(ink_in(x, 0, x + 1, static_cast<int>(ch())), 0) << "x " << x;
        }
    }
}

TEST_F(TextGl, BoldDiffersAndItalicLeans) {
    auto cell = [](FontStyle s) {
        RenderCell c{U'I', kWhite, kBlack};
        c.style = s;
        return c;
    };
    draw({{cell(FontStyle::Regular), RenderCell{U' ', kWhite, kBlack}, cell(FontStyle::Bold),
           RenderCell{U' ', kWhite, kBlack}, cell(FontStyle::Italic)}},
         "faces");
    // Bold strokes carry more light.
    auto light = [&](int col) {
        long sum = 0;
        for (int y = 0; y < static_cast<int>(ch()); ++y) {
            for (int x = static_cast<int>(col * cw()); x < static_cast<int>((col + 1) * cw()); ++x)
                sum += pixel(x, y).r;
        }
        return sum;
    };
    EXPECT_GT(light(2), light(0) * 6 / 5) << "regular " << light(0) << " bold " << light(2);
    // An italic I: its ink near the top lies right of its ink near the bottom.
    auto mean_x = [&](int col, int y0, int y1) {
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = static_cast<int>(col * cw()) - 4;
                 x < static_cast<int>((col + 1) * cw()) + 4; ++x) {
                if (ink(x, y)) {
                    sum += x;
                    ++n;
                }
            }
        }
        return n ? sum / n : 0.0;
    };
    const int base = static_cast<int>(atlas().baseline);
    const int top = top_ink(static_cast<int>(4 * cw()), static_cast<int>(5 * cw()));
    ASSERT_GT(top, 0);
    EXPECT_GT(mean_x(4, top, top + 4), mean_x(4, base - 4, base) + 1.5);
    EXPECT_NEAR(mean_x(0, top, top + 4), mean_x(0, base - 4, base), 1.0);
}

// A run of glyphs is drawn by the cheapest program that can draw all of them: plain and bold
// text among backgrounds take the text program, the same with a colour glyph near them the full
// one. Both give the same pixels.
TEST_F(TextGl, TextAndFullProgramsAgree) {
    const Rgba light = bytes(230, 220, 200), red = bytes(200, 30, 30);
    std::vector<RenderCell> row{{U'A', kWhite, kBlack}, {U'b', kWhite, kBlack},
                                {U'C', kWhite, red},    {U'd', kWhite, red},
                                {U'e', kBlack, light},  {U'f', kBlack, light}};
    row[2].style = row[3].style = FontStyle::Bold;
    row[4].style = FontStyle::Italic;
    row[1].underline = row[5].underline = UnderlineStyle::Single;
    std::vector<Vertex> text;
    build_rect(0, 0, kW, kH, kBlack, text);
    const std::size_t glyphs_at = text.size();
    build_vertices(atlas(), std::vector<std::vector<RenderCell>>{row}, text, 0, 0);
    // The same frame with a colour glyph of no area in front of the row.
    std::vector<Vertex> full(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(glyphs_at));
    push_quad(full, {0, 0}, {1, 1}, kWhite, kBlack, 0, 0, 0, 0, kQuadColor);
    full.insert(full.end(), text.begin() + static_cast<std::ptrdiff_t>(glyphs_at), text.end());

    const auto program_of_last = [](const std::vector<Vertex>& v) {
        std::vector<Batch> batches;
        batch_quads(v, 0, v.size(), batches);
        return batches.back().program;
    };
    ASSERT_EQ(program_of_last(text), Program::Text);
    ASSERT_EQ(program_of_last(full), Program::All);
    ASSERT_EQ(renderer->draw(text), SurfaceResult::Ok);
    const auto by_text = renderer->read_back();
    renderer->invalidate();
    ASSERT_EQ(renderer->draw(full), SurfaceResult::Ok);
    EXPECT_TRUE(renderer->read_back() == by_text);
}

TEST_F(TextGl, DecorationsLandOnTheirRows) {
    RenderCell under{U' ', kWhite, kBlack};
    under.underline = UnderlineStyle::Single;
    RenderCell strike{U' ', kWhite, kBlack};
    strike.strikethrough = true;
    RenderCell over{U' ', kWhite, kBlack};
    over.overline = true;
    draw({{under, under, RenderCell{U' ', kWhite, kBlack}, strike, strike,
           RenderCell{U' ', kWhite, kBlack}, over}},
         "decorations");
    const int w2 = static_cast<int>(2 * cw());
    auto rows_with_ink = [&](int x0, int x1) {
        std::vector<int> rows;
        for (int y = 0; y < static_cast<int>(ch()); ++y) {
            if (ink_in(x0, y, x1, y + 1) == x1 - x0) rows.push_back(y);  // whole width
        }
        return rows;
    };
    const auto u = rows_with_ink(0, w2);
    ASSERT_FALSE(u.empty());
    EXPECT_GT(u.front(), static_cast<int>(atlas().baseline)) << "underline below the baseline";
    EXPECT_EQ(u.front(), static_cast<int>(atlas().underline_y));
    const auto s = rows_with_ink(static_cast<int>(3 * cw()), static_cast<int>(5 * cw()));
    ASSERT_FALSE(s.empty());
    // Through the middle of the lower-case letters: above the baseline, below half the cap.
    EXPECT_LT(s.back(), static_cast<int>(atlas().baseline));
    EXPECT_GT(s.front(), static_cast<int>(atlas().baseline - 0.6f * atlas().pixel_size));
    EXPECT_EQ(rows_with_ink(static_cast<int>(6 * cw()), static_cast<int>(7 * cw())).front(), 0);
    // Nothing else of these cells is inked.
    EXPECT_EQ(ink_in_cells(0, 2), static_cast<int>(u.size()) * w2);

    // Every underline style puts ink under the text in its own colour; hidden text draws none.
    const Rgba red = bytes(255, 0, 0);
    for (auto style : {UnderlineStyle::Double, UnderlineStyle::Curly, UnderlineStyle::Dotted,
                       UnderlineStyle::Dashed}) {
        RenderCell c{U'x', kWhite, kBlack};
        c.underline = style;
        c.underline_color = red;
        c.hidden = true;
        draw({{c, c}});
        int red_px = 0, other = 0;
        for (int y = 0; y < static_cast<int>(ch()); ++y) {
            for (int x = 0; x < w2; ++x) {
                const Rgb p = pixel(x, y);
                if (p.r > 100 && p.g < 30 && p.b < 30) {
                    ++red_px;
                    EXPECT_GT(y, static_cast<int>(atlas().baseline) - 1) << int(style);
                } else if (p.g > 30 || p.b > 30) {
                    ++other;
                }
            }
        }
        EXPECT_GT(red_px, w2 / 3) << int(style);
        EXPECT_EQ(other, 0) << int(style);
    }
}

TEST_F(TextGl, CharacterInNoFontShowsTheBox) {
    draw({row_of(U"\U0010FFFD \U000E01EF")}, "missing");
    for (int col : {0, 2}) {
        SCOPED_TRACE(col);
        const int x0 = static_cast<int>(col * cw()), x1 = static_cast<int>((col + 1) * cw());
        EXPECT_GT(ink_in_cells(col, 1), 20);
        // A hollow box: ink on its outline, none in its middle.
        EXPECT_FALSE(ink((x0 + x1) / 2, static_cast<int>(ch() / 2)));
        EXPECT_GT(ink_in((x0 + x1) / 2, 0, (x0 + x1) / 2 + 1, static_cast<int>(ch() / 2)), 0);
    }
}

TEST_F(TextGl, DimTextIsBetweenForegroundAndBackground) {
    RenderCell dim{U'\u2588', kWhite, kBlack};  // a full block shows the colour plainly
    dim.dim = true;
    draw({{RenderCell{U'\u2588', kWhite, kBlack}, dim}});
    const Rgb full = pixel(static_cast<int>(cw() / 2), static_cast<int>(ch() / 2));
    const Rgb half = pixel(static_cast<int>(cw() * 1.5f), static_cast<int>(ch() / 2));
    EXPECT_EQ(full.r, 255);
    EXPECT_NEAR(half.r, 128, 1);
}

// A frame drawn over the last one only where it changed is the same, byte for byte, as the
// frame drawn whole; and a change to one row redraws only around that row.
// Rows draw a background per run of colours (none where the colour is underneath) and clip what
// glyphs overhang; the pixels are those of a background and then the glyphs of each cell, drawn
// cell after cell: overhangs into later cells and rows covered, into earlier ones kept.
TEST_F(TextGl, SharedBackgroundsDrawWhatABackgroundPerCellDraws) {
    const Rgba red = bytes(200, 30, 30), blue = bytes(20, 30, 160);
    const Rgba bgs[] = {kBlack, kBlack, red, blue, kBlack};
    using Grid = std::vector<std::vector<RenderCell>>;
    Grid grid;
    const std::u32string lines[] = {U"Wfj_gy|ff -> Åç", U"中文 xyz@WM", U"┌─┐ fi !=",
                                    U"_/|_ gjpqy W"};
    for (std::size_t r = 0; r < 4; ++r) {
        std::vector<RenderCell> row;
        for (std::size_t c = 0; c < lines[r].size(); ++c) {
            RenderCell cell{lines[r][c], kWhite, bgs[(c / 2 + r) % 5]};
            cell.style = static_cast<FontStyle>((c + r) % 4);
            if (c % 5 == 1) cell.underline = UnderlineStyle::Curly;
            if (cell.ch >= 0x4e00) {
                cell.width = 2;
                row.push_back(cell);
                cell = RenderCell{U' ', kWhite, kBlack};
                cell.width = 0;
            }
            row.push_back(cell);
        }
        grid.push_back(std::move(row));
    }
    std::vector<Vertex> shared, per_cell;
    build_rect(0, 0, kW, kH, kBlack, shared);
    // Half a pixel off the grid, as a pane between others can be: glyphs reach further out.
    build_vertices(atlas(), grid, shared, 2.5f, 3, nullptr, kBlack);
    build_rect(0, 0, kW, kH, kBlack, per_cell);
    for (std::size_t r = 0; r < grid.size(); ++r) {
        for (std::size_t c = 0; c < grid[r].size(); ++c) {
            // One cell alone has nothing after it to clip against; a wide one takes its half.
            const std::size_t n = grid[r][c].width >= 2 ? 2 : 1;
            const Grid one{{grid[r].begin() + static_cast<std::ptrdiff_t>(c),
                            grid[r].begin() + static_cast<std::ptrdiff_t>(c + n)}};
            build_vertices(atlas(), one, per_cell, 2.5f + cw() * static_cast<float>(c),
                           3 + ch() * static_cast<float>(r));
            c += n - 1;
        }
    }
    EXPECT_LT(shared.size(), per_cell.size());
    ASSERT_EQ(renderer->draw(per_cell), SurfaceResult::Ok);
    const auto want = renderer->read_back();
    ASSERT_EQ(renderer->draw(shared), SurfaceResult::Ok);
    EXPECT_TRUE(renderer->read_back() == want);
    ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
}

TEST_F(TextGl, RedrawingOnlyTheChangesEqualsDrawingWhole) {
    const Rgba red = bytes(200, 30, 30);
    using Grid = std::vector<std::vector<RenderCell>>;
    const Grid base{row_of(U"first row -> ok"), row_of(U"second  row"), row_of(U"third\u00e9 ok")};
    auto with = [&](auto change) {
        Grid g = base;
        change(g);
        return g;
    };
    struct Case {
        const char* name;
        Grid next;
        int cursor_col;  // a block cursor piece after the rows
        bool one_row;    // only the second row (and the cursor) changed
    };
    const Case cases[] = {
        {"a letter replaced", with([](Grid& g) { g[1][0].ch = U'S'; }), 0, true},
        {"a space gains a glyph", with([](Grid& g) { g[1][6].ch = U'X'; }), 0, true},
        {"a glyph becomes a space", with([](Grid& g) { g[1][1].ch = U' '; }), 0, true},
        {"a background", with([&](Grid& g) { g[1][3].bg = red; }), 0, true},
        {"an underline", with([](Grid& g) { g[1][2].underline = UnderlineStyle::Curly; }), 0, true},
        {"a row grows", with([](Grid& g) {
             g[1].push_back(RenderCell{U'!', kWhite, kBlack});
         }),
         0, true},
        {"the cursor moves", base, 5, false},
        {"two distant rows", with([](Grid& g) { g[0][0].ch = U'F', g[2][0].ch = U'T'; }), 0, false},
    };
    auto frame = [&](const Grid& g, int cursor_col, std::vector<std::size_t>& ends) {
        std::vector<Vertex> v;
        build_rect(0, 0, kW, kH, kBlack, v);
        ends.push_back(v.size());
        build_vertices(atlas(), g, v, 0, 0, &ends);
        build_cursor(atlas(), cw() * static_cast<float>(cursor_col), ch(), 1,
                     CursorStyle::Underline, red, v);
        ends.push_back(v.size());
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> ends0, ends1;
        const auto v0 = frame(base, 0, ends0);
        const auto v1 = frame(c.next, c.cursor_col, ends1);
        renderer->invalidate();
        ASSERT_EQ(renderer->draw(v0, ends0), SurfaceResult::Ok);
        ASSERT_EQ(renderer->draw(v1, ends1), SurfaceResult::Ok);
        const Damage damage = renderer->last_damage();
        const auto partial = renderer->read_back();
        renderer->invalidate();
        // An empty frame first, so that the whole frame's vertices all go up again as well.
        ASSERT_EQ(renderer->draw({}), SurfaceResult::Ok);
        ASSERT_EQ(renderer->draw(v1, ends1), SurfaceResult::Ok);
        EXPECT_TRUE(renderer->last_damage().full);
        const auto whole = renderer->read_back();
        ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
        EXPECT_TRUE(partial == whole);
        ASSERT_FALSE(damage.full);
        ASSERT_FALSE(damage.boxes.empty());
        if (c.one_row) {
            ASSERT_EQ(damage.boxes.size(), 1u);
            EXPECT_GE(damage.boxes[0].y0, static_cast<int>(ch()) - 1);
            EXPECT_LE(damage.boxes[0].y1, static_cast<int>(2 * ch()) + 1);
        }
    }
}

// After each present the window shows exactly the frame drawn, whether only the changes were
// sent (in place, llvmpipe's way) or the whole frame was swapped in.
TEST_F(TextGl, TheWindowShowsEachFramePresented) {
    using Grid = std::vector<std::vector<RenderCell>>;
    const Grid base{row_of(U"first row -> ok"), row_of(U"second  row"), row_of(U"third ok")};
    struct Step {
        const char* name;
        Grid grid;
        int cursor_col;
    };
    const Step steps[] = {
        {"first frame", base, 0},
        {"a letter in the second row", {base[0], row_of(U"Second  row"), base[2]}, 0},
        {"the cursor moves", {base[0], row_of(U"Second  row"), base[2]}, 7},
        {"two distant rows", {row_of(U"F"), row_of(U"Second  row"), row_of(U"T")}, 7},
        {"unchanged", {row_of(U"F"), row_of(U"Second  row"), row_of(U"T")}, 7},
        {"the window grows", {row_of(U"F"), row_of(U"Second  row"), row_of(U"T")}, 7},
        {"the window shrinks", {row_of(U"F"), row_of(U"Second  row"), row_of(U"T")}, 7},
    };
    // Resizes the window and waits for the window system to report it, as the terminal would.
    auto set_size = [&](int w, int h) {
        glfwSetWindowSize(window.get(), w, h);
        int fw = 0, fh = 0;
        for (int i = 0; i < 100 && (fw != w || fh != h); ++i) {
            glfwWaitEventsTimeout(0.1);
            glfwGetFramebufferSize(window.get(), &fw, &fh);
        }
        ASSERT_EQ(fw, w);
        ASSERT_EQ(fh, h);
    };
    auto resize = [&](int w, int h) {
        set_size(w, h);
        renderer->resize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    };
    const struct {
        Presentation presentation;
        bool in_place;
    } ways[] = {{Presentation::Swap, false}, {Presentation::Auto, true}};
    for (const auto& way : ways) {
        renderer.reset();
        set_size(kW, kH);
        renderer =
            Renderer::create(GlSurface::for_glfw(window.get()), 1.0f, 28.0f, {}, way.presentation);
        EXPECT_EQ(renderer->presents_in_place(), way.in_place);
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.name) + (way.in_place ? " (in place)" : " (swapped)"));
            const std::string name = s.name;
            // llvmpipe learns a new window size only at a swap, so a swapped frame right after
            // a resize still has the old one; presenting in place swaps first.
            if (!way.in_place && name.starts_with("the window")) continue;
            if (name == "the window grows") resize(kW + 60, kH + 40);
            if (name == "the window shrinks") resize(kW - 100, kH - 60);
            const auto w = static_cast<int>(renderer->surface_width);
            const auto h = static_cast<int>(renderer->surface_height);
            std::vector<std::size_t> ends;
            std::vector<Vertex> v;
            build_rect(0, 0, static_cast<float>(w), static_cast<float>(h), kBlack, v);
            ends.push_back(v.size());
            build_vertices(atlas(), s.grid, v, 0, 0, &ends);
            build_cursor(atlas(), cw() * static_cast<float>(s.cursor_col), ch(), 1,
                         CursorStyle::Block, bytes(200, 30, 30), v);
            ends.push_back(v.size());
            ASSERT_EQ(renderer->draw(v, ends), SurfaceResult::Ok);
            const auto drawn = renderer->read_back();
            ASSERT_EQ(renderer->present(), SurfaceResult::Ok);
            EXPECT_TRUE(window_pixels(window.get(), w, h) == drawn);
        }
    }
}

}  // namespace
}  // namespace kelvra
