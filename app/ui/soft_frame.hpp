// Frames drawn on the CPU, shown before GL can draw: what changed since the last one, and how
// its pixels get into an X window.
#pragma once

#include <cstdint>
#include <optional>

#include "renderer/damage.hpp"
#include "renderer/soft_raster.hpp"

namespace kelvra {

// The smallest box holding every pixel in which `now` differs from `before` (both the whole
// surface); empty when they are the same.
PixelBox changed_box(const SoftImage& before, const SoftImage& now);
// The smallest box holding every pixel of `image` that is not `colour`.
PixelBox box_unlike(const SoftImage& image, std::uint32_t colour);
// The part `box` of `image` (which must hold it), as an image of its own.
void crop(const SoftImage& image, const PixelBox& box, SoftImage& out);

// Puts `image` (0xAARRGGBB words) into `window` at its box's place, through `display` (a
// Display*), after filling the whole window with `fill` if given. False, drawing nothing, where
// the window's visual does not store pixels that way (not 24- or 32-bit TrueColor with 8-bit
// channels).
bool put_x11_image(void* display, unsigned long window, const SoftImage& image,
                   std::optional<std::uint32_t> fill);

}  // namespace kelvra
