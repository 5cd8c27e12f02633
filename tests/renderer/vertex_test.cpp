#include "renderer/vertex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/batch.hpp"
#include "renderer/damage.hpp"
#include "renderer/renderer.hpp"

namespace kelvra {
namespace {

constexpr Rgba kFg{0.9f, 0.8f, 0.7f, 1.0f};
constexpr Rgba kBg{0.1f, 0.2f, 0.3f, 0.5f};

// A 13 x 28 cell with two made-up glyphs, so that expectations are plain numbers.
GlyphAtlas fake_atlas() {
    GlyphAtlas a;
    a.cell_width = 13;
    a.cell_height = 28;
    a.atlas_width = 240;
    a.atlas_height = 180;
    a.glyphs['A'] = GlyphInfo{0.25f, 0.5f, 0.125f, 0.0625f, -1, 6, 11, 16};
    a.glyphs['x'] = GlyphInfo{0.5f, 0.25f, 0.05f, 0.05f, 2, 10, 9, 12};
    return a;
}

using Corner = std::array<float, 4>;  // x, y, u, v

void expect_quad(const std::vector<Vertex>& v, std::size_t first, const std::array<Corner, 6>& c,
                 const Rgba& fg, const Rgba& bg, float is_bg) {
    ASSERT_GE(v.size(), first + 6);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(first + i);
        const Vertex& x = v[first + i];
        EXPECT_EQ(x.position[0], c[i][0]);
        EXPECT_EQ(x.position[1], c[i][1]);
        EXPECT_EQ(x.uv[0], c[i][2]);
        EXPECT_EQ(x.uv[1], c[i][3]);
        EXPECT_EQ(x.fg_color, fg);
        EXPECT_EQ(x.bg_color, bg);
        EXPECT_EQ(x.is_bg, is_bg);
        EXPECT_EQ(x.page, 0.0f);
    }
}

// The solid quad of rectangle (x0, y0)-(x1, y1): uv (0, 0) everywhere.
std::array<Corner, 6> solid(float x0, float y0, float x1, float y1) {
    return {{{x0, y0, 0, 0},
             {x1, y0, 0, 0},
             {x0, y1, 0, 0},
             {x1, y0, 0, 0},
             {x1, y1, 0, 0},
             {x0, y1, 0, 0}}};
}

TEST(RendererVertex, PushQuadOrderAndContents) {
    std::vector<Vertex> v;
    push_quad(v, {0.1f, 0.2f}, {0.3f, 0.4f}, kFg, kBg, 10, 20, 30, 50, 0.0f);
    ASSERT_EQ(v.size(), 6u);
    expect_quad(v, 0,
                {{{10, 20, 0.1f, 0.2f},
                  {30, 20, 0.3f, 0.2f},
                  {10, 50, 0.1f, 0.4f},
                  {30, 20, 0.3f, 0.2f},
                  {30, 50, 0.3f, 0.4f},
                  {10, 50, 0.1f, 0.4f}}},
                kFg, kBg, 0.0f);
}

TEST(RendererVertex, GlyphCellIsBackgroundThenGlyph) {
    const GlyphAtlas a = fake_atlas();
    std::vector<Vertex> v;
    const std::vector<std::vector<RenderCell>> grid{{{U'A', kFg, kBg}}};
    build_vertices(a, grid, v, 0, 0);
    ASSERT_EQ(v.size(), 12u);
    expect_quad(v, 0, solid(0, 0, 13, 28), kFg, kBg, 1.0f);
    // Bitmap at offset (-1, 6), 11 x 16, uv from (0.25, 0.5) to (0.375, 0.5625).
    expect_quad(v, 6,
                {{{-1, 6, 0.25f, 0.5f},
                  {10, 6, 0.375f, 0.5f},
                  {-1, 22, 0.25f, 0.5625f},
                  {10, 6, 0.375f, 0.5f},
                  {10, 22, 0.375f, 0.5625f},
                  {-1, 22, 0.25f, 0.5625f}}},
                kFg, kBg, 0.0f);
}

TEST(RendererVertex, RealAtlasGlyphUsesItsEntry) {
    const GlyphAtlas a(embedded_font(), 28);
    const GlyphInfo& g = *a.glyphs[65];
    std::vector<Vertex> v;
    const std::vector<std::vector<RenderCell>> grid{{{U'A', kFg, kBg}}};
    build_vertices(a, grid, v, 0, 0);
    ASSERT_EQ(v.size(), 12u);
    expect_quad(v, 0, solid(0, 0, 13, 28), kFg, kBg, 1.0f);
    EXPECT_EQ(v[6].uv, (std::array<float, 2>{g.uv_x, g.uv_y}));
    EXPECT_EQ(v[10].uv, (std::array<float, 2>{g.uv_x + g.uv_w, g.uv_y + g.uv_h}));
    EXPECT_EQ(v[6].position, (std::array<float, 2>{g.offset_x, g.offset_y}));
}

TEST(RendererVertex, CharactersWithoutAGlyphDrawOnlyTheirBackground) {
    const GlyphAtlas a = fake_atlas();
    const char32_t cases[] = {U' ', 0,      7,       0x1b,     127, 128,
                              233,  0x2588, 0x1F600, 0x10FFFF, U'B' /* no entry in this atlas */};
    for (char32_t ch : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(ch));
        std::vector<Vertex> v;
        const std::vector<std::vector<RenderCell>> grid{{{ch, kFg, kBg}}};
        build_vertices(a, grid, v, 4, 8);
        ASSERT_EQ(v.size(), 6u);
        expect_quad(v, 0, solid(4, 8, 17, 36), kFg, kBg, 1.0f);
    }
}

