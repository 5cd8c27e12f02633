#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "app/mux/channel.hpp"
#include "app/mux/pane.hpp"
#include "app/mux/tab.hpp"

namespace kelvra {

namespace {

const PaneOptions kSh{std::string("/bin/sh"), 10000};

// Looks for a marker in the output as it is fed, keeping only the bytes a match could span:
// the path measured stays the pane's own.
struct MarkerWatch {
    struct State {
        std::string needle;
        std::string tail;
        bool seen = false;
    };
    std::shared_ptr<State> s = std::make_shared<State>();
    void operator()(std::string_view bytes) const {
        s->tail.append(bytes.substr(0, s->needle.size()));
        if (s->tail.find(s->needle) != std::string::npos ||
            bytes.find(s->needle) != std::string_view::npos)
            s->seen = true;
        s->tail.assign(bytes.substr(bytes.size() - std::min(bytes.size(), s->needle.size())));
    }
};

bool poll_until(Pane& pane, const std::string& needle) {
    MarkerWatch watch;
    watch.s->needle = needle;
    pane.output_observer = watch;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        pane.poll();
        if (watch.s->seen) return true;
    }
    return false;
}

// Shell output carried to the terminal: reader thread, channel, poll, feed.
void BM_PaneOutputThroughput(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    Pane pane(120, 40, kSh);
    // Typed commands are not echoed, so only the shell's answer can match the marker.
    pane.write("stty -echo; echo ready-$((20+22))\n");
    if (!poll_until(pane, "ready-42")) state.SkipWithError("shell did not answer");
    for (auto _ : state) {
        pane.write("yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " +
                   std::to_string(bytes) + "; echo; echo block-$((1+1))-done\n");
        if (!poll_until(pane, "block-2-done")) state.SkipWithError("no end marker");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PaneOutputThroughput)
    ->Arg(32 << 20)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The main thread's part alone: 4 MB waiting in a pane's channel fed to its terminal,
// without a shell or a reader thread.
void BM_PaneFeedFromChannel(benchmark::State& state) {
    std::string text;
    for (int i = 0; text.size() < (4u << 20); ++i)
        text += "line " + std::to_string(i) + " the quick brown fox \xC3\xA9\xE4\xB8\xAD jumps\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto channel = std::make_shared<PaneChannel>(8u << 20, nullptr);
        for (std::size_t at = 0; at < text.size(); at += 4095)
            channel->send(text.data() + at, std::min<std::size_t>(4095, text.size() - at));
        Pane pane(120, 40, channel);
        state.ResumeTiming();
        while (pane.poll()) {
        }
        benchmark::DoNotOptimize(pane.terminal.cursor());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PaneFeedFromChannel)->Unit(benchmark::kMillisecond);

// A new tab: pseudo-terminal, shell start, reader thread; and its close.
void BM_TabOpenClose(benchmark::State& state) {
    TabBar bar(Tab(80, 24, kSh), kSh);
    for (auto _ : state) {
        bar.new_tab(80, 24);
        bar.close_active_tab();
    }
}
BENCHMARK(BM_TabOpenClose)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Layout and resize of a tab split into 16 panes, as on every window resize.
void BM_LayoutAndResize16(benchmark::State& state) {
    Tab tab(200, 60);
    for (int i = 0; i < 15; ++i) {
        auto ids = tab.root.pane_ids();
        tab.root.split(ids[static_cast<std::size_t>(i) % ids.size()],
                       i % 2 ? SplitDirection::Stacked : SplitDirection::SideBySide, 200, 60);
    }
    float w = 1600;
    for (auto _ : state) {
        w = w == 1600 ? 1700 : 1600;
        auto rects = tab.root.layout(0, 30, w, 1000);
        tab.root.resize_all(rects, 9, 18);
        benchmark::DoNotOptimize(rects.data());
    }
}
BENCHMARK(BM_LayoutAndResize16)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvra
