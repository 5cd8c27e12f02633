// The terminal and the programs in its panes: keys in the modes programs set, replies, paste,
// mouse reports, titles, the bell, the clipboard and synchronized output. A pane runs
// `cat -v`, which shows every byte the program receives once a line is complete.
#include <gtest/gtest.h>

#include "app/ui/window.hpp"
#include "app_fixture.hpp"

namespace kelvra {
namespace {

// Presses far enough apart in time that none makes a double-click with the one before.
Clock::time_point later() {
    static Clock::time_point t{};
    t += std::chrono::seconds(10);
    return t;
}

using namespace kelvra::testing;

class FakeClipboard : public Clipboard {
  public:
    std::optional<std::string> get_text() override { return content; }
    void set_text(const std::string& text) override { content = text; }
    std::optional<std::string> content;
};

struct FakeWindow : Window {
    void request_redraw() override {}
    void set_title(const std::string& t) override { title = t; }
    void request_attention() override { ++attention; }
    std::string title;
    int attention = 0;
};

class Programs : public ::testing::Test {
  protected:
    void SetUp() override { start(test_config()); }

    void start(Config config) {
        app = headless_app(std::move(config));
        auto clip = std::make_unique<FakeClipboard>();
        clipboard = clip.get();
        app->clipboard = std::move(clip);
        window = std::make_shared<FakeWindow>();
        app->window = window;
        // The quotes keep the marker out of the echoed command line.
        pane().write("stty -echo; echo RE''ADY; exec cat -v\r");
        ASSERT_TRUE(shows("READY")) << screen();
    }

    Pane& pane() { return *app->focused_pane(); }
    std::string screen() { return screen_text(pane().terminal); }
    bool shows(const std::string& s) {
        return poll_until(*app, [&] { return screen().find(s) != std::string::npos; });
    }
    // As if the program had written these bytes.
    void program_writes(const std::string& bytes) {
        pane().terminal.feed(bytes);
        app->on_redraw(Clock::now());
    }
    void key(NamedKey k, Modifiers m = {}) {
        app->on_modifiers(m);
        app->on_key(named(k), Clock::now());
        app->on_modifiers({});
    }
    void chars(const std::string& c, Modifiers m = {}) {
        app->on_modifiers(m);
        app->on_key(char_key(c), Clock::now());
        app->on_modifiers({});
    }
    void end_line() { key(NamedKey::Enter); }

