#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/assist/overlay.hpp"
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
    EXPECT_EQ(app.view.font_size, 17);
    EXPECT_EQ(app.view.scale_factor, 1.0f);
    ASSERT_EQ(app.tab_bar.tabs.size(), 1u);
    const PaneId placeholder = app.tab_bar.tabs[0].focused;
    EXPECT_EQ(app.focused_pane()->terminal.cols(), 80u);
    EXPECT_EQ(app.focused_pane()->terminal.rows(), 24u);
    EXPECT_FALSE(app.renderer || app.window || app.selection || app.search ||
                 app.ai.overlay.suggestion());
    EXPECT_FALSE(app.view_metrics());
    EXPECT_EQ(app.content_area().width, 0);

    app.view.headless_metrics = ViewMetrics{10, 20, 1000, 600};
    auto window = std::make_shared<FakeWindow>();
    app.resume(window, nullptr, 2.0f);
    EXPECT_EQ(app.view.scale_factor, 2.0f);
    ASSERT_EQ(app.tab_bar.tabs.size(), 1u);
    EXPECT_EQ(app.tab_bar.active, 0u);
    EXPECT_NE(app.tab_bar.tabs[0].focused, placeholder);
    EXPECT_EQ(app.focused_pane()->terminal.cols(), 100u);
    EXPECT_EQ(app.focused_pane()->terminal.rows(), 30u);
    // A second resume changes nothing.
    const PaneId first = app.tab_bar.tabs[0].focused;
    app.resume(std::make_shared<FakeWindow>(), nullptr, 1.0f);
    EXPECT_EQ(app.tab_bar.tabs[0].focused, first);
    EXPECT_EQ(app.view.scale_factor, 2.0f);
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

// Every pane of every tab, as "cols x rows" of its terminal and its pseudo-terminal, tab by tab.
std::string sizes(const App& app) {
    std::string out;
    for (const Tab& tab : app.tab_bar.tabs) {
        out += out.empty() ? "" : "| ";
        for (PaneId id : tab.root.pane_ids()) {
            const Pane& p = *tab.root.find_pane(id);
            const auto pty = p.pty->size().value_or(std::pair<std::size_t, std::size_t>{0, 0});
            out += std::to_string(p.terminal.cols()) + "x" + std::to_string(p.terminal.rows());
            if (pty != std::pair(p.terminal.cols(), p.terminal.rows()))
                out += "(pty " + std::to_string(pty.first) + "x" + std::to_string(pty.second) + ")";
            out += " ";
        }
    }
    return out;
}

// 800 x 480 pixels of 10 x 20 cells: 80 x 24 alone, 22 rows under a tab bar (24 pixels), halves
// of 399.5 pixels (39 columns) or 239.5 / 227.5 pixels (11 rows) in a split.
TEST(AppLayout, EveryChangeFitsEveryPaneAndItsPty) {
    auto app = headless_app();
    struct Step {
        const char* what;
        std::function<void(App&)> act;
        const char* sizes;
    };
    auto key = [](const char* k, bool shift = false) {
        return [k, shift](App& a) {
            a.keyboard.modifiers = Modifiers{shift, false, false, true};
            a.handle_key(char_key(k));
            a.keyboard.modifiers = {};
        };
    };
    auto select_tab = [](std::size_t i) { return [i](App& a) { a.tab_bar.active = i; }; };
    const Step steps[] = {
        {"start", [](App&) {}, "80x24 "},
        {"split side by side", key("d"), "39x24 39x24 "},
        {"split the new pane stacked", key("D", true), "39x24 39x11 39x11 "},
        {"new tab: the tab bar takes a row", key("t"), "39x22 39x11 39x11 | 80x22 "},
        {"split in the new tab", key("d"), "39x22 39x11 39x11 | 39x22 39x22 "},
        {"close it again", key("w"), "39x22 39x11 39x11 | 80x22 "},
        {"close the second tab: the bar goes", key("w"), "39x24 39x11 39x11 "},
        {"search bar", key("f"), "39x22 39x11 39x11 "},
        {"search closed", [](App& a) { a.handle_search_key(named(NamedKey::Escape)); },
         "39x24 39x11 39x11 "},
        {"window resized", [](App& a) { a.on_resized(1000, 600); }, "49x30 49x14 49x14 "},
        {"close the bottom right pane", key("w"), "49x30 49x30 "},
        {"close the right pane: the left one takes the width", key("w"), "100x30 "},
        {"two tabs again, first shown",
         [&](App& a) {
             key("t")(a);
             select_tab(0)(a);
         },
         "100x28 | 100x28 "},
    };
    for (const Step& s : steps) {
        s.act(*app);
        EXPECT_EQ(sizes(*app), s.sizes) << s.what;
    }
}