TEST(RendererVertex, WideCharacterAndDecorations) {
    // A wide character's background covers its right half, which draws none of its own; the
    // glyph and the half's underline follow.
    const GlyphAtlas a = fake_atlas();
    const Rgba red{1, 0, 0, 1};
    RenderCell wide{U'A', kFg, red};
    wide.width = 2;
    RenderCell half{U' ', kFg, kBg};
    half.width = 0;
    half.underline = UnderlineStyle::Single;
    std::vector<Vertex> v;
    build_vertices(a, std::vector<std::vector<RenderCell>>{{wide, half}}, v, 0, 0);
    ASSERT_EQ(v.size(), 3u * 6u);  // both halves, glyph, underline of the half
    expect_quad(v, 0, solid(0, 0, 26, 28), kFg, red, kQuadSolid);
    EXPECT_EQ(v[6].is_bg, kQuadSheet);
    EXPECT_EQ(v[12].is_bg, kQuadSolid);
    EXPECT_GE(v[12].position[0], 13);

    // Hidden text keeps its background and decorations, nothing else.
    RenderCell hidden{U'A', kFg, kBg};
    hidden.hidden = true;
    hidden.strikethrough = true;
    v.clear();
    build_vertices(a, std::vector<std::vector<RenderCell>>{{hidden}}, v, 0, 0);
    ASSERT_EQ(v.size(), 2u * 6u);
    EXPECT_EQ(v[6].is_bg, kQuadSolid);
    EXPECT_EQ(v[6].bg_color, kFg);
}

TEST(RendererVertex, RowsOfDifferentLengthsKeepTheirPlaces) {
    const GlyphAtlas a = fake_atlas();
    const RenderCell blank{U' ', kFg, kBg};
    const RenderCell glyph{U'x', kFg, kBg};
    // Row lengths 3, 0, 1, 2; the empty row still takes its line.
    const std::vector<std::vector<RenderCell>> grid{
        {blank, glyph, blank}, {}, {glyph}, {blank, blank}};
    const float ox = 5.5f, oy = 7.0f;
    std::vector<Vertex> v;
    build_vertices(a, grid, v, ox, oy);

    struct Expected {
        float x, y;
        int cells;  // a background this many cells wide; 0: the glyph
    };
    const Expected quads[] = {
        {ox, oy, 3}, {ox + 13, oy, 0}, {ox, oy + 56, 1}, {ox, oy + 56, 0}, {ox, oy + 84, 2},
    };
    ASSERT_EQ(v.size(), std::size(quads) * 6);
    for (std::size_t q = 0; q < std::size(quads); ++q) {
        SCOPED_TRACE(q);
        const Expected& e = quads[q];
        if (e.cells == 0) {
            expect_quad(v, q * 6,
                        {{{e.x + 2, e.y + 10, 0.5f, 0.25f},
                          {e.x + 11, e.y + 10, (0.5f + 0.05f), 0.25f},
                          {e.x + 2, e.y + 22, 0.5f, (0.25f + 0.05f)},
                          {e.x + 11, e.y + 10, (0.5f + 0.05f), 0.25f},
                          {e.x + 11, e.y + 22, (0.5f + 0.05f), (0.25f + 0.05f)},
                          {e.x + 2, e.y + 22, 0.5f, (0.25f + 0.05f)}}},
                        kFg, kBg, 0.0f);
        } else {
            expect_quad(v, q * 6, solid(e.x, e.y, e.x + 13.0f * e.cells, e.y + 28), kFg, kBg, 1.0f);
        }
    }
}

// Backgrounds are drawn per run of cells in the same colours and left out where the caller
// painted that colour underneath; what a glyph overhangs is clipped where the next cell's
// background (to the right) or the next row (below) starts, as a background per cell drawn in
// order would have covered it.
TEST(RendererVertex, BackgroundRunsAndGlyphClips) {
    const GlyphAtlas a = fake_atlas();
    const Rgba red{1, 0, 0, 1}, under{0, 0, 0, 1};
    const RenderCell x{U'x', kFg, under};
    const RenderCell r{U'x', kFg, red};
    RenderCell wide{U'A', kFg, red};
    wide.width = 2;
    RenderCell half{U' ', kFg, under};
    half.width = 0;
    struct Run {
        float x0, x1;
        Rgba bg;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<RenderCell>> grid;
        std::optional<Rgba> underneath;
        std::vector<Run> runs;      // of the first row
        std::vector<float> clip_x;  // of the first row's glyphs; kNoClipEdge: none
        float clip_y;               // of the first row's glyphs
    };
    const Case cases[] = {
        {"one colour, one quad",
         {{x, x, x}},
         std::nullopt,
         {{0, 39, under}},
         {13, 26, kNoClipEdge},
         kNoClipEdge},
        {"the colour underneath draws nothing",
         {{x, r, r, x}, {x}},
         under,
         {{13, 39, red}},
         {13, 26, 39, kNoClipEdge},
         28},
        {"another foreground breaks a run",
         {{r, {U'x', kBg, red}}},
         std::nullopt,
         {{0, 13, red}, {13, 26, red}},
         {13, kNoClipEdge},
         kNoClipEdge},
        {"a wide character clips at its right half's end",
         {{wide, half, x}, {}},
         under,
         {{0, 26, red}},
         {26, kNoClipEdge},
         28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vertex> v;
        std::vector<std::size_t> ends;
        build_vertices(a, c.grid, v, 0, 0, &ends, c.underneath);
        std::vector<Run> runs;
        std::vector<float> clip_x;
        for (std::size_t q = 0; q < ends[0]; q += 6) {
            if (v[q].is_bg == kQuadSolid) {
                runs.push_back({v[q].position[0], v[q + 4].position[0], v[q].bg_color});
                EXPECT_EQ(v[q].clip, kNoClip);
            } else {
                clip_x.push_back(v[q].clip[0]);
                EXPECT_EQ(v[q].clip[1], c.clip_y);
            }
        }
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].x0, c.runs[i].x0);
            EXPECT_EQ(runs[i].x1, c.runs[i].x1);
            EXPECT_EQ(runs[i].bg, c.runs[i].bg);
        }
        EXPECT_EQ(clip_x, c.clip_x);
    }
}

