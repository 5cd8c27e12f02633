// Which finished commands count as failures, and the text check for panes without integration.
#include "app/assist/failure_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace kelvra::assist {
namespace {

// Pairs a shell line with the commands status_commands should name; comparison is element by
// element, so order matters: the last command comes first, followed by any command before an &&
// that could have ended the line early, as in "make && ./run --fast" giving run, then make.
struct StatusCase {
    std::string line;
    std::vector<std::string> commands;
};

TEST(AiclientFailureCheck, CommandsThatSetTheStatus) {
    const std::vector<StatusCase> cases = {
        {"grep foo x", {"grep"}},
        {"cat x | grep y", {"grep"}},
        {"make && ./run --fast", {"run", "make"}},
        {"make || echo failed", {"echo"}},
        {"ls; false", {"false"}},
        {"FOO=1 sudo -E make install", {"make"}},
        {"/usr/bin/grep -q x f", {"grep"}},
        {"git -C dir diff --exit-code", {"git diff"}},
        {"git -c a=b push", {"git push"}},
        {"echo 'a | b' \"c && d\" e\\;f", {"echo"}},
        {"(cd x && make)", {"make", "cd"}},
        {"sudo -u bob -E make", {"make"}},
        {"nice -n 5 env -u X make", {"make"}},
        {"timeout -s KILL 5 make", {"make", "timeout"}},
        {"sleep 5 &", {}},
        {"make 2>&1 | tee log", {"tee"}},
        {"grep x f >out 2>/dev/null", {"grep"}},
        {"diff <(sort a) <(sort b)", {"diff"}},
        {"echo \"$(false)\"", {"echo"}},
        {"make\ngrep -q x f", {"grep"}},
        {"", {}},
    };
    // Streaming the line into the assertion names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(status_commands(c.line), c.commands) << c.line;
}

// One exit status for one command line, with whether is_failure must report it.
struct FailureCase {
    std::string command;
    int status;
    bool failure;
};

// The cases pin the rules: status 0 is never a failure, 1 from a command that answers a question
// is not, 2 and up from that same command are, 126 and 127 always are, and 130, 141 and 148 (128
// plus SIGINT, SIGPIPE and SIGTSTP) are not.
TEST(AiclientFailureCheck, NonZeroStatusUnlessItAnswersAQuestion) {
    const std::vector<FailureCase> cases = {
        {"ls /nope", 2, true},
        {"git push", 128, true},
        {"gti status", 127, true},
        {"", 1, true},  // history did not keep the line: the status still counts
        {"cargo build", 101, true},
        {"ssh host", 255, true},
        {"make", 0, false},
        {"grep -r TODO .", 1, false},
        {"diff a b", 1, false},
        {"test -f x", 1, false},
        {"[ -f x ] && . x", 1, false},
        {"false", 1, false},
        {"git diff --exit-code", 1, false},
        {"sleep 100", 130, false},  // Ctrl-C
        {"yes | head -1", 141, false},
        {"vim x", 148, false},  // Ctrl-Z
        {"ssh host false", 1, false},
        {"cat x | grep -c y", 1, false},
        // 1 answers, 2 and above are errors of the answering command itself.
        {"grep -n TODO notes.txt", 2, true},
        {"diff a missing", 2, true},
        {"test 3 -gt", 2, true},
        {"git rev-parse --verify topic", 128, true},
        {"git ls-remote --exit-code origin topic", 2, false},
        {"make && grep -q warning log", 1, false},
        {"make && grep -q warning log", 2, true},
        {"sudo -u bob grep x /root/f", 1, false},
        // Not found or not executable is never an answer.
        {"rg TODO", 127, true},
        {"false && ./run.sh", 126, true},
        // timeout: 124 is the limit the user set, else the status is the command's.
        {"timeout 5 curl example.com", 124, false},
        {"timeout 60 make", 2, true},
    };
    for (const auto& c : cases) {
        // Only the command and status are set; the other fields keep their defaults, so is_failure
        // is judged on these two alone.
        FinishedCommand f;
        f.command = c.command;
        f.exit_code = c.status;
        EXPECT_EQ(is_failure(f), c.failure) << c.command << " -> " << c.status;
    }
}

TEST(AiclientFailureCheck, RequestCarriesTheContext) {
    // Aggregate order is command, output, exit status, working directory, as the checks below
    // confirm field by field.
    FinishedCommand f{"git psuh", "git: 'psuh' is not a git command.\n", 1, "/src/repo"};
    // Fields in order: shell, operating system, git branch and state, history lines.
    RequestContext ctx{"zsh",
                       "Debian GNU/Linux 12 (bookworm)",
                       proto::GitState{"main", "clean"},
                       {"cd /src/repo"}};
    // make_request merges the finished command and the context into one request of type "analyze".
    const auto r = make_request(f, ctx);
    EXPECT_EQ(r.type, "analyze");
    EXPECT_EQ(r.command, f.command);
    EXPECT_EQ(r.output, f.output);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.cwd, "/src/repo");
    EXPECT_EQ(r.shell, "zsh");
    EXPECT_EQ(r.os, ctx.os);
    EXPECT_EQ(r.git, ctx.git);
    EXPECT_EQ(r.history, ctx.history);

