// Pointer, selection, clipboard and search mode of the App, driven without a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/app.hpp"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

class FakeClipboard : public Clipboard {
  public:
    std::optional<std::string> get_text() override { return content; }
    void set_text(const std::string& text) override {
        content = text;
        ++writes;
    }
    std::optional<std::string> get_primary() override { return primary; }
    void set_primary(const std::string& text) override { primary = text; }
    std::optional<std::string> content;
    std::optional<std::string> primary;
    int writes = 0;
};

// Presses far enough apart in time that none makes a double-click with the one before.
Clock::time_point later() {
    static Clock::time_point t{};
    t += std::chrono::seconds(10);
    return t;
}

constexpr float kCellW = 10.0f;
constexpr float kCellH = 20.0f;

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SHELL", "/bin/sh", 1);
        make_app();
    }

    void make_app() {
        app = std::make_unique<App>(Config{});
        use_metrics(*app, kCellW, kCellH, 800, 600);
        auto fake = std::make_unique<FakeClipboard>();
        clip = fake.get();
        app->clipboard = std::move(fake);
    }

    static void use_metrics(App& a, float cw, float ch, unsigned sw, unsigned sh) {
        a.view.headless_metrics =
            ViewMetrics{cw, ch, static_cast<float>(sw), static_cast<float>(sh)};
    }

    Tab& tab() { return app->tab_bar.tabs[app->tab_bar.active]; }
    Terminal& term() { return app->focused_pane()->terminal; }

    void add_tabs(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            app->tab_bar.new_tab(80, 24);
    }

    // Press at logical (x, y) with the position already known, then move through the points.
    void drag(double x, double y, const std::vector<std::pair<double, double>>& path) {
        app->on_mouse_moved(x, y);
        app->on_mouse_button(MouseButton::Left, true, later());
        for (auto [px, py] : path)
            app->on_mouse_moved(px, py);
        app->on_mouse_button(MouseButton::Left, false, later());
    }

    std::unique_ptr<App> app;
    FakeClipboard* clip = nullptr;
};

// --- tab bar ---

TEST_F(AppTest, TabBarHitTable) {
    add_tabs(2);  // three tabs titled "shell"; each label " N shell " plus separator = 10 cells
    struct Case {
        float scale;
        double x, y;
        bool hit;
        std::size_t active;  // expected afterwards; starts at 2
    };
    const Case cases[] = {
        {1.0f, 5, 5, true, 0},       // first label
        {1.0f, 95, 5, true, 0},      // column 9: the separator belongs to tab 1
        {1.0f, 105, 5, true, 1},     // column 10: tab 2
        {1.0f, 295, 23.9, true, 2},  // last separator, last pixel row of the bar
        {1.0f, 305, 5, false, 2},    // right of the last separator
        {1.0f, 105, 24, false, 2},   // below the bar (cell height + 4)
        {1.0f, -3, 5, true, 0},      // a negative column counts as 0
        {2.0f, 50, 5, true, 1},      // surface x 100 -> column 10
        {2.0f, 10, 10, true, 0},     // surface (20, 20) is inside the 24 px bar
        {2.0f, 10, 13, false, 2},    // surface y 26 is below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " at " << c.x << "," << c.y);
        app->view.scale_factor = c.scale;
        app->tab_bar.active = 2;
        EXPECT_EQ(app->handle_tab_bar_click(c.x, c.y), c.hit);
        EXPECT_EQ(app->tab_bar.active, c.active);
    }
}

TEST_F(AppTest, TabBarIgnoredWithOneTabOrWithoutMetrics) {
    EXPECT_FALSE(app->handle_tab_bar_click(5, 5));
    add_tabs(1);
    app->view.headless_metrics.reset();
    app->tab_bar.active = 1;
    EXPECT_FALSE(app->handle_tab_bar_click(5, 5));
    EXPECT_EQ(app->tab_bar.active, 1u);
}

TEST_F(AppTest, PressOnLabelSwitchesTabAndStaysIdle) {
    add_tabs(2);
    app->selection = Selection{{1, 1}, {4, 1}};
    app->on_mouse_moved(105, 5);
    app->on_mouse_button(MouseButton::Left, true, later());
    EXPECT_EQ(app->tab_bar.active, 1u);
    EXPECT_FALSE(app->pointer.button_down);
    EXPECT_FALSE(app->pointer.click_pending);
    EXPECT_TRUE(app->selection.has_value());  // a tab click leaves the selection alone
}

TEST_F(AppTest, PressRightOfLabelsIsAnOrdinaryPress) {
    add_tabs(2);
    app->on_mouse_moved(305, 5);
    app->on_mouse_button(MouseButton::Left, true, later());
    EXPECT_EQ(app->tab_bar.active, 2u);
    EXPECT_TRUE(app->pointer.button_down);
    EXPECT_TRUE(app->pointer.click_pending);
}

