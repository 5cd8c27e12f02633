// The assistance layer inside the App with real shells and a stand-in engine: shell
// integration reports the exact command line and status, a success that prints "error" asks
// nothing, the overlay belongs to its pane, and the text check covers shells without marks (its
// suggestions always ask first).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/mux/pane.hpp"
#include "app/mux/tab.hpp"
#include "app/ui/app.hpp"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real shells take their time on a loaded machine; the loop ends as soon as the state is there.
bool pump_until(App& app, const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        app.on_redraw(Clock::now());
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool installed(const char* shell) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        if (access((std::string(dir) + shell).c_str(), X_OK) == 0) return true;
    }
    return false;
}

class AppAssist : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kaa-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir + "/home");
        setenv("HOME", (dir + "/home").c_str(), 1);
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void start(const std::string& shell, bool integration) {
        Config cfg;
        cfg.terminal.shell = shell;
        cfg.terminal.shell_integration = integration;
        app = std::make_unique<App>(cfg);
        app->view.headless_metrics = ViewMetrics{8, 16, 800, 480};
        const std::string engine = dir + "/engine.sh";
        std::ofstream(engine) << "#!/bin/sh\nexec '" << KELVRA_FAKE_ENGINE << "' --record '" << dir
                              << "/requests' \"$@\"\n";
        chmod(engine.c_str(), 0755);
        assist::EngineOptions o;
        o.candidates = {engine};
        o.search_path = false;
        o.socket_path = dir + "/engine.sock";
        app->start_assist(o);
        // The first real tab, started after integration is set up.
        app->tab_bar = TabBar(Tab(100, 30, app->tab_bar.options), app->tab_bar.options);
        app->on_redraw(Clock::now());
        type("cd '" + dir + "'\r");
    }

    void type(const std::string& s) { app->focused_pane()->write(s); }
    std::vector<proto::Request> requests() const {
        std::vector<proto::Request> out;
        std::ifstream in(dir + "/requests");
        std::string line;
        while (std::getline(in, line)) {
            if (auto r = proto::decode_request(line)) out.push_back(*r);
        }
        return out;
    }
    std::string screen() {
        const Terminal& t = app->focused_pane()->terminal;
        return t.get_text(0, 0, t.cols(), t.rows() - 1);
    }

    std::string dir;
    std::unique_ptr<App> app;
};

TEST_P(AppAssist, FailureWithIntegration) {
    const std::string shell = GetParam();
    if (!installed(shell.c_str())) GTEST_SKIP() << shell << " is not installed";
    start(shell, true);
    // A success whose output says "error" asks nothing; the failure after it carries its exact
    // line (quotes, pipes and all) and status.
    type("echo 'error: fatal: command not found'\r");
    const std::string failing = "echo 'a|b' | cat /nonexistent-kelvra \"x y\"";
    type(failing + "\r");
    ASSERT_TRUE(pump_until(*app, [&] { return !requests().empty(); })) << screen();
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].command, failing);
    EXPECT_EQ(reqs[0].exit_code, 1);
    EXPECT_EQ(reqs[0].shell, shell);
    EXPECT_EQ(fs::canonical(reqs[0].cwd), fs::canonical(dir));
    EXPECT_NE(reqs[0].output.find("nonexistent-kelvra"), std::string::npos) << reqs[0].output;
    EXPECT_EQ(reqs[0].output.find('\x1b'), std::string::npos);
    EXPECT_GT(reqs[0].id, 0u);

    // The answer shows over this pane, and 1 types its command into it.
    ASSERT_TRUE(pump_until(*app, [&] { return app->ai.overlay.suggestion() != nullptr; }));
    EXPECT_EQ(app->ai.overlay.suggestion()->title, "answer: " + failing);
    EXPECT_EQ(app->ai.overlay.suggestion()->pane, app->focused_pane()->id);
    KeyPress one{LogicalKey::make_char("1"), std::string("1"), false, {}};
    one.number = 1;
    app->on_key(one, Clock::now());
    EXPECT_FALSE(app->ai.overlay.suggestion());
    ASSERT_TRUE(pump_until(*app, [&] { return screen().find("\nfixed") != std::string::npos; }))
        << screen();
    // Interrupted and answering commands ask nothing either.
    type("grep -q nothing /dev/null\r");
    type("false\r");
    type("echo done-marker\r");
    ASSERT_TRUE(
        pump_until(*app, [&] { return screen().find("\ndone-marker") != std::string::npos; }));
    app->on_redraw(Clock::now());
    EXPECT_EQ(requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Shells, AppAssist, ::testing::Values("bash", "zsh", "fish"));

TEST_F(AppAssist, TextCheckWithoutIntegration) {
    start("bash", false);
    // As the keyboard path does it: the Return marks the start of output.
    app->typed_into(app->focused_pane()->id, "gti status\r");
    type("gti status\r");
    ASSERT_TRUE(pump_until(*app, [&] { return !requests().empty(); })) << screen();
    EXPECT_EQ(requests()[0].command, "gti");

    // The command line came from output: even the low-risk action waits for Return.
    ASSERT_TRUE(pump_until(*app, [&] { return app->ai.overlay.suggestion() != nullptr; }));
    KeyPress one{LogicalKey::make_char("1"), std::string("1"), false, {}};
    one.number = 1;
    app->on_key(one, Clock::now());
    ASSERT_TRUE(app->ai.overlay.suggestion());
    EXPECT_EQ(app->ai.overlay.confirming(), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace kelvra
