// The client against a scripted stand-in engine and, when it is built, the real engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/assist/ai_client.hpp"
#include "app/config/logging.hpp"

extern char** environ;

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    bool contains(const std::string& needle) {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
            if (l.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    int count(const std::string& needle) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            n += l.find(needle) != std::string::npos;
        return n;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& m) override {
        lines_.emplace_back(m.payload.data(), m.payload.size());
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
};

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

std::optional<AiMessage> wait_message(AiClient& c, std::chrono::milliseconds limit = 30s) {
    std::optional<AiMessage> m;
    wait_until([&] { return (m = c.try_recv()).has_value(); }, limit);
    return m;
}

std::string answer_titled(const std::string& title) {
    return R"({"type":"suggestion","title":")" + title + R"(","description":"","actions":[]})";
}

class AiclientClient : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kai-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        sink = std::make_shared<CaptureSink>();
        auto& log = logger("kelvra::ai");
        log.sinks().push_back(sink);
        log.set_level(spdlog::level::debug);
    }
    void TearDown() override {
        for (pid_t p : direct) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        auto& sinks = logger("kelvra::ai").sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string sock() const { return dir + "/s.sock"; }

    AiClientOptions options() const {
        AiClientOptions o;
        o.socket_path = sock();
        o.try_which = false;
        return o;
    }

    // An engine file at DIR/sub/kelvra-ai that runs the stand-in with `args`.
    std::string engine(const std::string& sub, const std::string& args = "") {
        fs::create_directories(dir + "/" + sub);
        std::string path = dir + "/" + sub + "/kelvra-ai";
        std::ofstream(path) << "#!/bin/sh\nexec '" << KELVRA_FAKE_ENGINE << "' " << args
                            << " \"$@\"\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    // Starts the stand-in directly, as an engine nobody here started.
    pid_t start_direct(std::vector<std::string> args) {
        args.insert(args.begin(), KELVRA_FAKE_ENGINE);
        args.insert(args.end(), {"serve", "--socket", sock()});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, KELVRA_FAKE_ENGINE, nullptr, nullptr, argv.data(), environ), 0);
        direct.push_back(pid);
        return pid;
    }

    bool socket_exists() const { return fs::exists(fs::symlink_status(sock())); }

    std::string dir;
    std::shared_ptr<CaptureSink> sink;
    std::vector<pid_t> direct;
};

// The engine started by a client is killed when the client goes; the test process is its parent.
void expect_killed(pid_t pid) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(AiclientClient, DefaultOptions) {
    auto o = AiClientOptions::defaults();
    std::string self = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(o.candidates,
              (std::vector<std::string>{self + "/kelvra-ai", "ai/kelvra-ai", "../ai/kelvra-ai"}));
    EXPECT_EQ(o.socket_path, "/tmp/kelvra-ai.sock");
    EXPECT_TRUE(o.try_which);
    EXPECT_EQ(o.connect_wait, 5000ms);
    EXPECT_EQ(o.connect_pause, 100ms);
    EXPECT_EQ(o.read_timeout, 5000ms);
    EXPECT_EQ(o.write_timeout, 2000ms);
}

