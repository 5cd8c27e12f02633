// Atlas pages and the glyph cache: packing, growth, eviction, and that a quad always shows the
// glyph it was asked for; font fallback and faces; the drawn line characters.
#include "renderer/glyph_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "renderer/atlas.hpp"
#include "renderer/box_drawing.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {
namespace {

// Two slots clash only when they share a page and both their half-open x and y ranges intersect;
// slots that merely touch, such as one ending at x 16 and the other starting there, do not count.
bool overlap(const AtlasPages::Slot& a, const AtlasPages::Slot& b) {
    return a.page == b.page && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h &&
           b.y < a.y + a.h;
}

// Each case allocates `count` bitmaps of one size, checking that every slot lies inside its page
// and overlaps no earlier slot still valid, then compares the final page count and the number of
// pages emptied.
TEST(AtlasPages, PackingGrowthAndEviction) {
    struct Case {
        const char* name;
        std::uint32_t page_size, max_pages;
        std::uint32_t w, h, count;  // same-size bitmaps, one frame each
        // When false, every allocation happens in one frame, so no page is old enough to recycle:
        // the 48 bitmaps of the "grows instead" case need 3 pages of 16 though the limit is 2.
        bool new_frame_each;
        std::size_t pages;      // page count at the end
        std::uint64_t evicted;  // pages emptied
    };
    // Worked numbers: 65 bitmaps need a fifth page over a limit of 4, so one page is emptied; 80
    // bitmaps need 5 pages over a limit of 2, so 3 are; a 63-pixel bitmap plus its gutter fills a
    // 64-pixel page, so the third of three evicts one.
    const Case cases[] = {
        // 64 / (15 + 1 gutter) = 4 per shelf and 4 shelves: 16 per page.
        {"one page holds 16", 64, 4, 15, 15, 16, true, 1, 0},
        {"the 17th opens a page", 64, 4, 15, 15, 17, true, 2, 0},
        {"grows to the limit", 64, 4, 15, 15, 64, true, 4, 0},
        {"then evicts the oldest", 64, 4, 15, 15, 65, true, 4, 1},
        {"and keeps evicting", 64, 2, 15, 15, 16 * 5, true, 2, 3},
        {"one frame past the limit grows instead", 64, 2, 15, 15, 16 * 3, false, 3, 0},
        {"a page-sized bitmap fits alone", 64, 2, 63, 63, 3, true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first argument multiplies the pixel store, as the 32 x 32 x 4 bytes of a page built
        // with 4 show below.
        AtlasPages pages(1, {c.page_size, c.max_pages});
        std::vector<AtlasPages::Slot> slots;
        for (std::uint32_t i = 0; i < c.count; ++i) {
            if (c.new_frame_each) pages.begin_frame();
            const auto s = pages.allocate(c.w, c.h);
            ASSERT_TRUE(s.has_value()) << i;
            EXPECT_LE(s->x + s->w, c.page_size);
            EXPECT_LE(s->y + s->h, c.page_size);
            for (const auto& o : slots) {
                // Slots on a page that was emptied may legitimately share space with new ones, so
                // only slots still valid are checked.
                if (pages.valid(o)) {
                    EXPECT_FALSE(overlap(*s, o)) << i;
                }
            }
            slots.push_back(*s);
        }
        EXPECT_EQ(pages.page_count(), c.pages);
        EXPECT_EQ(pages.evictions(), c.evicted);
        // However many pages were recycled, the slot just handed out must still be valid.
        EXPECT_TRUE(pages.valid(slots.back()));
    }
}

// Each 31-pixel bitmap plus its gutter fills a 32-pixel page alone, so the third allocation over a
// two-page limit must recycle one.
TEST(AtlasPages, EvictionTakesTheLeastRecentlyUsedPage) {
    AtlasPages pages(1, {32, 2});
    const auto a = *pages.allocate(31, 31);  // page 0
    pages.begin_frame();
    const auto b = *pages.allocate(31, 31);  // page 1
    pages.begin_frame();
    // Touching records page 0 as used in this frame, so it is now more recent than page 1.
    pages.touch(a.page);  // page 0 drawn again: page 1 is now the oldest
    pages.begin_frame();
    // Page 1 was last used a frame before page 0, so it is the one emptied and reused.
    const auto c = *pages.allocate(31, 31);
    EXPECT_EQ(c.page, b.page);
    EXPECT_TRUE(pages.valid(a));
    EXPECT_FALSE(pages.valid(b));
    EXPECT_TRUE(pages.valid(c));
    // A stale slot writes nothing into the page's new content.
    std::vector<std::uint8_t> ones(31 * 31, 1), twos(31 * 31, 2);
    // The test expects c's bitmap to begin at the page's first byte, so that byte shows whether
    // the later write through b, which names the same page, reached it.
    pages.write(c, twos.data(), 31);
    pages.write(b, ones.data(), 31);
    EXPECT_EQ(pages.pixels(c.page)[0], 2);
}

TEST(AtlasPages, TooLargeAndBadLimits) {
    AtlasPages pages(4, {32, 1});
    // A width of 32 plus the gutter needs 33 pixels on a 32-pixel page.
    EXPECT_FALSE(pages.allocate(32, 1).has_value());  // no room for the gutter
    EXPECT_FALSE(pages.allocate(1, 40).has_value());
    // 31 plus the gutter is exactly 32, the largest bitmap a page takes.
    EXPECT_TRUE(pages.allocate(31, 31).has_value());
    EXPECT_EQ(pages.pixels(0).size(), 32u * 32u * 4u);
    // A zero page size or a zero page limit is rejected when the pages are built.
    EXPECT_THROW(AtlasPages(1, {0, 1}), std::invalid_argument);
    EXPECT_THROW(AtlasPages(1, {32, 0}), std::invalid_argument);
}

TEST(AtlasPages, DirtyRowsCoverEveryWrite) {
    AtlasPages pages(1, {64, 1});
    std::vector<std::uint8_t> px(10 * 20, 7);
    const auto a = *pages.allocate(10, 5);
    const auto b = *pages.allocate(10, 20);
    pages.write(a, px.data(), 10);
    pages.write(b, px.data(), 10);
    // The dirty range runs from the first row written to one past the last, over every write since
    // the previous take.
    const auto d = pages.take_dirty(0);
    EXPECT_EQ(d.first, std::min(a.y, b.y));
    EXPECT_EQ(d.last, std::max(a.y + a.h, b.y + b.h));
    // Taking clears the record, so a second take with no writes between gives an empty range.
    const auto again = pages.take_dirty(0);
    EXPECT_EQ(again.first, again.last);
}

// One font set and one 14-pixel atlas serve the whole suite; the atlas is deleted before the fonts
// are released, the reverse of their creation.
class GlyphCacheTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        fonts = std::make_shared<FontSet>(FontOptions{});
        atlas14 = new GlyphAtlas(fonts->primary_bytes(), 14.0f);
    }
    static void TearDownTestSuite() {
        delete atlas14;
        fonts.reset();
    }

