// Atlas pages for glyphs rasterised on first use: fixed-size square images packed in shelves.
// Pages are added up to a limit; beyond it the least recently used page is emptied and reused.
// A slot remembers the generation of its page, so a slot of an emptied page is never drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvra {

class AtlasPages {
  public:
    struct Limits {
        std::uint32_t page_size = 1024;  // pixels per side
        std::uint32_t max_pages = 8;
    };
    struct Slot {
        std::uint32_t page = 0;
        std::uint32_t x = 0, y = 0, w = 0, h = 0;
        std::uint64_t generation = 0;
        friend bool operator==(const Slot&, const Slot&) = default;
    };

    AtlasPages(std::uint32_t bytes_per_pixel, Limits limits);

    // Room for a w x h bitmap. Full pages at the limit make room by emptying the least recently
    // used page that the current frame has not touched; when every page serves the current frame
    // a page is added past the limit, since emptying one would draw wrong glyphs. Nothing when
    // the bitmap is larger than a page.
    std::optional<Slot> allocate(std::uint32_t w, std::uint32_t h);

    // Whether the slot still holds what was written to it.
    bool valid(const Slot& s) const {
        return s.page < pages_.size() && pages_[s.page].generation == s.generation;
    }
    // Marks the page as used by the frame being built.
    void touch(std::uint32_t page) { pages_[page].last_used = frame_; }
    void begin_frame() { ++frame_; }

    // Copies rows of w * bytes_per_pixel bytes, `pitch` bytes apart, into the slot.
    void write(const Slot& s, const std::uint8_t* src, std::size_t pitch);

    std::uint32_t page_size() const { return limits_.page_size; }
    std::uint32_t bytes_per_pixel() const { return bpp_; }
    std::size_t page_count() const { return pages_.size(); }
    const std::vector<std::uint8_t>& pixels(std::size_t page) const { return pages_[page].pixels; }
    std::uint64_t generation(std::size_t page) const { return pages_[page].generation; }
    std::uint64_t evictions() const { return evictions_; }

    // Rows [first, last) of a page written since the last take_dirty; empty when first == last.
    struct Dirty {
        std::uint32_t first = 0, last = 0;
    };
    Dirty take_dirty(std::size_t page);

  private:
    struct Shelf {
        std::uint32_t y = 0, height = 0, next_x = 0;
    };
    struct Page {
        std::vector<std::uint8_t> pixels;
        std::vector<Shelf> shelves;
        std::uint32_t next_y = 0;
        std::uint64_t generation = 0;
        std::uint64_t last_used = 0;
        Dirty dirty;
    };

    std::optional<Slot> place(std::uint32_t index, std::uint32_t w, std::uint32_t h);
    void add_page();
    void empty_page(Page& p);

    std::uint32_t bpp_;
    Limits limits_;
    std::vector<Page> pages_;
    std::uint64_t frame_ = 1;
    std::uint64_t evictions_ = 0;
    std::uint64_t next_generation_ = 1;
};

}  // namespace kelvra
