/*
 * Spawns real shells on a pseudo-terminal and checks, from inside the child, what PtySession sets
 * up. That covers which program and argument list run, how exec failures come back as error codes,
 * the environment, working directory, signal state and window size, and that no terminal
 * descriptor leaks into a later child. Shell wraps a spawned session, takes its reader once and
 * gathers output with poll-bounded reads until a marker appears or output ends. Its destructor
 * kills and reaps the child, so a failed assertion leaves no process behind. ScopedEnv and TempDir
 * likewise undo environment changes and remove scratch scripts at scope end. Most tests type a
 * command and wait for text that only the command's result can form.
 */
#include "pty/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../inherited_signals.hpp"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets or unsets an environment variable for one test, restoring it afterwards.
class ScopedEnv {
  public:
    // The old value is copied into old_ before setenv runs, because setenv may invalidate the
    // pointer getenv returned. A nullopt value unsets the variable for the scope.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object. Every use here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// A spawned session whose shell is killed and reaped when the test ends.
struct Shell {
    // reader can be initialized from session only because session is declared first. take_reader
    // may be called once per session, as the death test at the end checks.
    explicit Shell(PtySession s) : session(std::move(s)), reader(session.take_reader()) {}
    // SIGKILL cannot be caught or ignored, so the child ends even while it sleeps. waitpid then
    // reaps it so no zombie outlasts the test.
    ~Shell() {
        ::kill(session.child_pid(), SIGKILL);
        ::waitpid(session.child_pid(), nullptr, 0);
    }

    // Reads until `needle` shows up in the output gathered so far (or time runs out).
    bool read_until(const std::string& needle, std::chrono::seconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (output.find(needle) == std::string::npos) {
            if (!read_some(deadline)) return false;
        }
        return true;
    }
    // Reads until the end of output; true when it came in time.
    bool read_to_end(std::chrono::seconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended) {
            if (!read_some(deadline)) return ended;
        }
        return true;
    }
    // Returns false when time is up, output has already ended, or poll reports nothing or an
    // error. A read that fails or returns zero bytes marks the end and still returns true, so
    // read_to_end succeeds while read_until then stops with false.
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ended) return false;
        pollfd p{reader.fd(), POLLIN, 0};
        // poll waits only for the time left, so a silent shell cannot hold the test past its
        // deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        auto r = reader.read(buf);
        if (!r || r.value() == 0) {
            ended = true;
            return true;
        }
        output.append(buf, r.value());
        return true;
    }

    PtySession session;
    PtyReader reader;
    std::string output;
    bool ended = false;
};

// The kernel fills in the argument list only after the exec has closed the spawn's error
// pipe, so an empty answer right after spawn means "not yet".
std::string cmdline_of(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        // /proc cmdline holds each argument followed by a NUL byte.
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string s(std::istreambuf_iterator<char>(in), {});
        // After 30 s the last reading is returned, possibly empty, and the caller's comparison
        // then fails.
        if (!s.empty() || std::chrono::steady_clock::now() > deadline) return s;
        std::this_thread::sleep_for(1ms);
    }
}