    // The pixels a quad samples, row by row.
    static std::vector<std::uint8_t> image(GlyphCache& cache, const GlyphQuad& q) {
        // A quad's pixels are gathered by content rather than by position, so two caches whose
        // pages are laid out differently can be compared; for a slot at x 3, y 2 on a 48-pixel
        // page with one byte a pixel, row 0 starts at byte 2 x 48 + 3 = 99.
        AtlasPages& pages = q.color ? cache.color_pages() : cache.mask_pages();
        const std::size_t bpp = pages.bytes_per_pixel();
        std::vector<std::uint8_t> out;
        const auto& px = pages.pixels(q.slot.page);
        for (std::uint32_t y = 0; y < q.slot.h; ++y) {
            // Each row of the slot is copied as `slot.w` pixels of `bpp` bytes.
            const auto* row = &px[((q.slot.y + y) * pages.page_size() + q.slot.x) * bpp];
            out.insert(out.end(), row, row + q.slot.w * bpp);
        }
        return out;
    }

    static inline std::shared_ptr<FontSet> fonts;
    static inline GlyphAtlas* atlas14 = nullptr;
};

// The reference has room for all glyphs at once, so it never evicts; the small cache, two pages of
// 48 pixels, must recycle pages as the text repeats over three rounds.
TEST_F(GlyphCacheTest, QuadsShowTheirGlyphThroughEvictions) {
    // A reference cache that never evicts, and a tiny one that evicts all the time.
    GlyphCache reference(fonts, *atlas14, {1024, 8});
    GlyphCache small(fonts, *atlas14, {48, 2});
    std::u32string text = U"\u00e1\u00e9\u00ed\u00f3\u00fa\u00e7\u00e3\u00f5\u00c1\u00c9";
    for (char32_t c = 0x4E00; c < 0x4E00 + 40; ++c)
        text.push_back(c);  // CJK, wide
    text += U"\u2500\u2502\u253C\u2588\u28FF";
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            SCOPED_TRACE(static_cast<unsigned>(text[i]));
            // Characters from U+4E00 up to U+9FFE are given two cells, the rest one.
            const unsigned cells = text[i] >= 0x4E00 && text[i] < 0x9FFF ? 2 : 1;
            // A new frame before each character lets pages used only by earlier characters be
            // recycled.
            small.begin_frame();
            const std::vector<GlyphQuad> got(
                small.glyphs(text[i], {}, FontStyle::Regular, cells).begin(),
                small.glyphs(text[i], {}, FontStyle::Regular, cells).end());
            const auto want = reference.glyphs(text[i], {}, FontStyle::Regular, cells);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k) {
                // A slot handed out in this frame must not yet have been evicted.
                EXPECT_TRUE(small.mask_pages().valid(got[k].slot));
                EXPECT_EQ(got[k].x, want[k].x);
                EXPECT_EQ(got[k].y, want[k].y);
                // Positions on the pages may differ between the caches; the pixels sampled must
                // not.
                EXPECT_EQ(image(small, got[k]), image(reference, want[k]));
            }
        }
    }
    // More than five evictions show that the small cache really recycled pages while still drawing
    // the right glyphs.
    EXPECT_GT(small.mask_pages().evictions(), 5u);
    EXPECT_EQ(reference.mask_pages().evictions(), 0u);
}