// Zoom and the keyboard's divider moves, on 1000 x 600 pixels (100 x 30 cells). Panes in tree
// order: A | (B over C), then D beside C. Shortcuts: Super+Shift+Enter zooms, Ctrl+Super+arrows
// move the nearest divider across the arrow's way by one cell: one side gains a column or row,
// the other gives one up.
TEST(AppLayout, ZoomAndKeyboardResizeFitEveryPaneAndItsPty) {
    auto app = headless_app();
    app->on_resized(1000, 600);
    auto press = [](KeyPress k, Modifiers m, int times = 1) {
        return [k, m, times](App& a) {
            a.keyboard.modifiers = m;
            for (int i = 0; i < times; ++i)
                a.handle_key(k);
            a.keyboard.modifiers = {};
        };
    };
    const Modifiers super{false, false, false, true}, shift_super{true, false, false, true},
        ctrl_super{false, true, false, true};
    auto zoom = press(named(NamedKey::Enter), shift_super);
    auto move = [&](NamedKey k, int times = 1) { return press(named(k), ctrl_super, times); };
    struct Step {
        const char* what;
        std::function<void(App&)> act;
        const char* sizes;
        bool zoomed;
    };
    const Step steps[] = {
        {"split side by side, then the right one stacked",
         [&](App& a) {
             press(char_key("d"), super)(a);
             press(char_key("D"), shift_super)(a);
         },
         "49x30 49x14 49x14 ", false},
        {"zoom the focused pane (C)", zoom, "49x30 49x14 100x30 ", true},
        {"a zoom with the window resized: the hidden panes fit their places",
         [](App& a) { a.on_resized(800, 480); }, "39x24 39x11 80x24 ", true},
        {"zoom toggled off", zoom, "39x24 39x11 39x11 ", false},
        {"back to 1000 x 600", [](App& a) { a.on_resized(1000, 600); }, "49x30 49x14 49x14 ",
         false},
        {"right: the divider of A | (B, C) moves one cell right", move(NamedKey::ArrowRight),
         "50x30 48x14 48x14 ", false},
        {"up: the divider between B and C moves one row up", move(NamedKey::ArrowUp),
         "50x30 48x13 48x15 ", false},
        {"left twice", move(NamedKey::ArrowLeft, 2), "48x30 50x13 50x15 ", false},
        {"down three times", move(NamedKey::ArrowDown, 3), "48x30 50x16 50x12 ", false},
        {"left as far as it goes: two cells stay", move(NamedKey::ArrowLeft, 60),
         "2x30 97x16 97x12 ", false},
        {"zoomed, then split: the zoom ends first",
         [&](App& a) {
             zoom(a);
             press(char_key("d"), super)(a);
         },
         "2x30 97x16 48x12 48x12 ", false},
        {"zoom D, then right: the zoom ends and the divider of C | D moves",
         [&](App& a) {
             zoom(a);
             move(NamedKey::ArrowRight)(a);
         },
         "2x30 97x16 49x12 47x12 ", false},
        {"zoom D, then close it: C and the rest come back",
         [&](App& a) {
             zoom(a);
             press(char_key("w"), super)(a);
         },
         "2x30 97x16 97x12 ", false},
        {"zoom C, next pane: the zoom ends",
         [&](App& a) {
             zoom(a);
             press(char_key("]"), super)(a);
         },
         "2x30 97x16 97x12 ", false},
    };
    for (const Step& s : steps) {
        s.act(*app);
        EXPECT_EQ(sizes(*app), s.sizes) << s.what;
        EXPECT_EQ(app->tab_bar.tabs[0].zoomed.has_value(), s.zoomed) << s.what;
    }
    // One pane: nothing to zoom, no divider to move.
    auto single = headless_app();
    zoom(*single);
    move(NamedKey::ArrowLeft)(*single);
    EXPECT_EQ(sizes(*single), "80x24 ");
    EXPECT_FALSE(single->tab_bar.tabs[0].zoomed);
}

TEST(AppLayout, NestedSplitsClosedInEveryOrderLeaveOneFullPane) {
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                  {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        auto app = headless_app();
        app->split_focused(SplitDirection::SideBySide);
        app->split_focused(SplitDirection::Stacked);
        app->split_focused(SplitDirection::SideBySide);
        const std::vector<PaneId> ids = app->tab_bar.tabs[0].root.pane_ids();
        ASSERT_EQ(ids.size(), 4u);
        for (int k : order)
            app->close_pane(ids[static_cast<std::size_t>(k) + 1]);
        EXPECT_EQ(sizes(*app), "80x24 ");
        EXPECT_FALSE(app->exit_requested);
    }
}

