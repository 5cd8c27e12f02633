// Feeding output within a time budget: panes fed from channels the tests fill, budgets
// measured by a clock the tests play (each reading one millisecond after the last).
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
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

// A clock that moves one millisecond each time it is read: a budget of N ms is spent after
// N - 1 further readings, whatever the machine's speed.
struct SteppingClock {
    FeedBudget::Now now(std::chrono::microseconds step = 1ms) {
        return [t = t, step] { return *t += step; };
    }
    std::shared_ptr<FeedBudget::Clock::time_point> t =
        std::make_shared<FeedBudget::Clock::time_point>();
};

// A pane fed from a channel, recording every byte the terminal is given.
struct FedPane {
    explicit FedPane(std::size_t bound = 1 << 20)
        : channel(std::make_shared<PaneChannel>(bound, nullptr)), pane(80, 24, channel) {
        pane.output_observer = [this](std::string_view b) { fed.append(b); };
    }
    void send(std::string_view bytes) { ASSERT_TRUE(channel->send(bytes.data(), bytes.size())); }
    std::shared_ptr<PaneChannel> channel;
    Pane pane;
    std::string fed;
};

// Colours, wide and combining characters, and lines that wrap and scroll: sequences and
// characters land across slice and chunk boundaries everywhere.
std::string busy_output(std::size_t size) {
    std::string out;
    for (int i = 0; out.size() < size; ++i) {
        out += "\x1b[3" + std::to_string(i % 8) + ";4" + std::to_string((i / 8) % 8) + "m";
        out += "line " + std::to_string(i) + " \xE4\xB8\xAD\xE6\x96\x87 e\xCC\x81 ";
        out += std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
        out += "\x1b[0m\r\n";
    }
    return out;
}

TEST(Feed, BudgetStopsFeedingAndTheRestFollowsInOrder) {
    FedPane p;
    const std::string data = busy_output(200000);
    // Odd piece sizes, so that the chunks do not line up with the slices either.
    for (std::size_t at = 0; at < data.size(); at += 7777)
        p.send(std::string_view(data).substr(at, 7777));

    SteppingClock clock;
    ASSERT_TRUE(p.pane.poll(FeedBudget(8ms, clock.now())));
    EXPECT_EQ(p.fed, data.substr(0, 8 * kFeedSlice));
    EXPECT_TRUE(p.pane.output_waiting());
    EXPECT_GT(p.channel->pending(), 0u) << "what is left stays in the channel";

    int polls = 1;
    while (p.pane.poll(FeedBudget(8ms, clock.now())))
        ++polls;
    EXPECT_EQ(polls, static_cast<int>((data.size() + 8 * kFeedSlice - 1) / (8 * kFeedSlice)));
    EXPECT_EQ(p.fed, data);
    EXPECT_FALSE(p.pane.output_waiting());

    // The same screen as the whole output fed at once.
    Terminal whole(80, 24);
    whole.feed(data);
    ASSERT_EQ(p.pane.terminal.line_count(), whole.line_count());
    for (std::size_t i = 0; i < whole.line_count(); ++i)
        ASSERT_EQ(p.pane.terminal.line(i), whole.line(i)) << "line " << i;
}

// Input waiting stops feeding early: the check is asked between slices, at most once per its
// period of the budget's clock (each reading here is 1 ms later than the last).
TEST(Feed, WaitingInputStopsTheBudgetEarly) {
    struct Case {
        std::chrono::milliseconds every;
        int true_from_call;  // 0: never
        std::size_t slices;
        int calls;
    } cases[] = {
        {1ms, 1, 1, 1},  // asked after the first slice, and it says stop
        {2ms, 2, 4, 2},  // asked at 2 and 4 ms after the start
        {3ms, 0, 8, 2},  // never says stop: the budget ends it as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.every.count());
        FedPane p;
        p.send(std::string(20 * kFeedSlice, 'x'));
        SteppingClock clock;
        int calls = 0;
        FeedBudget budget(8ms, clock.now());
        budget.stop_when([&] { return ++calls >= c.true_from_call && c.true_from_call > 0; },
                         c.every);
        EXPECT_TRUE(p.pane.poll(budget));
        EXPECT_EQ(p.fed.size(), c.slices * kFeedSlice);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(budget.interrupted(), c.true_from_call > 0);
    }
}