TEST_F(GlyphCacheTest, MemoryStaysBoundedUnderManyDistinctCharacters) {
    GlyphCache cache(fonts, *atlas14, {256, 2});
    cache.set_memo_limit(64);
    const char32_t marks[] = {0x0301, 0x0300, 0x0308, 0x0327};
    // Each step asks for a new wide character, a letter with a combining mark (the pairs repeat
    // every 52 steps) and a code point no font covers, so the memo would grow by up to three
    // entries a step without a bound.
    for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c) {
        cache.begin_frame();
        const std::u32string_view mark(&marks[c % 4], 1);
        ASSERT_FALSE(cache.glyphs(c, {}, FontStyle::Regular, 2).empty());
        ASSERT_FALSE(cache.glyphs(U'a' + c % 26, mark, FontStyle::Regular, 1).empty());
        ASSERT_FALSE(cache.glyphs(0x100000 + c, {}, FontStyle::Regular, 1).empty());  // no font
        // The memo may exceed its limit of 64 but stays within four times it.
        EXPECT_LE(cache.memo_size(), 4u * 64u);
    }
    // What was forgotten comes back the same.
    const auto again = cache.glyphs(0x4E00, {}, FontStyle::Regular, 2);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(cache.mask_pages().valid(again[0].slot));
}

// No frame is begun here, so all 30 wide glyphs belong to one frame on a cache limited to one
// 48-pixel page.
TEST_F(GlyphCacheTest, OneFrameNeverEvictsWhatItDraws) {
    // Within one frame the cache grows past its limit rather than recycle a page in use.
    GlyphCache cache(fonts, *atlas14, {48, 1});
    std::vector<GlyphQuad> drawn;
    for (char32_t c = 0x4E00; c < 0x4E00 + 30; ++c) {
        for (const GlyphQuad& q : cache.glyphs(c, {}, FontStyle::Regular, 2))
            drawn.push_back(q);
    }
    // More than one page shows the limit was exceeded rather than a page in use recycled.
    EXPECT_GT(cache.mask_pages().page_count(), 1u);
    for (const GlyphQuad& q : drawn)
        EXPECT_TRUE(cache.mask_pages().valid(q.slot));
}

