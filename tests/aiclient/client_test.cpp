// The engine client against a scripted fake engine (and the real one when built): pairing of
// answers with failures, the engine's lifecycle, the peer check.
#include "app/assist/engine_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#ifdef KELVRA_REAL_ENGINE
#define KELVRA_AI_BIN KELVRA_REAL_ENGINE
#include <nlohmann/json.hpp>

#include "../engine/support.hpp"
#include "../inherited_signals.hpp"
#endif

namespace kelvra::assist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: only reached when something is broken.
constexpr auto kLimit = 15s;

// Each test gets its own temporary directory for engine scripts, the socket and record files.
// TearDown destroys the client before removing the directory, so the client goes while its socket
// path and scripts still exist.
class AiclientClient : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvra-client-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        client.reset();
        fs::remove_all(dir);
    }

    // An engine executable that runs the fake with `args` before the client's own.
    std::string engine(const std::string& args) {
        // The counter gives each script its own file, since one test may make several engines.
        const std::string path = dir + "/engine-" + std::to_string(++scripts) + ".sh";
        // The fake's own arguments come first; "$@" then forwards whatever the client passes.
        std::ofstream(path) << "#!/bin/sh\nexec " << KELVRA_FAKE_ENGINE << " " << args
                            << " \"$@\"\n";
        // Owner-only read, write and execute; without the execute bit the client could not start
        // it.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Turning path search off limits the client to the given candidates. `notify` runs on the
    // client's thread, so the count is kept under `mu` and waiters are woken for every event.
    void start(EngineOptions o) {
        o.search_path = false;
        o.notify = [this] {
            std::lock_guard lock(mu);
            ++events;
            cv.notify_all();
        };
        client = std::make_unique<EngineClient>(std::move(o));
    }
    // A socket path inside the test directory keeps concurrent test runs from meeting one engine.
    EngineOptions options(const std::string& engine_path) {
        EngineOptions o;
        o.candidates = {engine_path};
        o.socket_path = dir + "/engine.sock";
        return o;
    }

    // Waits for the client's thread to report `n` events in all (answers or drops).
    bool wait_events(int n) {
        // Counts are cumulative since `events` was last reset. The wait gives up after kLimit, so
        // a stuck client fails the test instead of hanging it.
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kLimit, [&] { return events >= n; });
    }
    std::vector<Delivery> take_all() {
        std::vector<Delivery> out;
        // Drains every delivery waiting, until poll answers nothing.
        while (auto d = client->poll())
            out.push_back(std::move(*d));
        return out;
    }
    // The fake's answer titles repeat the command ("answer: " + command), which is what lets the
    // tests tell answers apart.
    proto::Request request(const std::string& command) {
        proto::Request r;
        r.command = command;
        r.output = "out of " + command;
        r.exit_code = 1;
        return r;
    }

    std::string dir;
    int scripts = 0;
    std::unique_ptr<EngineClient> client;
    std::mutex mu;
    std::condition_variable cv;
    int events = 0;
};

// With answers arriving fast, slow and out of order, each belongs to its own failure; an older
// engine that echoes no id is paired just as well.
TEST_F(AiclientClient, EveryAnswerBelongsToItsFailure) {
    // Runs once per engine kind; `events` is reset because each round's client counts from zero.
    for (const char* flags : {"", "--old"}) {
        SCOPED_TRACE(flags);
        start(options(engine(flags)));
        events = 0;
        const std::map<std::uint64_t, std::string> commands = {
            {1, "delay=600 slow"}, {2, "fast"}, {3, "delay=300 middle"}, {4, "delay=100 quick"}};
        std::map<std::uint64_t, std::uint64_t> ids;
        // The pane number is the key, and submit's returned id is kept to check that each delivery
        // carries the id of its own pane's request.
        for (const auto& [pane, cmd] : commands)
            ids[pane] = client->submit(pane, request(cmd));
        ASSERT_TRUE(wait_events(4));
        auto got = take_all();
        ASSERT_EQ(got.size(), 4u);
        for (const auto& d : got) {
            EXPECT_EQ(d.id, ids[d.pane]);
            EXPECT_EQ(d.answer.title, "answer: " + commands.at(d.pane));
        }
        // Pane 2's command has no delay, so its answer comes back before the three delayed ones.
        EXPECT_EQ(got.front().pane, 2u) << "the fast answer is not held up by slow ones";
        // Stops this round's client and engine before the next round reuses the same socket path.
        client.reset();
    }
}