TEST(AppLife, ExitedShellClosesItsPaneAndTheLastOneEndsTheProgram) {
    auto app = headless_app();
    app->split_focused(SplitDirection::SideBySide);
    app->open_tab();
    ASSERT_EQ(app->tab_bar.tabs.size(), 2u);
    // The shown tab's only pane: its tab goes, the bar with it.
    app->focused_pane()->write("exit\r");
    ASSERT_TRUE(poll_until(*app, [&] { return app->tab_bar.tabs.size() == 1; }));
    EXPECT_EQ(sizes(*app), "39x24 39x24 ");
    app->focused_pane()->write("exit\r");
    ASSERT_TRUE(poll_until(*app, [&] { return app->tab_bar.tabs[0].root.pane_count() == 1; }));
    EXPECT_EQ(sizes(*app), "80x24 ");
    EXPECT_FALSE(app->exit_requested);
    app->focused_pane()->write("exit\r");
    EXPECT_TRUE(poll_until(*app, [&] { return app->exit_requested; }));
}

TEST(AppLife, SplitWhoseShellCannotStartShowsWhyAndTheRestCarriesOn) {
    Config c = test_config();
    auto app = headless_app(c);
    app->tab_bar.options.shell = "/nonexistent/shell";
    app->open_tab();
    ASSERT_EQ(app->tab_bar.tabs.size(), 2u);
    const Pane* failed = app->focused_pane();
    EXPECT_EQ(failed->spawn_error(), "Failed to spawn PTY: No such file or directory");
    app->on_redraw(Clock::now());
    EXPECT_FALSE(app->exit_requested);
    EXPECT_EQ(app->tab_bar.tabs.size(), 2u);  // kept open to be read; Super+w closes it
}

TEST(AppRedraw, BackgroundTabIsReadWhileAnotherIsShown) {
    auto app = headless_app();
    app->open_tab();  // shown from now on
    Tab& first = app->tab_bar.tabs[0];
    Pane* background = first.root.find_pane(first.focused);
    // More than the channel holds: a background tab that nobody read would stall its shell.
    background->write("head -c 6000000 /dev/zero; echo bg-$((40+2))\r");
    EXPECT_TRUE(poll_until(*app, [&] {
        return screen_text(background->terminal).find("bg-42") != std::string::npos;
    })) << screen_text(background->terminal);
    EXPECT_EQ(app->tab_bar.active, 1u);
}

// The loop sleeps until an event, a wake-up from a pane's reader thread, or the moment
// next_timer names. These tests play the loop by hand: a fake window counts the frames asked
// for, the clock is given, and reader threads are waited for through their wake-ups.
struct WakeCounter {
    void operator()() {
        std::lock_guard lock(mutex);
        ++count;
        woke.notify_all();
    }
    // Waits (up to 20 s) for a wake-up after the first `seen`.
    bool wait_beyond(int seen) {
        std::unique_lock lock(mutex);
        return woke.wait_for(lock, std::chrono::seconds(20), [&] { return count > seen; });
    }
    int seen() {
        std::lock_guard lock(mutex);
        return count;
    }
    std::mutex mutex;
    std::condition_variable woke;
    int count = 0;
};

struct Loop {
    explicit Loop(const std::string& shell) {
        Config c = test_config();
        c.terminal.shell = shell;
        app = std::make_unique<App>(c);
        app->view.headless_metrics = ViewMetrics{10, 20, 800, 480};
        app->tab_bar.options.on_output = [w = wakes] { (*w)(); };
        app->resume(window, nullptr, 1.0f);
        app->keyboard.last_key_time = t0 - kBlinkPeriod;  // no key for a long time
    }
    // Wakes the App as the loop does, for every wake-up, until `done` (up to 20 s each).
    bool wake_until(const std::function<bool()>& done) {
        while (!done()) {
            const int seen = wakes->seen();
            const auto now = Clock::now();
            app->on_wake(now);
            if (done()) return true;
            // Output left over from the last budget: the loop goes on without sleeping.
            if (const auto next = app->next_timer(now); next && *next <= now) continue;
            if (!wakes->wait_beyond(seen)) return false;
        }
        return true;
    }
    std::shared_ptr<WakeCounter> wakes = std::make_shared<WakeCounter>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::unique_ptr<App> app;
    const Clock::time_point t0 = Clock::now();
};