    // mkstemp replaces the Xs in place, so tmpl afterwards holds the real path used by the stream,
    // describe_os and unlink.
    char tmpl[] = "/tmp/kelvra-os-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // The descriptor is closed because the file is reopened through ofstream.
    close(fd);
    std::ofstream(tmpl) << "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    // PRETTY_NAME is returned without its quotes, and the NAME line before it is not used.
    EXPECT_EQ(describe_os(tmpl), "Debian GNU/Linux 12 (bookworm)");
    unlink(tmpl);
    // A missing file still gives some non-empty description rather than an empty string.
    EXPECT_FALSE(describe_os("/nonexistent/os-release").empty());
}

// A single output line, the verdict check_line must give, and the command it must name; the name
// is empty when the line names none.
struct LineCase {
    std::string line;
    bool failure;
    std::string command;
};

// Error forms the tools print, and lines of successful commands that only look alarming.
TEST(AiclientFailureCheck, TextCheckLines) {
    const std::vector<LineCase> cases = {
        {"bash: gti: command not found", true, "gti"},
        {"-bash: line 3: nvm: command not found", true, "nvm"},
        {"zsh: command not found: gti", true, "gti"},
        {"zsh:1: command not found: gti", true, "gti"},
        {"zsh:1: permission denied: ./run.sh", true, "./run.sh"},
        {"fish: Unknown command. './run.sh' exists but is not an executable file.", true,
         "./run.sh"},
        {"ls: invalid option -- 'y'", true, ""},
        {"Error: Cannot find module 'left-pad'", true, ""},
        {"Makefile:2: *** missing separator.  Stop.", true, ""},
        {"fish: Unknown command: gti", true, "gti"},
        {"sh: 1: gti: not found", true, "gti"},
        {"Command 'gti' not found, did you mean:", true, "gti"},
        {"cat: /etc/shadow: Permission denied", true, ""},
        {"ls: cannot access '/nope': No such file or directory", true, ""},
        {"cp: error writing 'big': No space left on device", true, ""},
        {"Error: listen EADDRINUSE: address already in use :::3000", true, ""},
        {"fatal: not a git repository (or any of the parent directories): .git", true, ""},
        {"git: 'psuh' is not a git command. See 'git --help'.", true, ""},
        {"error[E0425]: cannot find value `x` in this scope", true, ""},
        {"main.c:3:5: error: unknown type name 'foo'", true, ""},
        {"E: Unable to locate package foo", true, ""},
        {"ERROR: Could not find a version that satisfies the requirement nosuch", true, ""},
        {"npm ERR! code E404", true, ""},
        {"make: *** No rule to make target 'x'.  Stop.", true, ""},
        {"ModuleNotFoundError: No module named 'requests'", true, ""},
        {"ssh: connect to host example.com port 22: Connection refused", true, ""},
        {"Host key verification failed.", true, ""},
        {"Segmentation fault (core dumped)", true, ""},
        // Successful output that mentions errors.
        {"Found 0 errors in 12 files", false, ""},
        {"test_permission_denied_is_reported ... ok", false, ""},
        {"CFLAGS = -Wall -Werror=format-security", false, ""},
        {"a1b2c3d Fix error: handle timeout when not found", false, ""},
        {"src/log.c:  perror(\"open failed\");", false, ""},
        {"       timeout  Duration before giving up (default: 30s)", false, ""},
        {"Connection refused errors are retried 3 times", false, ""},
        {"    raise ValueError(\"bad\")", false, ""},
        {"ValueError: bad", false, ""},                        // only after a traceback
        {"nothing to commit, working tree clean", false, ""},  // git status says it too
        {"Error: ECONNREFUSED (expected in this test)", false, ""},
        {"  --invalid-option-handling  what getopt does", false, ""},
    };
    for (const auto& c : cases) {
        // The second argument is false here; with true, as at the end, the bare "ValueError: bad"
        // line counts as a failure.
        const auto v = check_line(c.line, false);
        EXPECT_EQ(v.failure, c.failure) << c.line;
        EXPECT_EQ(v.command, c.command) << c.line;
    }
    EXPECT_TRUE(check_line("ValueError: bad", true).failure);
}