TEST_F(AiclientClient, NewerFailureOfAPaneReplacesTheOlder) {
    start(options(engine("")));
    client->submit(7, request("delay=800 older"));
    client->submit(7, request("delay=50 newer"));
    // Both requests produce an event: the replaced one as a drop, the newer one as an answer; only
    // the answer reaches poll.
    ASSERT_TRUE(wait_events(2));  // the older dropped, the newer answered
    auto got = take_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].answer.title, "answer: delay=50 newer");
    EXPECT_EQ(client->stats().dropped, 1u);

    // A pane that is forgotten gets nothing, even when its answer is already waiting.
    client->submit(8, request("gone"));
    ASSERT_TRUE(wait_events(3));
    // By now pane 8's answer has arrived (event 3), yet forgetting the pane still withholds it
    // from poll.
    client->forget(8);
    EXPECT_FALSE(client->poll());
}

// The record file receives one line per request. The escape sequence, 100000 bytes of output and
// every other field arrive as sent. The only change is the trailing 0xff, which is not valid UTF-8
// and arrives as U+FFFD.
TEST_F(AiclientClient, RequestReachesTheEngineWhole) {
    const std::string record = dir + "/requests";
    start(options(engine("--record " + record)));
    proto::Request r = request("git psuh \"x\" <y> && z\n");
    r.output = std::string("\x1b[31m") + std::string(100000, 'e') + "\xff";
    r.exit_code = 128;
    r.shell = "zsh";
    r.cwd = "/tmp/a b";
    r.os = "Debian GNU/Linux 12";
    r.git = proto::GitState{"main", "dirty"};
    r.history = {"cd /tmp", "ls"};
    const auto id = client->submit(1, r);
    ASSERT_TRUE(wait_events(1));
    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto back = proto::decode_request(line);
    ASSERT_TRUE(back);
    // The id is assigned by submit, so the expected request takes it before the comparison.
    r.id = id;
    r.output.replace(r.output.size() - 1, 1, "\xEF\xBF\xBD");  // the invalid byte, replaced
    EXPECT_EQ(*back, r);
}

TEST_F(AiclientClient, AnswerAfterTheWaitIsDropped) {
    auto o = options(engine(""));
    // The delayed answer is left out after 300 ms; it still raises an event, counted as a drop,
    // and the pane's next request is served normally.
    o.answer_wait = 300ms;
    start(o);
    client->submit(1, request("delay=3000 slow"));
    ASSERT_TRUE(wait_events(1));
    EXPECT_FALSE(client->poll());
    EXPECT_EQ(client->stats().dropped, 1u);
    client->submit(1, request("next"));
    ASSERT_TRUE(wait_events(2));
    auto got = take_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].answer.title, "answer: next");
}

TEST_F(AiclientClient, KilledEngineIsRestartedAndAsked) {
    auto o = options(engine(""));
    // A short backoff lets the restart after the kill happen well within kLimit.
    o.backoff_min = 20ms;
    start(o);
    client->submit(1, request("first"));
    ASSERT_TRUE(wait_events(1));
    ASSERT_EQ(take_all().size(), 1u);
    const int first = client->stats().engine_pid;
    ASSERT_GT(first, 0);

    // Killed with a request on its way: the request goes again to the new engine.
    client->submit(1, request("delay=300 during"));
    // The engine is killed while the 300 ms request is still unanswered; the answer that follows
    // comes from the second engine started, with a new pid.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(wait_events(2));
    auto got = take_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].answer.title, "answer: delay=300 during");
    const auto s = client->stats();
    EXPECT_EQ(s.engine_starts, 2u);
    EXPECT_NE(s.engine_pid, first);
    EXPECT_GT(s.engine_pid, 0);
}

// The unusual signal settings are in force only while the client starts, which is when its thread
// copies the mask. The engine spawned later must show none of them in its /proc status.
TEST_F(AiclientClient, EngineStartsWithDefaultSignals) {
    {
        // The client's thread takes its mask from this one.
        testing::InheritableSignals ours;
        start(options(engine("")));
    }
    client->submit(1, request("ping"));
    ASSERT_TRUE(wait_events(1));
    const int pid = client->stats().engine_pid;
    ASSERT_GT(pid, 0);
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string status(std::istreambuf_iterator<char>(in), {});
    EXPECT_FALSE(testing::signal_sets(status).inherited()) << status;
}