TEST(AppLoop, IdleAsksForNoFrameAndNoTimer) {
    using namespace std::chrono_literals;
    Loop loop("/bin/cat");  // prints nothing until it is sent something
    App& app = *loop.app;
    app.on_redraw(loop.t0);
    loop.window->redraws = 0;
    for (auto t : {loop.t0, loop.t0 + 1s, loop.t0 + 1h}) {
        app.on_wake(t);
        EXPECT_FALSE(app.next_timer(t));
    }
    EXPECT_EQ(loop.window->redraws, 0);
    // A key just pressed, but the window without the focus: its cursor does not blink.
    app.on_focus(false);
    app.keyboard.last_key_time = loop.t0;
    EXPECT_FALSE(app.next_timer(loop.t0 + 1ms));
}

TEST(AppLoop, OutputAndTheShellsEndWakeTheLoop) {
    Loop loop("/bin/cat");
    App& app = *loop.app;
    const PaneId first = app.focused_pane()->id;
    app.focused_pane()->write("xyz");  // echoed by the terminal
    ASSERT_TRUE(loop.wake_until([&] { return loop.window->redraws > 0; }));
    ASSERT_TRUE(loop.wake_until([&] {
        return screen_text(app.focused_pane()->terminal).find("xyz") != std::string::npos;
    }));

    // A second tab whose shell ends without a word: the end alone wakes the loop, which
    // closes the pane.
    app.tab_bar.options.shell = "/bin/true";
    app.open_tab();
    ASSERT_EQ(app.tab_bar.tabs.size(), 2u);
    ASSERT_TRUE(loop.wake_until([&] { return app.tab_bar.tabs.size() == 1; }));
    EXPECT_EQ(app.focused_pane()->id, first);
    EXPECT_FALSE(app.exit_requested);
}

TEST(AppLoop, WindowEventsAskForAFrame) {
    Loop loop("/bin/cat");
    App& app = *loop.app;
    const std::pair<const char*, std::function<void()>> events[] = {
        {"key", [&] { app.on_key(char_key("y"), loop.t0); }},
        {"resize", [&] { app.on_resized(700, 400); }},
        {"focus lost", [&] { app.on_focus(false); }},
        {"focus back", [&] { app.on_focus(true); }},
        {"content scale", [&] { app.on_content_scale(2.0f); }},
    };
    for (const auto& [name, event] : events) {
        loop.window->redraws = 0;
        event();
        EXPECT_GE(loop.window->redraws, 1) << name;
    }
}

TEST(AppLoop, CursorBlinksForAPeriodAfterAKeyThenStops) {
    using namespace std::chrono_literals;
    Loop loop("/bin/cat");
    App& app = *loop.app;
    const auto t0 = loop.t0;
    app.keyboard.last_key_time = t0;
    // The next phase change while the blink runs; nothing once it has stopped.
    const std::pair<std::chrono::milliseconds, std::optional<Clock::time_point>> timers[] = {
        {0ms, t0 + kBlinkPhase},
        {100ms, t0 + kBlinkPhase},
        {kBlinkPhase, t0 + 2 * kBlinkPhase},
        {kBlinkPeriod - 1ms, t0 + kBlinkPeriod},
        {kBlinkPeriod, std::nullopt},
        {kBlinkPeriod + 1h, std::nullopt},
    };
    for (const auto& [since, next] : timers)
        EXPECT_EQ(app.next_timer(t0 + since), next) << since.count();

    // A frame when the phase differs from the last frame's, not otherwise.
    app.on_redraw(t0);
    loop.window->redraws = 0;
    app.on_wake(t0 + kBlinkPhase - 1ms);
    EXPECT_EQ(loop.window->redraws, 0);
    app.on_wake(t0 + kBlinkPhase);
    EXPECT_EQ(loop.window->redraws, 1);
    app.on_redraw(t0 + kBlinkPhase);
    loop.window->redraws = 0;
    app.on_wake(t0 + kBlinkPhase + 1ms);
    EXPECT_EQ(loop.window->redraws, 0);
    // The hidden phase at the end of the blink is followed by the cursor shown for good.
    app.on_redraw(t0 + kBlinkPeriod - 1ms);
    app.on_wake(t0 + kBlinkPeriod);
    EXPECT_EQ(loop.window->redraws, 1);
}