// Runs of quads go to the cheapest program that draws them all, in order: solid quads alone
// need no texture, ASCII sheet glyphs one, mask page glyphs two, colour glyphs the full program.
// Small solid quads ride along with glyphs; a large one, or a long run after a dearer glyph,
// starts a new batch.
TEST(RendererBatch, QuadsGoToTheCheapestProgramInOrder) {
    using enum Program;
    // s: a cell-sized solid quad, S: a large one, t: a sheet glyph, m: a mask glyph, c: a colour
    // glyph.
    const auto frame = [](std::string_view kinds) {
        std::vector<Vertex> v;
        for (char k : kinds) {
            if (k == 's') push_quad(v, {0, 0}, {0, 0}, kFg, kBg, 0, 0, 8, 16, kQuadSolid);
            if (k == 'S') push_quad(v, {0, 0}, {0, 0}, kFg, kBg, 0, 0, 800, 16, kQuadSolid);
            if (k == 't') push_quad(v, {0, 0}, {1, 1}, kFg, kBg, 0, 0, 8, 16, kQuadSheet);
            if (k == 'm') push_quad(v, {0, 0}, {1, 1}, kFg, kBg, 0, 0, 8, 16, kQuadMask);
            if (k == 'c') push_quad(v, {0, 0}, {1, 1}, kFg, kBg, 0, 0, 8, 16, kQuadColor);
        }
        return v;
    };
    struct Case {
        std::string kinds;
        std::vector<Batch> want;  // in quads here, vertices below
    };
    const std::string many_t(kShareAll, 't');
    const std::string many_m(kShareAll, 'm');
    const Case cases[] = {
        {"", {}},
        {"SsS", {{0, 3, Solid}}},
        {"Sttsts", {{0, 1, Solid}, {1, 5, Sheet}}},
        {"ttStt", {{0, 2, Sheet}, {2, 1, Solid}, {3, 2, Sheet}}},
        {"ttmtt", {{0, 5, Text}}},
        {"Smts", {{0, 1, Solid}, {1, 3, Text}}},
        {"m" + many_t + "t", {{0, kShareAll + 1, Text}, {kShareAll + 1, 1, Sheet}}},
        {many_t + "m", {{0, kShareAll, Sheet}, {kShareAll, 1, Text}}},
        {"tmcmt", {{0, 5, All}}},
        {"c" + many_m + "m", {{0, kShareAll + 1, All}, {kShareAll + 1, 1, Text}}},
        {many_m + "c", {{0, kShareAll, Text}, {kShareAll, 1, All}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        const auto v = frame(c.kinds);
        std::vector<Batch> got;
        batch_quads(v, 0, v.size(), got);
        std::vector<Batch> want = c.want;
        for (Batch& b : want)
            b.first *= 6, b.count *= 6;
        EXPECT_EQ(got, want);
    }
    // A range inside the list: batches start where it starts and end where it ends.
    const auto v = frame("Sttmt");
    std::vector<Batch> got;
    batch_quads(v, 6, 12, got);
    EXPECT_EQ(got, (std::vector<Batch>{{6, 12, Sheet}}));
    batch_quads(v, 24, 100, got);
    EXPECT_EQ(got.back(), (Batch{24, 6, Sheet}));
}

TEST(RendererVertex, BuildersOnlyAppend) {
    const GlyphAtlas a = fake_atlas();
    std::vector<Vertex> v;
    build_rect(1, 2, 3, 4, kBg, v);
    const Vertex first = v[0];
    build_vertices(a, std::vector<std::vector<RenderCell>>{}, v, 0, 0);
    EXPECT_EQ(v.size(), 6u) << "an empty grid appends nothing";
    build_vertices(a, std::vector<std::vector<RenderCell>>{{}, {}}, v, 0, 0);
    EXPECT_EQ(v.size(), 6u);
    build_divider(v, 0, 0, 1, 1);
    EXPECT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0], first);
}

TEST(RendererVertex, RectanglesAndDividers) {
    const Rgba red{1, 0, 0, 1};
    struct Case {
        float x, y, w, h;
    };
    const Case cases[] = {{0, 0, 640, 480}, {10.5f, 3, 0, 20}, {10, 3, 20, 0}, {7, 9, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w * 1000 + c.h);
        std::vector<Vertex> v;
        build_rect(c.x, c.y, c.w, c.h, red, v);
        ASSERT_EQ(v.size(), 6u);
        expect_quad(v, 0, solid(c.x, c.y, c.x + c.w, c.y + c.h), red, red, 1.0f);
        v.clear();
        build_divider(v, c.x, c.y, c.w, c.h);
        ASSERT_EQ(v.size(), 6u);
        const Rgba divider{0.3f, 0.3f, 0.35f, 1.0f};
        expect_quad(v, 0, solid(c.x, c.y, c.x + c.w, c.y + c.h), divider, divider, 1.0f);
    }
}

