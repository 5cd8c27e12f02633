/*
 * Runs real panes against child processes: a loopback script that sends back raw bytes, /bin/sh
 * shells, and a scripted program for the lending mode. Each test writes to a pane, then calls
 * poll() inside eventually() until the expected text appears. It then checks the decoded
 * recent-output text, the terminal's screen and scrollback, the queued-input counts, or process
 * states read from /proc. ScriptDir keeps a temporary directory of executable scripts for as long
 * as its owner lives. Tree and tab tests here check that splits, layout and closing reach the
 * child sessions.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mux/channel.hpp"
#include "app/mux/pane.hpp"
#include "app/mux/recent_output.hpp"
#include "app/mux/tab.hpp"
#include "pane_test_util.hpp"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// Temporary directory of executable scripts; the directory and everything in it are removed when
// the object is destroyed.
class ScriptDir {
  public:
    ScriptDir() {
        // mkdtemp fills in the trailing XXXXXX in place, so the template has to be a writable
        // buffer, which tmpl.data() provides.
        std::string tmpl = (fs::temp_directory_path() / "kelvra-panes-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~ScriptDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path, ec);
    }
    std::string script(const std::string& name, const std::string& body) {
        fs::path p = path / name;
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before chmod makes it runnable.
        std::ofstream(p) << body;
        ::chmod(p.c_str(), 0755);
        return p.string();
    }
    fs::path path;
};

// Polls the pane until its recent output contains `needle`.
bool poll_until(Pane& pane, const std::string& needle, std::chrono::seconds limit = 30s) {
    // The check searches the whole recent text after every poll, so a needle whose bytes arrive
    // over two polls is still found.
    RecentOutput& recent = keep_recent_output(pane);
    return eventually(
        [&] {
            pane.poll();
            return recent.text().find(needle) != std::string::npos;
        },
        limit);
}

// Waits until the pane's shell answers (the sum keeps the typed command apart from the answer).
bool shell_ready(Pane& pane) {
    // An echoed copy of this line shows "ready-$((20+22))"; only the shell's evaluated answer
    // contains "ready-42".
    pane.write("echo ready-$((20+22))\n");
    return poll_until(pane, "ready-42");
}

// A pane whose program sends back every byte written to it, unchanged: exact control over
// what the pane receives and in how many pieces.
class Loopback : public ::testing::Test {
  protected:
    // The script turns off echo and line processing before exec cat, so every byte comes back
    // exactly as written, with no CR/LF changes; "<ready>" is printed only after stty has run.
    void SetUp() override {
        std::string echo =
            scripts.script("echo", "#!/bin/sh\nstty raw -echo\nprintf '<ready>'\nexec cat\n");
        // The second PaneOptions field is the scrollback limit (see PaneOptionsTest), so 10000
        // lines.
        pane.emplace(80, 24, PaneOptions{echo, 10000});
        // Writing before "<ready>" could reach the terminal while it is still in cooked mode;
        // clearing afterwards leaves each test only its own output.
        ASSERT_TRUE(poll_until(*pane, "<ready>"));
        keep_recent_output(*pane).clear();
    }
    // Sends each piece separately and waits until it has come back before the next.
    void send_pieces(const std::vector<std::string>& pieces) {
        for (const std::string& piece : pieces) {
            pane->write(piece);
            // Waiting for poll() to report output after each piece keeps the pieces from merging
            // into one read, so a split really arrives split.
            ASSERT_TRUE(eventually([&] { return pane->poll(); })) << "piece never came back";
        }
    }

    ScriptDir scripts;
    // Optional so the pane can be built in SetUp once scripts exists; members are destroyed in
    // reverse order, so the pane goes before the script directory is removed.
    std::optional<Pane> pane;
};

// The cut keeps the last 4096 bytes: 5000 - 4096 = 904 bytes dropped, so 2500 - 904 = 1596 a's
// remain. The é plus 4095 z's is 4097 bytes, so the cut starts on é's continuation byte, which is
// dropped rather than turned into U+FFFD. Invalid input gives one U+FFFD for FF, one for the
// cut-short C3 (the '(' is kept) and one for E2 82, but two for the overlong C0 AF. A surrogate
// gives three and F4 90 80 80 gives four.
TEST_F(Loopback, RecentOutputIsDecodedTextOfTheLast4096Bytes) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string want;
    } cases[] = {
        {"5000 ascii bytes",
         {std::string(2500, 'a'), std::string(2500, 'b')},
         std::string(1596, 'a') + std::string(2500, 'b')},
        {"character straddling the cut is dropped whole",
         {"\xC3\xA9" + std::string(4095, 'z')},
         std::string(4095, 'z')},
        {"escape sequences are kept", {"\x1b[31mred\x1b[0m\r\n"}, "\x1b[31mred\x1b[0m\r\n"},
        {"invalid sequences",
         {"a\xFF"
          "b\xC3(c\xE2\x82x\xC0\xAF"},
         "a" + r + "b" + r + "(c" + r + "x" + r + r},
        {"surrogates and values past U+10FFFF",
         {"\xED\xA0\x80|\xF4\x90\x80\x80|\xF0\x9F\x98\x80"},
         r + r + r + "|" + r + r + r + r + "|\xF0\x9F\x98\x80"},
        {"character split between chunks",
         {"A\xC3",
          "\xA9"
          "B"},
         "A\xC3\xA9"
         "B"},
        {"four-byte character in three chunks", {"\xF0\x9F", "\x98", "\x80!"}, "\xF0\x9F\x98\x80!"},
        {"split start that never completes", {"A\xC3", "zB"}, "A" + r + "zB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the previous case's text cannot satisfy or spoil this one.
        keep_recent_output(*pane).clear();
        send_pieces(c.pieces);
        // A long piece may come back in several reads: wait for all of it, so that none of
        // it lands in the next case.
        eventually(
            [&] {
                pane->poll();
                return keep_recent_output(*pane).text() == c.want;
            },
            5s);
        // The result of eventually() is ignored above so that a timeout shows up here as a text
        // mismatch.
        EXPECT_EQ(keep_recent_output(*pane).text(), c.want);
        // The bound holds for the decoded text too, where one bad byte becomes three bytes of
        // U+FFFD.
        EXPECT_LE(keep_recent_output(*pane).text().size(), kRecentOutputMax);
    }
}

TEST_F(Loopback, SequencesSplitBetweenChunksShowRightOnScreen) {
    // Splits fall inside CSI 31 m and inside the three-byte euro sign; X must still be red
    // (indexed 1), Y default after the reset, and then the euro sign and the period.
    send_pieces({"\x1b[2J\x1b[H\x1b[3", "1mX\x1b[0mY\xE2\x82", "\xAC."});
    const Terminal& t = pane->terminal;
    EXPECT_EQ(t.screen_row(0)[0].ch, U'X');
    EXPECT_EQ(t.screen_row(0)[0].fg, Color::indexed(1));
    EXPECT_EQ(t.screen_row(0)[1].ch, U'Y');
    EXPECT_EQ(t.screen_row(0)[1].fg, Color::default_color());
    EXPECT_EQ(t.screen_row(0)[2].ch, U'\u20AC');
    EXPECT_EQ(t.screen_row(0)[3].ch, U'.');
}

TEST_F(Loopback, LargeInputIsQueuedNotBlockedAndArrivesWhole) {
    // Far more than the kernel's buffers and cat's together hold (1 MiB of invisible SGR
    // resets first): Pane::write must return at once and later polls deliver the rest, in
    // order, nothing lost.
    std::string input;
    // 349525 copies of the 3-byte "\x1b[m" come to 1048575 bytes, just under 1 MiB.
    for (int i = 0; i < (1 << 20) / 3; ++i)
        input += "\x1b[m";
    input += "\x1b[2J\x1b[H";
    const int lines = 3000;
    for (int i = 0; i < lines; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line-%05d\r\n", i);
        input += line;
    }
    input += "<end>";
    pane->write(input);
    // Still greater than zero right after write() returns, so the write left bytes queued instead
    // of waiting for them to drain.
    EXPECT_GT(pane->pending_input(), 0u);
    ASSERT_TRUE(poll_until(*pane, "<end>"));
    EXPECT_EQ(pane->pending_input(), 0u);
    const Terminal& t = pane->terminal;
    std::vector<std::string> seen;
    // Scrollback rows come first and the screen rows after them, so seen runs from oldest to
    // newest.
    for (std::size_t i = 0; i < t.scrollback_size(); ++i) {
        const Row& row = t.scrollback_row(i);
        std::string s;
        for (const Cell& c : row)
            s += static_cast<char>(c.ch);
        // Ten characters is the width of "line-NNNNN"; each cell's code point is narrowed to a
        // char, which is enough for ASCII.
        seen.push_back(s.substr(0, 10));
    }
    for (std::size_t r = 0; r < t.rows(); ++r)
        seen.push_back(testing::row_text(t, r));
    std::vector<std::string> lines_seen;
    for (const auto& s : seen) {
        if (s.starts_with("line-")) lines_seen.push_back(s);
    }
    // Exactly 3000 lines, none lost or repeated; the 10000-line scrollback holds all of them.
    ASSERT_EQ(lines_seen.size(), static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line-%05d", i);
        ASSERT_EQ(lines_seen[static_cast<std::size_t>(i)], line);
    }
}

class Shells : public ::testing::Test {
  protected:
    ScriptDir scripts;
};

TEST_F(Shells, WriteNeverWaitsForAShellThatDoesNotRead) {
    // Raw mode first: in canonical mode the line discipline swallows a line past its limit,
    // so a shell that never reads could still take the whole write.
    Pane pane(80, 24,
              PaneOptions{scripts.script("deaf",
                                         "#!/bin/sh\nstty raw -echo\nprintf '<raw>'\n"
                                         "exec sleep 60\n"),
                          10000});
    ASSERT_TRUE(poll_until(pane, "<raw>"));
    // The program never reads, so this 1 MiB cannot drain; the test would hang if write() waited
    // for room.
    pane.write(std::string(1 << 20, 'x'));
    pane.write("more");
    EXPECT_GT(pane.pending_input(), 0u);
    // poll() must also return while input stays stuck.
    pane.poll();
}

TEST_F(Shells, SessionsFollowSplitsAndLayout) {
    PaneNode root = PaneNode::new_leaf(80, 24, testing::kSh);
    PaneId a = root.pane_ids().front();
    // Splitting 80 columns side by side gives each pane 40, as the first check below expects.
    auto b = root.split(a, SplitDirection::SideBySide, 80, 24);
    ASSERT_TRUE(b);
    auto size_is = [&](PaneId id, const std::string& size) {
        Pane& p = *root.find_pane(id);
        // Cleared so an earlier answer cannot satisfy the next check.
        keep_recent_output(p).clear();
        // stty size prints "rows cols", so "24 40" means 24 rows and 40 columns.
        p.write("echo \"=$(stty size)=\"\n");
        return poll_until(p, "=" + size + "=");
    };
    EXPECT_TRUE(size_is(a, "24 40"));
    EXPECT_TRUE(size_is(*b, "24 40"));
    // Each half of 1000 x 600 is 499.5 px wide; with 10 x 20 px cells that gives 49 columns
    // (rounded down) and 30 rows.
    root.resize_all(root.layout(0, 0, 1000, 600), 10, 20);
    EXPECT_TRUE(size_is(a, "30 49"));
    EXPECT_TRUE(size_is(*b, "30 49"));
}

TEST_F(Shells, OutputSplitAcrossReadsShowsRight) {
    Pane pane(80, 24, testing::kSh);
    RecentOutput& recent = keep_recent_output(pane);
    // The shell stops between the two halves until it is told to go on.
    pane.write(
        "stty -echo; printf '\\033[2J\\033[H<\\033[3'; read go; printf '2m\\303'; read go;"
        " printf '\\251>\\n'\n");
    ASSERT_TRUE(eventually([&] {
        pane.poll();
        return recent.text().ends_with("<\x1b[3");
    }));
    pane.write("\n");
    ASSERT_TRUE(eventually([&] {
        pane.poll();
        // The text must end with "2m" and not with the lone C3, so an unfinished character is held
        // back until its remaining bytes arrive.
        return recent.text().ends_with("2m");
    }));
    pane.write("\n");
    ASSERT_TRUE(poll_until(pane, "<\x1b[32m\xC3\xA9>"));
    EXPECT_EQ(pane.terminal.screen_row(0)[0].ch, U'<');
    EXPECT_EQ(pane.terminal.screen_row(0)[1].ch, U'\u00E9');
    // SGR 32 selects indexed colour 2.
    EXPECT_EQ(pane.terminal.screen_row(0)[1].fg, Color::indexed(2));
    EXPECT_EQ(pane.terminal.screen_row(0)[2].ch, U'>');
}

TEST_F(Shells, NothingToPollAfterTheShellExits) {
    Pane pane(80, 24, testing::kSh);
    ASSERT_TRUE(shell_ready(pane));
    pane.write("echo bye; exit\n");
    ASSERT_TRUE(eventually([&] {
        pane.poll();
        return pane.output_closed();
    }));
    EXPECT_NE(testing::screen_text(pane.terminal).find("bye"), std::string::npos);
    // Once the output is closed, poll() reports nothing more.
    EXPECT_FALSE(pane.poll());
    pane.write("ignored\n");  // lost without a report
    PaneNode node(std::move(pane));
    // A node holding the closed pane reports nothing from poll_all() either.
    EXPECT_FALSE(node.poll_all());
}

TEST_F(Shells, ClosedPanesLeaveNoZombie) {
    struct Case {
        const char* name;
        const char* command;  // typed into the shell before the pane is closed
        bool shell_exits_first;
        bool flood;
    } cases[] = {
        {"idle shell", nullptr, false, false},
        {"shell ignoring hang-ups", "trap '' HUP\n", false, false},
        {"shell that exited while its pane stays", "exit\n", true, false},
        {"shell blocked on a full channel", "yes\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The split gives the tab a second pane, because a tab's last pane cannot be closed (see
        // CloseFocusedMovesFocus).
        Tab tab(80, 24, testing::kSh);
        PaneId first = tab.focused;
        tab.root.split(first, SplitDirection::Stacked, 80, 24);
        Pane& pane = *tab.root.find_pane(first);
        // The pid is read now because the pane reference is dangling once the pane is closed.
        pid_t pid = pane.pty->child_pid();
        ASSERT_TRUE(shell_ready(pane));
        if (c.command != nullptr) pane.write(c.command);
        if (c.flood) {
            ASSERT_TRUE(eventually([&] {
                // Waits until one more block would exceed the channel bound, so the flood from yes
                // fills the channel and the shell blocks on it.
                return pane.pending_bytes() + PaneChannel::kBlockSize > kPaneChannelBound;
            }));
        }
        if (!c.shell_exits_first) {
            // process_state returns 0 once a process is gone, so nonzero means the shell still
            // exists before the close.
            ASSERT_NE(testing::process_state(pid), 0);
            tab.focused = first;
            ASSERT_TRUE(tab.close_focused());
        }
        // Once the shell has become a zombie it must be reaped within about a second.
        auto zombie_since = std::chrono::steady_clock::time_point::max();
        ASSERT_TRUE(eventually([&] {
            char st = testing::process_state(pid);
            if (st == 'Z' && zombie_since == std::chrono::steady_clock::time_point::max()) {
                zombie_since = std::chrono::steady_clock::now();
            }
            // Returns 0 only once /proc has no entry, meaning the process was reaped and is not
            // just a zombie.
            return st == 0;
        })) << "state "
            << testing::process_state(pid);
        if (zombie_since != std::chrono::steady_clock::time_point::max()) {
            EXPECT_LT(std::chrono::steady_clock::now() - zombie_since, 5s);
        }
        if (c.shell_exits_first) {
            // Here the shell exits on its own, and the pane still stays in the tree.
            EXPECT_NE(tab.root.find_pane(first), nullptr);
        }
    }
}

TEST_F(Shells, ClosingATabEndsOnlyItsShells) {
    TabBar bar(Tab(80, 24, testing::kSh), testing::kSh);
    bar.new_tab(80, 24);
    bar.new_tab(80, 24);
    std::vector<pid_t> pids;
    for (Tab& tab : bar.tabs) {
        Pane& pane = *tab.root.find_pane(tab.focused);
        ASSERT_TRUE(shell_ready(pane));
        pids.push_back(pane.pty->child_pid());
    }
    bar.active = 0;
    // Closing tab 0 moves the other tabs down one place, so pids[i] now belongs to tabs[i - 1].
    ASSERT_TRUE(bar.close_active_tab());
    EXPECT_TRUE(eventually([&] { return testing::process_state(pids[0]) == 0; }));
    for (std::size_t i = 1; i < pids.size(); ++i) {
        EXPECT_NE(testing::process_state(pids[i]), 0) << i;
        EXPECT_TRUE(shell_ready(*bar.tabs[i - 1].root.find_pane(bar.tabs[i - 1].focused)));
    }
}

// With lending on, the reader thread lends the terminal once output is quiet: an echo is then
// read by the owner's poll without the reader thread (no wake from it), a flood goes back to
// the reader thread, and the end of the output is seen either way. Every byte arrives once and
// in order.
TEST(PaneLending, EchoesReadByThePollFloodsAndTheEndByTheReader) {
    ScriptDir scripts;
    // Output is raw with echo off, so the stream holds only the program's replies; raw mode also
    // stops "\n" from being turned into "\r\n".
    const std::string prog = scripts.script("prog",
                                            "#!/bin/sh\nstty raw -echo\nprintf '<ready>'\n"
                                            "while read -r n; do\n"
                                            "  case \"$n\" in flood) seq 1 30000; echo '<done>';; "
                                            "quit) exit 0;; *) echo \"<$n>\";; esac\n"
                                            "done\n");
    // Atomic because on_output is called from the reader thread while the test reads the count.
    std::atomic<int> wakes{0};
    PaneOptions options{prog, 10000};
    options.lend_quiet_reads = true;
    options.on_output = [&] { ++wakes; };
    Pane pane(80, 24, options);
    std::string all;
    // Collects every byte in order, so the exact comparison below proves nothing was lost or
    // repeated.
    pane.output_observer = [&](std::string_view bytes) { all.append(bytes); };
    const auto shows = [&](const std::string& s) {
        return eventually([&] {
            pane.poll();
            return all.find(s) != std::string::npos;
        });
    };
    ASSERT_TRUE(shows("<ready>"));
    // A non-negative lent_fd means the terminal is currently lent to the owner.
    ASSERT_TRUE(eventually([&] { return pane.lent_fd() >= 0; }));

    const int before = wakes.load();
    pane.write("a\n");
    pollfd fd{pane.lent_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 30000), 1);  // the owner's loop waits on the terminal
    ASSERT_TRUE(shows("<a>"));
    // No on_output call for the echo, so the owner's poll read it itself.
    EXPECT_EQ(wakes.load(), before);
    EXPECT_GE(pane.lent_fd(), 0);

    pane.write("flood\n");
    ASSERT_TRUE(shows("<done>"));
    std::string numbers;
    for (int i = 1; i <= 30000; ++i)
        numbers += std::to_string(i) + "\n";
    EXPECT_EQ(all, "<ready><a>\n" + numbers + "<done>\n");
    EXPECT_GT(wakes.load(), before);  // handed back: the reader thread woke the owner

    ASSERT_TRUE(eventually([&] { return pane.lent_fd() >= 0; }));  // quiet again
    pane.write("b\n");
    ASSERT_TRUE(shows("<b>"));
    pane.write("quit\n");
    EXPECT_TRUE(eventually([&] {
        pane.poll();
        return pane.output_closed();
    }));
}

TEST(PaneDeathTest, FirstPaneOfTheProgramIsNumberOne) {
    // The threadsafe style starts a fresh copy of the test program, so the id counter starts again
    // there, whatever earlier tests created; _Exit then ends that child without running
    // destructors.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Pane a(10, 5, testing::kSh);
            Pane b(10, 5, testing::kSh);
            std::_Exit(a.id == 1 && b.id == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PaneTest, ShellThatCannotStartIsReportedInsideThePane) {
    // The second field 10000 is the scrollback limit, as PaneOptionsTest shows.
    Pane pane(40, 5, PaneOptions{std::string("/nonexistent/shell"), 10000});
    EXPECT_FALSE(pane.pty.has_value());
    EXPECT_EQ(pane.spawn_error(), "Failed to spawn PTY: No such file or directory");
    // The 46-character message wraps at 40 columns: "Failed to spawn PTY: " (21) plus "No such
    // file or dir" (19) fill row 0, and "ectory" goes to row 1.
    EXPECT_EQ(testing::row_text(pane.terminal, 0), "Failed to spawn PTY: No such file or dir");
    EXPECT_EQ(testing::row_text(pane.terminal, 1), "ectory");
    // It stays open (it has not exited) and ignores what is typed.
    pane.write("ls\r");
    EXPECT_FALSE(pane.poll());
    EXPECT_FALSE(pane.exited());
    // Typed input is dropped, not queued, since there is no child to take it.
    EXPECT_EQ(pane.pending_input(), 0u);
}

TEST(PaneOptionsTest, EachPaneKeepsItsOwnOptionsAndSplitsInheritThem) {
    // The scrollback limit is the visible trace of the options: the split pane gets its tree's
    // 123, not the 456 of the separate pane.
    PaneNode root = PaneNode::new_leaf(80, 24, PaneOptions{std::string("/bin/sh"), 123});
    Pane other(80, 24, PaneOptions{std::string("/bin/sh"), 456});
    const PaneId first = root.pane_ids().front();
    const auto second = root.split(first, SplitDirection::Stacked, 80, 24);
    ASSERT_TRUE(second);
    EXPECT_EQ(root.find_pane(first)->terminal.scrollback_limit(), 123u);
    EXPECT_EQ(root.find_pane(*second)->terminal.scrollback_limit(), 123u);
    EXPECT_EQ(other.terminal.scrollback_limit(), 456u);
}

}  // namespace
}  // namespace kelvra
