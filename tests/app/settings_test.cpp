// Settings that change what the App does: padding, the cursor style, copy on select, the zoom
// reset; each also after a reload.
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.hpp"

namespace kelvra {
namespace {

using namespace kelvra::testing;

class FakeClipboard : public Clipboard {
  public:
    std::optional<std::string> get_text() override { return content; }
    void set_text(const std::string& text) override { content = text; }
    std::optional<std::string> get_primary() override { return primary; }
    void set_primary(const std::string& text) override { primary = text; }
    std::optional<std::string> content, primary;
};

// Panes run cat, which writes nothing of its own: what they show is what a test feeds them, and
// no output waiting to be fed makes a timer.
Config quiet_config() {
    Config c = test_config();
    c.terminal.shell = "/bin/cat";
    return c;
}

Config with_padding(std::uint32_t padding) {
    Config c = quiet_config();
    c.window.padding = padding;
    return c;
}

// The cells start inside the padding: grid size, pane and pty size, pointer to cell, the frame.
TEST(Padding, MovesTheCellsInAndFollowsAReload) {
    auto app = headless_app(with_padding(20));  // 800 x 480 surface, 10 x 20 cells
    const Rect area = app->content_area();
    EXPECT_EQ(area.x, 20.0f);
    EXPECT_EQ(area.y, 20.0f);
    EXPECT_EQ(area.width, 760.0f);
    EXPECT_EQ(area.height, 440.0f);
    EXPECT_EQ(app->grid_size(), (std::pair<std::uint32_t, std::uint32_t>{76, 22}));  // one tab
    const Pane* pane = app->focused_pane();
    EXPECT_EQ(pane->terminal.cols(), 76u);
    EXPECT_EQ(pane->terminal.rows(), 22u);
    ASSERT_TRUE(pane->pty);
    EXPECT_EQ(pane->pty->size(), (std::pair<std::size_t, std::size_t>{76, 22}));

    // Pointer positions (logical = surface at scale 1) and the cell under them.
    struct Case {
        double x, y;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> cell;
    };
    const Case cases[] = {
        {10, 10, std::nullopt}, {25, 25, {{0, 0}}},       {35, 45, {{1, 1}}},
        {779, 459, {{75, 21}}}, {785, 200, std::nullopt}, {400, 470, std::nullopt},
    };
    for (const Case& c : cases) {
        app->on_mouse_moved(c.x, c.y);
        const auto at = app->pointer_cell();
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        ASSERT_EQ(at.has_value(), c.cell.has_value());
        if (at) {
            EXPECT_EQ(std::make_pair(at->col, at->row), *c.cell);
        }
    }

    // The first cell is drawn at the padding's corner, the padding in the background colour.
    app->focused_pane()->terminal.feed("A");
    std::vector<Vertex> out;
    app->compose_frame(fake_atlas(), 800, 480, Clock::now(), out);
    const auto q = quads(out);
    const auto first = cell_at(q, 20, 20);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ch, U'A');
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.front().bg, app->theme.background);
    EXPECT_EQ(q.front().x1, 800);
    // Nothing but that rectangle reaches into the padding.
    for (std::size_t i = 1; i < q.size(); ++i) {
        EXPECT_GE(q[i].x0, 20);
        EXPECT_GE(q[i].y0, 20);
    }

    // Two tabs: the padding sits under the tab bar; a reload to no padding fills the window.
    app->open_tab();
    EXPECT_EQ(app->content_area().y, app->tab_bar_height() + 20.0f);
    app->apply_config(with_padding(0));
    for (const Tab& tab : app->tab_bar.tabs) {
        for (PaneId id : tab.root.pane_ids())
            EXPECT_EQ(tab.root.find_pane(id)->terminal.cols(), 80u);
    }
    // More padding than the window has room for leaves one cell, never a negative size.
    app->apply_config(with_padding(kMaxPadding));
    app->on_resized(300, 300);
    EXPECT_GE(app->content_area().width, 0.0f);
    EXPECT_EQ(app->focused_pane()->terminal.cols(), 1u);
}

// What a program's DECSCUSR and the settings' default do to the cursor style (as xterm, with the
// settings in place of xterm's cursor resources).
TEST(CursorStyle, DefaultFromTheSettingsProgramChoiceWinsUntilReset) {
    struct Step {
        const char* what;
        std::optional<CursorShape> set_default;  // with blinking = the shape is not a bar
        const char* program;
        CursorShape shape;
        bool blinking;
    };
    const Step steps[] = {
        {"start", std::nullopt, "", CursorShape::Block, false},
        {"default bar", CursorShape::Bar, "", CursorShape::Bar, false},
        {"default underline", CursorShape::Underline, "", CursorShape::Underline, true},
        {"program steady block", std::nullopt, "\x1b[2 q", CursorShape::Block, false},
        {"default changes, program wins", CursorShape::Bar, "", CursorShape::Block, false},
        {"DECSCUSR 0: the default", std::nullopt, "\x1b[0 q", CursorShape::Bar, false},
        {"default follows again", CursorShape::Underline, "", CursorShape::Underline, true},
        {"program blinking bar", std::nullopt, "\x1b[5 q", CursorShape::Bar, true},
        {"reset: the default", std::nullopt,
         "\x1b"
         "c",
         CursorShape::Underline, true},
        {"out of range ignored", std::nullopt, "\x1b[7 q", CursorShape::Underline, true},
    };
    Terminal t(20, 5);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.set_default) t.set_default_cursor(*s.set_default, *s.set_default != CursorShape::Bar);
        t.feed(s.program);
        EXPECT_EQ(t.cursor().shape, s.shape);
        EXPECT_EQ(t.cursor().blinking, s.blinking);
    }
}

// The configured shape reaches every pane, now and after a reload; blink off means no blink
// timer and a cursor always shown.
TEST(CursorStyle, SettingsReachEveryPaneAndBlinkOffNeverBlinks) {
    Config c = quiet_config();
    c.cursor = {CursorConfig::Shape::underline, false};
    auto app = headless_app(c);
    app->open_tab();
    app->split_focused(SplitDirection::SideBySide);
    auto shapes = [&] {
        std::vector<CursorShape> s;
        for (const Tab& tab : app->tab_bar.tabs)
            for (PaneId id : tab.root.pane_ids())
                s.push_back(tab.root.find_pane(id)->terminal.cursor().shape);
        return s;
    };
    EXPECT_EQ(shapes(), std::vector<CursorShape>(3, CursorShape::Underline));

    const Clock::time_point t0 = Clock::now();
    app->keyboard.last_key_time = t0;
    EXPECT_FALSE(app->cursor_blinks());
    EXPECT_FALSE(app->next_timer(t0));

    c.cursor = {CursorConfig::Shape::bar, true};
    app->apply_config(c);
    EXPECT_EQ(shapes(), std::vector<CursorShape>(3, CursorShape::Bar));
    EXPECT_TRUE(app->cursor_blinks());
    EXPECT_EQ(app->next_timer(t0), t0 + kBlinkPhase);
    // A program that asks for a steady cursor gets one.
    app->focused_pane()->terminal.feed("\x1b[6 q");
    EXPECT_FALSE(app->cursor_blinks());
}

// Finishing a selection sets the primary selection, and the clipboard when the settings ask.
TEST(CopyOnSelect, ClipboardOnlyWhenAsked) {
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        Config c = quiet_config();
        c.terminal.copy_on_select = copy;
        auto app = headless_app(c);
        auto clip = std::make_unique<FakeClipboard>();
        FakeClipboard* fake = clip.get();
        app->clipboard = std::move(clip);
        app->focused_pane()->terminal.feed("hello world");
        app->on_mouse_moved(5, 10);
        app->on_mouse_button(MouseButton::Left, true, Clock::time_point{});
        app->on_mouse_moved(45, 10);
        app->on_mouse_button(MouseButton::Left, false, Clock::time_point{});
        ASSERT_TRUE(fake->primary);
        EXPECT_EQ(fake->primary->substr(0, 4), "hell");
        EXPECT_EQ(fake->content, copy ? fake->primary : std::nullopt);
    }
}

// The zoom reset goes back to the configured size, also after a reload changed it.
TEST(FontReset, ReturnsToTheConfiguredSize) {
    Config c = quiet_config();
    c.font.size = 20.0f;
    auto app = headless_app(c);
    const KeyBinding bigger{"=", "super", "font_bigger", ""};
    const KeyBinding reset{"0", "super", "font_reset", ""};
    app->run_binding(bigger);
    EXPECT_EQ(app->view.font_size, 22.0f);
    app->run_binding(reset);
    EXPECT_EQ(app->view.font_size, 20.0f);
    c.font.size = 16.0f;
    app->apply_config(c);
    app->run_binding(bigger);
    app->run_binding(bigger);
    EXPECT_EQ(app->view.font_size, 20.0f);
    app->run_binding(reset);
    EXPECT_EQ(app->view.font_size, 16.0f);
}

}  // namespace
}  // namespace kelvra