TEST(AppLoop, BellFlashAndSynchronizedUpdateEndAtTimers) {
    using namespace std::chrono_literals;
    Loop loop("/bin/cat");
    App& app = *loop.app;
    const auto t0 = loop.t0;
    // A visual bell (as a program's BEL sets it): the flash's end is a timer and a frame.
    app.bell_flash_until = t0 + 120ms;
    EXPECT_EQ(app.next_timer(t0), t0 + 120ms);
    app.on_redraw(t0);
    loop.window->redraws = 0;
    app.on_wake(t0 + 119ms);
    EXPECT_EQ(loop.window->redraws, 0);
    app.on_wake(t0 + 120ms);
    EXPECT_EQ(loop.window->redraws, 1);
    app.on_redraw(t0 + 120ms);
    EXPECT_FALSE(app.next_timer(t0 + 120ms));

    // A frame held for a synchronized update is drawn when the update ends, or at the latest
    // when waiting for it times out.
    const std::pair<const char*, std::optional<std::chrono::milliseconds>> ends[] = {
        {"ended by the program", 50ms},
        {"never ended", std::nullopt},
    };
    Terminal& term = app.focused_pane()->terminal;
    for (const auto& [name, ended_after] : ends) {
        term.feed("\x1b[?2026h");
        const auto start = t0 + 1s;
        app.on_redraw(start);
        const auto until = app.held_until();
        ASSERT_TRUE(until) << name;
        EXPECT_EQ(app.next_timer(start), until) << name;
        loop.window->redraws = 0;
        app.on_wake(start + 10ms);
        EXPECT_EQ(loop.window->redraws, 0) << name;
        if (ended_after) {
            term.feed("\x1b[?2026l");
            app.on_wake(start + *ended_after);
        } else {
            app.on_wake(*until);
        }
        EXPECT_EQ(loop.window->redraws, 1) << name;
        app.on_redraw(start + 1s);
        term.feed("\x1b[?2026l");
        EXPECT_FALSE(app.next_timer(start + 1s)) << name;
    }
}

TEST(AppLoop, ForegroundProgramIsReadAgainAfterOutputButNotOnEveryWake) {
    using namespace std::chrono_literals;
    Loop loop("/bin/cat");
    App& app = *loop.app;
    const auto t0 = loop.t0;
    app.on_redraw(t0);  // the tab's label read the foreground program
    EXPECT_FALSE(app.next_timer(t0 + 1ms));
    // Output soon after: the label is not read on this wake, but at a timer.
    const int seen = loop.wakes->seen();
    app.focused_pane()->write("abc");  // echoed by the terminal
    ASSERT_TRUE(loop.wakes->wait_beyond(seen));
    app.on_wake(t0 + 10ms);
    ASSERT_TRUE(app.next_timer(t0 + 10ms));
    EXPECT_GT(*app.next_timer(t0 + 10ms), t0 + 10ms);
    const auto due = *app.next_timer(t0 + 10ms);
    app.on_wake(due);
    EXPECT_FALSE(app.next_timer(due));
    EXPECT_EQ(app.tab_bar.tabs[0].title, "cat");
    // Long after, output again (a key's echo): the read is not made on the echo's way either.
    const int echoed = loop.wakes->seen();
    app.focused_pane()->write("d");
    ASSERT_TRUE(loop.wakes->wait_beyond(echoed));
    const auto echo = due + 1s;
    app.on_wake(echo);
    ASSERT_TRUE(app.next_timer(echo));
    EXPECT_GT(*app.next_timer(echo), echo);
    app.on_wake(*app.next_timer(echo));
    EXPECT_FALSE(app.next_timer(echo + 1s));
}

TEST(AppLoop, SuggestionExpiryIsATimer) {
    using namespace std::chrono_literals;
    Loop loop("/bin/cat");
    App& app = *loop.app;
    assist::Suggestion s;
    s.pane = app.focused_pane()->id;
    s.title = "T";
    s.actions.push_back(proto::Action{"fix", "true", proto::Risk::high, true});
    s.received_at = loop.t0;
    app.ai.overlay.show(s);
    const auto gone = loop.t0 + assist::kSuggestionLifetime + Clock::duration(1);
    EXPECT_EQ(app.next_timer(loop.t0 + 1s), gone);
    app.on_wake(gone - Clock::duration(1));
    EXPECT_TRUE(app.ai.overlay.suggestion());
    EXPECT_EQ(loop.window->redraws, 0);
    app.on_wake(gone);
    EXPECT_FALSE(app.ai.overlay.suggestion());
    EXPECT_EQ(loop.window->redraws, 1);
    EXPECT_FALSE(app.next_timer(gone));

    // A confirmation waiting for Return keeps the overlay: no timer.
    app.ai.overlay.show(s);
    app.on_key(KeyPress{LogicalKey::make_char("1"), "1", false, {}, 1}, loop.t0);
    ASSERT_TRUE(app.ai.overlay.confirming());
    EXPECT_FALSE(app.next_timer(loop.t0 + kBlinkPeriod));
}

