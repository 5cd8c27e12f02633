// Pixels drawn on the CPU put straight into an X window, for frames shown before GL can draw.
#pragma once

namespace kelvra {

struct SoftImage;

// Puts `image` (0xAARRGGBB words) into `window` at its box's place, through `display` (a
// Display*). False, drawing nothing, where the window's visual does not store pixels that way
// (not 24- or 32-bit TrueColor with 8-bit channels).
bool put_x11_image(void* display, unsigned long window, const SoftImage& image);

}  // namespace kelvra
