// Glyphs for any cluster of Unicode, rasterised on first use into atlas pages: coverage pages
// for text and drawn characters, RGBA pages for colour emoji. Keyed by face, glyph and size;
// a cluster's shaped layout is remembered until one of its slots is evicted. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "renderer/atlas_pages.hpp"
#include "renderer/fonts.hpp"

namespace kelvra {

struct GlyphAtlas;

// One textured quad of a cluster, placed relative to the top-left corner of its first cell.
struct GlyphQuad {
    bool color = false;  // RGBA page (emoji) rather than a coverage page
    AtlasPages::Slot slot;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // page coordinates, 0..1
    float x = 0, y = 0, w = 0, h = 0;      // pixels
};

class GlyphCache {
  public:
    GlyphCache(std::shared_ptr<FontSet> fonts, const GlyphAtlas& cells,
               AtlasPages::Limits mask_limits = {}, AtlasPages::Limits color_limits = {1024, 4});

    // Follows a new cell size (zoom, content scale); glyphs of other sizes age out of the pages.
    void set_cells(const GlyphAtlas& cells);

    // The quads of the cluster `base` + `extra` in `style` across `cells` cells. A cluster no
    // font has gives the replacement box. Valid until the next call.
    std::span<const GlyphQuad> glyphs(char32_t base, std::u32string_view extra, FontStyle style,
                                      unsigned cells);

    // With ligatures on, the glyphs of a run of single-cell characters shaped together; each
    // quad placed from the run's first cell. Valid until the next call.
    std::span<const GlyphQuad> run(std::u32string_view text, FontStyle style);
    bool ligatures() const { return fonts_ && fonts_->ligatures(); }

    // Starts a frame: pages used from here on are kept until the next frame starts.
    void begin_frame();

    AtlasPages& mask_pages() { return mask_; }
    AtlasPages& color_pages() { return color_; }
    FontSet& fonts() { return *fonts_; }
    float cell_width() const { return cell_w_; }
    float cell_height() const { return cell_h_; }
    // Glyph bitmaps rasterised or drawn so far.
    std::size_t rasterized() const { return rasterized_; }

    // Remembered layouts and glyph entries are bounded: past the limit the oldest-generation
    // ones go (output of random code points must not grow memory without end).
    void set_memo_limit(std::size_t n) { memo_limit_ = n; }
    std::size_t memo_size() const {
        return entries_.size() + singles_.size() + clusters_.size() + runs_.size();
    }

  private:
    struct GlyphKey {
        int face;
        std::uint32_t glyph;
        std::uint32_t size;  // 1/64 pixel, or the cell size for drawn characters
        friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
    };
    struct GlyphKeyHash {
        std::size_t operator()(const GlyphKey& k) const {
            return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(k.glyph) << 32) ^
                                              (static_cast<std::uint64_t>(k.size) << 8) ^
                                              static_cast<std::uint64_t>(k.face + 2));
        }
    };
    struct GlyphEntry {
        bool color = false;
        bool blank = false;  // nothing to draw (a space)
        AtlasPages::Slot slot;
        int left = 0, top = 0;
    };

    const GlyphEntry* entry(const GlyphKey& key, std::uint32_t max_w, std::uint32_t max_h,
                            char32_t drawn);
    bool fresh(const std::vector<GlyphQuad>& quads);
    void resolve(std::u32string_view text, FontStyle style, unsigned cells,
                 std::vector<GlyphQuad>& out);
    void add_drawn(char32_t cp, unsigned cells, std::vector<GlyphQuad>& out);
    void add_quad(const GlyphEntry& e, float x, float y, std::vector<GlyphQuad>& out);

    std::shared_ptr<FontSet> fonts_;
    AtlasPages mask_;
    AtlasPages color_;
    float cell_w_ = 0, cell_h_ = 0, baseline_ = 0, pixel_size_ = 0;
    std::uint32_t thickness_ = 1;
    std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash> entries_;
    std::unordered_map<std::uint64_t, std::vector<GlyphQuad>> singles_;
    std::unordered_map<std::u32string, std::vector<GlyphQuad>> clusters_;
    std::unordered_map<std::u32string, std::vector<GlyphQuad>> runs_;
    std::vector<std::uint8_t> scratch_;
    std::size_t rasterized_ = 0;
    std::size_t memo_limit_ = 1 << 16;
};

}  // namespace kelvra
