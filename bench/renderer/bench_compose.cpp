// Composing a whole frame of the App (App::compose_frame): a pane of cols x rows full of coloured
// shell output, at 14 px with the glyph cache. `change` 0: a key's echo toggles a 10-cell block
// on one row each frame and every row is composed from scratch (the row cache emptied before
// each frame); 1: the same, reusing the rows that did not change; 2: every row changes each
// frame (a flood), the row cache kept as the terminal keeps it. No GPU is used.
// BM_EchoDamage: what the loop does next with such an echo's frame before painting it, on the
// same screen: compare it with the frame shown, then find the damage piece by piece.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/app.hpp"
#include "renderer/damage.hpp"
#include "renderer/glyph_cache.hpp"

namespace {

using kelvra::App;

// A screenful of `ls -l --color`-like lines and a prompt.
std::string shell_screen(std::size_t cols, std::size_t rows, std::size_t seed = 0) {
    std::string s = "\x1b[H\x1b[2J";
    for (std::size_t r = 0; r + 1 < rows; ++r) {
        const std::string head =
            "-rw-r--r-- 1 user user " + std::to_string(1000 + r * 37 + seed) + " Dec 16 12:00 ";
        const std::string dir = "directory_" + std::to_string(r);
        const std::string script = "script_" + std::to_string(r) + ".sh";
        std::string tail = " ";
        while (head.size() + dir.size() + 2 + script.size() + tail.size() < cols - 5)
            tail += "word ";
        s += head + "\x1b[1;34m" + dir + "\x1b[m  \x1b[32m" + script + "\x1b[m" + tail + "\r\n";
    }
    s += "\x1b[1;32muser@host\x1b[m:\x1b[1;34m~\x1b[m$ ";
    return s;
}

void BM_ComposeFrame(benchmark::State& state) {
    const auto cols = static_cast<std::size_t>(state.range(0));
    const auto rows = static_cast<std::size_t>(state.range(1));
    const auto change = state.range(2);
    auto fonts = std::make_shared<kelvra::FontSet>(kelvra::FontOptions{});
    kelvra::GlyphAtlas atlas(fonts->primary_bytes(), 14.0f);
    atlas.cache = std::make_shared<kelvra::GlyphCache>(fonts, atlas);
    const float w = atlas.cell_width * static_cast<float>(cols);
    const float h = atlas.cell_height * static_cast<float>(rows);
    kelvra::Config config;
    config.terminal.shell = "/bin/sh";
    config.window.padding = 0;
    App app(config);
    app.view.headless_metrics = kelvra::ViewMetrics{atlas.cell_width, atlas.cell_height, w, h};
    app.resize_panes();
    kelvra::Terminal& term = app.focused_pane()->terminal;
    if (term.cols() != cols || term.rows() != rows) {
        state.SkipWithError("pane of another size");
        return;
    }
    term.feed(shell_screen(cols, rows));
    const auto now = kelvra::Clock::now();
    app.keyboard.last_key_time = now;
    std::vector<kelvra::Vertex> out;
    std::vector<std::size_t> pieces;
    const std::string block[2] = {
        "\x1b[s\x1b[" + std::to_string(rows / 2) + ";40H##########\x1b[u",
        "\x1b[s\x1b[" + std::to_string(rows / 2) + ";40Hword word \x1b[u"};
    const std::string screens[2] = {shell_screen(cols, rows), shell_screen(cols, rows, 1)};
    app.compose_frame(atlas, w, h, now, out, &pieces);  // glyphs rasterised, rows cached
    bool odd = false;
    for (auto _ : state) {
        state.PauseTiming();
        odd = !odd;
        term.feed(change == 2 ? screens[odd ? 1 : 0] : block[odd ? 1 : 0]);
        out.clear();
        pieces.clear();
        atlas.cache->begin_frame();
        if (change == 0) app.row_cache.clear();
        state.ResumeTiming();
        app.compose_frame(atlas, w, h, now, out, &pieces);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["vertices"] = static_cast<double>(out.size());
}
void BM_EchoDamage(benchmark::State& state) {
    const auto cols = static_cast<std::size_t>(state.range(0));
    const auto rows = static_cast<std::size_t>(state.range(1));
    auto fonts = std::make_shared<kelvra::FontSet>(kelvra::FontOptions{});
    kelvra::GlyphAtlas atlas(fonts->primary_bytes(), 14.0f);
    atlas.cache = std::make_shared<kelvra::GlyphCache>(fonts, atlas);
    const float w = atlas.cell_width * static_cast<float>(cols);
    const float h = atlas.cell_height * static_cast<float>(rows);
    kelvra::Config config;
    config.terminal.shell = "/bin/sh";
    config.window.padding = 0;
    App app(config);
    app.view.headless_metrics = kelvra::ViewMetrics{atlas.cell_width, atlas.cell_height, w, h};
    app.resize_panes();
    kelvra::Terminal& term = app.focused_pane()->terminal;
    if (term.cols() != cols || term.rows() != rows) {
        state.SkipWithError("pane of another size");
        return;
    }
    term.feed(shell_screen(cols, rows));
    const auto now = kelvra::Clock::now();
    app.keyboard.last_key_time = now;
    std::vector<kelvra::Vertex> shown, frame;
    std::vector<std::size_t> shown_pieces, frame_pieces;
    app.compose_frame(atlas, w, h, now, shown, &shown_pieces);
    term.feed("\x1b[s\x1b[" + std::to_string(rows / 2) + ";40H##########\x1b[u");
    app.compose_frame(atlas, w, h, now, frame, &frame_pieces);
    for (auto _ : state) {
        const bool same = kelvra::same_vertices(frame, shown);
        const kelvra::Damage d = kelvra::frame_damage(shown, shown_pieces, frame, frame_pieces);
        benchmark::DoNotOptimize(same);
        benchmark::DoNotOptimize(d.boxes.data());
    }
}
BENCHMARK(BM_EchoDamage)
    ->ArgNames({"cols", "rows"})
    ->Args({100, 30})
    ->Args({200, 60})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ComposeFrame)
    ->ArgNames({"cols", "rows", "change"})
    ->ArgsProduct({{100}, {30}, {0, 1, 2}})
    ->ArgsProduct({{200}, {60}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