TEST_F(GlyphCacheTest, CachedUntilTheSizeChanges) {
    GlyphCache cache(fonts, *atlas14);
    const auto first = cache.glyphs(U'\u00e9', {}, FontStyle::Regular, 1)[0];
    // The count of glyphs rasterized so far; a cache hit must leave it unchanged.
    const std::size_t n = cache.rasterized();
    EXPECT_EQ(cache.glyphs(U'\u00e9', {}, FontStyle::Regular, 1)[0].slot, first.slot);
    EXPECT_EQ(cache.rasterized(), n);
    // Another style is another face.
    EXPECT_NE(cache.glyphs(U'\u00e9', {}, FontStyle::Bold, 1)[0].slot, first.slot);
    const GlyphAtlas big(fonts->primary_bytes(), 28.0f);
    // New cell metrics from a 28-pixel atlas make earlier entries unusable, so the glyph is
    // rasterized again, taller and in another slot.
    cache.set_cells(big);
    const auto at28 = cache.glyphs(U'\u00e9', {}, FontStyle::Regular, 1)[0];
    EXPECT_GT(at28.h, first.h);
    EXPECT_NE(at28.slot, first.slot);
    cache.set_cells(*atlas14);
}

TEST_F(GlyphCacheTest, FallbackFacesAndTheReplacementBox) {
    struct Case {
        std::u32string cluster;
        const char* family;  // part of the face's family name; "" for none
        bool color;
    };
    const Case cases[] = {
        {U"a", "JetBrains Mono", false},
        {U"\u00e7", "JetBrains Mono", false},
        {U"\u6f22", "CJK", false},
        {U"\U0001F600", "Emoji", true},
        {U"\u2764\uFE0F", "Emoji", true},  // emoji presentation asked for
        {U"e\u0301", "JetBrains Mono", false},
        {U"\U0010FFFD", "", false},
    };
    // The face of the first shaped glyph is found by a part of its family name, and the colour
    // flag tells emoji from mask glyphs.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family));
        const ShapedCluster s = fonts->shape(c.cluster, FontStyle::Regular);
        // An empty family marks a cluster no font covers, which shapes to no glyphs at all.
        if (*c.family == '\0') {
            EXPECT_TRUE(s.glyphs.empty());
            continue;
        }
        ASSERT_FALSE(s.glyphs.empty());
        EXPECT_NE(fonts->face_family(s.glyphs[0].face).find(c.family), std::string::npos)
            << fonts->face_family(s.glyphs[0].face);
        EXPECT_EQ(s.color, c.color);
    }
    // e + combining acute composes to one glyph; q + acute has none, so HarfBuzz places both.
    EXPECT_EQ(fonts->shape(U"e\u0301", FontStyle::Regular).glyphs.size(), 1u);
    EXPECT_EQ(fonts->shape(U"q\u0301", FontStyle::Regular).glyphs.size(), 2u);
    // No font: the cache hands out the box instead.
    GlyphCache cache(fonts, *atlas14);
    // The replacement box fills exactly one cell of the atlas.
    const auto box = cache.glyphs(U'\U0010FFFD', {}, FontStyle::Regular, 1);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].w, atlas14->cell_width);
    EXPECT_EQ(box[0].h, atlas14->cell_height);
}

