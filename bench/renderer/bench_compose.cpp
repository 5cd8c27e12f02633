// Composing a whole frame of the App (App::compose_frame) as the loop does, over the frame before
// last in two assemblies taking turns: a pane of cols x rows full of coloured shell output, at
// 14 px with the glyph cache. `change` 0: a key's echo toggles a 10-cell block on one row each
// frame and every row is composed from scratch (the row cache emptied before each frame); 1: the
// same, reusing the rows that did not change; 2: every row changes each frame (a flood), the row
// cache kept as the terminal keeps it. No GPU is used.
// BM_EchoDamage: what the loop does next with such an echo's frame before painting it, on the
// same screen: compare it with the frame shown, find the damage, and pick the pieces to paint.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/app.hpp"
#include "renderer/damage.hpp"
#include "renderer/frame_assembly.hpp"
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

// The App with one pane of cols x rows showing shell_screen, composed headless at 14 px.
struct ShellWindow {
    ShellWindow(std::size_t cols, std::size_t rows)
        : fonts(std::make_shared<kelvra::FontSet>(kelvra::FontOptions{})),
          atlas(fonts->primary_bytes(), 14.0f),
          app(config()) {
        atlas.cache = std::make_shared<kelvra::GlyphCache>(fonts, atlas);
        w = atlas.cell_width * static_cast<float>(cols);
        h = atlas.cell_height * static_cast<float>(rows);
        app.view.headless_metrics = kelvra::ViewMetrics{atlas.cell_width, atlas.cell_height, w, h};
        app.resize_panes();
        term = &app.focused_pane()->terminal;
        sized = term->cols() == cols && term->rows() == rows;
        term->feed(shell_screen(cols, rows));
        app.keyboard.last_key_time = now;
    }
    static kelvra::Config config() {
        kelvra::Config c;
        c.terminal.shell = "/bin/sh";
        c.window.padding = 0;
        return c;
    }
    void compose(kelvra::FrameAssembly& frame) {
        frame.begin();
        app.compose_frame(atlas, w, h, now, frame);
        frame.finish();
    }
    // The escape sequence that writes `text` at column 40 of the middle row.
    static std::string in_the_middle(std::size_t rows, const std::string& text) {
        return "\x1b[s\x1b[" + std::to_string(rows / 2) + ";40H" + text + "\x1b[u";
    }

    std::shared_ptr<kelvra::FontSet> fonts;
    kelvra::GlyphAtlas atlas;
    App app;
    float w = 0, h = 0;
    kelvra::Terminal* term = nullptr;
    bool sized = false;  // the pane got the asked size
    const kelvra::Clock::time_point now = kelvra::Clock::now();
};

void BM_ComposeFrame(benchmark::State& state) {
    const auto cols = static_cast<std::size_t>(state.range(0));
    const auto rows = static_cast<std::size_t>(state.range(1));
    const auto change = state.range(2);
    ShellWindow win(cols, rows);
    if (!win.sized) {
        state.SkipWithError("pane of another size");
        return;
    }
    kelvra::FrameAssembly frames[2];
    const std::string block[2] = {ShellWindow::in_the_middle(rows, "##########"),
                                  ShellWindow::in_the_middle(rows, "word word ")};
    const std::string screens[2] = {shell_screen(cols, rows), shell_screen(cols, rows, 1)};
    // Glyphs rasterised, rows cached, both assemblies filled.
    win.compose(frames[0]);
    win.compose(frames[1]);
    bool odd = false;
    for (auto _ : state) {
        state.PauseTiming();
        odd = !odd;
        win.term->feed(change == 2 ? screens[odd ? 1 : 0] : block[odd ? 1 : 0]);
        win.atlas.cache->begin_frame();
        if (change == 0) win.app.row_cache.clear();
        state.ResumeTiming();
        win.compose(frames[odd]);
        benchmark::DoNotOptimize(frames[odd].vertices().data());
        benchmark::ClobberMemory();
    }
    state.counters["vertices"] = static_cast<double>(frames[0].vertices().size());
}
void BM_EchoDamage(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(1));
    ShellWindow win(static_cast<std::size_t>(state.range(0)), rows);
    if (!win.sized) {
        state.SkipWithError("pane of another size");
        return;
    }
    kelvra::FrameAssembly shown, frame;
    // The glyphs rasterised first: rows built before that are built again.
    win.compose(frame);
    win.compose(shown);
    win.term->feed(ShellWindow::in_the_middle(rows, "##########"));
    win.compose(frame);
    std::vector<std::span<const kelvra::Vertex>> parts;
    for (auto _ : state) {
        const bool same = kelvra::same_frames(frame, shown);
        const kelvra::Damage d = kelvra::frame_damage(shown, frame);
        for (const kelvra::PixelBox& box : d.boxes)
            kelvra::pieces_in(frame, box, parts);
        benchmark::DoNotOptimize(same);
        benchmark::DoNotOptimize(parts.data());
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