TEST(AppLoop, FailureCheckOfAQuietPaneIsATimer) {
    using namespace std::chrono_literals;
    Loop loop("/bin/cat");
    App& app = *loop.app;
    app.watch_panes();
    ASSERT_EQ(app.ai.panes.size(), 1u);
    assist::TextCheck& check = app.ai.panes.begin()->second->text;
    check.entered();
    check.feed("gti\r\nbash: gti: command not found\r\n", loop.t0);
    EXPECT_EQ(app.next_timer(loop.t0 + 1ms), loop.t0 + assist::TextCheck::kQuiet);
    check.feed("$ ", loop.t0 + 100ms);
    EXPECT_EQ(app.next_timer(loop.t0 + 101ms), loop.t0 + 100ms + assist::TextCheck::kQuiet);
}

TEST(AppLoop, InputTheShellCannotTakeYetIsOfferedAgain) {
    char tmpl[] = "/tmp/kelvra-loop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const auto script = dir / "deaf";
    // Never reads its input, nor lets the terminal echo it: no output to feed either.
    std::ofstream(script) << "#!/bin/sh\nstty -echo\ntouch \"$0.quiet\"\nexec sleep 600\n";
    chmod(script.c_str(), 0755);
    Loop loop(script.string());
    App& app = *loop.app;
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(script.string() + ".quiet") && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Whole lines, far more than the kernel's buffers hold for a reader that never comes.
    std::string lines;
    for (int i = 0; i < (1 << 20) / 2; ++i)
        lines += "x\n";
    app.focused_pane()->write(lines);
    ASSERT_GT(app.focused_pane()->pending_input(), 0u);
    const auto now = Clock::now();
    EXPECT_EQ(app.next_timer(now), now + kInputRetry);
    loop.app.reset();
    std::filesystem::remove_all(dir);
}

TEST(AppLoop, FramesLeaveTimeToAFlood) {
    using namespace std::chrono_literals;
    const Clock::time_point t{};
    const struct {
        Clock::duration cost;
        bool output_waiting;
        Clock::duration next;  // after the frame's start
    } cases[] = {
        {2ms, false, 16ms},
        {2ms, true, 16ms},  // a quick frame: the display's pace
        {10ms, false, 16ms},
        {10ms, true, 40ms},  // a slow one while output waits: a quarter
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_frame_after(t, t + c.cost, 16ms, c.output_waiting), t + c.next)
            << c.cost.count() << " " << c.output_waiting;
}

// A stream's frame waits longer where frames are slow, within bounds.
TEST(AppLoop, SlowFramesLetAStreamWaitLonger) {
    using namespace std::chrono_literals;
    const struct {
        Clock::duration cost;
        Clock::duration wait;
    } cases[] = {
        {0ms, kStreamFrameWait},     // none drawn yet
        {5ms, kStreamFrameWait},     // quick frames: the usual wait
        {20ms, 60ms},                // three times the cost
        {1s, kStreamFrameWaitMost},  // a very slow frame: still drawn some ten times a second
    };
    for (const auto& c : cases)
        EXPECT_EQ(stream_frame_wait(c.cost), c.wait) << (c.cost / 1ms);
}

// A burst larger than one feeding budget is fed over several wake-ups, with no sleep between
// them. The budget's clock moves one millisecond per reading: kFeedBudget allows that many
// slices per wake-up.
TEST(AppLoop, OutputLeftAfterABudgetKeepsTheLoopAwake) {
    char tmpl[] = "/tmp/kelvra-loop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const auto script = dir / "burst";
    std::ofstream(script) << "#!/bin/sh\nhead -c 400000 /dev/zero\nexec sleep 600\n";
    chmod(script.c_str(), 0755);
    Loop loop(script.string());
    App& app = *loop.app;
    app.feed_clock = [t = std::make_shared<Clock::time_point>()] {
        return *t += std::chrono::milliseconds(1);
    };
    Pane& pane = *app.focused_pane();
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (pane.pending_bytes() < 400000 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pane.pending_bytes(), 400000u);

    const std::size_t per_wake = kFeedBudget.count() * kFeedSlice;
    std::size_t wakes = 0;
    for (; pane.output_waiting(); ++wakes) {
        const auto now = loop.t0 + std::chrono::milliseconds(wakes);
        loop.window->redraws = 0;
        app.on_wake(now);
        EXPECT_GE(loop.window->redraws, 1);
        if (pane.output_waiting()) {
            ASSERT_EQ(app.next_timer(now), now) << wakes;
        }
    }
    EXPECT_EQ(wakes, (400000 + per_wake - 1) / per_wake);
    const auto after = loop.t0 + std::chrono::milliseconds(wakes);
    EXPECT_NE(app.next_timer(after), std::optional(after));
    loop.app.reset();
    std::filesystem::remove_all(dir);
}