    std::unique_ptr<App> app;
    FakeClipboard* clipboard = nullptr;
    std::shared_ptr<FakeWindow> window;
};

TEST_F(Programs, KeysFollowTheModesTheProgramSet) {
    Modifiers alt;
    alt.alt = true;
    Modifiers ctrl;
    ctrl.control = true;
    key(NamedKey::ArrowUp);
    chars("b", alt);
    key(NamedKey::ArrowRight, ctrl);
    key(NamedKey::F10);
    end_line();
    EXPECT_TRUE(shows("^[[A^[b^[[1;5C^[[21~")) << screen();

    program_writes("\x1b[?1h");
    key(NamedKey::ArrowUp);
    key(NamedKey::ArrowRight, ctrl);
    end_line();
    EXPECT_TRUE(shows("^[OA^[[1;5C")) << screen();

    // modifyOtherKeys 2: Control combinations are no longer control bytes.
    program_writes("\x1b[>4;2m");
    chars("c", ctrl);
    end_line();
    EXPECT_TRUE(shows("^[[27;5;99~")) << screen();
}

TEST_F(Programs, QueriesAreAnswered) {
    program_writes("\x1b[6n\x1b[c");
    end_line();
    EXPECT_TRUE(shows("R^[[?")) << screen();
}

TEST_F(Programs, BracketedPasteWrapsTheTextAndStripsEndMarkers) {
    program_writes("\x1b[?2004h");
    clipboard->content = "one\x1b[201~\ntwo";
    app->paste();
    end_line();
    EXPECT_TRUE(shows("^[[200~one")) << screen();
    EXPECT_TRUE(shows("two^[[201~")) << screen();
    EXPECT_FALSE(app->pending_paste);
}

TEST_F(Programs, PasteThatWouldRunCommandsAsksFirst) {
    clipboard->content = "echo first\n";
    app->paste();
    ASSERT_TRUE(app->pending_paste);
    key(NamedKey::Escape);  // declined: nothing is sent, not even the key
    EXPECT_FALSE(app->pending_paste);
    clipboard->content = "echo second\r\n";
    app->paste();
    key(NamedKey::Enter);
    EXPECT_TRUE(shows("echo second")) << screen();
    EXPECT_EQ(screen().find("first"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("^["), std::string::npos) << screen();
}

TEST_F(Programs, PasteWithoutQuestionWhenSwitchedOff) {
    Config c = test_config();
    c.input.confirm_multiline_paste = false;
    start(c);
    clipboard->content = "a\nb\n";
    app->paste();
    EXPECT_FALSE(app->pending_paste);
    // Each line on a row of its own (rows are 80 cells).
    EXPECT_TRUE(shows("\na" + std::string(79, ' ') + "\nb ")) << screen();
}

TEST_F(Programs, MouseReportsUnlessShiftIsHeld) {
    program_writes("\x1b[?1000h\x1b[?1006h");
    // Cells are 10 x 20: (35, 45) is column 3, row 2, reported 1-based.
    app->on_mouse_moved(35, 45);
    app->on_mouse_button(MouseButton::Left, true, later());
    app->on_mouse_button(MouseButton::Left, false, later());
    app->on_mouse_wheel(WheelDelta{WheelDelta::Unit::Lines, 0, 1});
    EXPECT_FALSE(app->pointer.button_down);
    end_line();
    EXPECT_TRUE(shows("^[[<0;4;3M^[[<0;4;3m^[[<64;4;3M")) << screen();

    Modifiers shift;
    shift.shift = true;
    app->on_modifiers(shift);
    app->on_mouse_button(MouseButton::Left, true, later());
    EXPECT_TRUE(app->pointer.button_down);  // selecting
    app->on_mouse_button(MouseButton::Left, false, later());
    app->on_modifiers({});
}

TEST_F(Programs, WheelOnTheAlternateScreenSendsArrows) {
    program_writes("\x1b[?1049h\x1b[?1h");
    app->on_mouse_moved(35, 45);
    app->on_mouse_wheel(WheelDelta{WheelDelta::Unit::Lines, 0, 2});
    app->on_mouse_wheel(WheelDelta{WheelDelta::Unit::Lines, 0, -1});
    end_line();
    EXPECT_TRUE(shows("^[OA^[OA^[OB")) << screen();
}

TEST_F(Programs, FocusReportsWhenAskedFor) {
    app->on_focus(false);  // not asked for yet
    app->on_focus(true);
    program_writes("\x1b[?1004h");
    app->on_focus(false);
    app->on_focus(false);  // no change, no report
    app->on_focus(true);
    end_line();
    EXPECT_TRUE(shows("^[[O^[[I")) << screen();
    EXPECT_EQ(screen().find("^[[O^[[O"), std::string::npos) << screen();
}

TEST_F(Programs, TitlesNameTheTabAndTheWindow) {
    // The label follows the foreground program once the output has settled.
    app->on_redraw(Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(window->title, "Kelvra");            // the configured one until a program sets one
    EXPECT_EQ(app->tab_bar.tabs[0].title, "cat");  // the program running in the pane
    // A control character in a title is not shown.
    program_writes("\x1b]2;build\x01 log\x1b\\");
    EXPECT_EQ(app->tab_bar.tabs[0].title, "build log");
    EXPECT_EQ(window->title, "build log");
}

TEST_F(Programs, BellMarksABackgroundTabAndAsksForAttention) {
    const PaneId first = pane().id;
    app->open_tab();
    app->on_redraw(Clock::now());
    app->tab_bar.tabs[0].root.find_pane(first)->terminal.feed("\x07");
    app->on_redraw(Clock::now());
    EXPECT_EQ(app->tab_bar.tabs[0].title.rfind("* ", 0), 0u) << app->tab_bar.tabs[0].title;
    EXPECT_EQ(window->attention, 1);
    app->tab_bar.active = 0;  // seen
    app->on_redraw(Clock::now());
    EXPECT_NE(app->tab_bar.tabs[0].title.rfind("* ", 0), 0u) << app->tab_bar.tabs[0].title;
}

TEST_F(Programs, ClipboardWritesWithinTheLimit) {
    program_writes("\x1b]52;c;aGVsbG8=\x07");
    EXPECT_EQ(clipboard->content, "hello");
    Config c = test_config();
    c.input.clipboard_write_limit = 4;
    start(c);
    program_writes("\x1b]52;c;aGVsbG8=\x07");
    EXPECT_FALSE(clipboard->content);
    // Reading is off by default: the program gets no clipboard text.
    clipboard->content = "secret";
    program_writes("\x1b]52;c;?\x07");
    end_line();
    EXPECT_TRUE(shows("\n")) << screen();
    EXPECT_EQ(screen().find("52;"), std::string::npos) << screen();
}

TEST_F(Programs, SynchronizedOutputHoldsDrawingForAWhile) {
    const auto t0 = Clock::now();
    EXPECT_FALSE(app->drawing_held(t0));
    pane().terminal.feed("\x1b[?2026h");
    EXPECT_TRUE(app->drawing_held(t0));
    EXPECT_TRUE(app->drawing_held(t0 + std::chrono::milliseconds(100)));
    EXPECT_FALSE(app->drawing_held(t0 + std::chrono::milliseconds(200)));  // gave up waiting
    pane().terminal.feed("\x1b[?2026l");
    EXPECT_FALSE(app->drawing_held(t0 + std::chrono::milliseconds(201)));
}

}  // namespace
}  // namespace kelvra