fs::path make_script(const fs::path& dir, const std::string& name, const std::string& body,
                     mode_t mode = 0755) {
    fs::path p = dir / name;
    // The stream is a temporary, so the body is flushed and closed before chmod sets the mode.
    // With 0644, exec refuses the script.
    std::ofstream(p) << body;
    ::chmod(p.c_str(), mode);
    return p;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kelvra-pty-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the writable buffer in place and creates a directory with
        // that unique name.
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

struct ShellCase {
    const char* name;
    std::optional<std::string> shell_env;
    std::optional<std::string> preferred;
    std::string argv;  // the started process's argument list; "@" stands for the script
};

TEST(PtySpawn, RunsTheChosenShellWithArgumentZeroOnly) {
    TempDir dir;
    // A script reports what it was given: its path as $0 and its argument count.
    fs::path script =
        make_script(dir.path, "myshell", "#!/bin/sh\necho \"<$0|$#>\"\nexec sleep 30\n");
    // Expected argv strings include the terminating NUL, so std::string("/bin/sh\0", 8) means
    // /bin/sh as the only argument. An unset, empty or non-text SHELL falls back to it, and a bare
    // name is passed through as given.
    const ShellCase cases[] = {
        {"unset", std::nullopt, std::nullopt, std::string("/bin/sh\0", 8)},
        {"empty", std::string(), std::nullopt, std::string("/bin/sh\0", 8)},
        {"not text", std::string("/bin/\xff\xfe"), std::nullopt, std::string("/bin/sh\0", 8)},
        {"bare name looked up on PATH", std::string("sh"), std::nullopt, std::string("sh\0", 3)},
        {"path", script.string(), std::nullopt, "@"},
        {"preferred wins over SHELL", std::string("/bin/sh"), script.string(), "@"},
        {"empty preferred is ignored", script.string(), std::string(), "@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("SHELL", c.shell_env);
        auto r = PtySession::spawn(80, 24, c.preferred);
        ASSERT_TRUE(r) << r.error().message();
        Shell sh(std::move(r.value()));
        // For the script, the argument list is read from its own output: <path|0> shows it ran
        // with its path as $0 and no further arguments.
        if (c.argv == "@") {
            EXPECT_TRUE(sh.read_until("<" + script.string() + "|0>")) << sh.output;
        } else {
            EXPECT_EQ(cmdline_of(sh.session.child_pid()), c.argv);
        }
    }
}

// Exec failures come back from spawn as error codes, not as a started child. A missing path and a
// bare name found nowhere on PATH give no_such_file_or_directory; a file without execute
// permission gives permission_denied.
TEST(PtySpawn, ReportsAShellThatCannotStart) {
    TempDir dir;
    fs::path not_exec = make_script(dir.path, "noexec", "#!/bin/sh\n", 0644);
    struct Case {
        std::string shell;
        std::errc error;
    } cases[] = {
        {"/nonexistent/shell", std::errc::no_such_file_or_directory},
        {not_exec.string(), std::errc::permission_denied},
        {"no-such-shell-anywhere", std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        ScopedEnv env("SHELL", c.shell);
        auto r = PtySession::spawn(80, 24);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error() == c.error) << r.error().message();
        EXPECT_FALSE(r.error().message().empty());
    }
}

TEST(PtySpawn, ShellSeesTheEnvironmentWithTerminalVariablesReplaced) {
    // TERM and COLORTERM are set to other values so the test can see spawn overwrite them, while
    // an unrelated variable must pass through unchanged.
    ScopedEnv shell("SHELL", "/bin/sh");
    ScopedEnv term("TERM", "dumb");
    ScopedEnv colorterm("COLORTERM", "16color");
    ScopedEnv mine("KELVRA_PTY_PROBE", "probe value");
    auto r = PtySession::spawn(80, 24);
    ASSERT_TRUE(r) << r.error().message();
    Shell sh(std::move(r.value()));
    ASSERT_FALSE(sh.session.write("echo \"<$TERM|$COLORTERM|$KELVRA_PTY_PROBE>\"\n"));
    EXPECT_TRUE(sh.read_until("<xterm-256color|truecolor|probe value>")) << sh.output;
}

TEST(PtySpawn, ShellStartsInTheWorkingDirectory) {
    ScopedEnv shell("SHELL", "/bin/sh");
    fs::path old = fs::current_path();
    TempDir dir;
    fs::path gone = dir.path / "removed";
    fs::create_directory(gone);
    struct Case {
        fs::path enter;
        bool remove_after;
        std::string expect;
    } cases[] = {
        {dir.path, false, fs::canonical(dir.path).string()},
        // A working directory that no longer exists cannot be named: the shell starts in "/".
        {gone, true, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enter);
        // spawn starts the shell in this process's current directory. The directory is restored
        // right after spawn and before any assertion, so a failure cannot leave later tests inside
        // the temporary directory.
        fs::current_path(c.enter);
        // Removing the directory while it is current leaves the process in a directory that no
        // longer has a path.
        if (c.remove_after) fs::remove(c.enter);
        auto r = PtySession::spawn(80, 24);
        fs::current_path(old);
        ASSERT_TRUE(r) << r.error().message();
        Shell sh(std::move(r.value()));
        ASSERT_FALSE(sh.session.write("echo \"[$(pwd -P)]\"\n"));
        EXPECT_TRUE(sh.read_until("[" + c.expect + "]")) << sh.output;
    }
}

TEST(PtySpawn, OptionsGiveArgumentsEnvironmentAndWorkingDirectory) {
    ScopedEnv mine("KELVRA_PTY_PROBE", "old value");
    TempDir dir;
    SpawnOptions o;
    o.program = "sh";  // found on PATH
    // With sh -c, the word after the script becomes $0 and the next becomes $1, so the echo shows
    // zero and one two. pwd -P resolves symlinks, matching fs::canonical on the expected side.
    o.args = {"-c", "echo \"<$0|$1|$KELVRA_PTY_PROBE|$KELVRA_PTY_NEW|$TERM|$(pwd -P)>\"", "zero",
              "one two"};
    // x=y checks that an entry is split at its first equals sign only.
    o.env = {"KELVRA_PTY_PROBE=new value", "KELVRA_PTY_NEW=x=y", "TERM=dumb", "=bad", "NOEQUALS"};
    o.working_directory = dir.path.string();
    auto r = PtySession::spawn(80, 24, o);
    ASSERT_TRUE(r) << r.error().message();
    Shell sh(std::move(r.value()));
    // The extra environment replaces what it names; TERM stays ours; malformed entries are
    // dropped.
    EXPECT_TRUE(sh.read_until("<zero|one two|new value|x=y|xterm-256color|" +
                              fs::canonical(dir.path).string() + ">"))
        << sh.output;
}

TEST(PtySpawn, ShellStartsWithDefaultSignalsAndItsOwnTerminal) {
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "needs /proc";
    SpawnOptions o;
    o.program = "/bin/sh";
    // Opening /dev/tty works only for a process with a controlling terminal, so <tty> shows the
    // shell owns the pty. exec cat runs in the same process, so the status it prints is the
    // shell's own.
    o.args = {"-c",
              "if (: </dev/tty) 2>/dev/null; then echo '<tty>'; fi; exec cat /proc/self/status"};
    // The InheritableSignals object lives only while spawn runs. The child's blocked and ignored
    // signal sets are then read from its status and must both be empty.
    auto r = [&] {
        testing::InheritableSignals ours;
        return PtySession::spawn(80, 24, o);
    }();
    ASSERT_TRUE(r) << r.error().message();
    Shell sh(std::move(r.value()));
    EXPECT_TRUE(sh.read_to_end()) << sh.output;
    EXPECT_NE(sh.output.find("<tty>"), std::string::npos) << sh.output;
    const auto sets = testing::signal_sets(sh.output);
    EXPECT_EQ(sets.blocked, 0u) << sh.output;
    EXPECT_EQ(sets.ignored, 0u) << sh.output;
}

TEST(PtySpawn, SizeBeforeAndAfterResize) {
    ScopedEnv shell("SHELL", "/bin/sh");
    struct Case {
        std::size_t cols, rows;
        std::string size;  // as stty prints it: rows cols
    };
    // Sizes above 65535 come back as their low 16 bits: 65536+132 columns reads as 132, matching
    // the 16-bit fields of the kernel's window size. stty prints rows first.
    const Case spawn_sizes[] = {{80, 24, "24 80"}, {65536 + 132, 65536 + 43, "43 132"}};
    const Case resizes[] = {{100, 30, "30 100"}, {1, 1, "1 1"}, {65536 + 90, 20, "20 90"}};
    for (const auto& s : spawn_sizes) {
        SCOPED_TRACE(s.size);
        auto r = PtySession::spawn(s.cols, s.rows);
        ASSERT_TRUE(r) << r.error().message();
        Shell sh(std::move(r.value()));
        // The marker keeps the typed command (echoed back) apart from the answer.
        ASSERT_FALSE(sh.session.write("echo \"=$(stty size)=\"\n"));
        EXPECT_TRUE(sh.read_until("=" + s.size + "=")) << sh.output;
        for (const auto& z : resizes) {
            // Each resize is checked after the previous one, down to the smallest 1 by 1 size.
            ASSERT_FALSE(sh.session.resize(z.cols, z.rows));
            ASSERT_FALSE(sh.session.write("echo \"=$(stty size)=\"\n"));
            EXPECT_TRUE(sh.read_until("=" + z.size + "=")) << sh.output;
        }
    }
}

TEST(PtySpawn, OutputEndsAfterTheShellExits) {
    ScopedEnv shell("SHELL", "/bin/sh");
    auto r = PtySession::spawn(80, 24);
    ASSERT_TRUE(r) << r.error().message();
    Shell sh(std::move(r.value()));
    ASSERT_FALSE(sh.session.write("echo last-words; exit 3\n"));
    EXPECT_TRUE(sh.read_to_end()) << sh.output;
    // The pty turns the shell's newline into CRLF, so the line ends with \r\n.
    EXPECT_NE(sh.output.find("last-words\r\n"), std::string::npos) << sh.output;
    int status = 0;
    // The exit status 3 must still be collectable here, so nothing else may have reaped the child
    // first.
    ASSERT_EQ(::waitpid(sh.session.child_pid(), &status, 0), sh.session.child_pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

TEST(PtySpawn, ReadWaitsUntilOutputArrives) {
    TempDir dir;
    fs::path script = make_script(dir.path, "late", "#!/bin/sh\nsleep 0.3\nprintf late\n");
    auto r = PtySession::spawn(80, 24, script.string());
    ASSERT_TRUE(r) << r.error().message();
    Shell sh(std::move(r.value()));
    char buf[64];
    // There is no poll here: read itself blocks until the script prints after its 0.3 s sleep, and
    // that first read returns the whole word.
    auto n = sh.reader.read(buf);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(std::string(buf, n.value()), "late");
}

TEST(PtySpawn, WriteSomeNeverWaitsForAShellThatDoesNotRead) {
    TempDir dir;
    // Raw mode first: in canonical mode the line discipline swallows a line past its limit.
    fs::path script =
        make_script(dir.path, "deaf", "#!/bin/sh\nstty raw -echo\nprintf '<raw>'\nexec sleep 60\n");
    auto r = PtySession::spawn(80, 24, script.string());
    ASSERT_TRUE(r) << r.error().message();
    Shell sh(std::move(r.value()));
    ASSERT_TRUE(sh.read_until("<raw>")) << sh.output;
    // Each call takes what the terminal has room for and returns; none waits for the shell.
    std::string big(1 << 20, 'x');
    for (int i = 0; i < 5; ++i) {
        auto w = sh.session.write_some(big);
        ASSERT_TRUE(w) << w.error().message();
        EXPECT_LT(w.value(), big.size());
    }
}

TEST(PtySpawn, DescriptorsDoNotLeakIntoLaterShells) {
    ScopedEnv shell("SHELL", "/bin/sh");
    auto first = PtySession::spawn(80, 24);
    ASSERT_TRUE(first);
    Shell a(std::move(first.value()));
    auto second = PtySession::spawn(80, 24);
    ASSERT_TRUE(second);
    Shell b(std::move(second.value()));
    // The second shell must hold no controlling side of any terminal: holding the first one's
    // would keep the first shell from ever hanging up.
    ASSERT_FALSE(b.session.write("echo \"<$(ls -l /proc/$$/fd | grep -c ptmx)>\"\n"));
    EXPECT_TRUE(b.read_until("<0>")) << b.output;
}

TEST(PtySpawnDeathTest, SecondTakeReaderStops) {
    ScopedEnv shell("SHELL", "/bin/sh");
    // A failed spawn exits with status 0, which the death assertion does not count as dying, so
    // the test fails instead of passing for the wrong reason. The second take_reader must end the
    // process with the shown message.
    EXPECT_DEATH(
        {
            auto r = PtySession::spawn(80, 24);
            if (!r) std::exit(0);
            (void)r.value().take_reader();
            (void)r.value().take_reader();
        },
        "Reader already taken");
}

}  // namespace
}  // namespace kelvra
