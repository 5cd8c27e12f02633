// A window for the GL tests: GL 3.3 core as the renderer asks for it, not resizable so that the
// surface keeps the size the test expects.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <memory>

#include "renderer/renderer.hpp"

namespace kelvra {

struct WindowDeleter {
    void operator()(GLFWwindow* w) const { glfwDestroyWindow(w); }
};
using WindowPtr = std::unique_ptr<GLFWwindow, WindowDeleter>;

// Null when no GL 3.3 core context can be made.
inline WindowPtr open_gl_window(int w, int h, const char* title) {
    glfwDefaultWindowHints();
    Renderer::apply_window_hints();
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    return WindowPtr(glfwCreateWindow(w, h, title, nullptr, nullptr));
}

}  // namespace kelvra
