#include "renderer/renderer.hpp"

namespace kelvra {

std::string_view to_string(SurfaceResult r) {
    switch (r) {
        case SurfaceResult::Ok:
            return "Ok";
        case SurfaceResult::Timeout:
            return "Timeout";
        case SurfaceResult::Outdated:
            return "Outdated";
        case SurfaceResult::Lost:
            return "Lost";
        case SurfaceResult::OutOfMemory:
            return "OutOfMemory";
        case SurfaceResult::Other:
            return "Other";
    }
    return "Other";
}

std::unique_ptr<Renderer> Renderer::create(GLFWwindow*, float, float) {
    throw FatalError("Failed to find GPU adapter");
}
void Renderer::apply_window_hints() {}
Renderer::~Renderer() = default;
void Renderer::resize(std::uint32_t, std::uint32_t) {}
std::pair<std::uint32_t, std::uint32_t> Renderer::grid_size() const {
    return {1, 1};
}
std::pair<std::uint32_t, std::uint32_t> Renderer::grid_size_for(float, float) const {
    return {1, 1};
}
void Renderer::rebuild_atlas(float, float) {}
SurfaceResult Renderer::submit_frame(const std::vector<Vertex>&) {
    return SurfaceResult::Other;
}

}  // namespace kelvra
