// Costs the assistant pays per command and per prompt.
#include <benchmark/benchmark.h>

#include <string>

#include "ai/cmd/prompt.hpp"
#include "ai/executor/executor.hpp"

namespace ex = kelvra::executor;

static void BM_MergedEnv(benchmark::State& state) {
    std::string dump;
    for (int i = 0; i < state.range(0); ++i)
        dump += "KELVRA_B_" + std::to_string(i) + "=value" + std::to_string(i) + '\0';
    ex::updateSessionEnv(dump);
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::interactiveEnv());
}
BENCHMARK(BM_MergedEnv)->Arg(0)->Arg(100)->Arg(1000);

static void BM_UpdateSessionEnv(benchmark::State& state) {
    std::string dump;
    for (int i = 0; i < 100; ++i)
        dump += "KELVRA_U_" + std::to_string(i) + "=value" + std::to_string(i) + '\0';
    for (auto _ : state)
        ex::updateSessionEnv(dump);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_UpdateSessionEnv);

static void BM_RunWithPTY(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::RunWithPTY("true"));
}
BENCHMARK(BM_RunWithPTY)->Unit(benchmark::kMillisecond);

static void BM_RunWithPTYLargeOutput(benchmark::State& state) {
    // About 8 MB through the terminal.
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::RunWithPTY("head -c 8000000 /dev/zero | tr '\\0' x"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8000000);
}
BENCHMARK(BM_RunWithPTYLargeOutput)->Unit(benchmark::kMillisecond);

static void BM_RunCommand(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::runCommand("true"));
}
BENCHMARK(BM_RunCommand)->Unit(benchmark::kMillisecond);

static void BM_RunAndUpdateSession(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::RunAndUpdateSession("export KELVRA_R=1"));
}
BENCHMARK(BM_RunAndUpdateSession)->Unit(benchmark::kMillisecond);

static void BM_ParseGitStatus(benchmark::State& state) {
    std::string out = "## main...origin/main [ahead 3, behind 12]\n";
    for (int i = 0; i < 10000; ++i)
        out += " M src/file" + std::to_string(i) + ".cpp\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::cmd::parseGitStatusOutput(out));
}
BENCHMARK(BM_ParseGitStatus);

// The whole git lookup of one prompt, run in the current directory.
static void BM_CurrentGitStatus(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::cmd::currentGitStatus());
}
BENCHMARK(BM_CurrentGitStatus)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
