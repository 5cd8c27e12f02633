// The real kelvra-ai assistant on a pseudo-terminal, driven by keystrokes as a user would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr auto patience = 60s;  // generous: a loaded machine and sanitizers
const std::string separator = "────────────────────────";
const std::string port_in_use =
    "echo 'Error: listen EADDRINUSE: address already in use :::39917'; exit 1";

class Assistant {
  public:
    explicit Assistant(const fs::path& home) {
        std::vector<std::string> env = {"HOME=" + home.string(), "TERM=xterm-256color",
                                        "NO_COLOR=1", "LC_ALL=C.UTF-8",
                                        "GIT_CEILING_DIRECTORIES=" + home.parent_path().string()};
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = KELVRA_AI_BIN;
        char* argv[] = {bin.data(), nullptr};
        std::string dir = home.string();

        winsize ws{50, 200, 0, 0};
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        if (pid_ > 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Assistant() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Assistant(const Assistant&) = delete;
    Assistant& operator=(const Assistant&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& keys) {
        size_t done = 0;
        while (done < keys.size()) {
            ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            else
                pump(10ms);
        }
    }
    void type(const std::string& line) { send(line + "\r"); }

    // Waits for the text to appear after what earlier calls consumed; returns the output up to
    // and including it, or fails the test.
    std::string expect(const std::string& text) {
        auto deadline = Clock::now() + patience;
        while (true) {
            size_t at = out_.find(text, pos_);
            if (at != std::string::npos) {
                std::string chunk = out_.substr(pos_, at + text.size() - pos_);
                pos_ = at + text.size();
                return chunk;
            }
            if (Clock::now() > deadline || !pump(100ms)) {
                ADD_FAILURE() << "never saw \"" << text << "\"; output since:\n"
                              << out_.substr(pos_);
                return {};
            }
        }
    }
    void prompt() { expect("❯ "); }

    // Which of the two texts shows first (0 or 1), consuming nothing; -1 on a timeout.
    int expect_either(const std::string& first, const std::string& second) {
        auto deadline = Clock::now() + patience;
        while (true) {
            size_t a = out_.find(first, pos_), b = out_.find(second, pos_);
            if (a != std::string::npos || b != std::string::npos) return a <= b ? 0 : 1;
            if (Clock::now() > deadline || !pump(100ms)) {
                ADD_FAILURE() << "saw neither \"" << first << "\" nor \"" << second << "\"";
                return -1;
            }
        }
    }

    // The exit status once it ends by itself, or -1.
    int wait_exit() {
        auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pump(50ms);
        }
        return -1;
    }

    // Reads and throws away at least `n` more bytes of output; false when the terminal closed or
    // time ran out. What was read is not searched by later expectations.
    bool discard(std::size_t n) {
        const std::size_t target = total_ + n;
        auto deadline = Clock::now() + patience;
        while (total_ < target) {
            out_.clear();
            pos_ = 0;
            if (Clock::now() > deadline || !pump(100ms)) return false;
        }
        out_.clear();
        pos_ = 0;
        return true;
    }

  private:
    // Reads what is there; false once the terminal has closed.
    bool pump(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            out_.append(buf, static_cast<size_t>(n));
            total_ += static_cast<size_t>(n);
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string out_;
    size_t pos_ = 0;
    size_t total_ = 0;
};

class AssistantE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvra-assistant-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override { fs::remove_all(home); }

    // Runs a failing command and waits for the choice prompt.
    void fail_with_suggestion(Assistant& a, const std::string& command) {
        a.prompt();
        a.type(command);
        a.expect("Escolha uma ação (Enter para ignorar): ");
    }

    // The separator ends the command and a new prompt shows: the assistant goes on.
    void expect_next_prompt(Assistant& a) {
        a.expect(separator);
        a.prompt();
    }

    fs::path home;
};

size_t occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

std::vector<pid_t> pgrep(const std::string& args) {
    std::vector<pid_t> found;
    std::FILE* p = popen(("pgrep " + args).c_str(), "r");
    if (!p) return found;
    char buf[64];
    while (std::fgets(buf, sizeof buf, p))
        found.push_back(static_cast<pid_t>(std::atol(buf)));
    pclose(p);
    return found;
}

// Peak resident memory of a process in KiB, from /proc; 0 when unknown.
long peak_ki_b(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Running, as opposed to gone or a zombie waiting for its new parent.
bool alive(pid_t pid) {
    std::FILE* p = popen(("ps -o stat= -p " + std::to_string(pid)).c_str(), "r");
    if (!p) return false;
    char buf[32] = {};
    bool listed = std::fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    return listed && buf[0] != 'Z';
}

// A process below pid running the named program, or 0.
pid_t descendant_named(pid_t pid, const std::string& name) {
    for (pid_t match : pgrep("-P " + std::to_string(pid) + " -x " + name))
        return match;
    for (pid_t child : pgrep("-P " + std::to_string(pid)))
        if (pid_t match = descendant_named(child, name)) return match;
    return 0;
}

}  // namespace

TEST_F(AssistantE2E, SuccessfulCommandShowsItsOutputOnce) {
    Assistant a(home);
    a.expect("Kelvra iniciado 🚀");
    a.expect("Digite um comando (ou 'exit' para sair)");
    a.prompt();
    a.type("echo ok-$((40+2))");
    std::string shown = a.expect(separator);
    EXPECT_EQ(occurrences(shown, "ok-42"), 1u) << shown;
    EXPECT_EQ(shown.find("Erro"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Sugestões"), std::string::npos) << shown;
    a.prompt();
}

TEST_F(AssistantE2E, MissingCommandGetsTheCorrectedCommand) {
    Assistant a(home);
    a.prompt();
    // The assistant's commands run under sh: dash's own words for a missing command.
    a.type("gti --version");
    std::string shown = a.expect("Escolha uma ação (Enter para ignorar): ");
    EXPECT_EQ(occurrences(shown, "gti: not found"), 1u) << shown;
    for (const char* piece :
         {"❌ Erro:", "⚠️ Comando digitado errado", "💡 Sugestões:", "   [1] Executar com git"}) {
        EXPECT_NE(shown.find(piece), std::string::npos) << piece << " in:\n" << shown;
    }
    a.type("1");
    a.expect("Executando: git --version");
    a.expect("git version");
    expect_next_prompt(a);
}

TEST_F(AssistantE2E, RiskyActionAsksAndCapitalSCancels) {
    fs::create_directories(home / "keepdir");
    std::ofstream(home / "keepdir" / "keep.txt") << "kept";
    Assistant a(home);
    fail_with_suggestion(a, "rm " + (home / "keepdir").string());
    a.type("1");
    a.expect("Esta ação tem risco medio. Confirmar execução? (s/N): ");
    a.type("S");
    std::string shown = a.expect("Ação cancelada.");
    EXPECT_EQ(shown.find("Executando"), std::string::npos);
    expect_next_prompt(a);
    EXPECT_TRUE(fs::exists(home / "keepdir" / "keep.txt"));
}

TEST_F(AssistantE2E, PortInUseLooksAtTheRealPort) {
    Assistant a(home);
    fail_with_suggestion(a, port_in_use);
    a.type("1");
    std::string shown = a.expect(separator);
    EXPECT_NE(shown.find("Executando: ss -ltnp 'sport = :39917'"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("<PID>"), std::string::npos) << shown;
    a.prompt();
}

// Output appears while the command runs.
TEST_F(AssistantE2E, OutputStreamsWhileTheCommandRuns) {
    Assistant a(home);
    a.prompt();
    a.type("yes kelvra-stream-line | head -n 3; sleep 30");
    // Seen while sleep still runs.
    a.expect("kelvra-stream-line");
    a.expect("kelvra-stream-line");
    a.send("\x03");
    a.expect("❌ Erro:");
    expect_next_prompt(a);
}

// Control-C twice in quick succession, while the prompt is being built, leaves the assistant up.
TEST_F(AssistantE2E, TwoQuickControlCsSurvive) {
    Assistant a(home);
    a.prompt();
    for (int round = 0; round < 3; ++round) {
        a.type("true");
        // Right after the command, while the next prompt is being built.
        a.expect(separator);
        a.send("\x03");
        std::this_thread::sleep_for(5ms);
        a.send("\x03");
        a.expect("^C");
    }
    a.type("echo alive-$((3+4))");
    a.expect("alive-7");
    EXPECT_TRUE(alive(a.pid()));
}

// A flood shows as it comes while its producer still runs, and two Control-C 5 ms apart end the
// command, not the assistant. (That only a bounded tail is kept is the executor's own test.)
TEST_F(AssistantE2E, FloodStreamsAndTwoQuickControlCsEndIt) {
    Assistant a(home);
    a.prompt();
    a.type("yes | head -c 100M");
    a.expect("100M");
    a.expect("\ny");
    // Nothing more is read yet, so the producer can only still be writing if the assistant
    // passes output on as it comes rather than collecting it.
    EXPECT_NE(descendant_named(a.pid(), "yes"), 0) << "output shown only after the command";
    ASSERT_TRUE(a.discard(16u << 20)) << "the flood stopped early";
    EXPECT_NE(descendant_named(a.pid(), "yes"), 0);
    std::printf("assistant peak memory after 16 MiB of output: %ld KiB\n", peak_ki_b(a.pid()));
    a.send("\x03");
    std::this_thread::sleep_for(5ms);
    a.send("\x03");
    a.expect("❌ Erro:");
    expect_next_prompt(a);
    a.type("echo alive-$((3+4))");
    a.expect("alive-7");
    EXPECT_TRUE(alive(a.pid()));
}

TEST_F(AssistantE2E, ChoiceOutOfRangeIsInvalid) {
    Assistant a(home);
    fail_with_suggestion(a, port_in_use);
    a.type("7");
    a.expect("Opção inválida.");
    expect_next_prompt(a);
}

TEST_F(AssistantE2E, EndsOnExitWithSpacesAndOnEndOfInput) {
    struct Case {
        const char* keys;
        const char* farewell;
    };
    for (const Case& c : {Case{" exit \r", "Encerrando Kelvra..."}, Case{"\x04", "exit"}}) {
        SCOPED_TRACE(c.farewell);
        Assistant a(home);
        a.prompt();
        a.send(c.keys);
        a.expect(c.farewell);
        EXPECT_EQ(a.wait_exit(), 0);
    }
}

TEST_F(AssistantE2E, UpperCaseExitRunsAsACommand) {
    Assistant a(home);
    a.prompt();
    a.type("EXIT");
    std::string shown = a.expect("❌ Erro:");
    // A shell whose message has the bash form also gets a suggestion; Enter skips it.
    if (a.expect_either(separator, "Escolha uma ação (Enter para ignorar): ") == 1) a.type("");
    expect_next_prompt(a);
    EXPECT_EQ(shown.find("Encerrando"), std::string::npos) << shown;
    a.type("echo alive-$((3+4))");
    a.expect("alive-7");
}

TEST_F(AssistantE2E, ControlCAtThePromptDropsTheLine) {
    Assistant a(home);
    a.prompt();
    a.send("touch dropped-file");
    a.send("\x03");
    a.expect("^C");
    a.prompt();
    a.type("echo after-$((2+3))");
    a.expect("after-5");
    expect_next_prompt(a);
    EXPECT_FALSE(fs::exists(home / "dropped-file"));
}

TEST_F(AssistantE2E, ControlCEndsARunningCommandNotTheAssistant) {
    Assistant a(home);
    a.prompt();
    a.type("sleep 30");
    pid_t sleeper = 0;
    for (auto deadline = Clock::now() + patience; !sleeper && Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        sleeper = descendant_named(a.pid(), "sleep");
    }
    ASSERT_NE(sleeper, 0) << "sleep never started";
    a.send("\x03");
    // Ended by the signal: a normal end of sleep would show no error.
    a.expect("❌ Erro:");
    expect_next_prompt(a);
    bool ended = false;
    for (auto deadline = Clock::now() + patience; !ended && Clock::now() < deadline;) {
        ended = !alive(sleeper);
        if (!ended) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(ended) << "sleep still running";
    a.type("echo alive-$((3+4))");
    a.expect("alive-7");
}

TEST_F(AssistantE2E, HistoryIsKeptAcrossRuns) {
    {
        Assistant first(home);
        first.prompt();
        first.type("echo hist-$((5+5))");
        first.expect("hist-10");
        first.prompt();
        first.type("exit");
        ASSERT_EQ(first.wait_exit(), 0);
    }
    std::ifstream file(home / ".kelvra_history");
    std::stringstream saved;
    saved << file.rdbuf();
    EXPECT_NE(saved.str().find("echo hist-$((5+5))"), std::string::npos) << saved.str();

    Assistant second(home);
    second.prompt();
    second.send("\x1b[A");  // Up: the previous run's line
    second.expect("echo hist-$((5+5))");
    second.send("\r");
    second.expect("hist-10");
}

TEST_F(AssistantE2E, RunningCommandGetsTheUsersAnswer) {
    Assistant a(home);
    a.prompt();
    a.type("read -r answer; echo got-$answer-$((1+1))");
    pid_t shell = 0;
    for (auto deadline = Clock::now() + patience; !shell && Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        shell = descendant_named(a.pid(), "sh");
    }
    ASSERT_NE(shell, 0) << "the command never started";
    a.type("yes please");
    a.expect("got-yes please-2");
    expect_next_prompt(a);
}