TEST_F(AiclientClient, FindEngineTakesFirstExistingFileOfAnyKind) {
    std::ofstream(dir + "/plain") << "not executable";
    fs::create_directory(dir + "/folder");
    fs::create_symlink(dir + "/missing", dir + "/dangling");
    struct Case {
        std::vector<std::string> candidates;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {{dir + "/missing", dir + "/plain"}, dir + "/plain"},
        {{dir + "/folder", dir + "/plain"}, dir + "/folder"},
        {{dir + "/dangling", dir + "/missing"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_engine(c.candidates, false), c.found);
}

TEST_F(AiclientClient, PrefersEarlierCandidate) {
    struct Case {
        bool near_exists;
        std::string expected;
    };
    for (const Case& c : {Case{true, "near"}, Case{false, "ai"}}) {
        fs::remove_all(dir + "/near");
        fs::remove_all(dir + "/ai");
        auto o = options();
        o.candidates = {dir + "/near/kelvra-ai", dir + "/ai/kelvra-ai"};
        if (c.near_exists) engine("near", "--answer '" + answer_titled("near") + "'");
        engine("ai", "--answer '" + answer_titled("ai") + "'");
        auto client = AiClient::create(o);
        ASSERT_TRUE(client.connected());
        client.analyze("x", "y", 127);
        auto m = wait_message(client);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->suggestion.title, c.expected);
    }
}

TEST_F(AiclientClient, LateListeningEngineIsConnectedOnRetryAndRemovedOnDrop) {
    auto o = options();
    o.candidates = {engine("e", "--listen-delay-ms 300")};
    auto start = Clock::now();
    pid_t pid;
    {
        auto client = AiClient::create(o);
        EXPECT_LT(Clock::now() - start, 4s);
        EXPECT_TRUE(client.connected());
        pid = client.engine_pid();
        EXPECT_TRUE(socket_exists());
    }
    EXPECT_FALSE(socket_exists());
    expect_killed(pid);
}

TEST_F(AiclientClient, EngineThatNeverListensTimesOut) {
    auto o = options();
    o.candidates = {engine("e", "--never-listen")};
    auto start = Clock::now();
    pid_t pid;
    {
        auto client = AiClient::create(o);
        auto took = Clock::now() - start;
        EXPECT_GE(took, 4900ms);
        EXPECT_LT(took, 20s);
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(sink->contains("Timeout waiting for AI engine socket"));
        pid = client.engine_pid();
        client.analyze("x", "y", 127);  // does nothing
        EXPECT_FALSE(client.try_recv().has_value());
    }
    expect_killed(pid);
}

TEST_F(AiclientClient, NoEngineAndNoSocketReturnsAtOnce) {
    auto start = Clock::now();
    auto client = AiClient::create(options());
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.engine_pid(), -1);
    EXPECT_TRUE(sink->contains("AI engine binary not found, trying to connect to existing socket"));
    client.analyze("x", "y", 127);
    EXPECT_FALSE(client.try_recv().has_value());
}

TEST_F(AiclientClient, EngineThatCannotStart) {
    std::ofstream(dir + "/kelvra-ai") << "#!/bin/sh\n";  // not executable
    auto o = options();
    o.candidates = {dir + "/kelvra-ai"};
    auto start = Clock::now();
    auto client = AiClient::create(o);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(sink->contains("Failed to spawn AI engine: "));
}

TEST_F(AiclientClient, RunningEngineWithoutExecutableIsUsedAndItsSocketRemoved) {
    start_direct(
        {"--answer", R"({"type":"no_suggestion","title":"","description":"","actions":null})"});
    ASSERT_TRUE(wait_until([&] { return socket_exists(); }));
    {
        auto client = AiClient::create(options());
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.engine_pid(), -1);
        client.analyze("x", "y", 127);
        auto m = wait_message(client);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->kind, AiMessage::Kind::NoSuggestion);
    }
    EXPECT_FALSE(socket_exists());
}

TEST_F(AiclientClient, RequestReachesEngineIntactAndAnswerIsStamped) {
    auto o = options();
    o.candidates = {engine("e", "--record '" + dir + "/requests'")};
    auto client = AiClient::create(o);
    ASSERT_TRUE(client.connected());
    const std::string cmd = "echo \"a\\b\"\t\x1b[1m ünï 😀";
    const std::string out = "line1\r\nline2 \"quoted\" \\ \x07";
    auto before = Clock::now();
    client.analyze(cmd, out, 127);
    auto m = wait_message(client);
    auto after = Clock::now();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->kind, AiMessage::Kind::Suggested);
    EXPECT_EQ(m->suggestion.title, "fake");
    ASSERT_EQ(m->suggestion.actions.size(), 1u);
    EXPECT_EQ(m->suggestion.actions[0].command, "true");
    EXPECT_GE(m->suggestion.received_at, before);
    EXPECT_LE(m->suggestion.received_at, after);
    std::stringstream recorded;
    recorded << std::ifstream(dir + "/requests", std::ios::binary).rdbuf();
    EXPECT_EQ(recorded.str(), build_request(cmd, out, 127) + "\n");
}

TEST_F(AiclientClient, SlowAnswerGivesNoMessageAndIsReadByTheNextRequest) {
    auto o = options();
    o.read_timeout = 1000ms;
    o.candidates = {engine("e", "--answer-delay-ms 3000 --answer '" + answer_titled("late") + "'")};
    auto client = AiClient::create(o);
    ASSERT_TRUE(client.connected());
    auto start = Clock::now();
    client.analyze("slow", "y", 127);
    EXPECT_FALSE(wait_message(client, 2500ms).has_value());
    ASSERT_LT(Clock::now() - start, 3000ms) << "machine too slow for this test's margins";
    client.analyze("next", "y", 127);  // reads the first request's late answer
    auto m = wait_message(client, 2000ms);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->suggestion.title, "late");
}

TEST_F(AiclientClient, EngineWritingMuchOnStandardErrorIsNotBlocked) {
    auto o = options();
    o.candidates = {engine("e", "--stderr-bytes 400000")};  // several pipes' worth
    auto client = AiClient::create(o);
    ASSERT_TRUE(client.connected());
    client.analyze("x", "y", 127);
    EXPECT_TRUE(wait_message(client).has_value());
    EXPECT_TRUE(wait_until([&] { return sink->count("engine: xxxxxxxx") >= 4000; }));
}

TEST_F(AiclientClient, EngineGoneAfterConnectGivesNoMessage) {
    pid_t pid = start_direct({});
    ASSERT_TRUE(wait_until([&] { return socket_exists(); }));
    auto client = AiClient::create(options());
    ASSERT_TRUE(client.connected());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    direct.clear();
    for (int i = 0; i < 3; ++i)
        client.analyze("x", "y", 127);  // writes hit a closed peer
    EXPECT_FALSE(wait_message(client, 1000ms).has_value());
}

TEST_F(AiclientClient, ServerOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    chmod(dir.c_str(), 0777);
    // An engine found on disk that ends up serving as someone else.
    {
        auto o = options();
        o.connect_wait = 1000ms;
        o.candidates = {engine("e", "--uid 65534")};
        auto client = AiClient::create(o);
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(sink->count("belongs to another user"), 1);
    }
    // A socket someone else created first, no engine on disk.
    start_direct({"--uid", "65534"});
    ASSERT_TRUE(wait_until([&] { return socket_exists(); }));
    auto client = AiClient::create(options());
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(sink->count("belongs to another user"), 2);
    client.analyze("x", "y", 127);
    EXPECT_FALSE(client.try_recv().has_value());
}

#ifdef KELVRA_REAL_ENGINE
TEST_F(AiclientClient, RealEngineRules) {
    for (const char* var : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY"})
        unsetenv(var);
    auto o = options();
    o.candidates = {KELVRA_REAL_ENGINE};
    pid_t pid;
    {
        auto client = AiClient::create(o);
        ASSERT_TRUE(client.connected());
        pid = client.engine_pid();
        struct Case {
            std::string command, output;
            bool suggested;
            std::string first_command;
        };
        const std::vector<Case> cases = {
            {"nvm use 18", "bash: nvm: command not found", true,
             R"(export NVM_DIR="$HOME/.nvm"; [ -s "$NVM_DIR/nvm.sh" ] && . "$NVM_DIR/nvm.sh" && nvm use 18)"},
            {"node x.js", "Error: Cannot find module 'x'\r", true, "pnpm install"},
            {"echo", "all good", false, ""},
        };
        for (const auto& c : cases) {
            client.analyze(c.command, c.output, 127);
            auto m = wait_message(client);
            ASSERT_TRUE(m.has_value()) << c.output;
            if (!c.suggested) {
                EXPECT_EQ(m->kind, AiMessage::Kind::NoSuggestion) << c.output;
                continue;
            }
            ASSERT_EQ(m->kind, AiMessage::Kind::Suggested) << c.output;
            ASSERT_FALSE(m->suggestion.actions.empty()) << c.output;
            EXPECT_EQ(m->suggestion.actions[0].command, c.first_command);
        }
        EXPECT_TRUE(wait_until([&] { return sink->contains("engine: "); }));
    }
    EXPECT_FALSE(socket_exists());
    expect_killed(pid);
}
#endif

}  // namespace
}  // namespace kelvra
