// Glyph atlas: the compiled-in font rasterised into one single-channel coverage image, plus the
// cell size that every grid size, layout and hit test of the terminal derives from.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra {

// A failure without which nothing can be drawn. what() is the complete message for stderr
// ("Failed to parse font: ...", "Failed to find GPU adapter", "Failed to create device: ...");
// main prints it and exits with status 1.
class FatalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The bytes of the font compiled into the program (JetBrains Mono Regular).
std::span<const unsigned char> embedded_font();

struct GlyphInfo {
    float uv_x = 0;          // bitmap left edge as a fraction of atlas_width
    float uv_y = 0;          // bitmap top edge as a fraction of atlas_height
    float uv_w = 0;          // bitmap width as a fraction of atlas_width
    float uv_h = 0;          // bitmap height as a fraction of atlas_height
    float offset_x = 0;      // cell left edge to bitmap left edge, pixels (may be negative)
    float offset_y = 0;      // cell top edge to bitmap top edge, pixels, downwards
    float glyph_width = 0;   // bitmap width in pixels, whole
    float glyph_height = 0;  // bitmap height in pixels, whole
    friend bool operator==(const GlyphInfo&, const GlyphInfo&) = default;
};

class GlyphCache;

class GlyphAtlas {
  public:
    static constexpr std::size_t kGlyphCount = 128;
    static constexpr std::uint32_t kSlotColumns = 16;
    static constexpr std::uint32_t kSlotRows = 6;

    // An empty atlas (no image, no glyphs); tests fill in the fields they need.
    GlyphAtlas() = default;

    // Rasterises characters 33..126 of `font` at `pixel_size` (the descender-to-ascender height in
    // pixels). Throws FatalError("Failed to parse font: <reason>") when the bytes are no font,
    // std::invalid_argument when pixel_size is not a positive finite number.
    GlyphAtlas(std::span<const unsigned char> font, float pixel_size);

    std::vector<std::uint8_t> pixels;  // atlas_width * atlas_height coverage bytes, rows top-down
    std::array<std::optional<GlyphInfo>, kGlyphCount> glyphs{};  // by code point
    std::uint32_t atlas_width = 0;
    std::uint32_t atlas_height = 0;
    float cell_width = 0;   // whole number of pixels
    float cell_height = 0;  // whole number of pixels
    float pixel_size = 0;   // as built
    float baseline = 0;     // cell top to baseline, pixels
    // Decoration rows, whole pixels from the cell top: the top row of each line and its width.
    float underline_y = 0;
    float underline_thickness = 0;
    float strikeout_y = 0;
    float strikeout_thickness = 0;

    // Everything beyond the ASCII sheet: other characters, styles and fonts, filled on first
    // use while frames are built (drawing stays logically const). Null: ASCII only.
    std::shared_ptr<GlyphCache> cache;

    friend bool operator==(const GlyphAtlas&, const GlyphAtlas&) = default;
};

}  // namespace kelvra
