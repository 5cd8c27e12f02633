/*
 * Exercises the executor's runners against real shells: run_and_update_session runs a command and,
 * only on exit status 0, folds the exported environment into a session overlay that merged_env,
 * and so every later command, sees. run_with_pty runs on a fresh pseudo-terminal in its own
 * session, while run_command captures stdout and stderr apart. The overlay lives for the whole
 * test process, so each test uses its own KELVRA_T_ names and never expects a name to be absent
 * unless that test alone could have set it. The TERM test needs a clean overlay and so runs in a
 * child process.
 */
#include "ai/assistant/executor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../inherited_signals.hpp"

namespace ex = kelvra::executor;
using namespace std::chrono_literals;

namespace {

// Only input and interrupt forwarding are set; tail_limit, on_output and the other fields keep
// their defaults.
ex::Interaction interaction(int input_fd, bool forward_interrupts) {
    ex::Interaction io;
    io.input_fd = input_fd;
    io.forward_interrupts = forward_interrupts;
    return io;
}

// The "NAME=" prefix match keeps KELVRA_T_A from matching KELVRA_T_AB, and "<absent>" keeps a
// missing name apart from one set to the empty string.
std::string env_value(const std::string& name) {
    for (const auto& e : ex::merged_env())
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "<absent>";
}

// mkdtemp fills in the XXXXXX in place; the caller removes the directory.
std::filesystem::path temp_dir() {
    char tmpl[] = "/tmp/kelvra-exec-XXXXXX";
    return mkdtemp(tmpl);
}

}  // namespace

TEST(AssistantExecutor, CarriedExportReachesLaterTerminalCommand) {
    // The environment dump that carries the export never shows up in output or error: only the
    // command's own "before\n" is left.
    auto r = ex::run_and_update_session("export KELVRA_T_CARRY='carried value'; echo before");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "before\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(env_value("KELVRA_T_CARRY"), "carried value");

    auto later = ex::run_with_pty("echo \"seen=$KELVRA_T_CARRY\"");
    EXPECT_EQ(later.exit_code, 0);
    EXPECT_NE(later.output.find("seen=carried value"), std::string::npos) << later.output;
}

// Exit status 3 means nothing is carried, not even the export that ran before the failure, and the
// dump is still stripped from the output.
TEST(AssistantExecutor, FailedCarriedActionCarriesNothingAndHidesTheDump) {
    auto r =
        ex::run_and_update_session("export KELVRA_T_FAIL=x; echo out; echo oops >&2; (exit 3)");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.error, "oops\n");
    EXPECT_EQ(env_value("KELVRA_T_FAIL"), "<absent>");
}

TEST(AssistantExecutor, CommandThatSkipsTheTrailerIsReturnedWhole) {
    struct Case {
        const char* command;
        int exit_code;
    };
    // A trailing comment or an exit stops the shell before the appended dump runs, so there is
    // nothing to carry, and the output comes back whole rather than cut at a marker.
    for (const Case& c : {Case{"export KELVRA_T_SKIP=1; echo whole # trailing comment", 0},
                          Case{"export KELVRA_T_SKIP=1; echo whole; exit", 0},
                          Case{"export KELVRA_T_SKIP=1; echo whole; exit 4", 4}}) {
        SCOPED_TRACE(c.command);
        auto r = ex::run_and_update_session(c.command);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.output, "whole\n");
        EXPECT_EQ(env_value("KELVRA_T_SKIP"), "<absent>");
    }
}

TEST(AssistantExecutor, TerminalCommandExitStatusAndErrorText) {
    struct Case {
        const char* command;
        int exit_code;
        const char* output;  // contained in the output
        bool error_is_output;
    };
    // Death by a signal, TERM or KILL, reports exit_code -1. On a pseudo-terminal stdout and
    // stderr are one stream, so any failure reports its whole output as the error text.
    for (const Case& c :
         {Case{"echo fine", 0, "fine", false}, Case{"echo problem; exit 2", 2, "problem", true},
          Case{"echo dying; kill -TERM $$", -1, "dying", true},
          Case{"kill -KILL $$", -1, "", true}}) {
        SCOPED_TRACE(c.command);
        auto r = ex::run_with_pty(c.command);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
        EXPECT_EQ(r.error, c.error_is_output ? r.output : "");
    }
}

TEST(AssistantExecutor, TerminalCommandRunsInItsOwnSessionOnATerminal) {
    auto r = ex::run_with_pty(
        "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo tty; ps -o sid= -p $$; "
        "ps -o pid= -p $$");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("tty"), std::string::npos) << r.output;
    // A session leader's session id is its own pid.
    std::istringstream in(r.output.substr(r.output.find("tty") + 3));
    long sid = 0, pid = 0;
    in >> sid >> pid;
    EXPECT_EQ(sid, pid) << r.output;
}

TEST(AssistantExecutor, CommandsStartWithDefaultSignals) {
    const std::string probe = "exec cat /proc/self/status";
    std::vector<ex::Result> runs;
    {
        // Both runs start while InheritableSignals is alive; the probe's /proc status must still
        // show empty blocked and ignored sets.
        kelvra::testing::InheritableSignals ours;
        runs = {ex::run_command(probe), ex::run_with_pty(probe)};
    }
    for (const ex::Result& r : runs) {
        EXPECT_EQ(r.exit_code, 0) << r.error;
        const auto sets = kelvra::testing::signal_sets(r.output);
        EXPECT_EQ(sets.blocked, 0u) << r.output;
        EXPECT_EQ(sets.ignored, 0u) << r.output;
    }
}

TEST(AssistantExecutor, CapturedCommandKeepsStreamsApartAndReadsNothing) {
    // cat returning at once and the run reaching exit 6 shows that stdin gives end of input, not
    // the test's own stdin.
    auto r = ex::run_command("echo out; echo err >&2; cat; exit 6");
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.error, "err\n");
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(ex::run_command("kill -KILL $$").exit_code, -1);
}

// Runs in a fresh process: an earlier carried action in this one may have stored a TERM.
TEST(AssistantExecutor, TermOnlyAddedForTerminalCommands) {
    // The threadsafe style re-runs the test binary for the block, so the overlay starts empty.
    // Stderr only reports the values, since the empty pattern matches anything.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("TERM");
            auto env = ex::interactive_env();
            bool ok = std::count(env.begin(), env.end(), std::string(ex::kDefaultTerm)) == 1;
            auto pty = ex::run_with_pty("echo \"[$TERM]\"").output;
            auto captured = ex::run_command("echo \"[${TERM-unset}]\"").output;
            setenv("TERM", "screen", 1);
            auto kept = ex::run_with_pty("echo \"[$TERM]\"").output;
            ok = ok && pty.find("[xterm-256color]") != std::string::npos &&
                 captured == "[unset]\n" && kept.find("[screen]") != std::string::npos;
            std::fprintf(stderr, "pty=%s captured=%s kept=%s", pty.c_str(), captured.c_str(),
                         kept.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AssistantExecutor, SessionDumpOnlyAddsOrOverwrites) {
    using namespace std::string_literals;
    // The dump is NUL-separated. An empty entry, one without '=', and "=" with an empty name add
    // nothing; a value may hold '=' and may be empty.
    ex::update_session_env("KELVRA_T_A=1\0KELVRA_T_B=x=y\0\0no-equals\0=\0KELVRA_T_E=\0"s);
    EXPECT_EQ(env_value("KELVRA_T_A"), "1");
    EXPECT_EQ(env_value("KELVRA_T_B"), "x=y");
    EXPECT_EQ(env_value("KELVRA_T_E"), "");
    ex::update_session_env("KELVRA_T_A=2\0"s);
    EXPECT_EQ(env_value("KELVRA_T_A"), "2");
    EXPECT_EQ(env_value("KELVRA_T_B"), "x=y");

    // The overlay wins over the process's own value.
    setenv("KELVRA_T_OWN", "process", 1);
    // The last entry needs no closing NUL.
    ex::update_session_env("KELVRA_T_OWN=session"s);
    EXPECT_EQ(env_value("KELVRA_T_OWN"), "session");
    EXPECT_EQ(ex::run_command("echo $KELVRA_T_OWN").output, "session\n");
}

TEST(AssistantExecutor, StripEnvPayload) {
    const std::string m(ex::kEnvMarker);
    struct Case {
        std::string text, expected;
    };
    // Stripping cuts at the first marker, so a text that starts with it yields "", and one without
    // it comes back unchanged.
    for (const Case& c : {Case{"out" + m + "A=1", "out"}, Case{"no marker", "no marker"},
                          Case{m + "A=1" + m + "B=2", ""}, Case{"a" + m, "a"}, Case{"", ""}}) {
        EXPECT_EQ(ex::strip_env_payload(c.text, ex::kEnvMarker), c.expected);
    }
}

TEST(AssistantExecutor, ReadersNeverSeeHalfAnUpdate) {
    // Each update sets both variables of a pair; a reader must see them equal.
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // Each of the three readers takes 300 snapshots while the writer below applies 300
        // updates.
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                std::string a = "-", b = "-";
                for (const auto& e : ex::merged_env()) {
                    if (e.rfind("KELVRA_T_PAIR_A=", 0) == 0) a = e.substr(16);
                    if (e.rfind("KELVRA_T_PAIR_B=", 0) == 0) b = e.substr(16);
                }
                if (a != b) ++torn;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        // Both halves of a pair come in one dump, so a reader sees A and B differ only if an
        // update is applied in part.
        ex::update_session_env("KELVRA_T_PAIR_A=" + n + '\0' + "KELVRA_T_PAIR_B=" + n + '\0');
    }
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(env_value("KELVRA_T_PAIR_A"), "299");
}

TEST(AssistantExecutor, ProgramThatCannotStartReportsWhy) {
    // A program that fails to exec reports status 1, no output, and the system's "No such file"
    // reason as its error.
    auto r = ex::run_program({"/nonexistent/kelvra-prog"}, ex::merged_env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.error.find("No such file"), std::string::npos) << r.error;
}

TEST(AssistantExecutor, KeystrokesReachTheTerminalCommand) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The line is written and the write end closed before the run, so read gets it at once and
    // sees end of input after it.
    ASSERT_EQ(write(fds[1], "typed answer\n", 13), 13);
    close(fds[1]);
    auto r = ex::run_with_pty("read line; echo \"got:$line\"", interaction(fds[0], false));
    close(fds[0]);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("got:typed answer"), std::string::npos) << r.output;
}

TEST(AssistantExecutor, InterruptGoesToTheTerminalCommand) {
    auto dir = temp_dir();
    auto started = dir / "started";
    // Waits up to 600 × 100 ms = 60 s for the file that shows the shell is up, then sends SIGINT
    // to this test process. forward_interrupts passes it on, and the command dies by the signal
    // (-1).
    std::thread interrupter([&] {
        for (int i = 0; i < 600 && !std::filesystem::exists(started); ++i)
            std::this_thread::sleep_for(100ms);
        kill(getpid(), SIGINT);
    });
    auto r = ex::run_with_pty("touch '" + started.string() + "'; sleep 30", interaction(-1, true));
    interrupter.join();
    EXPECT_EQ(r.exit_code, -1) << r.output;
    std::filesystem::remove_all(dir);
}

TEST(AssistantExecutor, BackgroundLeftoverDoesNotHoldTheRun) {
    auto dir = temp_dir();
    auto pid_file = dir / "pid";
    auto begin = std::chrono::steady_clock::now();
    // The background sleep ignores HUP and keeps the terminal open for 60 s. Finishing well under
    // 30 s shows the run ends with the shell, not at end of output.
    auto r = ex::run_with_pty("(trap '' HUP; exec sleep 60) & echo $! > '" + pid_file.string() +
                              "'; echo foreground");
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("foreground"), std::string::npos);
    EXPECT_LT(took, 30s);
    std::ifstream in(pid_file);
    pid_t pid = 0;
    // Kills the leftover sleep so it does not outlive the test.
    if (in >> pid && pid > 0) kill(pid, SIGKILL);
    std::filesystem::remove_all(dir);
}

TEST(AssistantExecutor, TerminalOutputStreamsAndOnlyATailIsKept) {
    std::size_t seen = 0;
    std::string first;
    ex::Interaction io;
    // on_output sees every byte as it comes (at least 300000), while the result keeps at most 2 ×
    // 1000 bytes from the end, which still holds "END".
    io.tail_limit = 1000;
    io.on_output = [&](std::string_view chunk) {
        if (first.empty()) first = std::string(chunk.substr(0, 5));
        seen += chunk.size();
    };
    const auto r = ex::run_with_pty("head -c 300000 /dev/zero | tr '\\0' a; echo END; exit 4", io);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_GE(seen, 300000u);
    EXPECT_EQ(first, "aaaaa");
    EXPECT_LE(r.output.size(), 2 * io.tail_limit);
    EXPECT_NE(r.output.find("END"), std::string::npos);
}

// The command's own terminal already ends its lines with CR LF; relayed to the user's terminal
// they must not gain a second CR, and the user's terminal gets its settings back afterwards.
TEST(AssistantExecutor, RelayedLinesKeepOneCarriageReturn) {
    int outer_master = -1, outer_slave = -1;
    // The outer pseudo-terminal stands for the user's terminal. ONLCR, on by default, would turn
    // each LF it is given into CR LF.
    ASSERT_EQ(openpty(&outer_master, &outer_slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(outer_slave, &before), 0);
    ASSERT_TRUE(before.c_oflag & ONLCR);
    ex::Interaction io = interaction(outer_slave, false);
    // Each relayed chunk goes to the outer terminal as it arrives. With the inner terminal's CR LF
    // and ONLCR together, "\r\r\n" would show, which the last check rules out.
    io.on_output = [&](std::string_view chunk) {
        ASSERT_EQ(write(outer_slave, chunk.data(), chunk.size()),
                  static_cast<ssize_t>(chunk.size()));
    };
    const auto r = ex::run_with_pty("printf 'one\\ntwo\\n'", io);
    EXPECT_EQ(r.exit_code, 0);
    termios after{};
    // The flags changed for the run must be back to exactly what they were before.
    ASSERT_EQ(tcgetattr(outer_slave, &after), 0);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    // Non-blocking, so the loop stops once the buffered output is drained instead of waiting
    // forever.
    fcntl(outer_master, F_SETFL, fcntl(outer_master, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buf[256];
    for (ssize_t n; (n = read(outer_master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<std::size_t>(n));
    close(outer_master);
    close(outer_slave);
    EXPECT_NE(shown.find("one\r\ntwo\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\r\r\n"), std::string::npos) << shown;
}
