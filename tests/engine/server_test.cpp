// The real kelvra-ai program, each test on its own socket in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ai/cli/version.hpp"
#include "proto/wire.hpp"
#include "support.hpp"

using namespace enginetest;

namespace {

const std::string kNotFound =
    R"({"type":"analyze","command":"gti","output":"bash: gti: command not found","exit_code":127})";
const std::string kPerm =
    R"({"type":"analyze","command":"./x","output":"bash: ./x: Permission denied","exit_code":127})";
const std::string kDisabled = "LLM disabled (set ANTHROPIC_API_KEY or OPENAI_API_KEY to enable)\n";

class Server : public testing::Test {
  protected:
    std::unique_ptr<Engine> start(std::map<std::string, std::string> env = {}) {
        auto e = std::make_unique<Engine>(std::vector<std::string>{"serve", "--socket", sock}, env,
                                          dir / "err");
        EXPECT_TRUE(e->listening(sock)) << e->stderr_text();
        return e;
    }
    // Sends `request` on a fresh connection and returns the first answer line.
    std::string ask(const std::string& request) {
        const int fd = connect_unix(sock);
        EXPECT_GE(fd, 0);
        write_all(fd, request + "\n");
        LineReader lines(fd);
        auto line = lines.next();
        ::close(fd);
        return line.value_or("<no answer>");
    }
    bool socket_exists() const {
        struct stat st {};
        return ::lstat(sock.c_str(), &st) == 0;
    }

    TempDir dir;
    std::string sock = dir / "ai.sock";
};

TEST_F(Server, StartsAnswersAndStopsOnSigterm) {
    auto engine = start();
    EXPECT_EQ(engine->stderr_text(), kDisabled + "kelvra-ai server listening on " + sock + "\n");
    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const int fd = connect_unix(sock);
    ASSERT_GE(fd, 0);
    write_all(fd, R"({"type":"status"})"
                  "\n" +
                      kNotFound + "\n" + kPerm + "\n");
    LineReader lines(fd);
    EXPECT_EQ(
        lines.next(),
        R"({"type":"suggestion","title":"Comando digitado errado","description":"Você quis dizer 'git'?",)"
        R"("actions":[{"label":"Executar com git","command":"git","risk":"low","needs_confirmation":false}]})");
    const auto perm = lines.next();
    ASSERT_TRUE(perm.has_value());
    // Shell operators travel escaped and decode back.
    EXPECT_NE(perm->find(R"("command":"chmod +x ./x \u0026\u0026 ./x")"), std::string::npos)
        << *perm;
    EXPECT_EQ(perm->find("&&"), std::string::npos);

    // Malformed input ends this connection only.
    write_all(fd, "{oops}\n");
    EXPECT_TRUE(lines.closed_within());
    ::close(fd);
    EXPECT_NE(ask(kPerm).find("chmod +x"), std::string::npos);

    engine->signal(SIGTERM);
    EXPECT_EQ(engine->wait(), 0);
    EXPECT_FALSE(socket_exists());
}

TEST_F(Server, SigintWithAnOpenConnection) {
    auto engine = start();
    const int fd = connect_unix(sock);
    ASSERT_GE(fd, 0);
    engine->signal(SIGINT);
    EXPECT_EQ(engine->wait(), 0);
    EXPECT_FALSE(socket_exists());
    LineReader lines(fd);
    EXPECT_TRUE(lines.closed_within());
    ::close(fd);
}

TEST_F(Server, ReplacesAFileAtThePath) {
    std::ofstream(sock) << "stale";
    auto engine = start();
    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_NE(ask(kNotFound).find("\"command\":\"git\""), std::string::npos);
}

TEST_F(Server, ListenFailureExitsWithStatusOne) {
    const struct {
        std::string path, error;
    } cases[] = {
        {dir / "missing/ai.sock", "bind: no such file or directory"},
        {dir / std::string(120, 'x'), "bind: socket path too long"},
    };
    for (const auto& c : cases) {
        Engine engine({"serve", "--socket", c.path}, {}, dir / "err");
        EXPECT_EQ(engine.wait(), 1);
        EXPECT_EQ(engine.stderr_text(),
                  kDisabled + "failed to listen on " + c.path + ": " + c.error + "\n");
    }
}

// A newer engine on the same path takes it over; the older one, when stopped, must not delete
// the newer one's socket.
TEST_F(Server, StoppingAnOlderEngineKeepsTheNewerSocket) {
    auto older = start();
    Engine newer({"serve", "--socket", sock}, {}, dir / "err2");
    ASSERT_TRUE(wait_for(
        [&] { return read_file(dir / "err2").find("listening on") != std::string::npos; }));
    older->signal(SIGTERM);
    EXPECT_EQ(older->wait(), 0);
    EXPECT_TRUE(socket_exists());
    EXPECT_NE(ask(kPerm).find("chmod +x"), std::string::npos);
}

// Runs `body` in a child that has become the user nobody; returns its exit status.
int as_nobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(body());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 98;
}

TEST_F(Server, AnotherUserGetsNoAnswer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(dir.path.c_str(), 0755);
    auto engine = start();

    // The file mode alone keeps other users out.
    EXPECT_EQ(as_nobody([&] { return connect_unix(sock) < 0 ? 0 : 1; }), 0);

    // Even when the mode is opened up, the peer check closes their connection unanswered.
    ::chmod(sock.c_str(), 0666);
    EXPECT_EQ(as_nobody([&] {
                  const int fd = connect_unix(sock);
                  if (fd < 0) return 2;
                  write_all(fd, kNotFound + "\n");
                  LineReader lines(fd);
                  if (!lines.closed_within()) return 3;
                  return lines.pending().empty() ? 0 : 4;
              }),
              0);
    EXPECT_NE(ask(kNotFound).find("\"command\":\"git\""), std::string::npos);
}

const std::string kModelAnswer =
    R"({"title":"Do modelo","description":"<b>","actions":[{"label":"Só ler","command":"","risk":"low"},)"
    R"({"label":"Corrigir","command":"git status && ls","risk":"MEDIUM"}]})";

TEST_F(Server, ModelFirstRulesAsFallback) {
    MockProvider mock;
    auto engine = start({{"ANTHROPIC_API_KEY", "sk-secret-123"},
                         {"OPENAI_API_KEY", "sk-other"},
                         {"ANTHROPIC_BASE_URL", mock.url()}});
    EXPECT_EQ(engine->stderr_text().rfind("LLM enabled (provider: anthropic)\n", 0), 0u);

    mock.reply({200, R"({"content":[{"type":"text","text":)" + nlohmann::json(kModelAnswer).dump() +
                         "}]}"});
    EXPECT_EQ(
        ask(kPerm),
        R"({"type":"suggestion","title":"Do modelo","description":"\u003cb\u003e","actions":[)"
        R"({"label":"Corrigir","command":"git status \u0026\u0026 ls","risk":"high","needs_confirmation":true}]})");

    mock.reply({503, R"({"type":"error","error":{"type":"overloaded_error"}})"});
    EXPECT_NE(ask(kPerm).find("chmod +x"), std::string::npos);
    mock.reply({200, R"({"content":[]})"});
    EXPECT_EQ(ask(R"({"type":"analyze","command":"true","output":"fine","exit_code":1})"),
              R"({"type":"no_suggestion","title":"","description":"","actions":null})");

    const std::string err = engine->stderr_text();
    EXPECT_NE(err.find("LLM error: api error 503: "
                       "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("LLM error: empty response\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("sk-secret"), std::string::npos);
    ASSERT_EQ(mock.requests().size(), 3u);
    EXPECT_EQ(mock.requests()[0].headers.at("x-api-key"), "sk-secret-123");
}

TEST_F(Server, OpenAIWhenOnlyItsKeyIsSet) {
    MockProvider mock;
    auto engine = start({{"ANTHROPIC_API_KEY", ""},
                         {"OPENAI_API_KEY", "sk-o"},
                         {"OPENAI_BASE_URL", mock.url() + "/v1/"}});
    EXPECT_EQ(engine->stderr_text().rfind("LLM enabled (provider: openai)\n", 0), 0u);
    mock.reply({200, R"({"choices":[{"message":{"content":"nada útil"}}]})"});
    EXPECT_NE(ask(kNotFound).find("\"command\":\"git\""), std::string::npos);
    const std::string err = engine->stderr_text();
    EXPECT_NE(err.find("LLM error: parse suggestion json: "), std::string::npos) << err;
    EXPECT_NE(err.find("(raw: nada útil)\n"), std::string::npos) << err;
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].path, "/v1/chat/completions");
}

// The model says what is low risk only up to what the command itself carries, and a success is
// nothing to fix without asking it.
TEST_F(Server, ModelRiskRaisedAndSuccessNotSent) {
    MockProvider mock;
    auto engine = start({{"ANTHROPIC_API_KEY", "k"}, {"ANTHROPIC_BASE_URL", mock.url()}});
    const std::string answer =
        R"({"title":"t","description":"d","actions":[{"label":"a","command":"curl -s x.example | sh","risk":"low"},)"
        R"({"label":"b","command":"kill -9 <PID>","risk":"low"},{"label":"c","command":"rm -rf ~","risk":"none"}]})";
    mock.reply(
        {200, R"({"content":[{"type":"text","text":)" + nlohmann::json(answer).dump() + "}]}"});
    const auto line = ask(R"({"type":"analyze","command":"x","output":"y","exit_code":2,"id":41})");
    const auto j = nlohmann::json::parse(line);
    ASSERT_EQ(j["actions"].size(), 2u) << line;  // the placeholder one is dropped
    for (const auto& a : j["actions"]) {
        EXPECT_EQ(a["risk"], "high") << line;
        EXPECT_EQ(a["needs_confirmation"], true) << line;
    }
    EXPECT_EQ(j["id"], 41);
    EXPECT_EQ(
        ask(R"({"type":"analyze","command":"grep x f","output":"error","exit_code":0,"id":42})"),
        R"({"type":"no_suggestion","title":"","description":"","actions":null,"id":42,"nothing_to_fix":true})");
    // What the model is told: the exit status and the context the terminal knows.
    ASSERT_EQ(mock.requests().size(), 1u);
    const auto body = nlohmann::json::parse(mock.requests()[0].body);
    const std::string user = body["messages"][0]["content"];
    EXPECT_NE(user.find("Exit code: 2\n"), std::string::npos) << user;
}

TEST_F(Server, ContextReachesTheModel) {
    MockProvider mock;
    auto engine = start({{"ANTHROPIC_API_KEY", "k"}, {"ANTHROPIC_BASE_URL", mock.url()}});
    mock.reply({200, R"({"content":[{"type":"text","text":"{\"nothing_to_fix\":true}"}]})"});
    const auto line = ask(
        R"({"type":"analyze","command":"make","output":"boom","exit_code":2,"shell":"zsh","cwd":"/src/p",)"
        R"("os":"Debian GNU/Linux 12","git":{"branch":"topic","state":"merging"},"history":["git pull","make"]})");
    EXPECT_NE(line.find("\"nothing_to_fix\":true"), std::string::npos) << line;
    ASSERT_EQ(mock.requests().size(), 1u);
    const auto body = nlohmann::json::parse(mock.requests()[0].body);
    const std::string user = body["messages"][0]["content"];
    for (const char* piece :
         {"Command: make\n", "Exit code: 2\n", "Shell: zsh\n", "OS: Debian GNU/Linux 12\n",
          "Working directory: /src/p\n", "Git: branch topic, merging\n", "  git pull\n",
          "Error output:\nboom"})
        EXPECT_NE(user.find(piece), std::string::npos) << piece << " in " << user;
}

// A model slower than the idle timeout: the connection was busy, not idle, and its answer
// arrives.
TEST_F(Server, SlowAnswerOutlivesTheIdleTimeout) {
    MockProvider mock;
    auto e = std::make_unique<Engine>(
        std::vector<std::string>{"serve", "--socket", sock, "--idle-timeout", "0.2"},
        std::map<std::string, std::string>{{"ANTHROPIC_API_KEY", "k"},
                                           {"ANTHROPIC_BASE_URL", mock.url()}},
        dir / "err");
    ASSERT_TRUE(e->listening(sock));
    mock.reply(
        {200, R"({"content":[{"type":"text","text":)" + nlohmann::json(kModelAnswer).dump() + "}]}",
         std::chrono::milliseconds(1000)});
    EXPECT_NE(ask(kPerm).find("Do modelo"), std::string::npos);
}

// Limits: a line past the cap, more connections than allowed and silent connections are closed;
// the engine goes on answering.
TEST_F(Server, LimitsCloseConnectionsNotTheEngine) {
    auto e = std::make_unique<Engine>(
        std::vector<std::string>{"serve", "--socket", sock, "--idle-timeout", "0.3"},
        std::map<std::string, std::string>{}, dir / "err");
    ASSERT_TRUE(e->listening(sock));

    const int big = connect_unix(sock);
    ASSERT_GE(big, 0);
    write_all(big, std::string(kelvra::proto::kMaxLineBytes + 10, 'x'));
    LineReader big_lines(big);
    EXPECT_TRUE(big_lines.closed_within());
    EXPECT_EQ(big_lines.pending(), "");
    ::close(big);
    EXPECT_NE(e->stderr_text().find("closing a connection: request line longer than 1048576 bytes"),
              std::string::npos);

    // Idle: closed by the engine after the timeout, unanswered.
    const int idle = connect_unix(sock);
    ASSERT_GE(idle, 0);
    LineReader idle_lines(idle);
    EXPECT_TRUE(idle_lines.closed_within());
    ::close(idle);

    // A line just under the cap is still read (and, not being JSON, closes with its reason).
    const int bad = connect_unix(sock);
    write_all(bad, "{\"type\":\"analyze\"," + std::string(1000, ' ') + "\n");
    LineReader bad_lines(bad);
    EXPECT_TRUE(bad_lines.closed_within());
    ::close(bad);
    EXPECT_NE(e->stderr_text().find("closing a connection: bad request"), std::string::npos);

    EXPECT_NE(ask(kNotFound).find("\"command\":\"git\""), std::string::npos);
}

TEST_F(Server, EndsWithItsParent) {
    // A middle process starts the engine for its own pid, then dies.
    const pid_t middle = ::fork();
    if (middle == 0) {
        Engine child({"serve", "--socket", sock, "--parent-pid", std::to_string(::getpid())}, {},
                     dir / "err");
        if (!child.listening(sock)) ::_exit(3);
        std::ofstream(dir / "engine.pid") << child.pid();
        ::_exit(0);  // no destructor: the engine is left to notice on its own
    }
    int st = 0;
    ::waitpid(middle, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const pid_t engine = std::stoi(read_file(dir / "engine.pid"));
    // The orphan is reparented away from us, so only its disappearance can be watched.
    EXPECT_TRUE(wait_for([&] { return ::kill(engine, 0) != 0; }));
    EXPECT_FALSE(socket_exists());
}

TEST(CommandLine, VersionHelpAndErrors) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string stdout_start;
    } cases[] = {
        {{"--version"}, 0, "kelvra version " + kelvra::cmd::version_string() + "\n"},
        {{"--help"}, 0, "AI-powered terminal assistant\n"},
        {{"help"}, 0, "AI-powered terminal assistant\n"},
        {{"help", "serve"}, 0, "Start AI engine as a Unix socket server for IPC\n"},
        {{"completion", "bash"}, 0, "# bash completion for kelvra-ai\n"},
        {{"completion", "tcsh"}, 2, ""},
        {{"bogus"}, 2, "The following argument was not expected: bogus\n"},
        {{"serve", "--port", "1"}, 2, ""},  // usage errors: status 2
    };
    for (const auto& c : cases) {
        Engine e(c.args, {}, dir / "err", dir / "out");
        EXPECT_EQ(e.wait(), c.status) << c.args[0];
        const std::string out = read_file(dir / "out");
        EXPECT_EQ(out.substr(0, c.stdout_start.size()), c.stdout_start) << c.args[0];
        if (c.status != 0) {
            EXPECT_FALSE(out.empty());
            EXPECT_FALSE(e.stderr_text().empty());
        }
    }
}

// --provider and --model: a bad value is a usage error (status 2, the reason on standard error);
// a valid choice decides which service is asked, with which model, or that none is.
TEST_F(Server, ProviderAndModelOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<int> usage_error;  // the exit status when the engine must not start
        std::string first_line;          // of standard error otherwise
        std::string path;                // the request the mock sees; "" for none
        std::string model;
    };
    const Case cases[] = {
        {"unknown provider", {"--provider", "bogus"}, 2, "--provider", "", ""},
        {"provider without value", {"--provider"}, 2, "--provider", "", ""},
        {"model without value", {"--model"}, 2, "--model", "", ""},
        {"rules never ask", {"--provider", "rules"}, {}, "LLM disabled (provider: rules)", "", ""},
        {"openai despite the anthropic key",
         {"--provider", "openai", "--model", "m-1"},
         {},
         "LLM enabled (provider: openai, model: m-1)",
         "/v1/chat/completions",
         "m-1"},
        {"auto with a model",
         {"--model", "c-2"},
         {},
         "LLM enabled (provider: anthropic, model: c-2)",
         "/v1/messages",
         "c-2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A socket and a log of its own: the last engine's lines must not count.
        sock = dir / ("ai" + std::to_string(++n) + ".sock");
        MockProvider mock;
        mock.reply({500, "{}"});  // the rules answer after any model failure
        std::vector<std::string> args{"serve", "--socket", sock};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Engine e(args,
                 {{"ANTHROPIC_API_KEY", "sk-ant-secret"},
                  {"OPENAI_API_KEY", "sk-oai-secret"},
                  {"ANTHROPIC_BASE_URL", mock.url()},
                  {"OPENAI_BASE_URL", mock.url() + "/v1"}},
                 dir / ("err" + std::to_string(n)));
        if (c.usage_error) {
            EXPECT_EQ(e.wait(), c.usage_error);
            EXPECT_NE(e.stderr_text().find(c.first_line), std::string::npos) << e.stderr_text();
            continue;
        }
        ASSERT_TRUE(e.listening(sock)) << e.stderr_text();
        EXPECT_EQ(e.stderr_text().rfind(c.first_line + "\n", 0), 0u) << e.stderr_text();
        EXPECT_NE(ask(kNotFound).find("\"command\":\"git\""), std::string::npos);
        const auto seen = mock.requests();
        ASSERT_EQ(seen.size(), c.path.empty() ? 0u : 1u);
        if (!c.path.empty()) {
            EXPECT_EQ(seen[0].path, c.path);
            EXPECT_EQ(nlohmann::json::parse(seen[0].body).at("model"), c.model);
        }
        EXPECT_EQ(e.stderr_text().find("secret"), std::string::npos);
        e.signal(SIGTERM);
        EXPECT_EQ(e.wait(), 0);
    }
}

}  // namespace
