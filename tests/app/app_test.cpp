#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/ui/window.hpp"
#include "app_fixture.hpp"

namespace kelvra {
namespace {

using namespace kelvra::testing;

struct FakeWindow : Window {
    void request_redraw() override { ++redraws; }
    int redraws = 0;
};

TEST(AppStart, PlaceholderTabThenResumeReplacesIt) {
    Config c = test_config();
    c.font.size = 17;
    App app(c);
    EXPECT_EQ(app.font_size, 17);
    EXPECT_EQ(app.scale_factor, 1.0f);
    ASSERT_EQ(app.tab_bar.tabs.size(), 1u);
    const PaneId placeholder = app.tab_bar.tabs[0].focused;
    EXPECT_EQ(app.focused_pane()->terminal.cols, 80u);
    EXPECT_EQ(app.focused_pane()->terminal.rows, 24u);
    EXPECT_FALSE(app.renderer || app.window || app.selection || app.search || app.ai_suggestion);
    EXPECT_FALSE(app.view_metrics());
    EXPECT_EQ(app.content_area().width, 0);

    app.headless_metrics = ViewMetrics{10, 20, 1000, 600};
    auto window = std::make_shared<FakeWindow>();
    app.resume(window, nullptr, 2.0f);
    EXPECT_EQ(app.scale_factor, 2.0f);
    ASSERT_EQ(app.tab_bar.tabs.size(), 1u);
    EXPECT_EQ(app.tab_bar.active, 0u);
    EXPECT_NE(app.tab_bar.tabs[0].focused, placeholder);
    EXPECT_EQ(app.focused_pane()->terminal.cols, 100u);
    EXPECT_EQ(app.focused_pane()->terminal.rows, 30u);
    // A second resume changes nothing.
    const PaneId first = app.tab_bar.tabs[0].focused;
    app.resume(std::make_shared<FakeWindow>(), nullptr, 1.0f);
    EXPECT_EQ(app.tab_bar.tabs[0].focused, first);
    EXPECT_EQ(app.scale_factor, 2.0f);
    // Without a renderer a redraw draws nothing and asks for no further redraw.
    app.on_redraw(Clock::now());
    EXPECT_EQ(window->redraws, 0);
}

TEST(AppGeometry, ContentAreaAndBars) {
    auto app = headless_app();
    struct Case {
        bool second_tab, search;
        Rect area;
    };
    const Case cases[] = {
        {false, false, {0, 0, 800, 480}},
        {false, true, {0, 0, 800, 456}},
        {true, false, {0, 24, 800, 456}},
        {true, true, {0, 24, 800, 432}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.second_tab << c.search);
        if (c.second_tab && app->tab_bar.tabs.size() < 2) app->tab_bar.new_tab(80, 24);
        if (c.search)
            app->search = SearchState{};
        else
            app->search.reset();
        const Rect r = app->content_area();
        EXPECT_EQ(r.x, c.area.x);
        EXPECT_EQ(r.y, c.area.y);
        EXPECT_EQ(r.width, c.area.width);
        EXPECT_EQ(r.height, c.area.height);
        EXPECT_EQ(app->tab_bar_height(), c.second_tab ? 24 : 0);
        EXPECT_EQ(app->search_bar_height(), c.search ? 24 : 0);
    }
    EXPECT_EQ(app->grid_size(), (std::pair<std::uint32_t, std::uint32_t>{80, 24}));
    EXPECT_EQ(app->grid_size_for(5, 0), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

TEST(AppGeometry, ResizeTouchesOnlyTheActiveTab) {
    auto app = headless_app();
    app->modifiers.super_key = true;
    app->handle_key(char_key("t"));
    app->handle_key(char_key("d"));  // two panes in the second tab
    app->modifiers = {};
    app->on_resized(1000, 504);  // tab bar 24: content 1000 x 480
    const Tab& active = app->tab_bar.tabs[1];
    for (PaneId id : active.root.pane_ids()) {
        EXPECT_EQ(find_pane_ref(active.root, id)->terminal.cols, 49u);
        EXPECT_EQ(find_pane_ref(active.root, id)->terminal.rows, 24u);
    }
    const Tab& other = app->tab_bar.tabs[0];
    EXPECT_EQ(find_pane_ref(other.root, other.focused)->terminal.cols, 80u);
    // A zero size is ignored by the surface.
    app->on_resized(0, 300);
    EXPECT_EQ(app->headless_metrics->surface_width, 1000);
    app->on_close_requested();
    EXPECT_TRUE(app->exit_requested);
}

TEST(AppRedraw, BackgroundTabOutputWaitsUntilShown) {
    auto app = headless_app();
    app->tab_bar.new_tab(80, 24);  // active: the new tab
    Pane* background = app->tab_bar.tabs[0].root.find_pane(app->tab_bar.tabs[0].focused);
    background->write("echo bg-$((40+2))\r");
    Pane* shown = app->focused_pane();
    shown->write("echo fg-$((40+2))\r");
    ASSERT_TRUE(poll_until(
        *app, [&] { return screen_text(shown->terminal).find("fg-42") != std::string::npos; }));
    // Give the background shell time to answer; its output stays in the channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    app->on_redraw(Clock::now());
    EXPECT_EQ(screen_text(background->terminal).find("bg-42"), std::string::npos);
    app->tab_bar.active = 0;
    EXPECT_TRUE(poll_until(*app, [&] {
        return screen_text(background->terminal).find("bg-42") != std::string::npos;
    })) << screen_text(background->terminal);
}

TEST(AppConfig, ShellAndScrollbackReachEveryNewPane) {
    char tmpl[] = "/tmp/kelvra-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const auto script = dir / "myshell";
    std::ofstream(script) << "#!/bin/sh\necho from-config-shell\nexec /bin/sh\n";
    chmod(script.c_str(), 0755);
    setenv("SHELL", "/bin/false", 1);  // the configured shell wins over SHELL

    Config c = test_config();
    c.terminal.shell = script.string();
    c.terminal.scrollback_lines = 5;
    auto app = headless_app(c);
    app->modifiers.super_key = true;
    app->handle_key(char_key("d"));
    app->modifiers = {};
    const Tab& tab = app->tab_bar.tabs[0];
    for (PaneId id : tab.root.pane_ids()) {
        const Terminal& t = find_pane_ref(tab.root, id)->terminal;
        EXPECT_EQ(t.scrollback_limit, 5u);
        EXPECT_TRUE(poll_until(*app, [&] {
            return screen_text(t).find("from-config-shell") != std::string::npos;
        })) << screen_text(t);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvra
