// Main-thread cost of the assistance layer: every byte a pane receives passes the mark reader
// (and, without integration, the text check); answers are decoded and requests encoded per
// failure.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/assist/failure_check.hpp"
#include "app/assist/marks.hpp"
#include "proto/wire.hpp"

namespace {

// 1 MiB of coloured listing output, the kind of flood a pane sees.
std::string flood() {
    std::string text;
    while (text.size() < (1u << 20))
        text +=
            "\x1b[01;34mdrwxr-xr-x\x1b[0m  2 user user 4096 Dec 15 07:10 some-directory-name\r\n";
    return text;
}

void BM_MarksWhileRunning(benchmark::State& state) {
    const std::string text = flood();
    kelvra::assist::CommandTracker t("token");
    std::vector<kelvra::assist::FinishedCommand> done;
    t.feed("\x1b]133;C;k=token\x07", done);
    for (auto _ : state)
        t.feed(text, done);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarksWhileRunning);

// The same flood outside a command (a shell without integration, or output at the prompt):
// nothing is kept, only marks are looked for.
void BM_MarksOutsideCommand(benchmark::State& state) {
    const std::string text = flood();
    kelvra::assist::CommandTracker t("token");
    std::vector<kelvra::assist::FinishedCommand> done;
    for (auto _ : state)
        t.feed(text, done);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarksOutsideCommand);

// Colour on every word (bench/compare.sh's SGR workload): mostly escape sequences.
void BM_MarksColourFlood(benchmark::State& state) {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += "\x1b[38;5;" + std::to_string(i % 256) + "mword \x1b[0;4;48;2;" +
                std::to_string(i % 200) + ";10;20mother \x1b[1;48;5;7mthird\x1b[0m\r\n";
    kelvra::assist::CommandTracker t("token");
    std::vector<kelvra::assist::FinishedCommand> done;
    for (auto _ : state)
        t.feed(text, done);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarksColourFlood);

void text_check(benchmark::State& state, const std::string& text) {
    kelvra::assist::TextCheck t;
    const auto now = kelvra::assist::TextCheck::Clock::now();
    for (auto _ : state) {
        t.entered();
        t.feed(text, now);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_TextCheckFlood(benchmark::State& state) {
    text_check(state, flood());
}
BENCHMARK(BM_TextCheckFlood);

// `yes`: a flood of one-letter lines.
void BM_TextCheckShortLines(benchmark::State& state) {
    std::string text;
    while (text.size() < (1u << 20))
        text += "y\r\n";
    text_check(state, text);
}
BENCHMARK(BM_TextCheckShortLines);

void BM_DecodeAnswer(benchmark::State& state) {
    kelvra::proto::Answer a;
    a.kind = kelvra::proto::Answer::Kind::suggestion;
    a.id = 42;
    a.title = "M\u00f3dulo n\u00e3o encontrado";
    a.description = "Depend\u00eancia pode n\u00e3o estar instalada";
    a.actions = {{"Install (pnpm)", "pnpm install", kelvra::proto::Risk::medium, true},
                 {"Install (npm)", "npm install", kelvra::proto::Risk::medium, true}};
    const std::string line = kelvra::proto::encode(a);
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::proto::decode_answer(line));
}
BENCHMARK(BM_DecodeAnswer);

void BM_EncodeRequest(benchmark::State& state) {
    kelvra::proto::Request r;
    r.command = "ls /nope";
    r.output = std::string(32 * 1024, 'x');  // the most output a request carries
    r.exit_code = 2;
    r.shell = "bash";
    r.cwd = "/home/user/project";
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::proto::encode(r));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.output.size()));
}
BENCHMARK(BM_EncodeRequest);

}  // namespace
