// Throughput of Terminal::feed on four multi-megabyte workloads, and the memory of a full
// scrollback. Input is fed in chunks of 4096 bytes, as a pane's reader delivers it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <random>
#include <string>

#include "core/terminal.hpp"

namespace {

constexpr std::size_t kWorkloadBytes = 8u << 20;
constexpr std::size_t kChunk = 4096;

std::string plain_ascii_lines() {
    std::mt19937 rng(1);
    std::string s;
    s.reserve(kWorkloadBytes + 256);
    while (s.size() < kWorkloadBytes) {
        const std::size_t len = 20 + rng() % 60;
        for (std::size_t i = 0; i < len; ++i)
            s += static_cast<char>(0x21 + rng() % 0x5E);
        s += "\r\n";
    }
    return s;
}

std::string sgr_heavy() {
    std::mt19937 rng(2);
    std::string s;
    s.reserve(kWorkloadBytes + 256);
    while (s.size() < kWorkloadBytes) {
        for (int word = 0; word < 8; ++word) {
            switch (rng() % 4) {
                case 0:
                    s += "\x1b[38;5;" + std::to_string(rng() % 256) + "m";
                    break;
                case 1:
                    s += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" +
                         std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + "m";
                    break;
                case 2:
                    s += "\x1b[1;48;5;" + std::to_string(rng() % 256) + "m";
                    break;
                default:
                    s += "\x1b[0;4;48;2;" + std::to_string(rng() % 256) + ";" +
                         std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + "m";
                    break;
            }
            for (std::size_t i = 0, n = 2 + rng() % 6; i < n; ++i)
                s += static_cast<char>('a' + rng() % 26);
            s += ' ';
        }
        s += "\x1b[0m\r\n";
    }
    return s;
}

std::string alt_screen_positioning() {
    std::mt19937 rng(3);
    std::string s = "\x1b[?1049h";
    s.reserve(kWorkloadBytes + 256);
    while (s.size() < kWorkloadBytes) {
        s += "\x1b[" + std::to_string(1 + rng() % 24) + ";" + std::to_string(1 + rng() % 80) + "H";
        for (std::size_t i = 0, n = 4 + rng() % 16; i < n; ++i)
            s += static_cast<char>(0x21 + rng() % 0x5E);
    }
    return s;
}

std::string utf8_text() {
    static const char* chars[] = {"\xc3\xa9",
                                  "\xc3\xb1",
                                  "\xd0\x96",
                                  "\xd0\xb4",
                                  "\xce\xbb",
                                  "\xe2\x82\xac",
                                  "\xe4\xb8\xad",
                                  "\xe6\x96\x87",
                                  "\xe2\x94\x80",
                                  "\xf0\x9f\x98\x80",
                                  "\xf0\x9f\x9a\x80",
                                  "a",
                                  " "};
    std::mt19937 rng(4);
    std::string s;
    s.reserve(kWorkloadBytes + 256);
    while (s.size() < kWorkloadBytes) {
        for (std::size_t i = 0, n = 20 + rng() % 50; i < n; ++i)
            s += chars[rng() % std::size(chars)];
        s += "\r\n";
    }
    return s;
}

void feed_all(kelvra::Terminal& t, const std::string& data) {
    const std::string_view v(data);
    for (std::size_t pos = 0; pos < v.size(); pos += kChunk)
        t.feed(v.substr(pos, kChunk));
}

void run(benchmark::State& state, const std::string& data) {
    kelvra::Terminal t(80, 24);
    for (auto _ : state) {
        feed_all(t, data);
        benchmark::DoNotOptimize(&t.screen_row(0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_FeedPlainAscii(benchmark::State& state) {
    static const std::string data = plain_ascii_lines();
    run(state, data);
}
void BM_FeedSgrColours(benchmark::State& state) {
    static const std::string data = sgr_heavy();
    run(state, data);
}
void BM_FeedAltScreenPositioning(benchmark::State& state) {
    static const std::string data = alt_screen_positioning();
    run(state, data);
}
void BM_FeedUtf8(benchmark::State& state) {
    static const std::string data = utf8_text();
    run(state, data);
}

// A fresh terminal fed 4 MB of plain lines from empty, with the default scrollback: every line
// that leaves the screen is new to the scrollback, so what storing a line costs counts (the
// steady-state feed above recycles a full scrollback). range(0) x range(1) cells.
void BM_FeedPlainAsciiCold(benchmark::State& state) {
    static const std::string data = plain_ascii_lines().substr(0, 4u << 20);
    const auto cols = static_cast<std::size_t>(state.range(0));
    const auto rows = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<kelvra::Terminal>(cols, rows);
        state.ResumeTiming();
        feed_all(*t, data);
        benchmark::DoNotOptimize(t->scrollback_size());
        state.PauseTiming();
        t.reset();  // freeing the scrollback is not part of the feed
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// n characters of text without runs of one character (a run is stored once).
std::string varied(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// Heap a 200 x 50 terminal holds after `lines` is fed, and its scrollback's length.
struct HeapAfterFeed {
    double bytes;
    std::size_t scrollback;
    std::size_t limit;
};
HeapAfterFeed heap_after_feed(const std::string& lines) {
    // Large blocks are mapped on their own and counted apart (hblkhd).
    const auto held = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const std::size_t before = held();
    kelvra::Terminal t(200, 50);
    t.feed(lines);
    benchmark::DoNotOptimize(t.scrollback_size());
    return {static_cast<double>(held() - before), t.scrollback_size(), t.scrollback_limit()};
}

// Heap held by a terminal of 200 x 50 whose 10000-row scrollback is full.
void BM_FullScrollbackMemory(benchmark::State& state) {
    std::string lines;
    for (int i = 0; i < 10100; ++i)
        lines += varied(200);  // each fills one row
    double bytes = 0;
    for (auto _ : state) {
        const HeapAfterFeed h = heap_after_feed(lines);
        bytes = h.bytes;
        if (h.scrollback != h.limit) state.SkipWithError("scrollback not full");
    }
    state.counters["heap_MB"] = bytes / (1024.0 * 1024.0);
    state.counters["cell_bytes"] = sizeof(kelvra::Cell);
}

// Bytes the scrollback holds per stored line, for lines of range(0) characters on a 200-column
// screen: short output must cost a fraction of full-width rows.
void BM_ScrollbackBytesPerLine(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::string lines;
    for (int i = 0; i < 10100; ++i)
        lines += varied(length) + "\r\n";
    double per_line = 0;
    for (auto _ : state) {
        const HeapAfterFeed h = heap_after_feed(lines);
        per_line = h.bytes / static_cast<double>(h.scrollback);
    }
    state.counters["bytes_per_line"] = per_line;
}

// One search over a full scrollback of 200-column rows, as search mode runs on every keystroke.
void BM_SearchFullScrollback(benchmark::State& state) {
    kelvra::Terminal t(200, 50);
    std::string lines;
    for (int i = 0; i < 10100; ++i) {
        std::string row = "build step " + std::to_string(i) + (i % 97 == 0 ? " Error: x" : " ok");
        row.resize(200, ' ');
        lines += row;
    }
    t.feed(lines);
    std::size_t found = 0;
    for (auto _ : state)
        found = t.search("error").size();
    state.counters["matches"] = static_cast<double>(found);
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * (t.scrollback_size() + t.rows())));
}

}  // namespace

BENCHMARK(BM_SearchFullScrollback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedPlainAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedPlainAsciiCold)->Args({100, 30})->Args({300, 80})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedSgrColours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedAltScreenPositioning)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScrollbackMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollbackBytesPerLine)
    ->Arg(10)
    ->Arg(80)
    ->Arg(199)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
