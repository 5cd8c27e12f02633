/*
 * Turns a cluster of code points into textured quads. glyphs() and run() memoise a layout per key,
 * resolve() shapes text through the FontSet and places each glyph, and entry() rasterises or draws
 * one glyph into the coverage or RGBA pages and memoises where it went. fresh() rejects a layout
 * once any of its slots has been evicted and touches the pages it uses so they are kept this
 * frame. begin_frame() starts each frame's keep-set, and set_cells() drops every layout because
 * positions depend on the cell size.
 */
#include "renderer/glyph_cache.hpp"

#include <cmath>

#include "renderer/atlas.hpp"
#include "renderer/box_drawing.hpp"

namespace kelvra {
namespace {
// Face of characters drawn by draw_character rather than taken from a font; their key's size field
// holds the box size. The hash adds 2 to the face, so this one hashes as 0.
constexpr int kDrawnFace = -2;
}  // namespace

// The 1 and 4 match the row strides entry() writes with: one coverage byte per pixel, four for
// RGBA.
GlyphCache::GlyphCache(std::shared_ptr<FontSet> fonts, const GlyphAtlas& cells,
                       AtlasPages::Limits mask_limits, AtlasPages::Limits color_limits)
    : fonts_(std::move(fonts)), mask_(1, mask_limits), color_(4, color_limits) {
    set_cells(cells);
}

// entries_ survive a new cell size because their keys carry the size; only the layouts, whose
// offsets depend on cell size and baseline, are dropped.
void GlyphCache::set_cells(const GlyphAtlas& cells) {
    cell_w_ = cells.cell_width;
    cell_h_ = cells.cell_height;
    baseline_ = std::floor(cells.baseline);
    pixel_size_ = cells.pixel_size;
    thickness_ =
        line_thickness(static_cast<std::uint32_t>(cell_w_), static_cast<std::uint32_t>(cell_h_));
    if (fonts_ && pixel_size_ > 0) fonts_->set_pixel_size(pixel_size_);
    singles_.clear();
    clusters_.clear();
    runs_.clear();
}

void GlyphCache::begin_frame() {
    mask_.begin_frame();
    color_.begin_frame();
}

// Null when the font or drawing cannot produce the glyph or the pages have no room; nothing is
// memoised then, so the next call tries again.
const GlyphCache::GlyphEntry* GlyphCache::entry(const GlyphKey& key, std::uint32_t max_w,
                                                std::uint32_t max_h, char32_t drawn) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        const GlyphEntry& e = it->second;
        if (e.blank) return &e;
        AtlasPages& pages = e.color ? color_ : mask_;
        if (pages.valid(e.slot)) {
            // Kept for this frame: a later glyph of the same cluster must not evict it.
            pages.touch(e.slot.page);
            return &e;
        }
    }
    GlyphBitmap bm;
    if (key.face == kDrawnFace) {
        bm.width = max_w;
        bm.height = max_h;
        if (!draw_character(drawn, max_w, max_h, thickness_, bm.pixels)) return nullptr;
    } else if (!fonts_ || !fonts_->rasterize(key.face, key.glyph, max_w, max_h, bm)) {
        return nullptr;
    }
    ++rasterized_;
    // With the default limit 65536: if dropping stale entries leaves 32768 or more, all entries
    // go.
    if (entries_.size() >= memo_limit_) {
        // Entries of emptied pages first; if that is not enough, all of them: the layouts
        // that use them still point at valid slots and re-rasterise only what is missing.
        std::erase_if(entries_, [&](const auto& kv) {
            const GlyphEntry& g = kv.second;
            return !g.blank && !(g.color ? color_ : mask_).valid(g.slot);
        });
        if (entries_.size() >= memo_limit_ / 2) entries_.clear();
    }
    GlyphEntry e;
    e.color = bm.color;
    e.left = bm.left;
    e.top = bm.top;
    // A zero-sized bitmap gets no slot; add_quad skips blank entries.
    if (bm.width == 0 || bm.height == 0) {
        e.blank = true;
    } else {
        AtlasPages& pages = e.color ? color_ : mask_;
        const auto slot = pages.allocate(bm.width, bm.height);
        if (!slot) return nullptr;
        pages.write(*slot, bm.pixels.data(),
                    static_cast<std::size_t>(bm.width) * (e.color ? 4 : 1));
        e.slot = *slot;
    }
    // Assigning overwrites an entry whose slot was evicted.
    return &(entries_[key] = e);
}

void GlyphCache::add_quad(const GlyphEntry& e, float x, float y, std::vector<GlyphQuad>& out) {
    if (e.blank) return;
    // E.g. slot x 64, width 16 on a 1024 page gives u0 0.0625, u1 0.078125.
    const auto size = static_cast<float>((e.color ? color_ : mask_).page_size());
    GlyphQuad q;
    q.color = e.color;
    q.slot = e.slot;
    q.u0 = static_cast<float>(e.slot.x) / size;
    q.v0 = static_cast<float>(e.slot.y) / size;
    q.u1 = static_cast<float>(e.slot.x + e.slot.w) / size;
    q.v1 = static_cast<float>(e.slot.y + e.slot.h) / size;
    q.x = x;
    q.y = y;
    q.w = static_cast<float>(e.slot.w);
    q.h = static_cast<float>(e.slot.h);
    out.push_back(q);
}

void GlyphCache::add_drawn(char32_t cp, unsigned cells, std::vector<GlyphQuad>& out) {
    const auto w = static_cast<std::uint32_t>(cell_w_) * cells;
    auto h = static_cast<std::uint32_t>(cell_h_);
    // E.g. cell height 20 and thickness 2 give an 8-pixel-high curl.
    if (cp == kCurlyUnderline) h = std::min(h, thickness_ * 4);
    // Width in the upper 16 bits, height in the lower: 20 by 8 packs to 0x140008.
    const GlyphKey key{kDrawnFace, cp, (w << 16) | h};
    if (const GlyphEntry* e = entry(key, w, h, cp)) add_quad(*e, 0, 0, out);
}

void GlyphCache::resolve(std::u32string_view text, FontStyle style, unsigned cells,
                         std::vector<GlyphQuad>& out) {
    out.clear();
    if (text.size() == 1 && is_drawn_character(text.front())) {
        add_drawn(text.front(), 1, out);
        return;
    }
    const ShapedCluster shaped = fonts_ ? fonts_->shape(text, style) : ShapedCluster{};
    const float box_w = cell_w_ * static_cast<float>(cells);
    const auto max_w = static_cast<std::uint32_t>(box_w);
    const auto max_h = static_cast<std::uint32_t>(cell_h_);
    // Size in 1/64 pixel: 13.5 pixels give 864.
    const auto size = static_cast<std::uint32_t>(std::lround(pixel_size_ * 64.0f));
    // Fallback fonts have their own widths: centre them in the cells the character takes.
    const float shift =
        shaped.primary || shaped.advance <= 0 ? 0.0f : std::round((box_w - shaped.advance) / 2);
    for (const ShapedGlyph& g : shaped.glyphs) {
        const GlyphEntry* e = entry(GlyphKey{g.face, g.glyph, size}, max_w, max_h, 0);
        if (e == nullptr || e->blank) continue;
        // Colour glyphs ignore the pen position and are centred in the cluster's box.
        if (e->color) {
            add_quad(*e, std::round((box_w - static_cast<float>(e->slot.w)) / 2),
                     std::round((cell_h_ - static_cast<float>(e->slot.h)) / 2), out);
        } else {
            add_quad(*e, std::round(shift + g.x) + static_cast<float>(e->left),
                     baseline_ - std::round(g.y) - static_cast<float>(e->top), out);
        }
    }
    // Also reached without fonts, since the empty ShapedCluster has no glyphs.
    if (shaped.glyphs.empty()) add_drawn(kReplacementBox, cells, out);
}

