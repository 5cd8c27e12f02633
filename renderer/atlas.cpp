/*
 * Builds the ASCII glyph sheet from font bytes with FreeType. The constructor loads the face,
 * picks its vertical metrics, and derives the cell size from the descender-to-ascender height and
 * the advance of "M". It then rasterises each printable ASCII outline into a fixed slot of a
 * 16-column grid and records where the bitmap sits. The library and face live only for the
 * constructor; unique_ptr deleters release them on every exit, including each throw. Font problems
 * end in FatalError through parse_failure, and every result lands in the public fields of
 * GlyphAtlas.
 */
#include "renderer/atlas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <memory>

namespace kelvra {
namespace {

// When FreeType gives no text for the code, the message carries the number instead.
std::string ft_error_text(FT_Error err) {
    const char* s = FT_Error_String(err);
    return s ? std::string(s) : "FreeType error " + std::to_string(err);
}

// These deleters let unique_ptr release the library and the face on every exit path, including the
// exceptions thrown by parse_failure.
struct LibraryDeleter {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

// Marked noreturn so that callers can use it as the whole body of an if, with nothing after it.
[[noreturn]] void parse_failure(const std::string& why) {
    throw FatalError("Failed to parse font: " + why);
}

// Ascender and descender from the typographic metrics when the font marks them for use, else
// from the horizontal header.
std::pair<float, float> vertical_metrics(FT_Face face) {
    // A version of 0xFFFF is treated as no usable OS/2 table. Bit 7 of fsSelection is the font's
    // flag asking for the typographic metrics.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7)) != 0) {
        return {static_cast<float>(os2->sTypoAscender), static_cast<float>(os2->sTypoDescender)};
    }
    // The descender is negative in font units (y up), so ascender - descender is the full height.
    return {static_cast<float>(face->ascender), static_cast<float>(face->descender)};
}

}  // namespace

GlyphAtlas::GlyphAtlas(std::span<const unsigned char> font, float pixel_size) {
    // The negated comparison also rejects NaN, since every comparison with NaN is false; isfinite
    // rejects the infinities.
    if (!(pixel_size > 0) || !std::isfinite(pixel_size)) {
        throw std::invalid_argument("invalid font pixel size " + std::to_string(pixel_size));
    }
    FT_Library raw_lib = nullptr;
    if (FT_Error err = FT_Init_FreeType(&raw_lib)) parse_failure(ft_error_text(err));
    LibraryPtr lib(raw_lib);

    FT_Face raw_face = nullptr;
    if (FT_Error err = FT_New_Memory_Face(lib.get(), font.data(), static_cast<FT_Long>(font.size()),
                                          0, &raw_face)) {
        parse_failure(ft_error_text(err));
    }
    // The face is declared after the library, so it is destroyed first, before the library that
    // owns it.
    FacePtr face(raw_face);
    // Only outline fonts pass, because everything below scales and transforms outline points.
    if (!FT_IS_SCALABLE(face.get())) parse_failure("the font has no outlines");

    const auto [ascender, descender] = vertical_metrics(face.get());
    // This guard keeps the scale s below from being a division by zero or negative.
    if (!(ascender - descender > 0)) parse_failure("ascender is not above descender");

    // The unscaled advance of "M" gives the cell width of this monospaced font.
    constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    // NO_SCALE keeps metrics and points in font units, so the scale s below is the only scaling
    // applied. A font without "M" yields glyph index 0, whose advance is then used.
    if (FT_Error err = FT_Load_Glyph(face.get(), FT_Get_Char_Index(face.get(), 'M'), kLoadFlags)) {
        parse_failure(ft_error_text(err));
    }
    const float advance = static_cast<float>(face->glyph->metrics.horiAdvance);

    // 32-bit float arithmetic throughout, so that the cell size is the same on every machine.
    const float s = pixel_size / (ascender - descender);
    const float baseline = ascender * s;
    cell_width = std::ceil(advance * s);
    cell_height = std::ceil(baseline - descender * s);
    this->pixel_size = pixel_size;
    this->baseline = baseline;

    // The font's own underline (centred on its position) and strikeout, kept inside the cell.
    const float ul_thick = std::max(1.0f, std::round(face->underline_thickness * s));
    // underline_position is the line's centre in font units, y up and typically below the
    // baseline, so subtracting it moves down the cell. Half the thickness then gives the top row.
    // With s = 0.016, position -100 and thickness 50: ul_thick = max(1, round(0.8)) = 1, and ul_y
    // = round(12.8 + 1.6 - 0.5) = 14.
    float ul_y = std::round(baseline - face->underline_position * s - ul_thick / 2);
    // Without a thickness the font's position is ignored, and the line sits one thickness below
    // the baseline.
    if (face->underline_thickness <= 0) ul_y = std::round(baseline + ul_thick);
    underline_thickness = ul_thick;
    // The top row is at most cell_height minus the thickness, so the whole line stays inside the
    // cell.
    underline_y = std::clamp(ul_y, 0.0f, cell_height - ul_thick);
    float st_thick = ul_thick;
    // Fallback used when the OS/2 table gives no strikeout size: the underline's thickness, with
    // its top a quarter of the pixel size above the baseline.
    float st_top = std::round(baseline - 0.25f * pixel_size);
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
        st_thick = std::max(1.0f, std::round(os2->yStrikeoutSize * s));
        st_top = std::round(baseline - os2->yStrikeoutPosition * s);
    }
    strikeout_thickness = st_thick;
    strikeout_y = std::clamp(st_top, 0.0f, cell_height - st_thick);