// While output streams in, the next frame waits for a pause in it, but not longer than
// kStreamFrameWait after the first output it has not shown; after kStreamBytes (this burst is
// larger) the pause must last kStreamPause.
TEST(AppLoop, StreamingOutputHoldsTheFrameUntilAPause) {
    using namespace std::chrono_literals;
    char tmpl[] = "/tmp/kelvra-loop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const auto script = dir / "burst";
    std::ofstream(script) << "#!/bin/sh\nhead -c 100000 /dev/zero\nexec sleep 600\n";
    chmod(script.c_str(), 0755);
    Loop loop(script.string());
    App& app = *loop.app;
    app.feed_clock = [t = std::make_shared<Clock::time_point>()] { return *t += 1ms; };
    Pane& pane = *app.focused_pane();
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (pane.pending_bytes() < 100000 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pane.pending_bytes(), 100000u);

    const Clock::time_point t = loop.t0;
    EXPECT_EQ(app.frame_not_before(), Clock::time_point{}) << "no output yet";
    // Each wake feeds one budget (8 slices of the stepping clock); four take it all.
    struct Step {
        Clock::duration at;
        Clock::duration not_before;
    } steps[] = {
        {0ms, kStreamFrameWait},      // more waits: only the longest wait ends it
        {5ms, kStreamFrameWait},      // counted from the first output not shown
        {10ms, kStreamFrameWait},     //
        {15ms, 15ms + kStreamPause},  // all fed: a pause after the last
    };
    for (const Step& s : steps) {
        app.on_wake(t + s.at);
        EXPECT_EQ(app.frame_not_before(), t + s.not_before) << (s.at / 1ms);
    }
    EXPECT_FALSE(pane.output_waiting());
    app.on_redraw(t + 16ms);
    EXPECT_EQ(app.frame_not_before(), Clock::time_point{}) << "the frame shows it all";
    loop.app.reset();
    std::filesystem::remove_all(dir);
}

