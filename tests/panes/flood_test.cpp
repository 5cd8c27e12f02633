#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mux/channel.hpp"
#include "app/mux/pane.hpp"
#include "app/mux/recent_output.hpp"
#include "pane_test_util.hpp"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

std::string row_string(const Row& row) {
    std::string s;
    for (const Cell& c : row)
        s += c.ch < 0x80 ? static_cast<char>(c.ch) : '?';
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// A shell floods a pane nobody polls with 200 MB: the channel stays within its bound (the
// shell waits instead), and once polled every byte arrives in order.
TEST(Flood, UnpolledPaneStaysBoundedAndLosesNothing) {
    Pane pane(80, 24, testing::kSh);
    RecentOutput& recent = keep_recent_output(pane);
    pane.write("echo ready-$((20+22))\n");
    ASSERT_TRUE(eventually([&] {
        pane.poll();
        return recent.text().find("ready-42") != std::string::npos;
    }));

    // NUL bytes cost the terminal nothing to interpret, which keeps this quick under
    // sanitizers; numbered lines close the flood so the end can be checked line by line.
    pane.write("stty -echo; head -c 200000000 /dev/zero; seq -w 1 20000; echo flood-done\n");
    // Full: within one read of the bound (a read is at most a block, whatever the kernel
    // hands over at a time).
    ASSERT_TRUE(eventually(
        [&] { return pane.pending_bytes() + PaneChannel::kBlockSize > kPaneChannelBound; }));

    ASSERT_TRUE(eventually(
        [&] {
            pane.poll();
            return recent.text().find("flood-done") != std::string::npos;
        },
        300s));
    EXPECT_LE(pane.peak_pending_bytes(), kPaneChannelBound);
    EXPECT_GT(pane.peak_pending_bytes() + PaneChannel::kBlockSize, kPaneChannelBound);

    std::vector<std::string> rows;
    for (std::size_t i = 0; i < pane.terminal.line_count(); ++i)
        rows.push_back(row_string(pane.terminal.line(i)));
    std::size_t done = rows.size();
    while (done > 0 && rows[done - 1] != "flood-done")
        --done;
    ASSERT_GT(done, 10001u) << "flood-done not found";
    for (int n = 20000, i = static_cast<int>(done) - 2; n > 10000; --n, --i) {
        char want[8];
        std::snprintf(want, sizeof want, "%05d", n);
        ASSERT_EQ(rows[static_cast<std::size_t>(i)], want) << "row " << i;
    }
}

}  // namespace
}  // namespace kelvra
