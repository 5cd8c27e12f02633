// The terminal state: construction, scrolling, scrollback, view and screens.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace kelvra {
namespace {

using test::fed;
using test::text;

// Feeds "0\r\n1\r\n..." so that the scrollback receives rows "0", "1", ... in order.
Terminal with_scrollback(std::size_t cols, std::size_t rows, std::size_t lines,
                         std::size_t limit = 10000) {
    // The limit is set before feeding so that eviction applies while the rows scroll off.
    Terminal t(cols, rows);
    t.set_scrollback_limit(limit);
    std::string s;
    for (std::size_t i = 0; i < lines + rows - 1; ++i)
        s += std::to_string(i) + "\r\n";
    t.feed(s);
    return t;
}

// The default stops run every 8 columns from 8 to 72 on 80 columns, and column 0 is not one of
// them.
TEST(CoreState, NewTerminalIsBlank) {
    Terminal t(80, 24);
    for (std::size_t y = 0; y < 24; ++y) {
        ASSERT_EQ(t.screen_row(y).size(), 80u);
        for (const Cell& c : t.screen_row(y))
            EXPECT_EQ(c, kBlankCell);
    }
    EXPECT_EQ(t.cursor().x, 0u);
    EXPECT_EQ(t.cursor().y, 0u);
    EXPECT_EQ(t.scroll_top(), 0u);
    EXPECT_EQ(t.scroll_bottom(), 23u);
    EXPECT_EQ(t.scrollback_size(), 0u);
    EXPECT_EQ(t.scrollback_limit(), 10000u);
    EXPECT_TRUE(t.cursor().visible);
    EXPECT_EQ(t.cursor().shape, CursorShape::Block);
    EXPECT_FALSE(t.alt_screen());
    EXPECT_EQ(t.pen(), Pen{});
    EXPECT_EQ(t.view_offset(), 0u);
    EXPECT_TRUE(t.modes().test(Mode::AutoWrap));
    EXPECT_TRUE(t.modes().test(Mode::AlternateScroll));
    EXPECT_EQ(t.tab_stops(), (std::vector<std::size_t>{8, 16, 24, 32, 40, 48, 56, 64, 72}));
    EXPECT_EQ(test::broken_invariant(t), "");
}

// A zero dimension becomes 1. Printing, moves, erasing and a reset must then keep the invariants
// on the tiny screen.
TEST(CoreState, ZeroSizeBecomesOneCell) {
    for (auto [c, r] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 5}, {5, 0}}) {
        Terminal t(c, r);
        EXPECT_EQ(t.cols(), std::max<std::size_t>(c, 1));
        EXPECT_EQ(t.rows(), std::max<std::size_t>(r, 1));
        t.feed(
            "abc\r\n\x1b[5;5H\x1b[2J\x1b"
            "c");
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

// "x" leaves the cursor in the pending wrap, and SU pushes "x" to the scrollback. "a" wraps,
// scrolling the blank row away, and waits in the pending wrap again, so "b" scrolls "a" away:
// {"x", "", "a"}.
TEST(CoreState, OneByOneScreenScrollsItsOnlyRow) {
    Terminal t = fed(1, 1, "x");
    EXPECT_EQ(t.scroll_top(), 0u);
    EXPECT_EQ(t.scroll_bottom(), 0u);
    t.feed("\x1b[S");
    EXPECT_EQ(test::scrollback(t), std::vector<std::string>{"x"});
    EXPECT_EQ(t.screen_row(0), Row(1, kBlankCell));
    // Printing at the pending wrap scrolls too (the cursor was left there by "x").
    t.feed("ab");
    EXPECT_EQ(test::scrollback(t), (std::vector<std::string>{"x", "", "a"}));
    EXPECT_EQ(text(t.screen_row(0)), "b");
}

TEST(CoreState, ScrollbackEvictsOldestAtLimit) {
    struct Case {
        std::size_t limit, lines;
        std::size_t size;
        std::string first;
    };
    // At limit 10000, a 10001st line evicts "0". Limit 3 with 10 lines keeps "7".."9", and limit 0
    // keeps none.
    for (const Case& c : {Case{10000, 10000, 10000, "0"}, Case{10000, 10001, 10000, "1"},
                          Case{3, 10, 3, "7"}, Case{0, 5, 0, ""}}) {
        // Packs limit and lines into one traced number.
        SCOPED_TRACE(c.limit * 100000 + c.lines);
        Terminal t = with_scrollback(20, 4, c.lines, c.limit);
        ASSERT_EQ(t.scrollback_size(), c.size);
        // With an empty scrollback there is no row 0 to read.
        if (c.size) {
            EXPECT_EQ(text(t.scrollback_row(0)), c.first);
            EXPECT_EQ(text(t.scrollback_row(c.size - 1)), std::to_string(c.lines - 1));
        }
        EXPECT_EQ(text(t.screen_row(0)), std::to_string(c.lines));
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

// Setting a region homes the cursor, and SU then scrolls only inside the region. A row reaches the
// scrollback only when the region starts at row 0 of the main screen, even if its bottom is above
// the last row, as in "1;2r", which saves "0".
TEST(CoreState, ScrollUpKeepsRowsOnlyFromTopOfMainScreen) {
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
        {"\x1b[?1049h\x1b[H0\r\n1", {"1", "", "", ""}, {}},  // the alternate screen: never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        Terminal t = fed(10, 4, "0\r\n1\r\n2\r\n3");
        t.feed(c.setup);
        t.feed("\x1b[S");
        EXPECT_EQ(test::screen(t), c.grid);
        EXPECT_EQ(test::scrollback(t), c.scrollback);
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

// With offset k, visible row 0 is scrollback row size - k: 100 rows up 24 shows "76". Scrolling
// past the scrollback stops at offset size. On the alternate screen the offset stays 0.
// visible_grid points at the same rows that visible_row returns.
TEST(CoreState, VisibleRowsFollowTheView) {
    struct Case {
        std::size_t scrollback, up;
        bool alt;
        std::size_t offset;
        std::string first;  // text of the top visible row
    };
    const Case cases[] = {
        {5, 0, false, 0, "5"},      {5, 3, false, 3, "2"},
        {100, 50, false, 50, "50"}, {100, 24, false, 24, "76"},
        {5, 4, true, 0, ""},        {5, 99, false, 5, "0"},  // beyond the scrollback: all of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scrollback * 1000 + c.up);
        Terminal t = with_scrollback(10, 24, c.scrollback);
        ASSERT_EQ(t.scrollback_size(), c.scrollback);
        if (c.alt) t.feed("\x1b[?1049h");
        t.scroll_view_up(c.up);
        EXPECT_EQ(t.view_offset(), c.offset);
        EXPECT_EQ(text(t.visible_row(0)), c.first);
        const auto view = t.visible_grid();
        ASSERT_EQ(view.size(), 24u);
        EXPECT_EQ(view[0], &t.visible_row(0));
        EXPECT_EQ(view[23], &t.visible_row(23));
    }
}

// On a 5-row scrollback, offsets stay within 0..5, and SIZE_MAX moves neither overflow nor wrap.
// Each case starts from the bottom and first scrolls up by start.
TEST(CoreState, ViewScrollingClamps) {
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
        t.scroll_view_to_bottom();
        t.scroll_view_up(c.start);
        if (c.up)
            t.scroll_view_up(c.n);
        else
            t.scroll_view_down(c.n);
        EXPECT_EQ(t.view_offset(), c.expected) << c.start << (c.up ? " up " : " down ") << c.n;
    }
    // jump_to_line puts a line at the top of the view.
    for (auto [line, offset] :
         {std::pair<std::size_t, std::size_t>{0, 5}, {3, 2}, {5, 0}, {99, 0}}) {
        t.jump_to_line(line);
        EXPECT_EQ(t.view_offset(), offset) << line;
    }
}

TEST(CoreState, OutputReturnsViewToLiveScreen) {
    Terminal t = with_scrollback(10, 4, 5);
    // Even a lone ESC or an incomplete UTF-8 byte, which draws nothing, returns the view to the
    // live screen.
    for (std::string_view bytes : {"x", "\x1b", "\xc3"}) {
        t.scroll_view_up(3);
        t.feed(bytes);
        EXPECT_EQ(t.view_offset(), 0u);
    }
}

TEST(CoreState, AltScreenEnterTwiceLeaveOnce) {
    // The setup uses no SGR, so the pen saved on entering is the default pen. The later red pen on
    // the alternate screen must not survive leaving.
    Terminal t = fed(10, 3, "hello\r\nworld");
    t.feed("\x1b[?1049halt\x1b[31m");
    t.feed("\x1b[?1049h");                         // ignored: the saved main screen and cursor stay
    EXPECT_EQ(text(t.screen_row(1)), "     alt");  // the cursor did not move
    t.feed("\x1b[?1049l");
    EXPECT_FALSE(t.alt_screen());
    EXPECT_EQ(test::screen(t), (std::vector<std::string>{"hello", "world", ""}));
    EXPECT_EQ(t.cursor().x, 5u);
    EXPECT_EQ(t.cursor().y, 1u);
    EXPECT_EQ(t.pen(), Pen{});  // 1049 restores the pen saved with the cursor
    // A second leave while on the main screen changes nothing.
    t.feed("\x1b[?1049l");
    EXPECT_EQ(test::screen(t), (std::vector<std::string>{"hello", "world", ""}));
    EXPECT_EQ(t.cursor().x, 5u);
}

TEST(CoreState, AltScreenKeepsPendingWrapAndRegion) {
    // Setting the region homes the cursor, and "abcd" then fills row 0, leaving x at 4 in the
    // pending wrap. Leaving the alternate screen restores that state, so "e" wraps onto row 1.
    Terminal t = fed(4, 3, "\x1b[2;3rabcd");
    EXPECT_EQ(t.cursor().x, 4u);
    t.feed("\x1b[?1049h");
    EXPECT_EQ(t.scroll_top(), 1u);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(t.cursor().x, 4u);
    t.feed("e");
    EXPECT_EQ(test::screen(t), (std::vector<std::string>{"abcd", "e", ""}));
}

TEST(CoreState, FullResetKeepsSizeAndLimitOnly) {
    Terminal t = with_scrollback(12, 5, 30, 20);
    // Sets the pen, region, saved cursor, hidden cursor, cursor shape, alternate screen, printed
    // text and the G0 charset, all of which RIS must clear along with the view offset.
    t.feed("\x1b[1;31;44m\x1b[2;4r\x1b[3;3H\x1b[s\x1b[?25l\x1b[6 q\x1b[?1049hxyz\x1b[7m\x1b(0");
    t.scroll_view_up(2);
    t.feed(
        "\x1b"
        "c");
    Terminal fresh(12, 5);
    fresh.set_scrollback_limit(20);
    ASSERT_EQ(t.scrollback_size(), 0u);
    // Every part of the state that state_difference compares must match a fresh terminal with only
    // the size and limit in common.
    EXPECT_EQ(test::state_difference(t, fresh), "");
}

TEST(CoreState, MovedTerminalKeepsParserState) {
    Terminal a(10, 2);
    // The CSI is still open when the terminal is moved, and "1mX" completes it on the moved
    // object.
    a.feed("\x1b[3");
    Terminal b = std::move(a);
    b.feed("1mX");
    EXPECT_EQ(b.screen_row(0)[0].fg, Color::indexed(1));
}

}  // namespace
}  // namespace kelvra
