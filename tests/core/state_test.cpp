// The terminal state: construction, scrolling, scrollback, view and screens.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace kelvra {
namespace {

using test::fed;
using test::text;
using test::texts;

// Feeds "0\r\n1\r\n..." so that the scrollback receives rows "0", "1", ... in order.
Terminal with_scrollback(std::size_t cols, std::size_t rows, std::size_t lines,
                         std::size_t limit = 10000) {
    Terminal t(cols, rows);
    t.scrollback_limit = limit;
    std::string s;
    for (std::size_t i = 0; i < lines + rows - 1; ++i)
        s += std::to_string(i) + "\r\n";
    t.feed(s);
    return t;
}

TEST(CoreState, NewTerminalIsBlank) {
    Terminal t(80, 24);
    ASSERT_EQ(t.grid.size(), 24u);
    for (const Row& r : t.grid) {
        ASSERT_EQ(r.size(), 80u);
        for (const Cell& c : r)
            EXPECT_EQ(c, kBlankCell);
    }
    EXPECT_EQ(t.saved_grid, t.grid);
    EXPECT_EQ(t.cursor_x, 0u);
    EXPECT_EQ(t.cursor_y, 0u);
    EXPECT_EQ(t.scroll_top, 0u);
    EXPECT_EQ(t.scroll_bottom, 23u);
    EXPECT_TRUE(t.scrollback.empty());
    EXPECT_EQ(t.scrollback_limit, 10000u);
    EXPECT_TRUE(t.cursor_visible);
    EXPECT_EQ(t.cursor_shape, CursorShape::Block);
    EXPECT_FALSE(t.alt_screen);
    EXPECT_EQ(t.pen, Pen{});
    EXPECT_EQ(t.saved_pen, Pen{});
    EXPECT_EQ(t.viewport_offset, 0u);
    EXPECT_EQ(test::broken_invariant(t), "");
}

TEST(CoreState, ZeroSizeBecomesOneCell) {
    for (auto [c, r] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 5}, {5, 0}}) {
        Terminal t(c, r);
        EXPECT_EQ(t.cols, std::max<std::size_t>(c, 1));
        EXPECT_EQ(t.rows, std::max<std::size_t>(r, 1));
        t.feed(
            "abc\r\n\x1b[5;5H\x1b[2J\x1b"
            "c");
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

TEST(CoreState, OneByOneScreenScrollsItsOnlyRow) {
    Terminal t = fed(1, 1, "x");
    EXPECT_EQ(t.scroll_top, 0u);
    EXPECT_EQ(t.scroll_bottom, 0u);
    t.scroll_up_region();
    EXPECT_EQ(texts(t.scrollback), std::vector<std::string>{"x"});
    ASSERT_EQ(t.grid.size(), 1u);
    EXPECT_EQ(t.grid[0], Row(1, kBlankCell));
    // Printing at the pending wrap scrolls too (the cursor was left there by "x").
    t.feed("ab");
    EXPECT_EQ(texts(t.scrollback), (std::vector<std::string>{"x", "", "a"}));
    EXPECT_EQ(text(t.grid[0]), "b");
}

TEST(CoreState, ScrollbackEvictsOldestAtLimit) {
    struct Case {
        std::size_t limit, lines;
        std::size_t size;
        std::string first;
    };
    for (const Case& c : {Case{10000, 10000, 10000, "0"}, Case{10000, 10001, 10000, "1"},
                          Case{3, 10, 3, "7"}, Case{0, 5, 0, ""}}) {
        SCOPED_TRACE(c.limit * 100000 + c.lines);
        Terminal t = with_scrollback(20, 4, c.lines, c.limit);
        ASSERT_EQ(t.scrollback.size(), c.size);
        if (c.size) {
            EXPECT_EQ(text(t.scrollback.front()), c.first);
            EXPECT_EQ(text(t.scrollback.back()), std::to_string(c.lines - 1));
        }
        EXPECT_EQ(text(t.grid[0]), std::to_string(c.lines));
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

TEST(CoreState, ScrollUpRegionKeepsRowsOnlyFromTopOfMainScreen) {
    struct Case {
        const char* setup;
        std::vector<std::string> grid;
        std::vector<std::string> scrollback;
    };
    const Case cases[] = {
        {"", {"1", "2", "3", ""}, {"0"}},
        {"\x1b[3;4r", {"0", "1", "3", ""}, {}},     // region with a top margin
        {"\x1b[1;2r", {"1", "", "2", "3"}, {"0"}},  // region at the top, not the full screen
        {"\x1b[2;3r", {"0", "2", "", "3"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        Terminal t = fed(10, 4, "0\r\n1\r\n2\r\n3");
        t.feed(c.setup);
        t.scroll_up_region();
        EXPECT_EQ(texts(t.grid), c.grid);
        EXPECT_EQ(texts(t.scrollback), c.scrollback);
    }
}

TEST(CoreState, AltScreenScrollingNeverFeedsScrollback) {
    Terminal t = fed(10, 3, "main\x1b[?1049h");
    t.scroll_up_region();
    t.feed("a\r\nb\r\nc\r\nd\r\ne\x1b[5S");
    EXPECT_TRUE(t.scrollback.empty());
    t.feed("\x1b[?1049l");
    EXPECT_EQ(texts(t.grid), (std::vector<std::string>{"main", "", ""}));
}

TEST(CoreState, ScrollDownRegionDropsBottomRow) {
    Terminal t = with_scrollback(10, 4, 2);
    const auto before = t.scrollback;
    const auto grid = texts(t.grid);
    t.scroll_down_region();
    EXPECT_EQ(texts(t.grid), (std::vector<std::string>{"", grid[0], grid[1], grid[2]}));
    EXPECT_EQ(t.scrollback, before);
}

TEST(CoreState, VisibleGridAppliesViewport) {
    struct Case {
        std::size_t scrollback, offset;
        bool alt;
        std::size_t from_scrollback_first, from_scrollback, from_grid;
    };
    const Case cases[] = {
        {5, 0, false, 0, 0, 24},     {5, 3, false, 2, 3, 21},     {100, 50, false, 50, 24, 0},
        {100, 24, false, 76, 24, 0}, {100, 23, false, 77, 23, 1}, {5, 4, true, 0, 0, 24},
        {5, 99, false, 0, 5, 19},  // an offset beyond the scrollback shows all of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scrollback * 1000 + c.offset);
        Terminal t = with_scrollback(10, 24, c.scrollback);
        ASSERT_EQ(t.scrollback.size(), c.scrollback);
        if (c.alt) t.enter_alt_screen();
        t.viewport_offset = c.offset;
        const auto view = t.visible_grid();
        ASSERT_EQ(view.size(), 24u);
        for (std::size_t i = 0; i < c.from_scrollback; ++i)
            EXPECT_EQ(view[i], &t.scrollback[c.from_scrollback_first + i]) << i;
        for (std::size_t i = 0; i < c.from_grid; ++i)
            EXPECT_EQ(view[c.from_scrollback + i], &t.grid[i]) << i;
    }
}

TEST(CoreState, ViewportScrollingClamps) {
    struct Case {
        std::size_t start;
        bool up;
        std::size_t n, expected;
    };
    const Case cases[] = {
        {0, true, 1000, 5},     {0, true, 2, 2},        {4, true, 1, 5},
        {5, true, 1, 5},        {5, false, 7, 0},       {5, false, 2, 3},
        {0, true, SIZE_MAX, 5}, {3, true, SIZE_MAX, 5}, {5, false, SIZE_MAX, 0},
    };
    Terminal t = with_scrollback(10, 4, 5);
    for (const Case& c : cases) {
        t.viewport_offset = c.start;
        if (c.up)
            t.scroll_viewport_up(c.n);
        else
            t.scroll_viewport_down(c.n);
        EXPECT_EQ(t.viewport_offset, c.expected) << c.start << (c.up ? " up " : " down ") << c.n;
    }
}

TEST(CoreState, OutputReturnsViewToLiveScreen) {
    Terminal t = with_scrollback(10, 4, 5);
    for (std::string_view bytes : {"x", "\x1b", "\xc3"}) {
        t.scroll_viewport_up(3);
        t.feed(bytes);
        EXPECT_EQ(t.viewport_offset, 0u);
    }
}

TEST(CoreState, AltScreenEnterTwiceLeaveOnce) {
    Terminal t = fed(10, 3, "hello\r\nworld");
    t.enter_alt_screen();
    t.feed("alt\x1b[31m");
    t.enter_alt_screen();  // ignored: the saved main screen and cursor stay
    EXPECT_EQ(text(t.grid[0]), "alt");
    t.leave_alt_screen();
    EXPECT_FALSE(t.alt_screen);
    EXPECT_EQ(texts(t.grid), (std::vector<std::string>{"hello", "world", ""}));
    EXPECT_EQ(t.cursor_x, 5u);
    EXPECT_EQ(t.cursor_y, 1u);
    EXPECT_EQ(t.pen.fg, Color::indexed(1));  // the pen set on the alternate screen stays
    t.leave_alt_screen();
    EXPECT_EQ(texts(t.grid), (std::vector<std::string>{"hello", "world", ""}));
    EXPECT_EQ(t.cursor_x, 5u);
}

TEST(CoreState, AltScreenKeepsPendingWrapAndRegion) {
    Terminal t = fed(4, 3, "\x1b[2;3rabcd");
    EXPECT_EQ(t.cursor_x, 4u);
    t.enter_alt_screen();
    EXPECT_EQ(t.cursor_x, 0u);
    EXPECT_EQ(t.scroll_top, 1u);
    t.leave_alt_screen();
    EXPECT_EQ(t.cursor_x, 4u);
    t.feed("e");
    EXPECT_EQ(texts(t.grid), (std::vector<std::string>{"abcd", "e", ""}));
}

TEST(CoreState, FullResetKeepsSizeAndLimitOnly) {
    Terminal t = with_scrollback(12, 5, 30, 20);
    t.feed("\x1b[1;31;44m\x1b[2;4r\x1b[3;3H\x1b[s\x1b[?25l\x1b[6 q\x1b[?1049hxyz\x1b[7m\x1b(0");
    t.scroll_viewport_up(2);
    t.feed(
        "\x1b"
        "c");
    Terminal fresh(12, 5);
    fresh.scrollback_limit = 20;
    EXPECT_EQ(test::state_difference(t, fresh), "");
}

TEST(CoreState, MovedTerminalKeepsParserState) {
    Terminal a(10, 2);
    a.feed("\x1b[3");
    Terminal b = std::move(a);
    b.feed("1mX");
    EXPECT_EQ(b.grid[0][0].fg, Color::indexed(1));
}

}  // namespace
}  // namespace kelvra
