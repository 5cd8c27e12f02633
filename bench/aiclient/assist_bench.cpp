// The failure check runs on the main thread at every redraw that brought output; it must stay far
// below a frame's time even on a full 4096-byte buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "app/assist/ai_client.hpp"
#include "app/assist/assist.hpp"

namespace {

std::string filled(const std::string& last_line) {
    std::string text;
    while (text.size() + last_line.size() < 4096) {
        text += "drwxr-xr-x  2 user user 4096 Dec 15 07:10 some-directory-name\r\n";
    }
    return text + last_line;
}

void BM_FailureCheckNoMatch(benchmark::State& state) {
    const std::string text = filled("$ ");
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::assist::find_failure(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FailureCheckNoMatch);

void BM_FailureCheckMatchAtEnd(benchmark::State& state) {
    const std::string text = filled("$ foo\r\nbash: foo: command not found\r\n$ ");
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::assist::find_failure(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FailureCheckMatchAtEnd);

void BM_ParseAnswer(benchmark::State& state) {
    const std::string line =
        R"x({"type":"suggestion","title":"M\u00f3dulo n\u00e3o encontrado",)x"
        R"x("description":"Depend\u00eancia pode n\u00e3o estar instalada","actions":[)x"
        R"x({"label":"Instalar depend\u00eancias (pnpm)","command":"pnpm install","risk":"medium"},)x"
        R"x({"label":"Instalar depend\u00eancias (npm)","command":"npm install","risk":"medium"}]})x"
        "\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::parse_answer(line));
}
BENCHMARK(BM_ParseAnswer);

void BM_BuildRequest(benchmark::State& state) {
    const std::string output = "ls: cannot access '/nope': No such file or directory\r";
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::build_request("ls /nope", output, 127));
}
BENCHMARK(BM_BuildRequest);

}  // namespace