TEST_F(AppTest, OneTabTopOfWindowIsAPressInThePane) {
    drag(3, 3, {{3, 3}, {25, 3}});
    ASSERT_TRUE(app->selection.has_value());
    EXPECT_EQ(app->selection->start, (CellPos{0, 0}));
    EXPECT_EQ(app->selection->end, (CellPos{2, 0}));
}

// The press is reported before any pointer position: the first movement tests the bar again.
TEST_F(AppTest, FirstMovementRetestsTheTabBar) {
    add_tabs(2);
    app->on_mouse_moved(400, 300);
    app->on_mouse_button(MouseButton::Left, true, later());
    ASSERT_TRUE(app->pointer.click_pending);
    app->on_mouse_moved(105, 5);
    EXPECT_EQ(app->tab_bar.active, 1u);
    EXPECT_FALSE(app->pointer.button_down);
    EXPECT_FALSE(app->pointer.click_pending);
    EXPECT_FALSE(app->selection.has_value());

    // Re-test misses: the movement continues as a drag, and only the first movement re-tests.
    app->tab_bar.active = 2;
    app->on_mouse_moved(400, 300);
    app->on_mouse_button(MouseButton::Left, true, later());
    app->on_mouse_moved(305, 5);  // right of the labels, above the panes: no cell
    EXPECT_TRUE(app->pointer.button_down);
    EXPECT_FALSE(app->selection.has_value());
    app->on_mouse_moved(105, 5);
    EXPECT_EQ(app->tab_bar.active, 2u);
    EXPECT_FALSE(app->selection.has_value());
    app->on_mouse_moved(105, 64);  // bar is 24 px: row 2
    ASSERT_TRUE(app->selection.has_value());
    // The drag selects from where the button went down: (400, 300 - 24) is cell (40, 13).
    EXPECT_EQ(app->selection->start, (CellPos{40, 13}));
    EXPECT_EQ(app->selection->end, (CellPos{10, 2}));
    app->on_mouse_button(MouseButton::Left, false, later());

    // Without any reported position the press is nowhere: the drag starts where it first moves.
    make_app();
    app->on_mouse_button(MouseButton::Left, true, later());
    app->on_mouse_moved(105, 45);
    app->on_mouse_moved(155, 45);
    ASSERT_TRUE(app->selection.has_value());
    EXPECT_EQ(app->selection->start, (CellPos{10, 2}));
    EXPECT_EQ(app->selection->end, (CellPos{15, 2}));
}

// --- pointer to cell ---

TEST_F(AppTest, PointerToCellWithScaleFactor) {
    struct Case {
        float scale;
        double x, y;
        CellPos cell;
    };
    const Case cases[] = {
        {1.0f, 0, 0, {0, 0}},       {1.0f, 9.9, 19.9, {0, 0}}, {1.0f, 10, 20, {1, 1}},
        {2.0f, 10, 10, {2, 1}},     {2.0f, 4.9, 9.9, {0, 0}},  {1.5f, 100, 100, {15, 7}},
        {1.0f, 799, 599, {79, 29}},
    };
    app->resize_panes();  // the grid fills the pane: 80 x 30 cells
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " at " << c.x << "," << c.y);
        app->view.scale_factor = c.scale;
        drag(c.x, c.y, {{c.x, c.y}});
        ASSERT_TRUE(app->selection.has_value());
        EXPECT_EQ(app->selection->start, c.cell);
        EXPECT_EQ(app->selection->end, c.cell);
    }
}

TEST_F(AppTest, PointerOutsideEveryPaneMakesNoSelection) {
    drag(100, 100, {{-5, 100}, {100, 600}, {800, 5}});
    EXPECT_FALSE(app->selection.has_value());
    app->view.headless_metrics.reset();  // no renderer: all-zero content area, nothing is hit
    drag(100, 100, {{100, 100}});
    EXPECT_FALSE(app->selection.has_value());
}

TEST_F(AppTest, PressAndReleaseWithoutMovementClearsSelection) {
    app->selection = Selection{{1, 1}, {5, 1}};
    app->on_mouse_moved(50, 50);
    app->on_mouse_button(MouseButton::Left, true, later());
    EXPECT_FALSE(app->selection.has_value());
    EXPECT_TRUE(app->pointer.button_down);
    EXPECT_TRUE(app->pointer.click_pending);
    app->on_mouse_button(MouseButton::Left, false, later());
    EXPECT_FALSE(app->selection.has_value());
    EXPECT_FALSE(app->pointer.button_down);
    EXPECT_TRUE(app->pointer.click_pending);  // only a movement settles it
}

TEST_F(AppTest, OtherButtonsLeaveTheSelection) {
    app->selection = Selection{{1, 1}, {5, 1}};
    for (MouseButton b : {MouseButton::Right, MouseButton::Middle, MouseButton::Other}) {
        app->on_mouse_button(b, true, later());
        app->on_mouse_moved(200, 200);
        app->on_mouse_button(b, false, later());
    }
    EXPECT_FALSE(app->pointer.button_down);
    ASSERT_TRUE(app->selection.has_value());
    EXPECT_EQ(app->selection->end, (CellPos{5, 1}));
}

