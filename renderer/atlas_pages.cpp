/*
 * Shelf packing over square pages of pixels. allocate tries each existing page in order, adds a
 * page while under the limit, and otherwise empties the least recently used page the current frame
 * has not touched. add_page and empty_page each take a fresh generation number, so valid rejects
 * any slot issued before its page was emptied. write copies rows into a slot and widens that
 * page's dirty row range, which take_dirty hands out and resets. begin_frame and touch supply the
 * recency that decides which page is emptied.
 */
#include "renderer/atlas_pages.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelvra {
namespace {
// Empty pixels around every bitmap, so that linear sampling never reads a neighbour.
constexpr std::uint32_t kGutter = 1;
}  // namespace

AtlasPages::AtlasPages(std::uint32_t bytes_per_pixel, Limits limits)
    : bpp_(bytes_per_pixel), limits_(limits) {
    // With any of these zero, pages would be empty or allocation could never succeed, so
    // construction refuses them.
    if (bpp_ == 0 || limits_.page_size == 0 || limits_.max_pages == 0) {
        throw std::invalid_argument("atlas pages need a pixel size, a page size and a page limit");
    }
}

void AtlasPages::add_page() {
    Page p;
    p.pixels.assign(static_cast<std::size_t>(limits_.page_size) * limits_.page_size * bpp_, 0);
    p.generation = next_generation_++;
    // A new page counts as used by the current frame, so it cannot become a victim in that same
    // frame.
    p.last_used = frame_;
    pages_.push_back(std::move(p));
}

void AtlasPages::empty_page(Page& p) {
    std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{0});
    p.shelves.clear();
    p.next_y = 0;
    p.generation = next_generation_++;
    // The whole page is marked dirty, so its cleared rows are handed out by take_dirty like any
    // write.
    p.dirty = {0, limits_.page_size};
    ++evictions_;
}

std::optional<AtlasPages::Slot> AtlasPages::place(std::uint32_t index, std::uint32_t w,
                                                  std::uint32_t h) {
    Page& p = pages_[index];
    const std::uint32_t size = limits_.page_size;
    // The gutter is added only to the right of and below each bitmap, which leaves one empty pixel
    // between any two neighbours on a shelf.
    const std::uint32_t need_w = w + kGutter;
    const std::uint32_t need_h = h + kGutter;
    // The lowest shelf that fits without wasting more than half its height.
    Shelf* best = nullptr;
    for (Shelf& s : p.shelves) {
        // Example: a need_h of 10 accepts shelves 10 to 20 pixels high. Among those with room, the
        // lowest is picked, so a 25-pixel shelf is passed over.
        if (s.height >= need_h && s.height <= need_h * 2 && size - s.next_x >= need_w &&
            (best == nullptr || s.height < best->height)) {
            best = &s;
        }
    }
    if (best == nullptr) {
        // A new shelf is exactly need_h high. When the page has too little height left, this page
        // yields nothing and the caller moves on.
        if (size - p.next_y < need_h) return std::nullopt;
        p.shelves.push_back(Shelf{p.next_y, need_h, 0});
        p.next_y += need_h;
        best = &p.shelves.back();
    }
    // The slot carries the page's current generation, which is what valid later compares against.
    Slot slot{index, best->next_x, best->y, w, h, p.generation};
    best->next_x += need_w;
    p.last_used = frame_;
    return slot;
}

std::optional<AtlasPages::Slot> AtlasPages::allocate(std::uint32_t w, std::uint32_t h) {
    if (w + kGutter > limits_.page_size || h + kGutter > limits_.page_size) return std::nullopt;
    for (std::uint32_t i = 0; i < pages_.size(); ++i) {
        if (auto s = place(i, w, h)) return s;
    }
    if (pages_.size() < limits_.max_pages) {
        add_page();
        return place(static_cast<std::uint32_t>(pages_.size() - 1), w, h);
    }
    Page* victim = nullptr;
    for (Page& p : pages_) {
        // Pages touched by the current frame are excluded. Among the rest, the smallest last_used
        // wins, and ties keep the earliest page.
        if (p.last_used != frame_ && (victim == nullptr || p.last_used < victim->last_used)) {
            victim = &p;
        }
    }
    if (victim == nullptr) {
        add_page();
        return place(static_cast<std::uint32_t>(pages_.size() - 1), w, h);
    }
    empty_page(*victim);
    // The pointer difference gives the victim's index in pages_.
    return place(static_cast<std::uint32_t>(victim - pages_.data()), w, h);
}

void AtlasPages::write(const Slot& s, const std::uint8_t* src, std::size_t pitch) {
    // A write to a slot whose page has since been emptied is dropped.
    if (!valid(s)) return;
    Page& p = pages_[s.page];
    const std::size_t row_bytes = static_cast<std::size_t>(s.w) * bpp_;
    for (std::uint32_t y = 0; y < s.h; ++y) {
        std::memcpy(
            p.pixels.data() + (static_cast<std::size_t>(s.y + y) * limits_.page_size + s.x) * bpp_,
            src + y * pitch, row_bytes);
    }
    // An empty range is replaced rather than widened; otherwise min with its first of 0 would
    // wrongly reach back to row 0.
    if (p.dirty.first == p.dirty.last) {
        p.dirty = {s.y, s.y + s.h};
    } else {
        p.dirty.first = std::min(p.dirty.first, s.y);
        p.dirty.last = std::max(p.dirty.last, s.y + s.h);
    }
}

AtlasPages::Dirty AtlasPages::take_dirty(std::size_t page) {
    Dirty d = pages_[page].dirty;
    pages_[page].dirty = {};
    return d;
}

}  // namespace kelvra