TEST_F(AiclientClient, WithoutAnEngineRequestsEndAtOnce) {
    // A missing path and a directory both fail to start. The request still ends with an event, no
    // delivery and zero engine starts.
    for (const std::string& path : {dir + "/missing", dir}) {  // absent; not an executable file
        start(options(path));
        events = 0;
        client->submit(1, request("x"));
        ASSERT_TRUE(wait_events(1));
        EXPECT_FALSE(client->poll());
        EXPECT_EQ(client->stats().engine_starts, 0u);
        client.reset();
    }
}

// The engine ends with the terminal, also when the terminal is killed outright.
TEST_F(AiclientClient, EngineDiesWithTheTerminal) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string script = engine("");
    const pid_t terminal = fork();
    ASSERT_GE(terminal, 0);
    // The forked child plays the terminal: it gets an engine running, sends its pid through the
    // pipe and then pauses forever, so only the kill ends it.
    if (terminal == 0) {
        // Each side closes the pipe end it does not use. If the child dies before writing, the
        // parent's read then sees end of file instead of blocking.
        close(p[0]);
        EngineOptions o;
        o.candidates = {script};
        o.search_path = false;
        o.socket_path = dir + "/child.sock";
        std::mutex m;
        std::condition_variable c;
        bool done = false;
        o.notify = [&] {
            std::lock_guard lock(m);
            done = true;
            c.notify_all();
        };
        EngineClient cl(o);
        cl.submit(1, request("ping"));
        std::unique_lock lock(m);
        c.wait_for(lock, kLimit, [&] { return done; });
        const int pid = cl.stats().engine_pid;
        // _exit leaves the forked child without running the parent's exit handlers; a short write
        // makes the parent's size check fail.
        if (write(p[1], &pid, sizeof pid) != sizeof pid) _exit(1);
        for (;;)
            pause();
    }
    close(p[1]);
    int engine_pid = 0;
    ASSERT_EQ(read(p[0], &engine_pid, sizeof engine_pid), static_cast<ssize_t>(sizeof engine_pid));
    close(p[0]);
    ASSERT_GT(engine_pid, 0);
    // The pidfd is opened before the terminal is killed, so it refers to this engine even if its
    // pid is reused later. It becomes readable when the engine exits.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, engine_pid, 0));
    ASSERT_GE(pidfd, 0);
    kill(terminal, SIGKILL);
    waitpid(terminal, nullptr, 0);
    pollfd pfd{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kLimit).count())), 1)
        << "engine " << engine_pid << " outlived its terminal";
    close(pidfd);
}

TEST_F(AiclientClient, ListenerOfAnotherUserIsNotUsed) {
    // Switching a listener to uid 65534 needs root, and the directory is opened to all so that
    // user can create its socket there.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    chmod(dir.c_str(), 0777);
    const std::string sock = dir + "/foreign.sock";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(KELVRA_FAKE_ENGINE, KELVRA_FAKE_ENGINE, "--uid", "65534", "serve", "--socket",
              sock.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails.
        _exit(127);
    }
    EngineOptions o;
    // With spawning off, the client only connects to the listener already at `sock`. The 1500 ms
    // wait bounds how long the request stays open before it ends without an answer.
    o.spawn = false;
    o.socket_path = sock;
    o.answer_wait = 1500ms;
    start(o);
    client->submit(1, request("x"));
    ASSERT_TRUE(wait_events(1));
    EXPECT_FALSE(client->poll()) << "an answer from another user's listener was taken";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

#ifdef KELVRA_REAL_ENGINE
// The real engine between the client and a stand-in model service that answers in an order the
// test chooses (fast first, then the others reversed): every answer is the one for its own
// failure, and a pane's older failure answered last is dropped for the newer one.
TEST_F(AiclientClient, RealEngineWithAModelAnsweringOutOfOrder) {
    // Declared before the service, whose threads use them until it is gone.
    std::mutex gate_mu;
    // The gate: each model reply blocks until its name is in `released`, or until kLimit passes.
    std::condition_variable gate_cv;
    std::set<std::string> released;
    enginetest::MockProvider model;
    auto release = [&](const std::string& name) {
        std::lock_guard lock(gate_mu);
        released.insert(name);
        gate_cv.notify_all();
    };
    model.respond([&](const enginetest::MockProvider::Request& r) {
        enginetest::MockProvider::Reply reply;
        // "Command: " is 9 characters. The name runs from there up to the next backslash, so a
        // body holding "Command: case-fast\n" yields "case-fast". Bodies without a case command
        // get an empty reply.
        const auto at = r.body.find("Command: case-");
        if (at == std::string::npos) return reply;
        const std::string name = r.body.substr(at + 9, r.body.find('\\', at) - at - 9);
        {
            // Held until the test lets this one answer.
            std::unique_lock lock(gate_mu);
            gate_cv.wait_for(lock, kLimit, [&] { return released.count(name) > 0; });
        }
        const std::string answer =
            R"({"title":"answer )" + name +
            R"(","description":"","actions":[{"label":"l","command":"echo )" + name +
            R"(","risk":"low"}]})";
        // The suggestion JSON is wrapped as a string inside a text item of a `content` array,
        // which is the reply shape this model service returns.
        reply.body =
            R"({"content":[{"type":"text","text":)" + nlohmann::json(answer).dump() + "}]}";
        return reply;
    });
    const std::string wrapper = dir + "/engine-with-model.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nANTHROPIC_API_KEY=test-key ANTHROPIC_BASE_URL="
                           << model.url() << " exec " << KELVRA_REAL_ENGINE << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    start(options(wrapper));

    const std::map<std::uint64_t, std::string> commands = {
        {1, "case-slow"}, {2, "case-fast"}, {3, "case-middle"}, {4, "case-quick"}};
    std::map<std::uint64_t, std::uint64_t> ids;
    for (const auto& [pane, cmd] : commands)
        ids[pane] = client->submit(pane, request(cmd));
    // All four requests must reach the model before any is released, so the answer order is the
    // one the test picks.
    ASSERT_TRUE(enginetest::wait_for([&] { return model.requests().size() == 4; }));
    int n = 0;
    // Releases fast first, then the rest reversed; each release must yield exactly one delivery,
    // for that pane and with its id.
    for (std::uint64_t pane : {2, 4, 3, 1}) {
        release(commands.at(pane));
        ASSERT_TRUE(wait_events(++n));
        auto got = take_all();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].pane, pane);
        EXPECT_EQ(got[0].id, ids[pane]);
        EXPECT_EQ(got[0].answer.title, "answer " + commands.at(pane));
        ASSERT_EQ(got[0].answer.actions.size(), 1u);
        EXPECT_EQ(got[0].answer.actions[0].command, "echo " + commands.at(pane));
    }

    // A newer failure replaces the older one; the older's answer, given first, reaches nobody.
    client->submit(5, request("case-older"));
    // The older request has to reach the model before the newer one replaces it, so the drop
    // happens while its reply is still held.
    ASSERT_TRUE(enginetest::wait_for([&] { return model.requests().size() == 5; }));
    const auto newer = client->submit(5, request("case-newer"));
    ASSERT_TRUE(wait_events(++n));  // the older dropped
    ASSERT_TRUE(enginetest::wait_for([&] { return model.requests().size() == 6; }));
    release("case-older");
    // `served() == 5` shows that the model did answer the older request; the client must still
    // deliver nothing for it.
    ASSERT_TRUE(enginetest::wait_for([&] { return model.served() == 5; }));
    release("case-newer");
    ASSERT_TRUE(wait_events(++n));
    auto got = take_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, newer);
    EXPECT_EQ(got[0].answer.title, "answer case-newer");
}

TEST_F(AiclientClient, RealEngine) {
    start(options(KELVRA_REAL_ENGINE));
    proto::Request r;
    r.command = "gti status";
    r.output = "bash: gti: command not found";
    r.exit_code = 127;
    r.shell = "bash";
    client->submit(1, r);
    ASSERT_TRUE(wait_events(1));
    auto got = take_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].answer.kind, proto::Answer::Kind::suggestion);
    ASSERT_FALSE(got[0].answer.actions.empty());
    EXPECT_EQ(got[0].answer.actions[0].command, "git status");
    // The engine removes its socket when the terminal stops it.
    const std::string sock = client->socket_path();
    client.reset();
    EXPECT_FALSE(fs::exists(sock));
}
#endif

}  // namespace
}  // namespace kelvra::assist