TEST(FontSet, LigaturesOnlyWhenAskedFor) {
    FontSet plain(FontOptions{});
    FontOptions with;
    with.ligatures = true;
    FontSet joined(with);
    // Both sets are shaped at 28 pixels so that their glyphs can be compared.
    for (FontSet* f : {&plain, &joined})
        f->set_pixel_size(28);
    // JetBrains Mono draws "->" and "!=" with contextual alternates: other glyphs than alone.
    for (const std::u32string text : {U"->", U"!=", U"==="}) {
        // The glyph of the first character shaped alone, with ligatures off.
        const auto alone = plain.shape(text.substr(0, 1), FontStyle::Regular).glyphs[0].glyph;
        const auto run = joined.shape_run(text, FontStyle::Regular);
        // With ligatures the run keeps one glyph per character, but the first is a contextual
        // alternate and the second still maps to character 1.
        ASSERT_EQ(run.glyphs.size(), text.size());
        EXPECT_NE(run.glyphs[0].glyph, alone);
        EXPECT_EQ(run.glyphs[1].cluster, 1u);
    }
    EXPECT_FALSE(plain.ligatures());
    EXPECT_TRUE(joined.ligatures());

    // Frames shape punctuation runs only with ligatures on; letters stay on the ASCII sheet.
    auto quads_of = [](const std::shared_ptr<FontSet>& fonts) {
        GlyphAtlas atlas(fonts->primary_bytes(), 28.0f);
        atlas.cache = std::make_shared<GlyphCache>(fonts, atlas);
        const std::vector<std::vector<RenderCell>> grid{{{U'a', {1, 1, 1, 1}, {0, 0, 0, 1}},
                                                         {U'-', {1, 1, 1, 1}, {0, 0, 0, 1}},
                                                         {U'>', {1, 1, 1, 1}, {0, 0, 0, 1}}}};
        std::vector<Vertex> out;
        build_vertices(atlas, grid, out, 0, 0);
        std::vector<float> kinds;
        for (std::size_t i = 0; i < out.size(); i += 6)
            kinds.push_back(out[i].is_bg);
        return kinds;
    };
    // Without ligatures one solid background precedes three quads from the ASCII sheet.
    EXPECT_EQ(quads_of(std::make_shared<FontSet>(FontOptions{})),
              (std::vector<float>{kQuadSolid, kQuadSheet, kQuadSheet, kQuadSheet}));
    // The row's one background, then the font draws the arrow as one glyph over both cells.
    EXPECT_EQ(quads_of(std::make_shared<FontSet>(with)),
              (std::vector<float>{kQuadSolid, kQuadSheet, kQuadMask}));
}

TEST(FontSet, FamiliesFromFontconfig) {
    const FontSet builtin(FontOptions{});
    // The default options give no warning and use the embedded font itself, the same bytes and not
    // a copy.
    EXPECT_TRUE(builtin.warnings().empty());
    EXPECT_EQ(builtin.primary_bytes().data(), embedded_font().data());

    // An unknown family gives one warning naming it and falls back to the embedded font.
    const FontSet missing(FontOptions{"No Such Family Kelvra"});
    ASSERT_EQ(missing.warnings().size(), 1u);
    EXPECT_NE(missing.warnings()[0].find("No Such Family Kelvra"), std::string::npos);
    EXPECT_EQ(missing.primary_bytes().data(), embedded_font().data());

    // A family found through fontconfig replaces the embedded font and becomes face 0.
    FontSet dejavu(FontOptions{"DejaVu Sans Mono"});
    EXPECT_TRUE(dejavu.warnings().empty());
    EXPECT_NE(dejavu.primary_bytes().data(), embedded_font().data());
    EXPECT_EQ(dejavu.face_family(0), "DejaVu Sans Mono");
    const GlyphAtlas a(dejavu.primary_bytes(), 28.0f);
    EXPECT_GT(a.cell_width, 0);
}

// Coverage of a drawn character as rows of '#' (>= 128) and '.'.
std::vector<std::string> drawn(char32_t cp, std::uint32_t w, std::uint32_t h, std::uint32_t t) {
    // Each pixel gets one coverage byte, `w` x `h` in all, row by row.
    std::vector<std::uint8_t> px;
    EXPECT_TRUE(draw_character(cp, w, h, t, px));
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            rows[y][x] = px[y * w + x] >= 128 ? '#' : '.';
    }
    return rows;
}

TEST(DrawnCharacters, LinesMeetTheCellEdges) {
    // Exact pictures in a 7 x 9 cell with 1-pixel lines.
    struct Case {
        char32_t cp;
        std::vector<std::string> rows;
    };
    // With a 1-pixel line in a 7 x 9 cell the centre is column 3 and row 4; double lines sit one
    // pixel either side of it; halves split at 7 / 2 = 3 and 9 / 2 = 4, so ▀ covers rows 0 to 3
    // and ▚ puts its lower block at columns 3 to 6.
    const Case cases[] = {
        {U'\u253C',
         {"...#...", "...#...", "...#...", "...#...", "#######", "...#...", "...#...", "...#...",
          "...#..."}},  // ┼
        {U'\u250C',
         {".......", ".......", ".......", ".......", "...####", "...#...", "...#...", "...#...",
          "...#..."}},  // ┌
        {U'\u2554',
         {".......", ".......", ".......", "..#####", "..#....", "..#.###", "..#.#..", "..#.#..",
          "..#.#.."}},  // ╔
        {U'\u2560',
         {"..#.#..", "..#.#..", "..#.#..", "..#.###", "..#....", "..#.###", "..#.#..", "..#.#..",
          "..#.#.."}},  // ╠
        {U'\u2564',
         {".......", ".......", ".......", "#######", ".......", "#######", "...#...", "...#...",
          "...#..."}},  // ╤
        {U'\u2580',
         {"#######", "#######", "#######", "#######", ".......", ".......", ".......", ".......",
          "......."}},  // ▀
        {U'\u259A',
         {"###....", "###....", "###....", "###....", "...####", "...####", "...####", "...####",
          "...####"}},  // ▚
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.cp));
        EXPECT_EQ(drawn(c.cp, 7, 9, 1), c.rows);
    }
}

