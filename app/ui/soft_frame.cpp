// Apart from window.cpp: Xlib's macros (None, KeyPress, ...) clash with our names.
#include "app/ui/soft_frame.hpp"

#include <algorithm>
#include <cstddef>

#ifndef __APPLE__
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#endif

namespace kelvra {

namespace {

// Grows `box` by the pixels of row y, [x0, x1) where `differs` holds.
template <typename Differs>
void take_row(PixelBox& box, int y, int x0, int x1, const Differs& differs) {
    // Scans right for the first pixel that differs; a row with none leaves `box` unchanged.
    int first = x0;
    while (first < x1 && !differs(first))
        ++first;
    if (first == x1) return;
    int last = x1 - 1;
    // Needs no bound: `first` differs, so the backward scan stops there at the latest.
    while (!differs(last))
        --last;
    // The row adds [first, last + 1) by [y, y + 1): differences at x 3 and 7 of row 5 give {3, 5,
    // 8, 6}.
    box = unite(box, PixelBox{first, y, last + 1, y + 1});
}

}  // namespace

PixelBox changed_box(const SoftImage& before, const SoftImage& now) {
    // With different bounds the pixels cannot be paired, so the whole new surface counts as
    // changed.
    if (before.box != now.box) return now.box;
    PixelBox box;
    for (int y = now.box.y0; y < now.box.y1; ++y)
        take_row(box, y, now.box.x0, now.box.x1,
                 [&](int x) { return before.at(x, y) != now.at(x, y); });
    return box;
}

PixelBox box_unlike(const SoftImage& image, std::uint32_t colour) {
    PixelBox box;
    for (int y = image.box.y0; y < image.box.y1; ++y)
        take_row(box, y, image.box.x0, image.box.x1,
                 [&](int x) { return image.at(x, y) != colour; });
    return box;
}

void crop(const SoftImage& image, const PixelBox& box, SoftImage& out) {
    out.box = box;
    // Sized to the box's width times height; the loop below fills it row by row.
    out.pixels.resize(static_cast<std::size_t>(box.x1 - box.x0) *
                      static_cast<std::size_t>(box.y1 - box.y0));
    auto to = out.pixels.begin();
    for (int y = box.y0; y < box.y1; ++y) {
        // The box row's first pixel in `image`: with the image box at (10, 20), width 100, and box
        // row 22 starting at x 15, the offset is 2 × 100 + 5 = 205.
        const auto from =
            image.pixels.begin() +
            static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - image.box.y0) *
                                            static_cast<std::size_t>(image.width()) +
                                        static_cast<std::size_t>(box.x0 - image.box.x0));
        // std::copy returns the end of what it wrote, so `to` moves on to the next output row.
        to = std::copy(from, from + (box.x1 - box.x0), to);
    }
}

#ifdef __APPLE__

bool put_x11_image(void*, unsigned long, const SoftImage&, std::optional<std::uint32_t>) {
    return false;
}

#else

bool put_x11_image(void* display_ptr, unsigned long window, const SoftImage& image,
                   std::optional<std::uint32_t> fill) {
    auto* display = static_cast<Display*>(display_ptr);
    if (display == nullptr || window == 0) return false;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display, window, &attrs) == 0) return false;
    const Visual* v = attrs.visual;
    // The masks require the 0x00RRGGBB layout that the image's words already have, so the pixels
    // go through unconverted.
    if ((attrs.depth != 24 && attrs.depth != 32) || v->c_class != TrueColor ||
        v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff)
        return false;
    // The fill goes first so that the image lands on top of it.
    if (fill) {
        // The server fills it: no pixels travel.
        XSetWindowBackground(display, window, *fill);
        XClearWindow(display, window);
    }
    if (!image.box.empty()) {
        // The words as this machine stores them; Xlib reorders them for the server if need be.
        XImage* x =
            XCreateImage(display, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap, 0,
                         const_cast<char*>(reinterpret_cast<const char*>(image.pixels.data())),
                         static_cast<unsigned>(image.width()),
                         static_cast<unsigned>(image.height()), 32, image.width() * 4);
        if (x == nullptr) return false;
        x->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        const GC gc = XCreateGC(display, window, 0, nullptr);
        XPutImage(display, window, gc, x, 0, 0, image.box.x0, image.box.y0,
                  static_cast<unsigned>(image.width()), static_cast<unsigned>(image.height()));
        XFreeGC(display, gc);
        // XDestroyImage frees the image's data; with the pointer cleared, it leaves the vector's
        // buffer alone.
        x->data = nullptr;  // ours
        XDestroyImage(x);
    }
    // Sends the queued requests, also when only the fill was drawn or the image was empty.
    XFlush(display);
    return true;
}

#endif

}  // namespace kelvra