std::span<const GlyphQuad> GlyphCache::run(std::u32string_view text, FontStyle style) {
    std::u32string key(text);
    // The suffix lies above 0x10FFFF, so no text can end with it; it keeps styles apart.
    key.push_back(static_cast<char32_t>(0x110000 + static_cast<unsigned>(style)));
    // Clearing invalidates spans returned earlier, which the header limits to the next call.
    if (runs_.size() >= memo_limit_) runs_.clear();
    auto [it, inserted] = runs_.try_emplace(key);
    if (inserted || !fresh(it->second)) {
        auto& out = it->second;
        out.clear();
        const ShapedCluster shaped = fonts_ ? fonts_->shape_run(text, style) : ShapedCluster{};
        const auto size = static_cast<std::uint32_t>(std::lround(pixel_size_ * 64.0f));
        const auto max_w = static_cast<std::uint32_t>(cell_w_ * static_cast<float>(text.size()));
        for (const ShapedGlyph& g : shaped.glyphs) {
            const GlyphEntry* e = entry(GlyphKey{g.face, g.glyph, size}, max_w,
                                        static_cast<std::uint32_t>(cell_h_), 0);
            // Runs carry only coverage glyphs.
            if (e == nullptr || e->blank || e->color) continue;
            add_quad(*e, std::round(g.x) + static_cast<float>(e->left),
                     baseline_ - std::round(g.y) - static_cast<float>(e->top), out);
        }
        fresh(out);
    }
    return it->second;
}

// Two passes: a stale slot fails the layout before any page is touched, and the caller rebuilds it
// whole.
bool GlyphCache::fresh(const std::vector<GlyphQuad>& quads) {
    for (const GlyphQuad& q : quads) {
        AtlasPages& pages = q.color ? color_ : mask_;
        if (!pages.valid(q.slot)) return false;
    }
    for (const GlyphQuad& q : quads)
        (q.color ? color_ : mask_).touch(q.slot.page);
    return true;
}

std::span<const GlyphQuad> GlyphCache::glyphs(char32_t base, std::u32string_view extra,
                                              FontStyle style, unsigned cells) {
    // Clamped to 1 or 2: 0 becomes 1, 3 becomes 2.
    cells = cells == 0 ? 1 : (cells > 2 ? 2 : cells);
    if (extra.empty()) {
        // Code point in bits 0 to 31, style from bit 32, cells from bit 40.
        const std::uint64_t key = static_cast<std::uint64_t>(base) |
                                  (static_cast<std::uint64_t>(style) << 32) |
                                  (static_cast<std::uint64_t>(cells) << 40);
        if (singles_.size() >= memo_limit_) singles_.clear();
        auto [it, inserted] = singles_.try_emplace(key);
        if (inserted || !fresh(it->second)) {
            const char32_t text[1] = {base};
            resolve(std::u32string_view(text, 1), style, cells, it->second);
            // Its result is not needed here; the call touches the pages the new layout uses.
            fresh(it->second);
        }
        return it->second;
    }
    std::u32string key;
    key.reserve(extra.size() + 2);
    key.push_back(base);
    key.append(extra);
    // With cells only 1 or 2, style times 4 plus cells is unique per pair.
    key.push_back(static_cast<char32_t>(0x110000 + static_cast<unsigned>(style) * 4 + cells));
    if (clusters_.size() >= memo_limit_) clusters_.clear();
    auto [it, inserted] = clusters_.try_emplace(key);
    if (inserted || !fresh(it->second)) {
        // The style suffix is cut off before shaping.
        resolve(std::u32string_view(key).substr(0, key.size() - 1), style, cells, it->second);
        fresh(it->second);
    }
    return it->second;
}

}  // namespace kelvra
