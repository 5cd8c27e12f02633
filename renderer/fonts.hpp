// The faces text is drawn with: the family of the cells (regular, bold, italic, bold italic) and
// fallback fonts found through fontconfig for characters the family lacks. Faces are rasterised
// at one pixel size, the atlas's; set_pixel_size follows zoom and content scale.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

enum class FontStyle : std::uint8_t { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };

struct FontOptions {
    std::string family;         // installed family for the cells; empty: the compiled-in font
    std::string bold_family;    // empty: the family's bold
    std::string italic_family;  // empty: the family's italic
    bool ligatures = false;     // programming ligatures inside a cluster
};

// One rasterised glyph. Coverage (1 byte per pixel) or straight-alpha RGBA (4 bytes).
struct GlyphBitmap {
    std::uint32_t width = 0, height = 0;
    int left = 0;  // pen position to the bitmap's left edge
    int top = 0;   // baseline to the bitmap's top edge, upwards
    bool color = false;
    std::vector<std::uint8_t> pixels;
};

// A glyph of a shaped cluster: which face and glyph, and its place from the pen in pixels.
struct ShapedGlyph {
    int face = -1;
    std::uint32_t glyph = 0;
    std::uint32_t cluster = 0;  // index of the character it came from
    float x = 0, y = 0;         // offset from the cluster's pen origin, y upwards
};

struct ShapedCluster {
    std::vector<ShapedGlyph> glyphs;
    float advance = 0;     // pixels
    bool primary = false;  // drawn with the cells' own family
    bool color = false;    // from a colour bitmap font (emoji)
};

class FontSet {
  public:
    // Loads the family (or the compiled-in font when the family is empty or not installed,
    // with a warning) and its styled faces.
    explicit FontSet(FontOptions options);
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    // The bytes of the regular face, from which the ASCII sheet and the cell size are built.
    std::span<const unsigned char> primary_bytes() const;

    void set_pixel_size(float pixel_size);
    float pixel_size() const { return pixel_size_; }

    // Glyphs for a cluster (NFC-normalised), from the first face that has all of its
    // characters: the style's face of the family, then fallbacks. Empty glyphs when no font
    // has the base character.
    ShapedCluster shape(std::u32string_view cluster, FontStyle style);

    // A run of single-cell characters in the style's own face with ligatures shaped; glyph
    // positions from the run's pen origin.
    ShapedCluster shape_run(std::u32string_view text, FontStyle style);
    bool ligatures() const;

    // The glyph rasterised at the current size; false when the face cannot render it. A colour
    // glyph is scaled down to fit max_width x max_height pixels.
    bool rasterize(int face, std::uint32_t glyph, std::uint32_t max_width, std::uint32_t max_height,
                   GlyphBitmap& out);

    // "font family ... not installed; ..." and the like, once each, for the log.
    const std::vector<std::string>& warnings() const { return warnings_; }
    std::size_t face_count() const;
    std::string face_family(int face) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    float pixel_size_ = 0;
    std::vector<std::string> warnings_;
};

}  // namespace kelvra