// A frame equal to the one shown is not drawn again: any change to any field of any vertex,
// or to the length, must make the lists differ; a change made to both leaves them the same.
TEST(RendererVertex, SameVerticesSeesEveryField) {
    std::vector<Vertex> shown;
    build_rect(0, 0, 10, 10, {0.1f, 0.2f, 0.3f, 1}, shown);
    push_quad(shown, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1, 1, 1}, {0, 0, 0, 1}, 1, 1, 5, 5,
              kQuadMask, 2.0f, {9, 9});
    using Change = void (*)(std::vector<Vertex>&);
    struct Case {
        const char* name;
        Change change;
        bool to_both;
        bool same;
    } cases[] = {
        {"unchanged", [](std::vector<Vertex>&) {}, false, true},
        {"position", [](std::vector<Vertex>& v) { v[11].position[1] += 1; }, false, false},
        {"uv", [](std::vector<Vertex>& v) { v[7].uv[0] = 0.25f; }, false, false},
        {"foreground", [](std::vector<Vertex>& v) { v[6].fg_color[3] = 0.5f; }, false, false},
        {"background", [](std::vector<Vertex>& v) { v[0].bg_color[2] = 0.4f; }, false, false},
        {"kind", [](std::vector<Vertex>& v) { v[8].is_bg = kQuadColor; }, false, false},
        {"page", [](std::vector<Vertex>& v) { v[9].page = 3; }, false, false},
        {"clip", [](std::vector<Vertex>& v) { v[10].clip[0] = 8; }, false, false},
        {"one vertex fewer", [](std::vector<Vertex>& v) { v.pop_back(); }, false, false},
        {"a NaN in both",
         [](std::vector<Vertex>& v) { v[3].position[0] = std::numeric_limits<float>::quiet_NaN(); },
         true, true},
    };
    for (const Case& c : cases) {
        std::vector<Vertex> before = shown, after = shown;
        if (c.to_both) c.change(before);
        c.change(after);
        EXPECT_EQ(same_vertices(before, after), c.same) << c.name;
    }
    EXPECT_TRUE(same_vertices({}, {}));
}

TEST(RendererVertex, CellsFittingAnArea) {
    GlyphAtlas a = fake_atlas();
    struct Case {
        float w, h;
        std::uint32_t cols, rows;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {2048, 1280, 157, 45},  // the 13 x 28 example
        {13, 28, 1, 1},        {25.9f, 55.9f, 1, 1}, {26, 56, 2, 2},   {12, 27, 1, 1},
        {0, 0, 1, 1},          {-50, -50, 1, 1},     {nan, nan, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(cells_fitting(a, c.w, c.h), std::make_pair(c.cols, c.rows));
    }
    // An atlas without a cell size (never built) still gives one cell.
    a.cell_width = 0;
    a.cell_height = 0;
    EXPECT_EQ(cells_fitting(a, 100, 100), std::make_pair(1u, 1u));
}

TEST(RendererVertex, SurfaceSizeIsAtLeastOnePixel) {
    struct Case {
        int w, h;
        std::uint32_t sw, sh;
    };
    const Case cases[] = {{0, 0, 1, 1}, {0, 500, 1, 500}, {-3, 7, 1, 7}, {800, 600, 800, 600}};
    for (const Case& c : cases) {
        EXPECT_EQ(Renderer::surface_size_for(c.w, c.h), std::make_pair(c.sw, c.sh));
    }
}

TEST(RendererVertex, SurfaceResultNames) {
    EXPECT_EQ(to_string(SurfaceResult::Ok), "Ok");
    EXPECT_EQ(to_string(SurfaceResult::Timeout), "Timeout");
    EXPECT_EQ(to_string(SurfaceResult::Outdated), "Outdated");
    EXPECT_EQ(to_string(SurfaceResult::Lost), "Lost");
    EXPECT_EQ(to_string(SurfaceResult::OutOfMemory), "OutOfMemory");
    EXPECT_EQ(to_string(SurfaceResult::Other), "Other");
}

}  // namespace
}  // namespace kelvra

