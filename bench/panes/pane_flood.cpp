// A shell floods a pane that nobody polls (as in a tab that is not shown), then the pane is
// polled dry, as frames would. Prints the figures; peak memory is read by the caller.
// Usage: pane_flood [megabytes, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/mux/channel.hpp"
#include "app/mux/pane.hpp"
#include "app/mux/recent_output.hpp"
#include "bench/proc_status.hpp"

using kelvra::bench::status_kb;

namespace {

using Clock = std::chrono::steady_clock;

template <class Cond>
bool wait_for(Cond cond, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvra;
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    Pane pane(80, 24, PaneOptions{std::string("/bin/sh"), 10000});
    RecentOutput& recent = keep_recent_output(pane);
    pane.write("echo ready-$((20+22))\n");
    if (!wait_for(
            [&] { return pane.poll() && recent.text().find("ready-42") != std::string::npos; },
            std::chrono::seconds(30))) {
        std::fprintf(stderr, "pane_flood: the shell did not answer\n");
        return 1;
    }

    const long bytes = megabytes * 1000 * 1000;
    pane.write(
        "stty -echo; yes 'kelvra pane flood: the quick brown fox jumps over the lazy dog' "
        "| head -c " +
        std::to_string(bytes) + "; echo; echo flood-done\n");
    auto start = Clock::now();
    if (!wait_for(
            [&] { return pane.pending_bytes() + PaneChannel::kBlockSize > kPaneChannelBound; },
            std::chrono::seconds(60))) {
        std::fprintf(stderr, "pane_flood: the channel never filled\n");
        return 1;
    }
    // The tab stays hidden for a while: the shell must wait, nothing may grow.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long rss_hidden = status_kb("VmRSS:");
    const std::size_t pending_hidden = pane.pending_bytes();

    auto drain_start = Clock::now();
    if (!wait_for(
            [&] { return pane.poll() && recent.text().find("flood-done") != std::string::npos; },
            std::chrono::seconds(600))) {
        std::fprintf(stderr, "pane_flood: the flood never ended\n");
        return 1;
    }
    auto end = Clock::now();
    const double drain_s = std::chrono::duration<double>(end - drain_start).count();
    std::printf(
        "pane_flood: %ld MB flooded into an unpolled pane; channel held %zu bytes while hidden "
        "(peak %zu, bound %zu); RSS while hidden %ld kB; drained in %.2f s (%.0f MB/s); total "
        "%.2f s; VmHWM %ld kB\n",
        megabytes, pending_hidden, pane.peak_pending_bytes(), kPaneChannelBound, rss_hidden,
        drain_s, static_cast<double>(bytes) / 1e6 / drain_s,
        std::chrono::duration<double>(end - start).count(), status_kb("VmHWM:"));
    return 0;
}