// Box drawing and block elements, every braille pattern with at least one dot, and four powerline
// shapes are drawn at five cell sizes.
TEST(DrawnCharacters, EveryOneInksItsCellAtEverySize) {
    std::vector<char32_t> all;
    for (char32_t c = 0x2500; c <= 0x259F; ++c)
        all.push_back(c);
    for (char32_t c = 0x2801; c <= 0x28FF; ++c)
        all.push_back(c);
    for (char32_t c = 0xE0B0; c <= 0xE0B3; ++c)
        all.push_back(c);
    for (auto [w, h] : {std::pair{5u, 10u}, {7u, 14u}, {10u, 21u}, {13u, 28u}, {30u, 64u}}) {
        // The line width comes from the cell size, as the renderer would pass it.
        const std::uint32_t t = line_thickness(w, h);
        for (char32_t c : all) {
            std::vector<std::uint8_t> px;
            ASSERT_TRUE(draw_character(c, w, h, t, px));
            // Every character must ink at least one pixel at every size.
            EXPECT_GT(std::count_if(px.begin(), px.end(), [](auto v) { return v > 0; }), 0)
                << std::hex << static_cast<unsigned>(c) << " at " << std::dec << w << "x" << h;
        }
        // Light vertical and horizontal lines run from edge to edge without a gap.
        std::vector<std::uint8_t> v, hz;
        draw_character(U'\u2502', w, h, t, v);
        draw_character(U'\u2500', w, h, t, hz);
        // A light vertical line has a full pixel in every row, and a light horizontal one in every
        // column.
        for (std::uint32_t y = 0; y < h; ++y) {
            EXPECT_TRUE(std::any_of(&v[y * w], &v[y * w] + w, [](auto p) { return p == 255; }));
        }
        for (std::uint32_t x = 0; x < w; ++x) {
            bool any = false;
            for (std::uint32_t y = 0; y < h; ++y)
                any = any || hz[y * w + x] == 255;
            EXPECT_TRUE(any) << x;
        }
    }
    std::vector<std::uint8_t> px;
    // A letter is not drawn here, and a zero-width cell draws nothing; both report false.
    EXPECT_FALSE(draw_character(U'A', 7, 9, 1, px));
    EXPECT_FALSE(draw_character(U'\u2500', 0, 9, 1, px));
}

TEST(DrawnCharacters, ShadesBrailleAndPowerline) {
    std::vector<std::uint8_t> px;
    draw_character(U'\u2592', 8, 16, 1, px);  // ▒: half coverage everywhere
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](auto v) { return v == 128; }));
    draw_character(U'\u28FF', 8, 16, 1, px);  // ⣿: eight separate dots
    // A pixel inked with no inked neighbour to its left or above is the top-left corner of one
    // dot, so eight such corners mean eight separate dots.
    int dots = 0;
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool on = px[y * 8 + x] != 0;
            const bool left = x > 0 && px[y * 8 + x - 1] != 0;
            const bool up = y > 0 && px[(y - 1) * 8 + x] != 0;
            dots += on && !left && !up;
        }
    }
    EXPECT_EQ(dots, 8);
    // Row 10 of 20 is the middle, where the triangle reaches almost to the right edge; the right
    // column is empty at the top and bottom rows.
    const auto tri = drawn(U'\uE0B0', 10, 20, 1);  // solid triangle pointing right
    EXPECT_EQ(tri[10][0], '#');
    EXPECT_EQ(tri[10][8], '#');
    EXPECT_EQ(tri[0][9], '.');
    EXPECT_EQ(tri[19][9], '.');
}

}  // namespace
}  // namespace kelvra