// Slices that take long shrink (the budget is overrun by less); quick ones grow back.
TEST(Feed, SlowSlicesGetSmaller) {
    FedPane p;
    const std::string data = busy_output(100000);
    p.send(data);
    SteppingClock clock;
    // Each slice "takes" 5 ms: 4096, then a quarter each time down to the least; the budget of
    // 100 ms is spent after 20 slices.
    ASSERT_TRUE(p.pane.poll(FeedBudget(100ms, clock.now(5ms))));
    EXPECT_EQ(p.fed.size(), 4096u + 1024 + 256 + 17 * kMinFeedSlice);
    EXPECT_EQ(p.pane.slice_size(), kMinFeedSlice);
    // Quick slices double it again, up to the usual size.
    ASSERT_TRUE(p.pane.poll(FeedBudget(100ms, clock.now(500us))));
    EXPECT_EQ(p.pane.slice_size(), kFeedSlice);
    while (p.pane.poll()) {
    }
    EXPECT_EQ(p.fed, data);
}

TEST(Feed, UnlimitedPollTakesWhatWaitedAndNoMore) {
    FedPane p;
    p.send(std::string(3 * kFeedSlice + 5, 'x'));
    EXPECT_TRUE(p.pane.poll());
    EXPECT_EQ(p.fed.size(), 3 * kFeedSlice + 5);
    EXPECT_FALSE(p.pane.poll());
    EXPECT_FALSE(p.pane.output_waiting());
}

// Three panes share each budget one slice at a time: a flood in the first delays the others
// by at most one slice per round, and the turn carries over from one budget to the next.
TEST(Feed, PanesTakeTurnsWithinEachBudget) {
    FedPane flood, quiet, medium;
    flood.send(std::string(100 * kFeedSlice, 'f'));
    quiet.send("q");
    medium.send(std::string(2 * kFeedSlice, 'm'));
    std::vector<Pane*> panes{&flood.pane, &quiet.pane, &medium.pane};
    SteppingClock clock;
    PaneId turn = 0;
    struct Step {
        int budget_ms;
        std::size_t flood, quiet, medium;  // bytes fed so far
    } steps[] = {
        {1, kFeedSlice, 0, 0},                   // spent after the first slice
        {1, kFeedSlice, 1, 0},                   // the next pane's turn
        {1, kFeedSlice, 1, kFeedSlice},          //
        {3, 3 * kFeedSlice, 1, 2 * kFeedSlice},  // the quiet pane has nothing more
        {4, 7 * kFeedSlice, 1, 2 * kFeedSlice},  // the flood alone goes on
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(feed_panes(
            panes, FeedBudget(std::chrono::milliseconds(s.budget_ms), clock.now()), turn));
        EXPECT_EQ(flood.fed.size(), s.flood);
        EXPECT_EQ(quiet.fed.size(), s.quiet);
        EXPECT_EQ(medium.fed.size(), s.medium);
    }
    EXPECT_TRUE(feed_panes(panes, FeedBudget::unlimited(), turn));
    EXPECT_EQ(flood.fed, std::string(100 * kFeedSlice, 'f'));
    EXPECT_FALSE(feed_panes(panes, FeedBudget::unlimited(), turn));
}

// A full channel holds its reader until the pane takes output; nothing is lost or reordered.
TEST(Feed, FullChannelMakesTheReaderWait) {
    FedPane p(10000);
    const std::string pieces[] = {std::string(6000, 'a'), std::string(6000, 'b'),
                                  std::string(6000, 'c')};
    std::thread reader([&] {
        for (const std::string& s : pieces)
            p.channel->send(s.data(), s.size());
    });
    auto waiting = [&] {
        std::lock_guard lock(p.channel->mutex);
        return p.channel->senders_waiting == 1 && p.channel->bytes == 6000;
    };
    ASSERT_TRUE(eventually(waiting));  // the second piece does not fit beside the first
    EXPECT_TRUE(eventually([&] {
        p.pane.poll();
        return p.fed.size() == 18000;
    }));
    reader.join();
    EXPECT_EQ(p.fed, pieces[0] + pieces[1] + pieces[2]);
    EXPECT_LE(p.channel->peak, 10000u);
}

