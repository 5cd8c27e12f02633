// The assistant's steps inside the App: check, intake, expiry, key hook and overlay placement,
// with real shells and a stand-in engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/assist/assist.hpp"
#include "app/mux/pane.hpp"
#include "app/mux/tab.hpp"
#include "app/ui/app.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

class AppAssist : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SHELL", "/bin/sh", 1);
        char tmpl[] = "/tmp/kaa-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        app = std::make_unique<App>(Config{});
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A client whose engine records every request and answers with two actions.
    void connect_engine() {
        std::string engine = dir + "/kelvra-ai";
        std::ofstream(engine) << "#!/bin/sh\nexec '" << KELVRA_FAKE_ENGINE << "' --record '" << dir
                              << "/requests' --answer '" << kAnswer << "' \"$@\"\n";
        chmod(engine.c_str(), 0755);
        AiClientOptions o;
        o.socket_path = dir + "/s.sock";
        o.candidates = {engine};
        o.try_which = false;
        app->ai.client = AiClient::create(o);
        ASSERT_TRUE(app->ai.client->connected());
    }

    std::string requests() const {
        std::stringstream s;
        s << std::ifstream(dir + "/requests", std::ios::binary).rdbuf();
        return s.str();
    }

    static constexpr const char* kAnswer =
        R"({"type":"suggestion","title":"T","description":"D","actions":[{"label":"a","command":"echo one","risk":"low"},{"label":"b","command":"echo two","risk":"high"}]})";

    std::string dir;
    std::unique_ptr<App> app;
};

TEST_F(AppAssist, FailureCheckConditions) {
    connect_engine();
    const std::string text = "$ foo\r\nbash: foo: command not found\r\n$ ";
    struct Case {
        const char* name;
        std::chrono::milliseconds since;
        bool shown;
        std::string output;
        bool sends;
    };
    const std::vector<Case> cases = {
        {"within two seconds", 1900ms, false, text, false},
        {"suggestion shown", 5s, true, text, false},
        {"no pattern: text kept", 5s, false, "$ ls\r\nfile\r\n", false},
        {"sends", 2000ms, false, text, true},
    };
    for (const auto& c : cases) {
        const auto now = Clock::now();
        const auto before = now - c.since;
        app->ai.last_request = before;
        if (c.shown) app->ai.suggestion = AiSuggestion{};
        app->focused_pane()->recent_output = c.output;
        app->run_failure_check(now);
        app->ai.suggestion.reset();
        if (!c.sends) {
            EXPECT_EQ(app->focused_pane()->recent_output, c.output) << c.name;
            EXPECT_EQ(app->ai.last_request, before) << c.name;
            continue;
        }
        EXPECT_EQ(app->focused_pane()->recent_output, "") << c.name;
        EXPECT_EQ(app->ai.last_request, now) << c.name;
        ASSERT_TRUE(wait_until([&] { return !requests().empty(); })) << c.name;
        EXPECT_EQ(requests(), build_request("foo", "bash: foo: command not found\r", 127) + "\n");
    }
    // The answer is taken at a later redraw.
    ASSERT_TRUE(wait_until([&] {
        app->take_ai_message();
        return app->ai.suggestion.has_value();
    }));
    EXPECT_EQ(app->ai.suggestion->title, "T");
    ASSERT_EQ(app->ai.suggestion->actions.size(), 2u);
}

TEST_F(AppAssist, NoClientNoCheck) {
    app->ai.last_request = Clock::now() - 5s;
    app->focused_pane()->recent_output = "error: x";
    app->run_failure_check(Clock::now());
    EXPECT_EQ(app->focused_pane()->recent_output, "error: x");
}

TEST_F(AppAssist, Expiry) {
    AiSuggestion s;
    s.received_at = Clock::now();
    app->ai.suggestion = s;
    app->expire_suggestion(s.received_at + 10s);
    EXPECT_TRUE(app->ai.suggestion.has_value());
    app->expire_suggestion(s.received_at + 10s + 1ms);
    EXPECT_FALSE(app->ai.suggestion.has_value());
}

TEST_F(AppAssist, KeyHook) {
    const std::string marker = dir + "/ran";
    AiSuggestion s;
    s.actions = {{"first", "echo first > '" + marker + "'", "low"}, {"second", "false", ""}};
    struct Case {
        const char* name;
        LogicalKey key;
        bool consumed, still_shown;
    };
    const std::vector<Case> cases = {
        {"digit beyond the actions", LogicalKey::make_char("7"), true, true},
        {"zero passes on", LogicalKey::make_char("0"), false, false},
        {"letter passes on", LogicalKey::make_char("x"), false, false},
        {"escape is consumed", LogicalKey::make_named(NamedKey::Escape), true, false},
        {"named key passes on", LogicalKey::make_named(NamedKey::ArrowLeft), false, false},
        {"modifier alone changes nothing", LogicalKey::make_named(NamedKey::Shift), false, true},
    };
    for (const auto& c : cases) {
        app->ai.suggestion = s;
        EXPECT_EQ(app->overlay_key(KeyPress{c.key, std::nullopt, false}), c.consumed) << c.name;
        EXPECT_EQ(app->ai.suggestion.has_value(), c.still_shown) << c.name;
    }
    EXPECT_FALSE(fs::exists(marker));
    app->ai.suggestion = s;
    EXPECT_TRUE(app->overlay_key(KeyPress{LogicalKey::make_char("1"), std::string("1"), false}));
    EXPECT_FALSE(app->ai.suggestion.has_value());
    // The shell runs the command typed with its Return.
    EXPECT_TRUE(wait_until([&] {
        app->focused_pane()->poll();
        std::ifstream in(marker);
        std::string line;
        return std::getline(in, line) && line == "first";
    }));
}

TEST_F(AppAssist, OverlayPlacement) {
    GlyphAtlas atlas;  // no glyphs: one background quad (6 vertices) per cell
    atlas.cell_width = 10;
    atlas.cell_height = 20;
    AiSuggestion s{"T", "D", {{"a", "x", "low"}, {"b", "y", "high"}}, {}};
    const std::size_t rows = 8;  // separator, title, description, blank, 2 actions, blank, hint
    struct Case {
        const char* name;
        float w, h;
        std::size_t cols;
        float x, top;
    };
    const std::vector<Case> cases = {
        {"on the pane's bottom edge", 800, 500, 80, 0, 500 - rows * 20},
        {"window 50 columns wide", 505, 500, 50, 0, 500 - rows * 20},
        {"taller than the pane", 800, 100, 80, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<Vertex> out;
        app->ai.suggestion.reset();
        app->compose_overlay(atlas, c.w, c.h, out);
        EXPECT_TRUE(out.empty()) << c.name;
        app->ai.suggestion = s;
        app->compose_overlay(atlas, c.w, c.h, out);
        ASSERT_EQ(out.size(), rows * c.cols * 6) << c.name;
        EXPECT_EQ(out[0].position, (std::array<float, 2>{c.x, c.top})) << c.name;
        EXPECT_EQ(out[0].bg_color, assist::kOverlayBg) << c.name;
        const Vertex& last_row = out[(rows - 1) * c.cols * 6];
        EXPECT_EQ(last_row.position[1], c.top + (rows - 1) * 20) << c.name;
        EXPECT_EQ(last_row.bg_color, assist::kOverlayBg) << c.name;
    }
}

TEST_F(AppAssist, OverlayFollowsFocusedPaneOfSplit) {
    GlyphAtlas atlas;
    atlas.cell_width = 10;
    atlas.cell_height = 20;
    Tab& tab = app->tab_bar.tabs[app->tab_bar.active];
    auto second = tab.root.split(tab.focused, SplitDirection::SideBySide, 80, 25);
    ASSERT_TRUE(second.has_value());
    tab.focused = *second;
    const auto rects = tab.root.layout(0, 0, 800, 500);
    ASSERT_EQ(rects.size(), 2u);
    app->ai.suggestion = AiSuggestion{"T", "", {}, {}};
    std::vector<Vertex> out;
    app->compose_overlay(atlas, 800, 500, out);
    // Separator, title, blank, blank, hint; as wide as the window, not the pane.
    ASSERT_EQ(out.size(), 5u * 80 * 6);
    EXPECT_EQ(out[0].position, (std::array<float, 2>{rects[1].x, 500 - 5 * 20}));
}

}  // namespace
}  // namespace kelvra
