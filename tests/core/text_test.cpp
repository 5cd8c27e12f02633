// Text extraction over the view, and case-insensitive search over scrollback and screen.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace kelvra {
namespace {

using test::fed;

TEST(CoreText, GetText) {
    struct Case {
        std::string screen;  // fed to an 80 x 4 terminal
        std::size_t sc, sr, ec, er;
        std::string expected;
    };
    const Case cases[] = {
        {"hello", 0, 0, 5, 0, "hello"},
        {"hello", 0, 0, 80, 0, "hello"},
        {"hello", 0, 0, 9999, 0, "hello"},
        {"hello", 2, 0, 4, 0, "ll"},
        {"hello", 4, 0, 2, 0, ""},
        {"hello", 0, 0, 0, 0, ""},
        {"ab\r\ncd", 1, 0, 1, 1, "b\nc"},
        {"ab   \r\ncd", 0, 0, 80, 1, "ab\ncd"},
        {"a  b  ", 0, 0, 80, 0, "a  b"},
        {"a\xc2\xa0\xc2\xa0", 0, 0, 80, 0, "a\xc2\xa0\xc2\xa0"},  // only U+0020 is trimmed
        {"\x1b[5Ca\tb", 0, 0, 80, 0, "     a  b"},                // a tab moves, it is no cell
        {"caf\xc3\xa9 \xe2\x82\xac", 3, 0, 6, 0, "\xc3\xa9 \xe2\x82\xac"},
        {"a\r\nb\r\nc", 0, 0, 80, 10, "a\nb\nc\n\n"},  // end below the view
        {"a\r\nb\r\nc", 0, 1, 80, 4, "b\nc\n\n"},
        {"a\r\nb", 0, 4, 80, 9, ""},  // start below the view
        {"a\r\nb", 0, 3, 80, 3, ""},
        {"", 0, 0, 80, 3, "\n\n\n"},
        {"x\r\n\r\n\r\ny", 0, 0, 80, 3, "x\n\n\ny"},
        {"abc\r\ndef", 2, 1, 1, 0, ""},  // start after the end row
    };
    for (const Case& c : cases) {
        Terminal t = fed(80, 4, c.screen);
        EXPECT_EQ(t.get_text(c.sc, c.sr, c.ec, c.er), c.expected)
            << testing::PrintToString(c.screen) << " " << c.sc << "," << c.sr << " " << c.ec << ","
            << c.er;
    }
}

TEST(CoreText, GetTextFollowsTheView) {
    Terminal t(10, 4);
    for (int i = 0; i < 12; ++i)
        t.feed("line" + std::to_string(i) + "\r\n");
    // Scrollback "line0".."line8"; screen "line9".."line11" and the cursor row.
    t.scroll_view_up(3);
    EXPECT_EQ(t.get_text(0, 0, t.cols(), 0), "line6");
    EXPECT_EQ(t.get_text(0, 2, t.cols(), 3), "line8\nline9");
    EXPECT_EQ(t.get_text(1, 2, 10, 3), "ine8\nline9");

    // A short line of a wide screen keeps storage for what it holds in the scrollback, not the
    // screen's width; the rest reads as blank.
    Terminal wide(200, 2);
    wide.feed("short\r\nx\r\ny");
    ASSERT_EQ(wide.scrollback_size(), 1u);
    EXPECT_LT(wide.scrollback_row(0).capacity(), 64u);
    wide.scroll_view_up(1);
    EXPECT_EQ(wide.get_text(0, 0, 200, 0), "short");
}

TEST(CoreText, Search) {
    struct Case {
        std::string screen;  // fed to a 12 x 3 terminal with the scrollback kept
        std::string query;
        std::vector<Match> matches;
    };
    const Case cases[] = {
        {"error", "", {}},
        {"error\r\nError\r\nERROR", "ERROR", {{0, 0}, {1, 0}, {2, 0}}},
        {"an error", "eRRor", {{0, 3}}},
        {"a\r\nb\r\nc\r\nsay hi", "hi", {{3, 4}}},  // lines count the scrollback rows first
        {"aaaa", "aa", {{0, 0}, {0, 1}, {0, 2}}},
        {"\xc3\xa9t\xc3\xa9 abc", "abc", {{0, 4}}},  // the column is the cell index
        {"\xc3\xa9t\xc3\xa9 abc", "\xc3\xa9", {{0, 0}, {0, 2}}},
        {"\xc3\xa9t\xc3\xa9 abc", "\xc3\x89T\xc3\x89", {{0, 0}}},
        {"abcdefghijkl"
         "mnop",
         "klm",
         {}},  // wrapped: no match across rows
        {"abcdefghijkl"
         "mnop",
         "jkl",
         {{0, 9}}},
        {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86", {{0, 0}}},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xd0\xbf\xd0\xa0\xd0\x98", {{0, 0}}},
        {"\xd4\xb1\xd5\xa2", "\xd5\xa1\xd4\xb2", {{0, 0}}},  // Armenian
        {"\xc4\xb0stanbul", "istanbul", {{0, 0}}},
        {"a  b", " b", {{0, 2}}},
        {"ab", "b ", {{0, 1}}},       // trailing spaces are part of the row
        {"ab", "            x", {}},  // longer than any row
        {"x\xc3"
         "A",
         "\xef\xbf\xbd",
         {{0, 1}}},              // the replacement character is text too
        {"a.b", ".", {{0, 1}}},  // no patterns
        {"a", "\xff", {}},       // invalid query bytes never match text
    };
    for (const Case& c : cases) {
        Terminal t = fed(12, 3, c.screen);
        EXPECT_EQ(t.search(c.query), c.matches)
            << testing::PrintToString(c.screen) << " / " << testing::PrintToString(c.query);
    }
}

TEST(CoreText, SearchCoversScrollbackAndShownScreen) {
    Terminal t = fed(10, 2, "needle\r\nx\r\nneedle");
    ASSERT_EQ(t.scrollback_size(), 1u);
    EXPECT_EQ(t.search("needle"), (std::vector<Match>{{0, 0}, {2, 0}}));
    t.feed("\x1b[?1049h\x1b[Hneedle and");
    EXPECT_EQ(t.search("NEEDLE"), (std::vector<Match>{{0, 0}, {1, 0}}));
    t.feed("\x1b[?1049l");
    t.scroll_view_up(1);
    // Read-only: the view and everything else stay.
    Terminal copy = fed(10, 2, "needle\r\nx\r\nneedle");
    copy.scroll_view_up(1);
    (void)t.search("needle");
    (void)t.get_text(0, 0, 10, 5);
    EXPECT_EQ(t.view_offset(), 1u);
    EXPECT_EQ(test::screen(t), test::screen(copy));
}

TEST(CoreText, SearchAFullScrollback) {
    Terminal t(200, 24);
    std::string s;
    for (int i = 0; i < 10100; ++i)
        s += (i % 1000 == 0 ? "Found" : "line") + std::to_string(i) + "\r\n";
    t.feed(s);
    ASSERT_EQ(t.scrollback_size(), 10000u);
    const auto m = t.search("found");
    // 10077 rows scrolled off and the oldest 77 were evicted: text i is on line i - 77.
    ASSERT_EQ(m.size(), 10u);
    EXPECT_EQ(m.front(), (Match{923, 0}));
    EXPECT_EQ(m.back(), (Match{9923, 0}));
}

}  // namespace
}  // namespace kelvra
