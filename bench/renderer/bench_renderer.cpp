// Frame building on the CPU: a full 200 x 60 grid of text every frame into a reused vertex list
// (ASCII, and mixed Latin, CJK and box drawing from the glyph cache), the atlas build that
// start-up and zoom pay, and rasterising CJK glyphs on first use. With a display (run under
// tests/e2e/with-xvfb -s 2600x1700x24 for llvmpipe figures): whole presented frames of 80 x 24
// and 300 x 80 cells where one cell or everything changed, in place or through a swapped canvas.
#include <benchmark/benchmark.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "renderer/atlas.hpp"
#include "renderer/batch.hpp"
#include "renderer/glyph_cache.hpp"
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
    // One background quad per row (each row is in one colour) and a glyph per cell.
    if (out.size() != 6 * (60 + 200 * 60)) state.SkipWithError("expected 72360 vertices");
    state.counters["vertices"] = static_cast<double>(out.size());
    state.counters["reallocations"] = static_cast<double>(reallocations);
    state.counters["MB"] = static_cast<double>(out.size() * sizeof(kelvra::Vertex)) / 1e6;
    state.SetItemsProcessed(state.iterations() * 200 * 60);
}
BENCHMARK(BM_BuildVerticesFullGrid)->Unit(benchmark::kMicrosecond);

// Latin with accents, CJK (two cells each) and box drawing, in bands across each row.
std::vector<std::vector<kelvra::RenderCell>> mixed_grid(std::size_t cols, std::size_t rows) {
    static const std::u32string latin =
        U"A\u00e7\u00e3o r\u00e1pida: caf\u00e9 na esta\u00e7\u00e3o ";
    static const std::u32string box = U"\u250c\u2500\u252c\u2500\u2510\u2502\u253c\u2518\u2514";
    std::vector<std::vector<kelvra::RenderCell>> grid(rows);
    const kelvra::Rgba fg{0.9f, 0.9f, 0.9f, 1.0f}, bg{0.07f, 0.07f, 0.09f, 1.0f};
    for (std::size_t r = 0; r < rows; ++r) {
        auto& row = grid[r];
        while (row.size() < cols) {
            const std::size_t c = row.size();
            const std::size_t band = (c / 20 + r) % 3;
            if (band == 0) {
                row.push_back({latin[(c + r) % latin.size()], fg, bg});
            } else if (band == 1 && c + 1 < cols) {
                kelvra::RenderCell wide{static_cast<char32_t>(0x4E00 + (r * 7 + c) % 500), fg, bg};
                wide.width = 2;
                row.push_back(wide);
                kelvra::RenderCell spacer{U' ', fg, bg};
                spacer.width = 0;
                row.push_back(spacer);
            } else {
                row.push_back({box[(c + r) % box.size()], fg, bg});
            }
        }
    }
    return grid;
}

kelvra::GlyphAtlas cached_atlas(float px, kelvra::AtlasPages::Limits limits = {}) {
    auto fonts = std::make_shared<kelvra::FontSet>(kelvra::FontOptions{});
    kelvra::GlyphAtlas atlas(fonts->primary_bytes(), px);
    atlas.cache = std::make_shared<kelvra::GlyphCache>(fonts, atlas, limits);
    return atlas;
}

// Colour-heavy output, as `ls --color` or a compiler's diagnostics in bulk: words of 2 to 7
// letters, each in its own colours and attributes (a foreground from the palette or any colour,
// bold on a background, underlined on a background), over the default colours between words.
std::vector<std::vector<kelvra::RenderCell>> sgr_grid(std::size_t cols, std::size_t rows,
                                                      unsigned seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const auto colour = [&] {
        return kelvra::Rgba{static_cast<float>(next(256)) / 255.0f,
                            static_cast<float>(next(256)) / 255.0f,
                            static_cast<float>(next(256)) / 255.0f, 1.0f};
    };
    const kelvra::Rgba fg{0.9f, 0.9f, 0.9f, 1.0f}, bg{0.07f, 0.07f, 0.09f, 1.0f};
    std::vector<std::vector<kelvra::RenderCell>> grid(rows);
    for (auto& row : grid) {
        row.reserve(cols);
        while (row.size() < cols) {
            kelvra::RenderCell word{U' ', fg, bg};
            switch (next(4)) {
                case 0:
                case 1:
                    word.fg = colour();
                    break;
                case 2:
                    word.style = kelvra::FontStyle::Bold;
                    word.bg = colour();
                    break;
                default:
                    word.underline = kelvra::UnderlineStyle::Single;
                    word.bg = colour();
                    break;
            }
            for (std::uint32_t n = 2 + next(6); n > 0 && row.size() < cols; --n) {
                word.ch = static_cast<char32_t>(U'a' + next(26));
                row.push_back(word);
            }
            if (row.size() < cols) row.push_back({U' ', word.fg, word.bg});
        }
    }
    return grid;
}

