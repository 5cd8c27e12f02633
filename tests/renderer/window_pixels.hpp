// What the X server shows in a window: its pixels as RGBA bytes, rows from the top.
#pragma once

#include <cstdint>
#include <vector>

struct GLFWwindow;

namespace kelvra {

std::vector<std::uint8_t> window_pixels(GLFWwindow* window, int width, int height);

}  // namespace kelvra
