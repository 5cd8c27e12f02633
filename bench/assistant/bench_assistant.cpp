// Costs the assistant pays per command and per prompt.
#include <benchmark/benchmark.h>

#include <string>

#include "ai/assistant/executor.hpp"
#include "ai/assistant/prompt.hpp"

namespace ex = kelvra::executor;

// Builds one NUL-terminated NAME=value entry per range(0), hands the dump to update_session_env
// once before the loop, then times only interactive_env, so results show its cost with 0, 100 and
// 1000 extra entries.
static void BM_MergedEnv(benchmark::State& state) {
    std::string dump;
    for (int i = 0; i < state.range(0); ++i)
        dump += "KELVRA_B_" + std::to_string(i) + "=value" + std::to_string(i) + '\0';
    ex::update_session_env(dump);
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::interactive_env());
}
BENCHMARK(BM_MergedEnv)->Arg(0)->Arg(100)->Arg(1000);

// Times update_session_env alone, feeding the same 100-entry dump on every iteration; bytes
// processed are the dump's length per iteration.
static void BM_UpdateSessionEnv(benchmark::State& state) {
    std::string dump;
    for (int i = 0; i < 100; ++i)
        dump += "KELVRA_U_" + std::to_string(i) + "=value" + std::to_string(i) + '\0';
    for (auto _ : state)
        ex::update_session_env(dump);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_UpdateSessionEnv);

static void BM_RunWithPTY(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::run_with_pty("true"));
}
BENCHMARK(BM_RunWithPTY)->Unit(benchmark::kMillisecond);

static void BM_RunWithPTYLargeOutput(benchmark::State& state) {
    // About 8 MB through the terminal.
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::run_with_pty("head -c 8000000 /dev/zero | tr '\\0' x"));
    // Counts the 8000000 bytes the command writes per run, not what run_with_pty returns.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8000000);
}
BENCHMARK(BM_RunWithPTYLargeOutput)->Unit(benchmark::kMillisecond);

static void BM_RunCommand(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::run_command("true"));
}
BENCHMARK(BM_RunCommand)->Unit(benchmark::kMillisecond);

// The same export runs on every iteration, so each run sets KELVRA_R to the same value.
static void BM_RunAndUpdateSession(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ex::run_and_update_session("export KELVRA_R=1"));
}
BENCHMARK(BM_RunAndUpdateSession)->Unit(benchmark::kMillisecond);

// Only parsing is timed: the short-format status text, a branch line with ahead and behind counts
// plus 10000 modified files, is built once before the loop.
static void BM_ParseGitStatus(benchmark::State& state) {
    std::string out = "## main...origin/main [ahead 3, behind 12]\n";
    for (int i = 0; i < 10000; ++i)
        out += " M src/file" + std::to_string(i) + ".cpp\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::cmd::parse_git_status_output(out));
}
BENCHMARK(BM_ParseGitStatus);

// The whole git lookup of one prompt, run in the current directory.
static void BM_CurrentGitStatus(benchmark::State& state) {
    // Results depend on the directory the benchmark is started in.
    for (auto _ : state)
        benchmark::DoNotOptimize(kelvra::cmd::current_git_status());
}
BENCHMARK(BM_CurrentGitStatus)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