    // Each slot is the cell plus a one-pixel border on every side. 16 columns by 6 rows give 96
    // slots, enough for the 95 characters 32..126 (slot index c - 32).
    const auto slot_w = static_cast<std::uint32_t>(cell_width) + 2;
    const auto slot_h = static_cast<std::uint32_t>(cell_height) + 2;
    atlas_width = kSlotColumns * slot_w;
    atlas_height = kSlotRows * slot_h;
    pixels.assign(static_cast<std::size_t>(atlas_width) * atlas_height, 0);

    // The baseline is split into a whole part t and a fraction f so that glyph top and bottom land
    // on whole rows measured from the cell top. Example: baseline 12.8 and yMax scaled to 11.2
    // give top = 12 + floor(0.8 - 11.2) = 1.
    const float t = std::trunc(baseline);
    const float f = baseline - t;
    std::vector<unsigned char> coverage;

    for (char32_t c = 32; c <= 126; ++c) {
        const std::uint32_t k = c - 32;
        // A glyph that fails to load gets no GlyphInfo, so its entry in glyphs stays empty.
        if (FT_Load_Glyph(face.get(), FT_Get_Char_Index(face.get(), c), kLoadFlags) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 ||
            slot->outline.n_points <= 0) {
            continue;  // no outline (space): background only
        }
        FT_Outline& outline = slot->outline;
        FT_BBox box;
        FT_Outline_Get_CBox(&outline, &box);  // font units, y up

        // floor and ceil make the bitmap cover the whole scaled outline box. left can be negative
        // for glyphs reaching past the cell's left edge; it becomes offset_x.
        const float left = std::floor(static_cast<float>(box.xMin) * s);
        const float right = std::ceil(static_cast<float>(box.xMax) * s);
        const float top = t + std::floor(f - static_cast<float>(box.yMax) * s);
        const float bottom = t + std::ceil(f - static_cast<float>(box.yMin) * s);
        const auto gw = static_cast<std::uint32_t>(right - left);
        const auto gh = static_cast<std::uint32_t>(bottom - top);

        // Slot k sits in column k % 16 and row k / 16, plus the border pixel. For 'A' (65): k =
        // 33, column 1, row 2, so slot_x = slot_w + 1.
        const std::uint32_t slot_x = (k % kSlotColumns) * slot_w + 1;
        const std::uint32_t slot_y = (k / kSlotColumns) * slot_h + 1;

        if (gw > 0 && gh > 0) {
            // Scale to 26.6 pixels with the bitmap's bottom-left corner at the origin: a point
            // at (x, y) font units lies at x*s - left across and y*s + (bottom - baseline) up.
            const double ds = s;
            const double dx = -static_cast<double>(left);
            const double dy = static_cast<double>(bottom) - static_cast<double>(baseline);
            for (int i = 0; i < outline.n_points; ++i) {
                FT_Vector& p = outline.points[i];
                // Multiplying by 64 converts pixels to 26.6 fixed point. lround snaps each point
                // to the nearest 1/64 pixel.
                p.x = static_cast<FT_Pos>(std::lround((p.x * ds + dx) * 64.0));
                p.y = static_cast<FT_Pos>(std::lround((p.y * ds + dy) * 64.0));
            }
            // The buffer is reused for every glyph and zeroed each time, because the outline is
            // drawn into it as it stands.
            coverage.assign(static_cast<std::size_t>(gw) * gh, 0);
            FT_Bitmap bitmap{};
            bitmap.rows = gh;
            bitmap.width = gw;
            // A positive pitch puts the top row first in memory, the same top-down order as
            // pixels.
            bitmap.pitch = static_cast<int>(gw);
            bitmap.buffer = coverage.data();
            bitmap.num_grays = 256;
            bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
            // A failed rasterisation skips the glyph entirely, leaving it without a GlyphInfo.
            if (FT_Outline_Get_Bitmap(lib.get(), &outline, &bitmap) != 0) continue;

            // A bitmap is not clipped at its slot, only at the image.
            for (std::uint32_t y = 0; y < gh; ++y) {
                const std::uint32_t iy = slot_y + y;
                // Rows and columns past the image edge are dropped. Within the image, a bitmap
                // larger than its slot overwrites its neighbour's area.
                if (iy >= atlas_height) break;
                for (std::uint32_t x = 0; x < gw; ++x) {
                    const std::uint32_t ix = slot_x + x;
                    if (ix >= atlas_width) break;
                    pixels[static_cast<std::size_t>(iy) * atlas_width + ix] =
                        coverage[static_cast<std::size_t>(y) * gw + x];
                }
            }
        }

        // Texture coordinates are fractions of the image, while offsets and sizes stay in whole
        // pixels. A glyph with an empty box still gets an entry, with zero size.
        const float aw = static_cast<float>(atlas_width);
        const float ah = static_cast<float>(atlas_height);
        glyphs[c] = GlyphInfo{static_cast<float>(slot_x) / aw,
                              static_cast<float>(slot_y) / ah,
                              static_cast<float>(gw) / aw,
                              static_cast<float>(gh) / ah,
                              left,
                              top,
                              static_cast<float>(gw),
                              static_cast<float>(gh)};
    }
}

}  // namespace kelvra
