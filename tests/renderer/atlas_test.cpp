/*
 * Checks the glyph atlas built from the embedded font. The tests cover font bytes equal to the
 * configured file, cell and image sizes, glyph placement on a fixed grid, deterministic rebuilds,
 * and exceptions for bad fonts or sizes. atlas_at keeps one atlas per pixel size in a
 * function-local static vector, so tests asking for the same size share one build. Each printable
 * code from 33 to 126 gets a slot two pixels larger than the cell, in rows of 16, with its bitmap
 * starting one pixel inside the slot's top-left corner.
 */
#include "renderer/atlas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvra {
namespace {

// Sizes are matched exactly, so a size hits the cache only when passed as the same float value.
const GlyphAtlas& atlas_at(float px) {
    // Building is cheap but not free under sanitizers; keep one per size.
    static std::vector<std::pair<float, GlyphAtlas>> cache;
    for (const auto& [size, a] : cache) {
        if (size == px) return a;
    }
    cache.emplace_back(px, GlyphAtlas(embedded_font(), px));
    return cache.back().second;
}

TEST(RendererAtlas, EmbeddedFontIsTheCompiledInFile) {
    const auto font = embedded_font();
    // Byte for byte the file the build was configured with (KELVRA_FONT_FILE).
    std::ifstream in(KELVRA_TEST_FONT_FILE, std::ios::binary);
    const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(file.empty()) << KELVRA_TEST_FONT_FILE;
    EXPECT_TRUE(std::equal(font.begin(), font.end(), file.begin(), file.end()));
    // TrueType signature 0x00010000.
    ASSERT_GE(font.size(), 4u);
    EXPECT_EQ(font[0], 0x00);
    EXPECT_EQ(font[1], 0x01);
    EXPECT_EQ(font[2], 0x00);
    EXPECT_EQ(font[3], 0x00);
}

struct SizeCase {
    float pixel_size;
    float cell_w, cell_h;
    std::uint32_t atlas_w, atlas_h;
};

TEST(RendererAtlas, CellAndImageSizes) {
    // At 28 px the cell is 13 by 28, so a slot is 15 by 30. Sixteen slots across give 240, and
    // codes 33 to 126 fill slot indexes 1 to 94, which is six rows of 30, giving 180.
    const SizeCase cases[] = {
        {28, 13, 28, 240, 180},
        {14, 7, 14, 144, 96},
        {20, 10, 20, 192, 132},
        {120, 55, 120, 912, 732},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel_size);
        const GlyphAtlas& a = atlas_at(c.pixel_size);
        EXPECT_EQ(a.cell_width, c.cell_w);
        EXPECT_EQ(a.cell_height, c.cell_h);
        EXPECT_EQ(a.atlas_width, c.atlas_w);
        EXPECT_EQ(a.atlas_height, c.atlas_h);
        EXPECT_EQ(a.pixels.size(), static_cast<std::size_t>(c.atlas_w) * c.atlas_h);
    }
}

TEST(RendererAtlas, WorkedExampleCapitalM) {
    const GlyphAtlas& a = atlas_at(28);
    ASSERT_TRUE(a.glyphs['M'].has_value());
    const GlyphInfo& m = *a.glyphs['M'];
    EXPECT_EQ(m.offset_x, 1);
    EXPECT_EQ(m.offset_y, 6);
    EXPECT_EQ(m.glyph_width, 11);
    EXPECT_EQ(m.glyph_height, 16);
    // M is code 77, slot index 45, which is column 13, row 2. Its bitmap starts at 13*15+1 = 196
    // and 2*30+1 = 61, giving uv 196/240 and 61/180, with size 11/240 by 16/180.
    EXPECT_EQ(m.uv_x * 240, 196);
    EXPECT_EQ(m.uv_y * 180, 61);
    EXPECT_NEAR(m.uv_x, 0.816667, 1e-6);
    EXPECT_NEAR(m.uv_y, 0.338889, 1e-6);
    EXPECT_NEAR(m.uv_w, 0.0458333, 1e-6);
    EXPECT_NEAR(m.uv_h, 0.0888889, 1e-6);
    // The stems of M are fully covered somewhere in the bitmap.
    std::uint8_t peak = 0;
    // The loop covers M's 11 by 16 bitmap at its origin (196, 61) in the 240-wide image.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 11; ++x) {
            peak = std::max(peak, a.pixels[(61 + y) * 240 + 196 + x]);
        }
    }
    EXPECT_EQ(peak, 255);
}