namespace kelvra {
namespace {

// Solid rows of one pixel's height, 10 wide, at the given tops: one piece each.
std::vector<Vertex> rows_at(std::initializer_list<float> tops, std::vector<std::size_t>& ends,
                            const Rgba& color = {1, 1, 1, 1}) {
    std::vector<Vertex> v;
    for (float y : tops) {
        build_rect(0, y, 10, 1, color, v);
        ends.push_back(v.size());
    }
    return v;
}

TEST(FrameDamage, PiecesComparedOneToOneAndMergedIntoBands) {
    std::vector<std::size_t> e0, e1;
    const auto base = rows_at({0, 1, 2, 5, 9}, e0);
    struct Case {
        const char* name;
        std::vector<Vertex> next;
        std::vector<std::size_t> ends;
        std::size_t limit;
        bool full;
        std::vector<PixelBox> boxes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::initializer_list<float> tops, std::size_t limit,
                   bool full, std::vector<PixelBox> boxes) {
        std::vector<std::size_t> ends;
        auto v = rows_at(tops, ends);
        cases.push_back({name, std::move(v), std::move(ends), limit, full, std::move(boxes)});
    };
    add("same", {0, 1, 2, 5, 9}, 8, false, {});
    add("one row moved: where it was and where it is", {0, 1, 2, 6, 9}, 8, false, {{0, 5, 10, 7}});
    add("touching rows make one band", {0, 2, 2, 5, 9}, 8, false, {{0, 1, 10, 3}});
    add("distant rows stay apart", {7, 1, 2, 5, 8}, 8, false, {{0, 0, 10, 1}, {0, 7, 10, 10}});
    add("past the limit the nearest bands join", {0, 1, 3, 6, 12}, 2, false,
        {{0, 2, 10, 10}, {0, 12, 10, 13}});
    add("another piece count is everything", {0, 1, 2, 5}, 8, true, {});
    {
        // A piece that gains a quad damages that quad, not the rest of the piece nor the pieces
        // after it.
        std::vector<std::size_t> ends;
        auto v = rows_at({0, 1, 2}, ends);
        build_rect(20, 2, 5, 1, {1, 0, 0, 1}, v);
        ends.back() = v.size();
        const auto rest = rows_at({5, 9}, ends);
        ends[3] += ends[2];
        ends[4] += ends[2];
        v.insert(v.end(), rest.begin(), rest.end());
        cases.push_back({"a longer piece", v, ends, 8, false, {{20, 2, 25, 3}}});
    }
    {
        // A character typed at the end of a line of three: the cursor's background moves on
        // a cell and a glyph joins; the three glyphs before it are not damaged.
        std::vector<std::size_t> ends;
        auto v = rows_at({0, 1}, ends);
        build_rect(40, 2, 10, 1, {0, 1, 0, 1}, v);  // the cursor's cell
        for (float x : {10.0f, 20.0f, 30.0f, 40.0f})
            build_rect(x + 2, 2, 6, 1, {1, 1, 1, 1}, v);  // glyphs
        ends.push_back(v.size());
        const auto rest = rows_at({5, 9}, ends);
        ends[3] += ends[2];
        ends[4] += ends[2];
        v.insert(v.end(), rest.begin(), rest.end());
        std::vector<std::size_t> before_ends;
        auto before = rows_at({0, 1}, before_ends);
        build_rect(30, 2, 10, 1, {0, 1, 0, 1}, before);
        for (float x : {10.0f, 20.0f, 30.0f})
            build_rect(x + 2, 2, 6, 1, {1, 1, 1, 1}, before);
        before_ends.push_back(before.size());
        const auto tail = rows_at({5, 9}, before_ends);
        before_ends[3] += before_ends[2];
        before_ends[4] += before_ends[2];
        before.insert(before.end(), tail.begin(), tail.end());
        const Damage d = frame_damage(before, before_ends, v, ends, 8);
        EXPECT_FALSE(d.full);
        EXPECT_EQ(d.boxes, (std::vector<PixelBox>{{30, 2, 50, 3}}));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Damage d = frame_damage(base, e0, c.next, c.ends, c.limit);
        EXPECT_EQ(d.full, c.full);
        EXPECT_EQ(d.boxes, c.boxes);
    }
}

}  // namespace
}  // namespace kelvra
