// Frame building on the CPU: a full 200 x 60 grid of text every frame into a reused vertex list,
// and the atlas build that start-up and zoom pay.
#include <benchmark/benchmark.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "renderer/atlas.hpp"
#include "renderer/renderer.hpp"
#include "renderer/vertex.hpp"

namespace {

std::vector<std::vector<kelvra::RenderCell>> text_grid(std::size_t cols, std::size_t rows) {
    std::vector<std::vector<kelvra::RenderCell>> grid(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        grid[r].reserve(cols);
        for (std::size_t c = 0; c < cols; ++c) {
            const auto ch = static_cast<char32_t>(33 + (r * cols + c) % 94);  // never a space
            grid[r].push_back({ch, {0.9f, 0.9f, 0.9f, 1.0f}, {0.07f, 0.07f, 0.09f, 1.0f}});
        }
    }
    return grid;
}

void BM_BuildVerticesFullGrid(benchmark::State& state) {
    const kelvra::GlyphAtlas atlas(kelvra::embedded_font(), 28.0f);
    const auto grid = text_grid(200, 60);
    std::vector<kelvra::Vertex> out;
    kelvra::build_vertices(atlas, grid, out, 0, 0);  // the first frame grows the list
    const std::size_t capacity = out.capacity();
    const kelvra::Vertex* storage = out.data();
    std::int64_t reallocations = 0;
    for (auto _ : state) {
        out.clear();
        kelvra::build_vertices(atlas, grid, out, 0, 28.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        reallocations += out.data() != storage || out.capacity() != capacity;
    }
    if (out.size() != 144000) state.SkipWithError("expected 144000 vertices");
    state.counters["vertices"] = static_cast<double>(out.size());
    state.counters["reallocations"] = static_cast<double>(reallocations);
    state.counters["MB"] = static_cast<double>(out.size() * sizeof(kelvra::Vertex)) / 1e6;
    state.SetItemsProcessed(state.iterations() * 200 * 60);
}
BENCHMARK(BM_BuildVerticesFullGrid)->Unit(benchmark::kMicrosecond);

void BM_BuildAtlas(benchmark::State& state) {
    const auto px = static_cast<float>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        kelvra::GlyphAtlas atlas(kelvra::embedded_font(), px);
        bytes = atlas.pixels.size();
        benchmark::DoNotOptimize(atlas.pixels.data());
    }
    state.counters["image_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAtlas)->Arg(28)->Arg(120)->Unit(benchmark::kMillisecond);

// One whole frame of the 200 x 60 grid through the GL pipeline (upload, draw, finish), without
// presenting. Needs a display: run under tests/e2e/with-xvfb for llvmpipe figures.
void BM_DrawFullGrid(benchmark::State& state) {
    glfwDefaultWindowHints();
    kelvra::Renderer::apply_window_hints();
    GLFWwindow* window = glfwCreateWindow(2600, 1680, "bench", nullptr, nullptr);
    if (window == nullptr) {
        state.SkipWithError("no GL 3.3 core window");
        return;
    }
    {
        auto renderer = kelvra::Renderer::create(window, 1.0f, 28.0f);
        const auto grid = text_grid(200, 60);
        std::vector<kelvra::Vertex> out;
        kelvra::build_vertices(renderer->atlas(), grid, out, 0, 0);
        for (auto _ : state) {
            if (renderer->draw(out) != kelvra::SurfaceResult::Ok) state.SkipWithError("draw");
            glFinish();
        }
        state.counters["vertices"] = static_cast<double>(out.size());
    }
    glfwDestroyWindow(window);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (glfwInit() == GLFW_TRUE) {
        benchmark::RegisterBenchmark("BM_DrawFullGrid", BM_DrawFullGrid)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwTerminate();
    return 0;
}
