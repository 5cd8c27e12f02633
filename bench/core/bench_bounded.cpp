// Sequences whose work could grow with their count rather than their length, fed by the hundred
// kilobytes at 300 x 80: huge scroll, insert, delete, erase and repeat counts, resets, screen
// alignment, tab stops, a new underline colour or link per cell. Each reports the time to feed the
// whole stream (the bound is 100 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "core/terminal.hpp"

namespace {

constexpr std::size_t kChunk = 4096;

std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes)
        s += unit;
    return s;
}

void run(benchmark::State& state, const std::string& prefix, const std::string& unit,
         std::size_t bytes) {
    const std::string data = prefix + repeated(unit, bytes);
    const std::string_view v(data);
    for (auto _ : state) {
        state.PauseTiming();
        kelvra::Terminal t(300, 80);
        t.feed("some text on the screen\r\nand more\r\n");
        state.ResumeTiming();
        for (std::size_t pos = 0; pos < v.size(); pos += kChunk)
            t.feed(v.substr(pos, kChunk));
        benchmark::DoNotOptimize(t.scrollback_size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// A full screen of text first, so that every operation has cells to move.
const std::string kFullScreen = "\x1b#8";

// `count` cells, each with an underline colour or a link of its own: the side table of rare
// cell data fills, then stays full of entries in use.
std::string distinct_cells(bool links, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned r = (i >> 16) & 255, g = (i >> 8) & 255, b = i & 255;
        s += links ? "\x1b]8;;http://h/" + std::to_string(i) + "\x1b\\X"
                   : "\x1b[58:2::" + std::to_string(r) + ":" + std::to_string(g) + ":" +
                         std::to_string(b) + "mX";
    }
    return s;
}

void BM_DistinctUnderlineColours(benchmark::State& state) {
    run(state, distinct_cells(false, 100000), "", 0);
}
BENCHMARK(BM_DistinctUnderlineColours)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DistinctLinks(benchmark::State& state) {
    run(state, distinct_cells(true, 100000), "", 0);
}
BENCHMARK(BM_DistinctLinks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

#define KELVRA_BOUNDED(name, prefix, unit, bytes) \
    void BM_##name(benchmark::State& state) {     \
        run(state, prefix, unit, bytes);          \
    }                                             \
    BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->Iterations(3)

KELVRA_BOUNDED(ScrollUp160K, "", "\x1b[65535S", 160 << 10);
KELVRA_BOUNDED(ScrollUpColoured160K, "\x1b[44m", "\x1b[65535S", 160 << 10);
KELVRA_BOUNDED(ScrollDown160K, kFullScreen, "\x1b[65535T", 160 << 10);
KELVRA_BOUNDED(FullReset200K, "",
               "\x1b"
               "c",
               200 << 10);
KELVRA_BOUNDED(InsertChars160K, kFullScreen, "\x1b[65535@", 160 << 10);
KELVRA_BOUNDED(DeleteChars160K, kFullScreen, "\x1b[65535P", 160 << 10);
KELVRA_BOUNDED(EraseChars160K, kFullScreen, "\x1b[65535X", 160 << 10);
KELVRA_BOUNDED(InsertLines160K, kFullScreen + "\x1b[H", "\x1b[65535L", 160 << 10);
KELVRA_BOUNDED(DeleteLines160K, kFullScreen + "\x1b[H", "\x1b[65535M", 160 << 10);
KELVRA_BOUNDED(Repeat160K, "x", "x\x1b[65535b", 160 << 10);
KELVRA_BOUNDED(ScreenAlignment160K, "", "\x1b#8", 160 << 10);
KELVRA_BOUNDED(TabForward160K, "", "\x1b[65535I\x1b[65535Z", 160 << 10);
KELVRA_BOUNDED(TabStops160K, "", "\x1b[3g\x1bH\x1b[0g", 160 << 10);
KELVRA_BOUNDED(EraseDisplay160K, kFullScreen, "\x1b[2J\x1b[3J", 160 << 10);