// The first output after a key is taken for its echo and drawn at once (the key's own frame
// waits a moment for it); other output, output long after the key and output after a frame
// showed the echo, waits for a pause.
TEST(AppLoop, AKeysEchoIsDrawnWithoutWaitingForAPause) {
    using namespace std::chrono_literals;
    Loop loop("/bin/cat");  // the terminal echoes what is typed
    App& app = *loop.app;
    Pane& pane = *app.focused_pane();
    struct Step {
        const char* what;
        bool typed;          // a key (else the bytes go to the shell without one)
        Clock::duration at;  // when the echo is fed, after the key
        bool at_once;
    } steps[] = {
        {"output without a key", false, 0ms, false},
        {"a key's echo", true, 1ms, true},
        {"output after the echo was shown", false, 0ms, false},
        {"an echo long after its key", true, kEchoWait + 1ms, false},
    };
    Clock::time_point t = loop.t0;
    for (const Step& s : steps) {
        t += 1s;
        if (s.typed) {
            app.on_key(char_key("x"), t);
            // The key's own frame waits a moment for the echo.
            EXPECT_EQ(app.frame_not_before(), t + kEchoGrace) << s.what;
        } else {
            pane.write("x");
        }
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (pane.pending_bytes() == 0 && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(pane.pending_bytes(), 0u) << s.what;
        app.on_wake(t + s.at);
        EXPECT_EQ(app.frame_not_before(), s.at_once ? Clock::time_point{} : t + s.at + kOutputPause)
            << s.what;
        app.on_redraw(t + s.at + 2ms);
    }
}

// Input waiting while output is fed stops the feeding at the next look (each kInputCheck of
// the budget's clock), and the frame then due lets the loop take the input first, once.
TEST(AppLoop, WaitingInputCutsFeedingAndAFrameYieldsToItOnce) {
    char tmpl[] = "/tmp/kelvra-loop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const auto script = dir / "burst";
    std::ofstream(script) << "#!/bin/sh\nhead -c 100000 /dev/zero\nexec sleep 600\n";
    chmod(script.c_str(), 0755);
    Loop loop(script.string());
    App& app = *loop.app;
    app.feed_clock = [t = std::make_shared<Clock::time_point>()] { return *t += kInputCheck; };
    int asked = 0;
    app.input_waiting = [&] { return ++asked > 0; };
    Pane& pane = *app.focused_pane();
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (pane.pending_bytes() < 100000 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pane.pending_bytes(), 100000u);

    struct Step {
        bool yields;  // asks for the frame again
        std::size_t fed;
    } steps[] = {{true, kFeedSlice}, {false, 2 * kFeedSlice}, {true, 3 * kFeedSlice}};
    for (const Step& s : steps) {
        loop.window->redraws = 0;
        app.on_redraw(loop.t0);
        EXPECT_EQ(loop.window->redraws, s.yields ? 1 : 0);
        EXPECT_EQ(100000 - pane.waiting_bytes(), s.fed);
    }
    EXPECT_EQ(asked, 3);
    loop.app.reset();
    std::filesystem::remove_all(dir);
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
    app->keyboard.modifiers.super_key = true;
    app->handle_key(char_key("d"));
    app->keyboard.modifiers = {};
    const Tab& tab = app->tab_bar.tabs[0];
    for (PaneId id : tab.root.pane_ids()) {
        const Terminal& t = tab.root.find_pane(id)->terminal;
        EXPECT_EQ(t.scrollback_limit(), 5u);
        EXPECT_TRUE(poll_until(*app, [&] {
            return screen_text(t).find("from-config-shell") != std::string::npos;
        })) << screen_text(t);
    }
    std::filesystem::remove_all(dir);
}

// A changed settings file applies to the panes that exist and to those that come.
TEST(AppConfig, ReloadReachesEveryPaneAndTheNextOnes) {
    auto app = headless_app();
    app->open_tab();
    app->split_focused(SplitDirection::SideBySide);
    bool hook_called = false;
    app->tab_bar.options.launch = [&](const std::string&) {
        hook_called = true;
        return ShellLaunch{};
    };
    Config c = test_config();
    c.terminal.scrollback_lines = 7;
    c.terminal.shell_args = {"-c", "echo args-$((6*7)); exec /bin/sh"};
    c.theme.palette[1] = "#00ff00";
    c.theme.cursor = "#0000ff";
    app->apply_config(c);
    for (const Tab& tab : app->tab_bar.tabs)
        for (PaneId id : tab.root.pane_ids())
            EXPECT_EQ(tab.root.find_pane(id)->terminal.scrollback_limit(), 7u);
    ASSERT_TRUE(app->theme.palette);
    EXPECT_EQ((*app->theme.palette)[1], (Rgba{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(app->theme.cursor, (Rgba{0.0f, 0.0f, 1.0f, 1.0f}));

    app->split_focused(SplitDirection::Stacked);
    const Pane* fresh = app->focused_pane();
    EXPECT_EQ(fresh->terminal.scrollback_limit(), 7u);
    EXPECT_TRUE(hook_called);  // the assistance layer's hook outlives the reload
    EXPECT_TRUE(poll_until(*app, [&] {
        return screen_text(fresh->terminal).find("args-42") != std::string::npos;
    })) << screen_text(fresh->terminal);
}

// The command line's program runs in the first pane only; hold keeps a pane whose program
// ended.
TEST(AppConfig, FirstCommandAndHold) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        Config c = test_config();
        c.terminal.hold = hold;
        App app(c);
        app.first_command = {"/bin/sh", "-c", "echo first-$((6*7))"};
        app.view.headless_metrics = ViewMetrics{10, 20, 800, 480};
        app.resume(std::make_shared<FakeWindow>(), nullptr, 1.0f);
        const Pane* first = app.focused_pane();
        ASSERT_TRUE(first);
        EXPECT_TRUE(poll_until(app, [&] {
            return hold ? screen_text(first->terminal).find("first-42") != std::string::npos
                        : app.exit_requested;
        }));
        if (hold) {
            EXPECT_FALSE(app.exit_requested);
            app.split_focused(SplitDirection::SideBySide);  // the shell, not the program again
            Pane* second = app.focused_pane();
            second->write("echo second-$((6*7))\r");
            EXPECT_TRUE(poll_until(app, [&] {
                return screen_text(second->terminal).find("second-42") != std::string::npos;
            })) << screen_text(second->terminal);
            EXPECT_EQ(screen_text(second->terminal).find("first-42"), std::string::npos);
            EXPECT_EQ(app.tab_bar.tabs[0].root.pane_count(), 2u);
        }
    }
}

}  // namespace
}  // namespace kelvra