// The reader's way in: reads straight into the channel's blocks, of uneven sizes, while the
// pane feeds. Everything arrives in order, and blocks are recycled: a stream many times the
// bound needs no more of them than the bound can fill.
TEST(Feed, ReadsIntoBlocksArriveInOrderAndBlocksAreReused) {
    for (const std::size_t bound : {std::size_t{10000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(bound);
        FedPane p(bound);
        std::string data;
        for (int i = 0; data.size() < (3u << 20); ++i)
            data +=
                "row " + std::to_string(i) + " " + std::string(std::size_t(i % 150), '.') + "\n";
        std::thread reader([&] {
            std::size_t at = 0;
            for (std::size_t k = 0; at < data.size(); ++k) {
                const std::span<char> area = p.channel->write_area();
                ASSERT_GE(area.size(), PaneChannel::kMinRoom);
                const std::size_t n =
                    std::min({area.size(), data.size() - at, std::size_t{1} + (k * 7919) % 9000});
                std::copy_n(data.data() + at, n, area.data());
                ASSERT_TRUE(p.channel->commit(n));
                at += n;
            }
        });
        std::size_t most_blocks = 0;
        ASSERT_TRUE(eventually([&] {
            p.pane.poll();
            most_blocks = std::max(most_blocks, p.channel->blocks());
            return p.fed.size() == data.size();
        }));
        reader.join();
        EXPECT_TRUE(p.fed == data);
        EXPECT_LE(p.channel->peak, std::max(bound, std::size_t{9000}));
        // Spans in the queue (each block but the last holds at least a block less its minimum
        // room), the one being fed, the one being written, and the spares.
        const std::size_t per_block = PaneChannel::kBlockSize - PaneChannel::kMinRoom;
        EXPECT_LE(most_blocks, bound / per_block + 3 + PaneChannel::kSpareBlocks);
        EXPECT_LE(p.channel->blocks(), 2 + PaneChannel::kSpareBlocks);
    }
}

// The recent output keeps raw bytes in a ring and decodes them when read: the text is the end
// of what decoding all the output gives, also when the ring's start cuts a character.
TEST(RecentOutputText, IsTheEndOfTheWholeOutputDecoded) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int i = 0; i < 3000; ++i)
        euros += euro;
    std::string whole_euros;  // 1365 characters: the most that fit in kRecentOutputMax bytes
    for (std::size_t i = 0; i < kRecentOutputMax / 3; ++i)
        whole_euros += euro;
    auto pieces_of = [](const std::string& s, std::size_t n) {
        std::vector<std::optional<std::string>> out;
        for (std::size_t at = 0; at < s.size(); at += n)
            out.emplace_back(s.substr(at, n));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> pieces;  // nothing: clear
        std::string want;
    } cases[] = {
        {"ascii past the capacity", pieces_of(std::string(5000, 'a'), 999),
         std::string(kRecentOutputMax, 'a')},
        {"three-byte characters cut everywhere by pieces and the ring", pieces_of(euros, 1000),
         whole_euros},
        {"one piece larger than the ring, starting inside a character",
         {"\xA9\xA9" + std::string(3 * RecentOutput::kCapacity, 'b')},
         std::string(kRecentOutputMax, 'b')},
        {"invalid byte at the end of a long run",
         {std::string(5000, 'a'), std::string("\xFF")},
         std::string(kRecentOutputMax - 3, 'a') + r},
        {"a character still unfinished is not shown", {"ab\xE2\x82"}, "ab"},
        {"and is whole once its end comes", {"ab\xE2", "\x82", "\xAC!"}, "ab" + euro + "!"},
        {"clear keeps an unfinished character", {"x\xE2", std::nullopt, "\x82\xAC"}, euro},
        {"clear forgets the rest", {"xyz", std::nullopt, "w"}, "w"},
        {"a stray continuation byte at the very start",
         {"\x80"
          "a"},
         r + "a"},
        {"an unfinished character that never completes", {"A\xC3", "zB"}, "A" + r + "zB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecentOutput out;
        for (const auto& piece : c.pieces) {
            if (piece) {
                out.append(*piece);
            } else {
                out.clear();
            }
        }
        EXPECT_EQ(out.text(), c.want);
    }
}

}  // namespace
}  // namespace kelvra