// Composing a 200 x 60 screen of colour-heavy output (its glyphs, bold ones included, cached).
void BM_ComposeSgr(benchmark::State& state) {
    const kelvra::GlyphAtlas atlas = cached_atlas(28.0f);
    const auto grid = sgr_grid(200, 60, 1);
    std::vector<kelvra::Vertex> out;
    kelvra::build_vertices(atlas, grid, out, 0, 0);
    for (auto _ : state) {
        out.clear();
        atlas.cache->begin_frame();
        kelvra::build_vertices(atlas, grid, out, 0, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["vertices"] = static_cast<double>(out.size());
    state.SetItemsProcessed(state.iterations() * 200 * 60);
}
BENCHMARK(BM_ComposeSgr)->Unit(benchmark::kMicrosecond);

// The cached case: every glyph of the frame is already in the pages.
void BM_ComposeMixedCached(benchmark::State& state) {
    const kelvra::GlyphAtlas atlas = cached_atlas(28.0f);
    const auto grid = mixed_grid(200, 60);
    std::vector<kelvra::Vertex> out;
    kelvra::build_vertices(atlas, grid, out, 0, 0);
    const std::size_t rasterized = atlas.cache->rasterized();
    for (auto _ : state) {
        out.clear();
        atlas.cache->begin_frame();
        kelvra::build_vertices(atlas, grid, out, 0, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (atlas.cache->rasterized() != rasterized) state.SkipWithError("rasterised while cached");
    state.counters["vertices"] = static_cast<double>(out.size());
    state.counters["glyphs"] = static_cast<double>(rasterized);
    state.SetItemsProcessed(state.iterations() * 200 * 60);
}
BENCHMARK(BM_ComposeMixedCached)->Unit(benchmark::kMicrosecond);

// 2000 CJK characters never drawn before at 28 px: fallback lookup, shaping, rasterising and
// packing. Each round takes the next 2000 code points, so nothing is cached.
void BM_RasterizeNewCjk(benchmark::State& state) {
    kelvra::GlyphAtlas atlas = cached_atlas(28.0f, {1024, 64});
    atlas.cache->glyphs(U'\u4E00', {}, kelvra::FontStyle::Regular, 2);  // font found once
    char32_t next = 0x4E01;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            benchmark::DoNotOptimize(
                atlas.cache->glyphs(next++, {}, kelvra::FontStyle::Regular, 2).data());
        }
        if (next > 0x9FFF - 2000) next = 0x4E01;
    }
    state.counters["pages"] = static_cast<double>(atlas.cache->mask_pages().page_count());
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_RasterizeNewCjk)->Unit(benchmark::kMillisecond)->Iterations(5);

// Characters no installed font has (private use, plane 16), each new: what a stream of random
// code points costs before the replacement box is known.
void BM_MissingGlyphs(benchmark::State& state) {
    kelvra::GlyphAtlas atlas = cached_atlas(28.0f);
    char32_t next = 0x100000;
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) {
            benchmark::DoNotOptimize(
                atlas.cache->glyphs(next++, {}, kelvra::FontStyle::Regular, 1).data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_MissingGlyphs)->Unit(benchmark::kMillisecond)->Iterations(3);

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
        auto renderer = kelvra::Renderer::create(kelvra::GlSurface::for_glfw(window), 1.0f, 28.0f);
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

// The first frame of a screen of new CJK glyphs through the GL pipeline: rasterising, page
// upload and drawing (200 x 60 cells, 6000 wide characters, each round new ones).
void BM_FirstCjkScreenFrame(benchmark::State& state) {
    glfwDefaultWindowHints();
    kelvra::Renderer::apply_window_hints();
    GLFWwindow* window = glfwCreateWindow(2600, 1680, "bench", nullptr, nullptr);
    if (window == nullptr) {
        state.SkipWithError("no GL 3.3 core window");
        return;
    }
    {
        auto renderer = kelvra::Renderer::create(kelvra::GlSurface::for_glfw(window), 1.0f, 28.0f);
        std::vector<kelvra::Vertex> out;
        std::vector<std::vector<kelvra::RenderCell>> grid(60);
        char32_t next = 0x4E00;
        const kelvra::Rgba fg{0.9f, 0.9f, 0.9f, 1.0f}, bg{0.07f, 0.07f, 0.09f, 1.0f};
        for (auto _ : state) {
            state.PauseTiming();
            for (auto& row : grid) {
                row.clear();
                for (int c = 0; c < 100; ++c) {
                    kelvra::RenderCell wide{next++, fg, bg};
                    wide.width = 2;
                    row.push_back(wide);
                    kelvra::RenderCell spacer{U' ', fg, bg};
                    spacer.width = 0;
                    row.push_back(spacer);
                }
            }
            if (next > 0x9FFF - 6000) next = 0x4E00;
            out.clear();
            state.ResumeTiming();
            kelvra::build_vertices(renderer->atlas(), grid, out, 0, 0);
            if (renderer->draw(out) != kelvra::SurfaceResult::Ok) state.SkipWithError("draw");
            glFinish();
        }
        state.counters["pages"] =
            static_cast<double>(renderer->glyph_cache().mask_pages().page_count());
    }
    glfwDestroyWindow(window);
}

namespace {

// A grid whose every cell differs from the same cell of text_grid (another character and
// colours), so that two frames alternating between them change everything.
std::vector<std::vector<kelvra::RenderCell>> shifted_grid(std::size_t cols, std::size_t rows) {
    auto grid = text_grid(cols, rows);
    for (auto& row : grid) {
        for (auto& cell : row) {
            cell.ch = static_cast<char32_t>(33 + (cell.ch - 33 + 47) % 94);
            cell.fg = {0.2f, 0.9f, 0.4f, 1.0f};
            cell.bg = {0.1f, 0.1f, 0.3f, 1.0f};
        }
    }
    return grid;
}

// One presented frame (draw and present, as the terminal does) of a cols x rows grid at 14 px
// in a window just that size: args are cols, rows, whether every cell changes (1; 2: every cell
// of a colour-heavy screen; 0: one cell does) and whether the renderer may present in place (else
// it swaps a canvas copy). CPU time is the whole process's, llvmpipe's rasteriser threads included:
// on a loaded machine it is the steadier figure.
void BM_Frame(benchmark::State& state) {
    const auto cols = static_cast<std::size_t>(state.range(0));
    const auto rows = static_cast<std::size_t>(state.range(1));
    const bool all = state.range(2) != 0;
    const auto presentation =
        state.range(3) != 0 ? kelvra::Presentation::Auto : kelvra::Presentation::Swap;
    const kelvra::GlyphAtlas probe(kelvra::embedded_font(), 14.0f);
    glfwDefaultWindowHints();
    kelvra::Renderer::apply_window_hints();
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(
        static_cast<int>(probe.cell_width * static_cast<float>(cols)),
        static_cast<int>(probe.cell_height * static_cast<float>(rows)), "bench", nullptr, nullptr);
    if (window == nullptr) {
        state.SkipWithError("no GL 3.3 core window");
        return;
    }
    {
        auto renderer = kelvra::Renderer::create(kelvra::GlSurface::for_glfw(window), 1.0f, 14.0f,
                                                 {}, presentation);
        auto build = [&](const std::vector<std::vector<kelvra::RenderCell>>& grid,
                         std::vector<kelvra::Vertex>& v, std::vector<std::size_t>& ends) {
            kelvra::build_vertices(renderer->atlas(), grid, v, 0, 0, &ends);
        };
        const bool sgr = state.range(2) == 2;
        const auto a = sgr ? sgr_grid(cols, rows, 1) : text_grid(cols, rows);
        auto b = sgr ? sgr_grid(cols, rows, 2) : all ? shifted_grid(cols, rows) : a;
        if (!all) b[rows / 2][cols / 2].ch = U'#';
        std::vector<kelvra::Vertex> va, vb;
        std::vector<std::size_t> ea, eb;
        build(a, va, ea);
        build(b, vb, eb);
        // The glyphs of both frames are in the pages before timing starts.
        renderer->submit_frame(va, ea);
        renderer->submit_frame(vb, eb);
        bool odd = false;
        for (auto _ : state) {
            odd = !odd;
            if (renderer->submit_frame(odd ? va : vb, odd ? ea : eb) != kelvra::SurfaceResult::Ok)
                state.SkipWithError("frame");
            glFinish();
        }
        state.counters["in_place"] = renderer->presents_in_place() ? 1 : 0;
        // Draw calls a whole frame takes, and its quads drawn with the full program.
        std::vector<kelvra::Batch> batches;
        kelvra::batch_quads(va, 0, va.size(), batches);
        std::size_t full = 0;
        for (const kelvra::Batch& b : batches)
            full += b.program == kelvra::Program::All ? b.count / 6 : 0;
        state.counters["batches"] = static_cast<double>(batches.size());
        state.counters["quads"] = static_cast<double>(va.size() / 6);
        state.counters["full_program_quads"] = static_cast<double>(full);
    }
    glfwDestroyWindow(window);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (glfwInit() == GLFW_TRUE) {
        benchmark::RegisterBenchmark("BM_DrawFullGrid", BM_DrawFullGrid)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Frame", BM_Frame)
            ->ArgNames({"cols", "rows", "all", "in_place"})
            ->ArgsProduct({{80}, {24}, {0, 1}, {0, 1}})
            ->ArgsProduct({{100}, {30}, {0, 1, 2}, {1}})
            ->ArgsProduct({{300}, {80}, {0, 1, 2}, {0, 1}})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FirstCjkScreenFrame", BM_FirstCjkScreenFrame)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwTerminate();
    return 0;
}