TEST_F(AppTest, MovementAfterReleaseKeepsSelection) {
    drag(55, 45, {{55, 45}, {105, 45}});
    app->on_mouse_moved(300, 300);
    ASSERT_TRUE(app->selection.has_value());
    EXPECT_EQ(app->selection->start, (CellPos{5, 2}));
    EXPECT_EQ(app->selection->end, (CellPos{10, 2}));
}

// --- words, lines, clicks ---

// 20 columns: row 0 wraps into row 1 in the middle of a URL.
TEST(SelectionUnits, WordsAndLinesOfTheView) {
    Terminal t(20, 5);
    t.feed("see https://a.b/c?d=1&e wow\r\n");
    t.feed("a  b ===, x\r\n");
    t.feed("\xe6\x97\xa5\xe6\x9c\xac ok\r\n");
    const std::string chars = "-./_~:@%+#?&=";
    struct Case {
        const char* name;
        CellPos at;
        std::string word_chars;
        CellPos start, end;
        std::string text;
    };
    const Case cases[] = {
        {"URL, on its first row", {6, 0}, chars, {4, 0}, {3, 1}, "https://a.b/c?d=1&e"},
        {"URL, on the row it wrapped to", {1, 1}, chars, {4, 0}, {3, 1}, "https://a.b/c?d=1&e"},
        {"first word of the row", {0, 0}, chars, {0, 0}, {3, 0}, "see"},
        {"last word of the line", {6, 1}, chars, {4, 1}, {7, 1}, "wow"},
        {"blanks between words", {1, 2}, chars, {1, 2}, {3, 2}, ""},
        {"blanks after the text", {12, 2}, chars, {11, 2}, {20, 2}, ""},
        {"a run of one character", {6, 2}, chars, {5, 2}, {8, 2}, "==="},
        {"another character alone", {8, 2}, chars, {8, 2}, {9, 2}, ","},
        {"right half of a wide character",
         {1, 3},
         chars,
         {0, 3},
         {4, 3},
         "\xe6\x97\xa5\xe6\x9c\xac"},
        {"no extra word characters", {6, 0}, "", {4, 0}, {9, 0}, "https"},
        {"past the last row and column", {99, 99}, chars, {0, 4}, {20, 4}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Selection w = word_at(t, c.at, c.word_chars);
        EXPECT_EQ(w.start, c.start);
        EXPECT_EQ(w.end, c.end);
        EXPECT_EQ(t.get_text(w.start.col, w.start.row, w.end.col, w.end.row), c.text);
    }

    const Selection wrapped = line_at(t, 1);
    EXPECT_EQ(wrapped.start, (CellPos{0, 0}));
    EXPECT_EQ(wrapped.end, (CellPos{20, 1}));
    EXPECT_EQ(t.get_text(0, 0, 20, 1), "see https://a.b/c?d=1&e wow");
    const Selection single = line_at(t, 2);
    EXPECT_EQ(single.start, (CellPos{0, 2}));
    EXPECT_EQ(single.end, (CellPos{20, 2}));

    // Growing a selection by its own unit towards a point; a point inside changes nothing.
    struct Grow {
        const char* name;
        Selection from;
        CellPos to;
        CellPos start, end;
    };
    const Grow grows[] = {
        {"word forward", {{0, 0}, {3, 0}, SelectUnit::Word}, {0, 2}, {0, 0}, {1, 2}},
        {"word back over a wrap", {{4, 1}, {7, 1}, SelectUnit::Word}, {1, 1}, {4, 0}, {7, 1}},
        {"line back", {{0, 2}, {20, 2}, SelectUnit::Line}, {3, 1}, {0, 0}, {20, 2}},
        {"cell back", {{5, 2}, {7, 2}, SelectUnit::Cell}, {2, 2}, {2, 2}, {7, 2}},
        {"cell forward takes the cell",
         {{5, 2}, {7, 2}, SelectUnit::Cell},
         {9, 2},
         {5, 2},
         {10, 2}},
        {"cell inside", {{7, 2}, {5, 2}, SelectUnit::Cell}, {6, 2}, {5, 2}, {7, 2}},
    };
    for (const Grow& g : grows) {
        SCOPED_TRACE(g.name);
        const Selection out = extend_selection(t, g.from, g.to, chars);
        EXPECT_EQ(out.start, g.start);
        EXPECT_EQ(out.end, g.end);
        EXPECT_EQ(out.unit, g.from.unit);
    }
}

TEST_F(AppTest, ClicksSelectWordsAndLinesIntoThePrimarySelection) {
    term().feed("\r\n\r\nls /usr/local/bin; echo done\r\n");
    using std::chrono::milliseconds;
    // Presses at cells of row 2 (x = 10 * column + 5), each `after` the one before.
    struct Press {
        std::size_t col;
        int after_ms;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
        bool selected;
        std::optional<std::string> primary;
    };
    const Case cases[] = {
        {"double-click: a path is one word", {{5, 0}, {5, 200}}, true, "/usr/local/bin"},
        {"triple-click: the line",
         {{5, 0}, {5, 200}, {5, 200}},
         true,
         "ls /usr/local/bin; echo done"},
        // The fourth click clears the selection; the line stays the primary selection.
        {"a fourth click starts again",
         {{5, 0}, {5, 200}, {5, 200}, {5, 200}},
         false,
         "ls /usr/local/bin; echo done"},
        {"too slow", {{5, 0}, {5, 600}}, false, std::nullopt},
        {"another cell", {{5, 0}, {6, 200}}, false, std::nullopt},
        {"double-click on a blank: nothing to publish", {{2, 0}, {2, 100}}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clip->primary.reset();
        Clock::time_point t = later();
        for (const Press& p : c.presses) {
            t += milliseconds(p.after_ms);
            app->on_mouse_moved(10.0 * static_cast<double>(p.col) + 5, 45);
            app->on_mouse_button(MouseButton::Left, true, t);
            app->on_mouse_button(MouseButton::Left, false, t);
        }
        EXPECT_EQ(clip->primary, c.primary);
        EXPECT_EQ(app->selection.has_value(), c.selected);
        EXPECT_EQ(clip->writes, 0);  // the clipboard itself only on request
    }

    // A drag after a double-click grows by words; Shift+click then extends the same way.
    Clock::time_point t = later();
    app->on_mouse_moved(5, 45);
    app->on_mouse_button(MouseButton::Left, true, t);
    app->on_mouse_button(MouseButton::Left, false, t);
    app->on_mouse_button(MouseButton::Left, true, t + milliseconds(100));
    app->on_mouse_moved(45, 45);  // inside "/usr/local/bin"
    app->on_mouse_button(MouseButton::Left, false, t + milliseconds(200));
    EXPECT_EQ(clip->primary, "ls /usr/local/bin");
    Modifiers shift;
    shift.shift = true;
    app->on_modifiers(shift);
    app->on_mouse_moved(215, 45);  // inside "echo"
    app->on_mouse_button(MouseButton::Left, true, later());
    app->on_mouse_button(MouseButton::Left, false, later());
    EXPECT_EQ(clip->primary, "ls /usr/local/bin; echo");
    app->on_modifiers({});

    // A plain drag publishes what it selected; a click without a drag leaves the primary.
    drag(35, 45, {{65, 45}});
    EXPECT_EQ(clip->primary, "/us");
    drag(35, 45, {});
    EXPECT_EQ(clip->primary, "/us");
    EXPECT_FALSE(app->selection.has_value());
}

// --- drags and copy ---

TEST_F(AppTest, DragsBothWaysCopyTheSameText) {
    term().feed("\r\n\r\n0123456789abcdefghij\r\nsecond line here");
    struct Case {
        const char* name;
        std::pair<double, double> from, to;
        CellPos start, end;
        std::string copied;
    };
    const Case cases[] = {
        {"forward", {55, 45}, {105, 45}, {5, 2}, {10, 2}, "56789"},
        {"backward", {105, 45}, {55, 45}, {10, 2}, {5, 2}, "56789"},
        {"rows backward", {25, 65}, {155, 45}, {2, 3}, {15, 2}, "fghij\nse"},
        {"rows forward", {155, 45}, {25, 65}, {15, 2}, {2, 3}, "fghij\nse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clip->content.reset();
        drag(c.from.first, c.from.second, {c.from, c.to});
        ASSERT_TRUE(app->selection.has_value());
        EXPECT_EQ(app->selection->start, c.start);  // stored as the pointer made it
        EXPECT_EQ(app->selection->end, c.end);
        app->copy_selection();
        EXPECT_EQ(clip->content, c.copied);
        EXPECT_TRUE(app->selection.has_value());  // copying keeps the selection
    }
}

TEST_F(AppTest, CopyWithNothingToCopyLeavesClipboard) {
    term().feed("abc");
    clip->content = "before";
    app->copy_selection();  // no selection
    app->selection = Selection{{4, 4}, {4, 4}};
    app->copy_selection();  // empty range
    app->selection = Selection{{10, 10}, {20, 10}};
    app->copy_selection();   // blank cells only
    tab().focused = 999999;  // focus not in the tree
    app->selection = Selection{{0, 0}, {3, 0}};
    app->copy_selection();
    EXPECT_EQ(clip->content, "before");
    EXPECT_EQ(clip->writes, 0);

    app->clipboard.reset();
    app->copy_selection();  // no clipboard: nothing happens
    app->paste();
}

TEST_F(AppTest, CopyUsesViewportOfScrolledBackPane) {
    for (int i = 0; i < 40; ++i)
        term().feed("row " + std::to_string(i) + "\r\n");
    term().scroll_view_up(3);
    const std::size_t top = term().scrollback_size() - 3;  // absolute line at the top
    drag(3, 3, {{795, 3}});                                // the view's top row
    app->copy_selection();
    EXPECT_EQ(clip->content, "row " + std::to_string(top));
}

// The selection stays on its text while output scrolls it away; the focus leaving the pane,
// or a program writing over it, drops it.
TEST_F(AppTest, SelectionFollowsScrollingOutputAndGoesWithItsText) {
    term().feed("one two three\r\n");
    drag(45, 5, {{75, 5}});  // "two"
    ASSERT_EQ(clip->primary, "two");
    app->follow_selection();
    for (int i = 0; i < 40; ++i)
        term().feed("output " + std::to_string(i) + "\r\n");
    app->follow_selection();
    app->copy_selection();
    EXPECT_EQ(clip->content, "two");

    // A block with Alt held at the press; clearing the screen under it drops it.
    term().feed("\x1b[H0123\r\nabcd\r\nwxyz");
    app->on_modifiers(Modifiers{false, false, true, false});
    drag(15, 5, {{35, 45}});  // columns 1..3, rows 0..2
    app->on_modifiers({});
    app->copy_selection();
    EXPECT_EQ(clip->content, "12\nbc\nxy");
    app->follow_selection();
    term().feed("\x1b[2J");
    app->follow_selection();
    EXPECT_FALSE(app->selection.has_value());

    drag(15, 5, {{35, 45}});
    app->follow_selection();
    const PaneId left = tab().focused;
    const auto right = tab().root.split(left, SplitDirection::SideBySide, 40, 30);
    ASSERT_TRUE(right.has_value());
    tab().focused = *right;
    app->follow_selection();
    EXPECT_FALSE(app->selection.has_value());
}

TEST_F(AppTest, DragIntoNextPaneMovesFocus) {
    const PaneId left = tab().focused;
    const auto right = tab().root.split(left, SplitDirection::SideBySide, 40, 30);
    ASSERT_TRUE(right.has_value());
    // Layout of 800 px: left (0, 399.5), gap, right from 400.5.
    tab().focused = left;
    app->on_mouse_moved(105, 45);
    app->on_mouse_button(MouseButton::Left, true, later());
    app->on_mouse_moved(105, 45);
    EXPECT_EQ(tab().focused, left);
    app->on_mouse_moved(400, 45);  // the one-pixel gap between the panes: no change
    EXPECT_EQ(tab().focused, left);
    EXPECT_EQ(app->selection->end, (CellPos{10, 2}));
    app->on_mouse_moved(451, 65);
    EXPECT_EQ(tab().focused, *right);
    ASSERT_TRUE(app->selection.has_value());
    EXPECT_EQ(app->selection->start, (CellPos{10, 2}));
    EXPECT_EQ(app->selection->end, (CellPos{5, 3}));  // (451 - 400.5) / 10
    app->on_mouse_button(MouseButton::Left, false, later());
}

TEST_F(AppTest, DraggingADividerResizesBothPanesAndTheirPtys) {
    const PaneId left = tab().focused;
    const auto right = tab().root.split(left, SplitDirection::SideBySide, 40, 30);
    ASSERT_TRUE(right.has_value());
    app->resize_panes();
    Pane& lp = *tab().root.find_pane(left);
    Pane& rp = *tab().root.find_pane(*right);
    const auto sizes = [&] {
        return std::vector<std::size_t>{lp.terminal.cols(), rp.terminal.cols(),
                                        lp.pty->size()->first, rp.pty->size()->first};
    };
    EXPECT_EQ(sizes(), (std::vector<std::size_t>{39, 39, 39, 39}));
    // 800 pixels: the divider's middle is x 400; a press 3 pixels off still takes it.
    struct Case {
        double from, to;
        std::vector<std::size_t> cols;
    };
    const Case cases[] = {
        {403, 200, {19, 59, 19, 59}},  // 199.5 | 599.5 pixels
        {197, 600, {59, 19, 59, 19}},  //
        {600, 2000, {77, 2, 77, 2}},   // the right side keeps two cells
        {780, -100, {2, 77, 2, 77}},   // so does the left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
        drag(c.from, 100, {{c.to, 100}});
        EXPECT_EQ(sizes(), c.cols);
        EXPECT_FALSE(app->selection.has_value());
        EXPECT_FALSE(app->pointer.divider.has_value());
    }
    // Past the few pixels around the divider (now at x 20.5) a press is in a pane.
    drag(25, 100, {{60, 100}});
    EXPECT_EQ(sizes(), (std::vector<std::size_t>{2, 77, 2, 77}));
    EXPECT_TRUE(app->selection.has_value());
}

// --- wheel ---

TEST_F(AppTest, WheelDeltas) {
    for (int i = 0; i < 100; ++i)
        term().feed("line\r\n");
    const std::size_t sb = term().scrollback_size();
    ASSERT_GT(sb, 60u);
    using U = WheelDelta::Unit;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        U unit;
        double dy;
        std::size_t before, after;
    };
    const Case cases[] = {
        {U::Pixels, 45, 0, 2},  {U::Pixels, 10, 0, 1},   {U::Pixels, 19.9, 5, 6},
        {U::Pixels, 60, 5, 8},  {U::Lines, 3, 0, 3},     {U::Lines, 3.9, 0, 3},
        {U::Lines, 0.2, 0, 1},  {U::Lines, 0, 5, 4},     {U::Lines, 0, 0, 0},
        {U::Pixels, 0, 5, 4},   {U::Pixels, -45, 5, 3},  {U::Lines, -3, 5, 2},
        {U::Lines, -10, 5, 0},  {U::Lines, 1000, 5, sb}, {U::Pixels, inf, 0, sb},
        {U::Lines, -inf, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.unit == U::Pixels ? "px " : "lines ") << c.dy << " from " << c.before);
        term().scroll_view_to_bottom();
        term().scroll_view_up(c.before);
        app->on_mouse_wheel(WheelDelta{c.unit, 7.0, c.dy});
        EXPECT_EQ(term().view_offset(), c.after);
    }
}

TEST_F(AppTest, WheelScrollsFocusedPaneNotPaneUnderPointer) {
    const PaneId left = tab().focused;
    const auto right = tab().root.split(left, SplitDirection::SideBySide, 40, 30);
    ASSERT_TRUE(right.has_value());
    Terminal& lt = tab().root.find_pane(left)->terminal;
    Terminal& rt = tab().root.find_pane(*right)->terminal;
    for (int i = 0; i < 60; ++i) {
        lt.feed("l\r\n");
        rt.feed("r\r\n");
    }
    tab().focused = left;
    app->on_mouse_moved(600, 100);  // over the right pane
    app->on_mouse_wheel(WheelDelta{WheelDelta::Unit::Lines, 0, 3});
    EXPECT_EQ(lt.view_offset(), 3u);
    EXPECT_EQ(rt.view_offset(), 0u);

    tab().focused = 999999;
    app->on_mouse_wheel(WheelDelta{WheelDelta::Unit::Lines, 0, 3});
    EXPECT_EQ(lt.view_offset(), 3u);
    EXPECT_EQ(rt.view_offset(), 0u);
}

// --- paste ---

// The shell is a script that puts its terminal in raw mode and stores every byte it receives,
// so the bytes written on paste can be compared exactly.
class PasteTest : public AppTest {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kelvra-select-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path script = dir / "sink.sh";
        std::ofstream(script) << "#!/bin/sh\nstty raw -echo\n: > \"$KELVRA_SINK.ready\"\n"
                                 "exec cat > \"$KELVRA_SINK\"\n";
        fs::permissions(script, fs::perms::owner_all);
        sink = dir / "sink";
        ::setenv("KELVRA_SINK", sink.c_str(), 1);
        ::setenv("SHELL", script.c_str(), 1);
        make_app();
        // Bytes unchanged is the subject here; the question before a paste that would run
        // commands has tests of its own.
        app->config.input.confirm_multiline_paste = false;
        ASSERT_TRUE(wait_for([&] { return fs::exists(fs::path(sink.string() + ".ready")); }));
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    template <class F>
    static bool wait_for(F ready) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string received() const {
        std::ifstream in(sink, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir, sink;
};

// Middle-click pastes the primary selection and Control+Shift+V the clipboard, both as the
// program's modes want pasted text: here inside bracketed-paste markers.
TEST_F(PasteTest, MiddleClickAndControlShiftVPasteBracketed) {
    term().feed("\x1b[?2004h");
    clip->primary = "one\ntwo";
    clip->content = "three";
    app->on_mouse_moved(55, 45);
    app->on_mouse_button(MouseButton::Middle, true, later());
    app->on_mouse_button(MouseButton::Middle, false, later());
    Modifiers ctrl_shift;
    ctrl_shift.control = ctrl_shift.shift = true;
    app->on_modifiers(ctrl_shift);
    app->handle_key(KeyPress{LogicalKey::make_char("V"), std::nullopt, false});
    const std::string expected = "\x1b[200~one\ntwo\x1b[201~\x1b[200~three\x1b[201~";
    EXPECT_TRUE(wait_for([&] { return received().size() >= expected.size(); }));
    EXPECT_EQ(received(), expected);

    // Control+Shift+C copies the selection instead of sending a byte.
    term().feed("\r\ncopied");
    app->selection = Selection{{0, 1}, {6, 1}};
    app->handle_key(KeyPress{LogicalKey::make_char("C"), std::nullopt, false});
    app->on_modifiers({});
    EXPECT_EQ(clip->content, "copied");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(received(), expected);
}

TEST_F(PasteTest, WritesClipboardTextWithLineEndsAsReturns) {
    app->selection = Selection{{1, 1}, {3, 1}};
    std::string expected;
    // As xterm pastes: every line end (LF or CR LF) becomes CR, the rest is unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"ls\n", "ls\r"},
        {"a\tb\r\nc\xc3\xa9\x1b[A\n", "a\tb\rc\xc3\xa9\x1b[A\r"},
    };
    for (const auto& [text, sent] : cases) {
        clip->content = text;
        app->paste();
        expected += sent;
        EXPECT_TRUE(wait_for([&] { return received().size() >= expected.size(); }));
        EXPECT_EQ(received(), expected);
    }
    EXPECT_TRUE(app->selection.has_value());  // pasting keeps the selection

    // No text on the clipboard, or an empty one, or no focused pane: nothing is written.
    clip->content.reset();
    app->paste();
    clip->content = "";
    app->paste();
    clip->content = "lost\n";
    tab().focused = 999999;
    app->paste();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(received(), expected);
}

// --- search mode ---

KeyPress char_key(const std::string& s) {
    return KeyPress{LogicalKey::make_char(s), s, false};
}
KeyPress named_key(NamedKey k, std::optional<std::string> text = std::nullopt) {
    return KeyPress{LogicalKey::make_named(k), std::move(text), false};
}

class SearchTest : public AppTest {
  protected:
    void type(const std::string& s) {
        for (char c : s)
            app->handle_search_key(char_key(std::string(1, c)));
    }
    void press(NamedKey k, bool shift = false) {
        app->keyboard.modifiers.shift = shift;
        app->handle_search_key(named_key(k));
        app->keyboard.modifiers.shift = false;
    }
    std::string top_row() const {
        const Terminal& t = app->focused_pane()->terminal;
        return t.get_text(0, 0, t.cols(), 0);
    }
};

TEST_F(SearchTest, OpeningTwiceKeepsQuery) {
    app->keyboard.modifiers.super_key = true;
    app->handle_key(char_key("f"));
    app->keyboard.modifiers.super_key = false;
    ASSERT_TRUE(app->search.has_value());
    type("ab");
    app->keyboard.modifiers.super_key = true;
    app->handle_key(char_key("f"));
    app->keyboard.modifiers.super_key = false;
    ASSERT_TRUE(app->search.has_value());
    EXPECT_EQ(app->search->query, "ab");
}

TEST_F(SearchTest, TypingKeepsCurrentIndexUnlessListShrinks) {
    // "e" on 6 lines, "er" on 4 of them, "err" on 2; all on the screen.
    term().feed("e1\r\ner2\r\nerr3\r\ne4\r\ner5\r\nerr6\r\n");
    app->search = SearchState{};
    term().scroll_view_to_bottom();
    term().scroll_view_up(0);
    struct Step {
        std::string typed;
        std::size_t set_current;  // moved to before typing (with Enter presses)
        std::size_t matches, current;
    };
    const Step steps[] = {
        {"e", 0, 6, 0},  // new list, index 0
        {"r", 3, 4, 3},  // index 3 still exists
        {"r", 3, 2, 1},  // shorter list: the last match
        {"x", 1, 0, 0},  // nothing matches
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("typing " + s.typed);
        while (app->search->current != s.set_current && !app->search->matches.empty()) {
            press(NamedKey::Enter);
        }
        type(s.typed);
        EXPECT_EQ(app->search->matches.size(), s.matches);
        EXPECT_EQ(app->search->current, s.current);
    }
    EXPECT_EQ(app->search->query, "errx");
}

TEST_F(SearchTest, TypingJumpsToCurrentMatch) {
    term().feed("needle here\r\n");
    for (int i = 0; i < 80; ++i)
        term().feed("filler\r\n");
    term().feed("needle again");
    app->search = SearchState{};
    type("needle");
    ASSERT_EQ(app->search->matches.size(), 2u);
    const std::size_t sb = term().scrollback_size();
    EXPECT_EQ(term().view_offset(), sb - app->search->matches[0].line);
    EXPECT_EQ(top_row(), "needle here");

    press(NamedKey::Enter);  // the second match is on the screen
    EXPECT_EQ(app->search->current, 1u);
    EXPECT_EQ(term().view_offset(), 0u);

    press(NamedKey::Enter);  // wraps to the first
    EXPECT_EQ(app->search->current, 0u);
    EXPECT_EQ(top_row(), "needle here");
}

TEST_F(SearchTest, JumpFiftyLinesIntoScrollback) {
    // The target becomes the oldest of exactly 50 scrollback rows.
    term().feed("target");
    for (std::size_t i = 0; i < term().rows() + 49; ++i)
        term().feed("\r\nx");
    ASSERT_EQ(term().scrollback_size(), 50u);
    app->search = SearchState{};
    type("target");
    ASSERT_EQ(app->search->matches.size(), 1u);
    EXPECT_EQ(app->search->matches[0], (Match{0, 0}));
    EXPECT_EQ(term().view_offset(), 50u);
    EXPECT_EQ(top_row(), "target");

    // A match on the screen gives the bottom view, however far back the view was.
    term().feed("\r\nand a target on screen");
    term().scroll_view_to_bottom();
    term().scroll_view_up(20);
    type(" on");
    ASSERT_EQ(app->search->matches.size(), 1u);
    EXPECT_GE(app->search->matches[0].line, term().scrollback_size());
    EXPECT_EQ(term().view_offset(), 0u);
}

TEST_F(SearchTest, WrapAroundOfNextAndPrev) {
    term().feed("abc\r\nabc\r\nabc\r\n");
    app->search = SearchState{};
    type("abc");
    ASSERT_EQ(app->search->matches.size(), 3u);
    struct Step {
        NamedKey key;
        bool shift;
        std::size_t current;
    };
    const Step steps[] = {
        {NamedKey::Enter, true, 2},  {NamedKey::Enter, true, 1},  {NamedKey::Enter, false, 2},
        {NamedKey::Enter, false, 0}, {NamedKey::Enter, false, 1},
    };
    for (const Step& s : steps) {
        press(s.key, s.shift);
        EXPECT_EQ(app->search->current, s.current);
    }
    app->search_prev();
    app->search_prev();
    EXPECT_EQ(app->search->current, 2u);
    app->search_next();
    EXPECT_EQ(app->search->current, 0u);
}

TEST_F(SearchTest, SteppingWithoutMatchesOrClosed) {
    for (int i = 0; i < 40; ++i)
        term().feed("y\r\n");
    term().scroll_view_to_bottom();
    term().scroll_view_up(7);
    app->search_next();  // closed
    app->search_prev();
    app->search_jump_to_current();
    EXPECT_EQ(term().view_offset(), 7u);
    EXPECT_FALSE(app->search.has_value());

    app->search = SearchState{};
    type("zzz");
    EXPECT_TRUE(app->search->matches.empty());
    press(NamedKey::Enter);
    press(NamedKey::Enter, true);
    EXPECT_EQ(app->search->current, 0u);
    EXPECT_EQ(term().view_offset(), 7u);
}

TEST_F(SearchTest, BackspaceAndOtherKeys) {
    term().feed("caf\xc3\xa9 au lait\r\n");
    for (int i = 0; i < 30; ++i)
        term().feed("filler\r\n");  // scrollback for the view to stand in
    app->search = SearchState{};
    press(NamedKey::Backspace);  // empty query: searches again, nothing found
    EXPECT_EQ(app->search->query, "");
    EXPECT_TRUE(app->search->matches.empty());

    type("caf");
    app->handle_search_key(char_key("\xc3\xa9"));
    EXPECT_EQ(app->search->matches.size(), 1u);
    term().scroll_view_to_bottom();
    term().scroll_view_up(5);
    press(NamedKey::Backspace);  // one code point, no jump
    EXPECT_EQ(app->search->query, "caf");
    EXPECT_EQ(app->search->matches.size(), 1u);
    EXPECT_EQ(term().view_offset(), 5u);

    // Keys that change nothing.
    app->handle_search_key(KeyPress{LogicalKey::make_char("q"), std::nullopt, false});
    app->handle_search_key(KeyPress{LogicalKey::make_char("q"), std::string(), false});
    app->handle_search_key(KeyPress{LogicalKey{}, std::string("z"), false});
    for (NamedKey k : {NamedKey::ArrowUp, NamedKey::Tab, NamedKey::PageUp, NamedKey::F3}) {
        app->handle_search_key(named_key(k, std::string("\t")));
    }
    EXPECT_EQ(app->search->query, "caf");

    // The space bar types a space, so phrases can be searched.
    app->handle_search_key(char_key("\xc3\xa9"));
    app->handle_search_key(named_key(NamedKey::Space, std::string(" ")));
    type("au");
    EXPECT_EQ(app->search->query, "caf\xc3\xa9 au");
    EXPECT_EQ(app->search->matches.size(), 1u);
}

TEST_F(SearchTest, EscapeClosesAndViewStays) {
    term().feed("mark\r\n");
    for (int i = 0; i < 40; ++i)
        term().feed("z\r\n");
    app->search = SearchState{};
    type("mark");
    EXPECT_GT(term().view_offset(), 0u);
    const std::string top = term().get_text(0, 0, term().cols(), 0);
    press(NamedKey::Escape);  // the pane grows by the search bar's row
    EXPECT_FALSE(app->search.has_value());
    EXPECT_EQ(term().get_text(0, 0, term().cols(), 0), top);
}

TEST_F(SearchTest, MissingFocusedPaneKeepsMatches) {
    term().feed("abc abc\r\n");
    app->search = SearchState{};
    type("abc");
    ASSERT_EQ(app->search->matches.size(), 2u);
    tab().focused = 999999;
    type("d");
    EXPECT_EQ(app->search->query, "abcd");
    EXPECT_EQ(app->search->matches.size(), 2u);
    press(NamedKey::Enter);  // steps, but there is no pane to scroll
    EXPECT_EQ(app->search->current, 1u);
}

}  // namespace
}  // namespace kelvra
