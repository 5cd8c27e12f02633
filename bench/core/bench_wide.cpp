// Feed throughput on text of wide characters (CJK and emoji), and on the recorded output of real
// programs from the conformance suite. Chunks of 4096 bytes, as a pane's reader delivers them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/terminal.hpp"

namespace {

constexpr std::size_t kWorkloadBytes = 8u << 20;
constexpr std::size_t kChunk = 4096;

// Mostly two-cell characters with spaces, some accents and combining marks, lines longer than
// the screen so that wide characters meet the margin.
std::string cjk_emoji_text() {
    static const char* chars[] = {
        "\xe6\xbc\xa2",      // 漢
        "\xe5\xad\x97",      // 字
        "\xe3\x81\x8b",      // か
        "\xe3\x82\xab",      // カ
        "\xed\x95\x9c",      // 한
        "\xef\xbc\xa1",      // Ａ fullwidth
        "\xf0\x9f\x98\x80",  // 😀
        "\xf0\x9f\x9a\x80",  // 🚀
        "\xf0\x9f\x8e\x89",  // 🎉
        "\xe2\x9c\x85",      // ✅
        "e\xcc\x81",         // e + combining acute
        "\xc3\xa9",          // é
        " ",
    };
    std::mt19937 rng(5);
    std::string s;
    s.reserve(kWorkloadBytes + 256);
    while (s.size() < kWorkloadBytes) {
        for (std::size_t i = 0, n = 10 + rng() % 70; i < n; ++i)
            s += chars[rng() % std::size(chars)];
        s += "\r\n";
    }
    return s;
}

// Every recorded case one after another, repeated to the workload size.
std::string recorded_programs() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(KELVRA_CONFORMANCE_CASES)) {
        if (e.path().extension() != ".bin") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream b;
        b << in.rdbuf();
        all += b.str() + "\x1b[?1049l\x1b[0m\x1b[r\x1b[H\x1b[2J";
    }
    std::string s;
    if (all.empty()) return s;
    while (s.size() < kWorkloadBytes)
        s += all;
    return s;
}

void run(benchmark::State& state, const std::string& data) {
    if (data.empty()) {
        state.SkipWithError("no workload");
        return;
    }
    kelvra::Terminal t(80, 24);
    const std::string_view v(data);
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < v.size(); pos += kChunk)
            t.feed(v.substr(pos, kChunk));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_FeedCjkEmoji(benchmark::State& state) {
    static const std::string data = cjk_emoji_text();
    run(state, data);
}

void BM_FeedRecordedPrograms(benchmark::State& state) {
    static const std::string data = recorded_programs();
    run(state, data);
}

}  // namespace

BENCHMARK(BM_FeedCjkEmoji)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedRecordedPrograms)->Unit(benchmark::kMillisecond);