TEST(AiclientFailureCheck, TextCheckReadsOnlyOutputAfterReturn) {
    using namespace std::chrono_literals;
    // A single TextCheck is reused: each entered() starts a new command on the same object.
    TextCheck t;
    // A default time_point is the clock's epoch; every time below is an offset from it, so no real
    // clock is read.
    const TextCheck::Clock::time_point t0{};
    // Before any Return nothing is read.
    t.feed("bash: x: command not found\n", t0);
    // Bytes fed before any entered() are dropped, so this error line is never reported even after
    // the quiet time.
    EXPECT_FALSE(t.take(t0 + 1s));

    // The typed line (echoed) and the prompt are never read, even when they look like errors.
    t.entered();
    t.feed("echo 'bash: x: command not found' > notes\r\n", t0);
    t.feed("$ fatal: this is only the prompt", t0);
    // The echoed line ends at the first CRLF and the text after the last line break is taken as
    // the prompt, so neither is checked.
    EXPECT_FALSE(t.take(t0 + 1s));

    t.entered();
    t.feed("\r\n\x1b[31mbash: gti: command not found\x1b[0m\r\n", t0);
    t.feed("$ ", t0 + 100ms);
    // The last bytes came at 100ms, so nothing is due before 100ms plus kQuiet; the assertion thus
    // needs kQuiet above 100ms.
    EXPECT_FALSE(t.take(t0 + 200ms)) << "output not quiet yet";
    EXPECT_EQ(t.due(), t0 + 100ms + TextCheck::kQuiet);
    // Taking exactly at the due time is enough to get the report.
    const auto f = t.take(t0 + 100ms + TextCheck::kQuiet);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->command, "gti");
    // The colour escapes and carriage returns are stripped, and the prompt is left out of the
    // output.
    EXPECT_EQ(f->output, "bash: gti: command not found\n");
    // take clears the pending failure, and due() is empty after it.
    EXPECT_FALSE(t.take(t0 + 10s)) << "one failure, one report";
    EXPECT_FALSE(t.due());

    // A Python traceback: the error line at its end counts.
    t.entered();
    // No prompt follows, yet quiet output alone lets take report one second later, which needs
    // kQuiet at most one second.
    t.feed("\r\nTraceback (most recent call last):\r\n  File \"x.py\", line 1\r\nKeyError: 'a'\r\n",
           t0);
    ASSERT_TRUE(t.take(t0 + 1s));

    // Python's syntax error has no traceback header, only the location.
    t.entered();
    // The File location and caret lines without a Traceback header still make the final
    // SyntaxError line count.
    t.feed(
        "\r\n  File \"bad.py\", line 1\r\n    print(\r\n         ^\r\nSyntaxError: '(' was "
        "never closed\r\n",
        t0);
    ASSERT_TRUE(t.take(t0 + 1s));
}

}  // namespace
}  // namespace kelvra::assist