// Sizes of the examples plus odd and fractional ones, where rounding bites.
const float kSizes[] = {8, 9.5f, 14, 17, 20, 28, 33.3f, 45, 120};

TEST(RendererAtlas, GlyphTableCoversPrintableAsciiOnly) {
    for (float px : kSizes) {
        SCOPED_TRACE(px);
        const GlyphAtlas& a = atlas_at(px);
        // There are 128 entries indexed by byte value, and only codes 33 through 126 have a glyph.
        // Space and control codes have none.
        ASSERT_EQ(a.glyphs.size(), 128u);
        for (std::size_t c = 0; c < 128; ++c) {
            EXPECT_EQ(a.glyphs[c].has_value(), c >= 33 && c <= 126) << "code " << c;
        }
    }
}

TEST(RendererAtlas, BitmapsSitInTheirSlotsAndNothingElseIsInked) {
    for (float px : kSizes) {
        SCOPED_TRACE(px);
        const GlyphAtlas& a = atlas_at(px);
        // Cells are whole pixels even at fractional sizes such as 9.5 and 33.3, so the slot
        // arithmetic below stays exact.
        EXPECT_EQ(a.cell_width, std::floor(a.cell_width));
        EXPECT_EQ(a.cell_height, std::floor(a.cell_height));
        const auto slot_w = static_cast<std::uint32_t>(a.cell_width) + 2;
        const auto slot_h = static_cast<std::uint32_t>(a.cell_height) + 2;
        std::vector<bool> inside(a.pixels.size(), false);
        for (std::uint32_t c = 33; c <= 126; ++c) {
            SCOPED_TRACE(static_cast<char>(c));
            const GlyphInfo& g = *a.glyphs[c];
            // k starts at 1 because code 32 has no glyph, which leaves slot 0 at the top-left
            // empty.
            const std::uint32_t k = c - 32;
            const std::uint32_t slot_x = (k % 16) * slot_w;
            const std::uint32_t slot_y = (k / 16) * slot_h;
            const float x = g.uv_x * static_cast<float>(a.atlas_width);
            const float y = g.uv_y * static_cast<float>(a.atlas_height);
            // The bitmap's top-left corner sits one pixel inside its slot on both axes.
            EXPECT_NEAR(x, slot_x + 1, 1e-3);
            EXPECT_NEAR(y, slot_y + 1, 1e-3);
            EXPECT_NEAR(g.uv_w * static_cast<float>(a.atlas_width), g.glyph_width, 1e-3);
            EXPECT_NEAR(g.uv_h * static_cast<float>(a.atlas_height), g.glyph_height, 1e-3);
            EXPECT_EQ(g.glyph_width, std::floor(g.glyph_width));
            EXPECT_GT(g.glyph_width, 0);
            EXPECT_GT(g.glyph_height, 0);
            // Inside the slot; the widest may use its last column, never its last row.
            EXPECT_LE(1 + g.glyph_width, slot_w);
            EXPECT_LE(1 + g.glyph_height, slot_h - 1);
            // Never higher than the cell; at most one pixel past its sides.
            EXPECT_GE(g.offset_y, 0);
            EXPECT_LE(g.offset_y + g.glyph_height, a.cell_height);
            EXPECT_GE(g.offset_x, -1);
            EXPECT_LE(g.offset_x + g.glyph_width, a.cell_width + 1);
            std::uint8_t peak = 0;
            for (std::uint32_t yy = 0; yy < g.glyph_height; ++yy) {
                for (std::uint32_t xx = 0; xx < g.glyph_width; ++xx) {
                    const std::size_t i = (slot_y + 1 + yy) * a.atlas_width + slot_x + 1 + xx;
                    // Marks every pixel covered by some bitmap. Afterwards, any nonzero byte left
                    // unmarked counts as stray ink.
                    inside[i] = true;
                    peak = std::max(peak, a.pixels[i]);
                }
            }
            EXPECT_GT(peak, 0);
        }
        std::size_t stray = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) {
            if (!inside[i] && a.pixels[i] != 0) ++stray;
        }
        EXPECT_EQ(stray, 0u) << "inked bytes outside every bitmap";
    }
}

TEST(RendererAtlas, RebuildIsByteForByteEqual) {
    for (float px : {14.0f, 28.0f, 33.3f}) {
        SCOPED_TRACE(px);
        const GlyphAtlas again(embedded_font(), px);
        const GlyphAtlas& first = atlas_at(px);
        EXPECT_EQ(again.pixels, first.pixels);
        EXPECT_TRUE(again == first);
    }
}

TEST(RendererAtlas, DescendersReachBelowTheBaselineWithinTheCell) {
    for (float px : kSizes) {
        SCOPED_TRACE(px);
        const GlyphAtlas& a = atlas_at(px);
        // At 28 px the baseline is 28*1020/1320 ≈ 21.64, so its ceiling is 22. M's offset_y 6 plus
        // its height 16 lands exactly there.
        const float baseline = 1020.0f * px / 1320.0f;
        for (char c : std::string("gpyjq_,")) {
            SCOPED_TRACE(c);
            const GlyphInfo& g = *a.glyphs[static_cast<unsigned char>(c)];
            EXPECT_GT(g.offset_y + g.glyph_height, baseline);
            EXPECT_LE(g.offset_y + g.glyph_height, a.cell_height);
        }
        // Letters without descenders end on the baseline.
        for (char c : std::string("MAx")) {
            SCOPED_TRACE(c);
            const GlyphInfo& g = *a.glyphs[static_cast<unsigned char>(c)];
            EXPECT_EQ(g.offset_y + g.glyph_height, std::ceil(baseline));
        }
    }
}

TEST(RendererAtlas, UnparsableFontIsAFatalError) {
    const std::vector<unsigned char> full(embedded_font().begin(), embedded_font().end());
    std::vector<unsigned char> garbage(4096);
    // The bytes follow a fixed pattern (index times 7, wrapped to a byte) rather than random data,
    // so a failure reproduces.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<unsigned char>(i * 7);
    const std::vector<std::vector<unsigned char>> cases = {
        {},
        garbage,
        std::vector<unsigned char>(full.begin(), full.begin() + 12),
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        try {
            GlyphAtlas a(bytes, 28);
            FAIL() << "parsed";
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Failed to parse font: ", 0), 0u) << e.what();
        }
    }
}

TEST(RendererAtlas, DamagedFontNeverReadsOutOfBounds) {
    // Cut short or with a scrambled tail: the parser may refuse it or give fewer glyphs, but the
    // atlas it gives stays consistent (the sanitizers watch the reads).
    const std::vector<unsigned char> full(embedded_font().begin(), embedded_font().end());
    std::vector<unsigned char> scrambled = full;
    for (std::size_t i = scrambled.size() / 2; i < scrambled.size(); i += 3)
        scrambled[i] ^= 0x5a;
    const std::vector<std::vector<unsigned char>> cases = {
        std::vector<unsigned char>(full.begin(), full.begin() + full.size() / 3),
        std::vector<unsigned char>(full.begin(), full.end() - 1000),
        scrambled,
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        try {
            GlyphAtlas a(bytes, 28);
            // When the parser accepts damaged bytes, the image must still be exactly width times
            // height bytes.
            EXPECT_EQ(a.pixels.size(), static_cast<std::size_t>(a.atlas_width) * a.atlas_height);
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Failed to parse font: ", 0), 0u) << e.what();
        }
    }
}

TEST(RendererAtlas, PixelSizeMustBePositiveAndFinite) {
    // Zero, negative, NaN and infinite sizes throw invalid_argument, not the FatalError used for
    // unreadable fonts.
    for (float px : {0.0f, -14.0f, NAN, INFINITY}) {
        SCOPED_TRACE(px);
        EXPECT_THROW(GlyphAtlas(embedded_font(), px), std::invalid_argument);
    }
}

}  // namespace
}  // namespace kelvra
