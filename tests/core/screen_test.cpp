// The screen model as xterm draws it: widths and clusters, character sets, modes, the
// alternate screens, replies and events, resize with reflow.
#include <gtest/gtest.h>

#include <random>

#include "helpers.hpp"

namespace kelvra {
namespace {

using test::fed;
using test::screen;
using test::scrollback;
using Rows = std::vector<std::string>;

struct ScreenCase {
    std::string input;
    Rows rows;
    std::size_t x, y;
};

void expect_cases(std::size_t cols, std::size_t rows, const std::vector<ScreenCase>& cases) {
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Terminal t = fed(cols, rows, c.input);
        // Rows as the screen shows them: clusters whole.
        Rows got;
        for (std::size_t y = 0; y < t.rows(); ++y) {
            std::string s;
            for (const Cell& cell : t.screen_row(y)) {
                if (cell.spacer()) continue;
                append_utf8(s, cell.ch);
                if (const CellExtra* e = t.extra(cell))
                    for (char32_t ch : e->cluster)
                        append_utf8(s, ch);
            }
            s.erase(s.find_last_not_of(' ') + 1);
            got.push_back(s);
        }
        EXPECT_EQ(got, c.rows);
        EXPECT_EQ(t.cursor().x, c.x);
        EXPECT_EQ(t.cursor().y, c.y);
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

TEST(CoreScreen, WidthsAndClusters) {
    expect_cases(
        6, 2,
        {
            {"a\xe4\xb8\xad"
             "b",
             {"a\xe4\xb8\xad"
              "b",
              ""},
             4,
             0},
            // A wide character that does not fit at the margin wraps first.
            {"abcde\xe4\xb8\xad", {"abcde", "\xe4\xb8\xad"}, 2, 1},
            // Overwriting either half blanks both.
            {"\xe4\xb8\xad\xe4\xb8\xad\x1b[2Gx", {" x\xe4\xb8\xad", ""}, 2, 0},
            {"\xe4\xb8\xad\xe4\xb8\xad\x1b[1Gx", {"x \xe4\xb8\xad", ""}, 1, 0},
            {"a\xe4\xb8\xad\x1b[2G\x1b[K", {"a", ""}, 1, 0},
            {"\xe4\xb8\xad"
             "ab\x1b[1G\x1b[P",
             {" ab", ""},
             0,
             0},
            // Inserting at a wide character's left half moves it whole (xterm and tmux agree),
            // in the middle splits it; so does insert mode.
            {"\xe4\xb8\xad"
             "ab\x1b[1G\x1b[@",
             {" \xe4\xb8\xad"
              "ab",
              ""},
             0,
             0},
            {"a\xe4\xb8\xad"
             "b\x1b[2G\x1b[2@",
             {"a  \xe4\xb8\xad"
              "b",
              ""},
             1,
             0},
            {"\xe4\xb8\xad"
             "ab\x1b[2G\x1b[@",
             {"   ab", ""},
             1,
             0},
            {"\xe4\xb8\xad"
             "ab\x1b[1G\x1b[4hx",
             {"x\xe4\xb8\xad"
              "ab",
              ""},
             1,
             0},
            {"\xe4\xb8\xad"
             "ab\x1b[1G\x1b[4h\xe6\x96\x87",
             {"\xe6\x96\x87\xe4\xb8\xad"
              "ab",
              ""},
             2,
             0},
            // Combining marks join the cell before; at column 0 with nothing before, dropped.
            {"e\xcc\x81x", {"e\xcc\x81x", ""}, 2, 0},
            {"\xcc\x81"
             "a",
             {"a", ""},
             1,
             0},
            {"abcdef\xcc\x81", {"abcdef\xcc\x81", ""}, 6, 0},  // after the last column: still joins
            {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7z",
             {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7z", ""},
             3,
             0},  // a ZWJ sequence is one wide cell
            {"\xf0\x9f\x98\x80!", {"\xf0\x9f\x98\x80!", ""}, 3, 0},
            // C1 controls written as UTF-8 are not drawn.
            {"a\xc2\x85\xc2\x9b"
             "b",
             {"ab", ""},
             2,
             0},
            // Character sets
            {"\x1b(0lqk\x1b(Bq", {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q", ""}, 4, 0},
            {"\x1b)0\x0eqx\x0fq", {"\xe2\x94\x80\xe2\x94\x82q", ""}, 3, 0},
            {"\x1b(A#\x1b(B#", {"\xc2\xa3#", ""}, 2, 0},
            {"\x1b(0\x1b"
             "7\x1b(B\x1b"
             "8q",
             {"\xe2\x94\x80", ""},
             1,
             0},  // DECSC keeps the character sets
            // Modes
            {"abc\x1b[1G\x1b[4hX", {"Xabc", ""}, 1, 0},
            {"abc\x1b[1G\x1b[4h\x1b[4lX", {"Xbc", ""}, 1, 0},
            {"\x1b[?7labcdefgh", {"abcdeh", ""}, 5, 0},
            {"\x1b[?7labcdefgh\x1b[?7hij", {"abcdei", "j"}, 1, 1},
            {"ab\x1b[3b", {"abbbb", ""}, 5, 0},
            {"\x1b[3b", {"", ""}, 0, 0},  // nothing to repeat
            {"ab\x1b[7b", {"abbbbb", "bbb"}, 3, 1},
            {"a\xe4\xb8\xad\x1b[2b",
             {"a\xe4\xb8\xad\xe4\xb8\xad", "\xe4\xb8\xad"},
             2,
             1},  // a wide character that does not fit wraps first
            {"ab\xe4\xb8\xad\x1b[2Gz\x1b[b", {"azz", ""}, 3, 0},  // over half a wide one
            {"\x1b#8", {"EEEEEE", "EEEEEE"}, 0, 0},
            // Tab stops
            {"\x1b[3g\x1b[3G\x1bH\x1b[1G\tx", {"  x", ""}, 3, 0},
            {"abcdef\tX", {"abcdef", "X"}, 1, 1},  // tab in the pending wrap keeps it
        });
}

// Random text over the characters whose segmentation carries state (joiners, regional
// indicators, Hangul jamo, prepended and spacing marks, Indic conjuncts) lands in the cells that
// the Unicode segmentation, asked character by character, gives: each cluster in one cell of
// its base character's width.
TEST(CoreScreen, ClustersFollowTheUnicodeSegmentation) {
    const char32_t alphabet[] = {
        U'a',          U' ',          U'\u00e9',     U'\u00ad',     U'\u4e2d',     U'\uff21',
        U'\u2705',     U'\u200d',     U'\ufe0f',     U'\u0301',     U'\u0600',     U'\u0903',
        U'\u0915',     U'\u094d',     U'\u1100',     U'\u1161',     U'\u11a8',     U'\uac00',
        U'\U0001F1E6', U'\U0001F1EB', U'\U0001F600', U'\U0001F468', U'\U0001F3FB', U'\u2764',
        U'\u0e33',     U'\u200b',     U'\U000E0041'};
    struct Expected {
        char32_t base;
        std::u32string tail;
        int width;
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        std::u32string text;
        for (int i = 0; i < 30; ++i)
            text += alphabet[rng() % std::size(alphabet)];
        // The reference: the segmentation asked for every pair, as a plain loop.
        std::vector<Expected> want;
        GraphemeState g;
        bool has_last = false;
        char32_t last = 0;
        for (char32_t ch : text) {
            bool brk = true;
            if (ch < 0x300) {
                g = {};
            } else if (has_last) {
                brk = grapheme_break(g, last, ch);
            } else {
                g = {};
                grapheme_break(g, U' ', ch);
            }
            if (!brk) {
                want.back().tail += ch;
                last = ch;
                continue;
            }
            if (char_width(ch) == 0) continue;
            want.push_back({ch, {}, char_width(ch)});
            has_last = true;
            last = ch;
        }
        std::string bytes;
        for (char32_t ch : text)
            append_utf8(bytes, ch);
        Terminal t(100, 1);
        t.feed(bytes);
        SCOPED_TRACE(testing::PrintToString(bytes));
        std::size_t x = 0;
        for (const Expected& e : want) {
            ASSERT_LT(x, t.cols());
            const Cell& c = t.screen_row(0)[x];
            EXPECT_EQ(c.ch, e.base) << x;
            EXPECT_EQ(c.wide(), e.width == 2) << x;
            const CellExtra* extra = t.extra(c);
            EXPECT_EQ(extra ? extra->cluster : std::u32string(), e.tail) << x;
            x += static_cast<std::size_t>(e.width);
        }
        EXPECT_EQ(t.cursor().x, x);
    }
}

TEST(CoreScreen, SoftResetAndOriginMode) {
    Terminal t = fed(10, 5, "\x1b[4h\x1b[?6h\x1b[2;4r\x1b[1;31m\x1b[?25l\x1b(0\x1b[!p");
    EXPECT_FALSE(t.modes().test(Mode::Insert));
    EXPECT_FALSE(t.modes().test(Mode::Origin));
    EXPECT_TRUE(t.cursor().visible);
    EXPECT_EQ(t.scroll_top(), 0u);
    EXPECT_EQ(t.scroll_bottom(), 4u);
    EXPECT_EQ(t.pen(), Pen{});
    t.feed("q");
    EXPECT_EQ(t.screen_row(t.cursor().y)[t.cursor().x - 1].ch, U'q');
}

TEST(CoreScreen, AlternateScreensAsXterm) {
    struct Case {
        std::string input;
        Rows rows;
        std::size_t x, y;
        bool alt;
    };
    const std::string main = "main\r\nsecond";  // cursor at 6,1
    const Case cases[] = {
        // 47 and 1047: the cursor is shared; 47 keeps the alternate screen's content.
        {main + "\x1b[?47hALT", {"", "      ALT"}, 9, 1, true},
        {main + "\x1b[?47hALT\x1b[?47l", {"main", "second"}, 9, 1, false},
        {main + "\x1b[?47hALT\x1b[?47l\x1b[?47h", {"", "      ALT"}, 9, 1, true},
        // 1047 clears the alternate screen when leaving it.
        {main + "\x1b[?1047hALT\x1b[?1047l\x1b[?1047h", {"", ""}, 9, 1, true},
        // 1048 saves and restores the cursor only.
        {main + "\x1b[?1048h\x1b[H\x1b[?1048l", {"main", "second"}, 6, 1, false},
        // 1049: save the cursor, clear the alternate screen; restore on leaving.
        {main + "\x1b[?1049h", {"", ""}, 6, 1, true},
        {main + "\x1b[?1049hALT\x1b[H\x1b[?1049l", {"main", "second"}, 6, 1, false},
        {main + "\x1b[?47hALT\x1b[?47l\x1b[?1049h", {"", ""}, 9, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Terminal t = fed(10, 2, c.input);
        EXPECT_EQ(screen(t), c.rows);
        EXPECT_EQ(t.cursor().x, c.x);
        EXPECT_EQ(t.cursor().y, c.y);
        EXPECT_EQ(t.alt_screen(), c.alt);
    }
}

TEST(CoreScreen, Replies) {
    struct Case {
        std::string input;
        std::string reply;
    };
    const Case cases[] = {
        {"\x1b[c", "\x1b[?62;22c"},
        {"\x1b[>c", "\x1b[>1;10;0c"},
        {"\x1b[5n", "\x1b[0n"},
        {"\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
        {"\x1b[3;7H\x1b[?6n", "\x1b[?3;7;1R"},
        {"\x1b[2;5r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},  // relative to the origin
        {"abcdefghij\x1b[6n", "\x1b[1;10R"},                 // the pending wrap: last column
        {"\x1b[?2004h\x1b[?2004$p\x1b[?1$p", "\x1b[?2004;1$y\x1b[?1;2$y"},
        {"\x1b[4h\x1b[4$p\x1b[20$p", "\x1b[4;1$y\x1b[20;2$y"},
        {"\x1b[?1049h\x1b[?1049$p\x1b[?47$p", "\x1b[?1049;1$y\x1b[?47;1$y"},
        {"\x1b[?9999$p\x1b[3$p", "\x1b[?9999;0$y\x1b[3;0$y"},
        {"\x1b[?7$p\x1b[?25$p\x1b[?1007$p", "\x1b[?7;1$y\x1b[?25;1$y\x1b[?1007;1$y"},
        {"\x1b[>q", "\x1bP>|kelvra 0.1.0\x1b\\"},
        {"\x1b]10;?\x07\x1b]11;?\x1b\\",
         "\x1b]10;rgb:e5e5/e5e5/e5e5\x1b\\\x1b]11;rgb:0000/0000/0000\x1b\\"},
        {"\x1b]4;1;?;300;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"},
        {"\x1b[>1u\x1b[>3u\x1b[?u\x1b[<u\x1b[?u\x1b[<5u\x1b[?u", "\x1b[?3u\x1b[?1u\x1b[?0u"},
        {"\x1b[=5;1u\x1b[=2;2u\x1b[?u\x1b[=4;3u\x1b[?u", "\x1b[?7u\x1b[?3u"},
        // Never echo text a program chose: title reports, DECRQSS, clipboard reads
        {"\x1b]2;\x1b[31m;rm -rf\x07\x1b[21t\x1b[20t", ""},
        {"\x1bP$qm\x1b\\\x1bP$q\"p\x1b\\", ""},
        {"\x1b]52;c;?\x07", ""},
    };
    for (const Case& c : cases) {
        Terminal t(10, 6);
        test::Events ev;
        t.set_event_sink(&ev);
        t.feed(c.input);
        EXPECT_EQ(ev.replies, c.reply) << testing::PrintToString(c.input);
    }
}

TEST(CoreScreen, EventsAndStateForTheProgram) {
    Terminal t(20, 3);
    test::Events ev;
    t.set_event_sink(&ev);
    t.feed("\x1b]2;one\x07\x1b[22t\x1b]0;two\x1b\\\x07\x1b[23t\x1b[23t");
    EXPECT_EQ(ev.titles, (Rows{"one", "two", "one"}));
    EXPECT_EQ(t.title(), "one");
    EXPECT_EQ(ev.bells, 1);
    t.feed("\x1b]2;bad\x01\xff\x07");  // controls removed, invalid UTF-8 replaced
    EXPECT_EQ(t.title(), "bad\xef\xbf\xbd");

    t.feed("\x1b]7;file://host/tmp\x07");
    EXPECT_EQ(ev.cwds, Rows{"file://host/tmp"});
    EXPECT_EQ(t.cwd(), "file://host/tmp");

    t.feed("\x1b]52;c;aGVsbG8=\x07\x1b]52;p;!!\x07\x1b]52;;d29ybGQ\x07");
    ASSERT_EQ(ev.clipboard.size(), 2u);  // the malformed one is dropped
    EXPECT_EQ(ev.clipboard[0], std::make_pair(std::string("c"), std::string("hello")));
    EXPECT_EQ(ev.clipboard[1], std::make_pair(std::string("s0"), std::string("world")));
    ev.clipboard_text = "pasted";  // reading allowed by the host
    t.feed("\x1b]52;c;?\x07");
    EXPECT_EQ(ev.replies, "\x1b]52;c;cGFzdGVk\x1b\\");

    // Hyperlinks and underline colours ride on the cells' side table.
    t.feed(
        "\x1b[H\x1b]8;id=1;https://a.example\x07"
        "ab\x1b]8;;\x07"
        "c\x1b[4:3;58;5;1md\x1b[m");
    const auto link_of = [&](std::size_t x) {
        const CellExtra* e = t.extra(t.screen_row(0)[x]);
        return e ? std::string(t.hyperlink(e->link)) : std::string();
    };
    EXPECT_EQ(link_of(0), "https://a.example");
    EXPECT_EQ(link_of(1), "https://a.example");
    EXPECT_EQ(link_of(2), "");
    const Cell& d = t.screen_row(0)[3];
    EXPECT_EQ(d.underline(), UnderlineStyle::Curly);
    ASSERT_NE(t.extra(d), nullptr);
    EXPECT_EQ(t.extra(d)->underline_color, Color::indexed(1));

    // Input modes the program reads
    t.feed("\x1b[?1h\x1b=\x1b[?2004h\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?1004h\x1b[?2026h");
    const ModeSet& m = t.modes();
    EXPECT_TRUE(m.test(Mode::CursorKeys));
    EXPECT_TRUE(m.test(Mode::KeypadApplication));
    EXPECT_TRUE(m.test(Mode::BracketedPaste));
    EXPECT_FALSE(m.test(Mode::MouseNormal));  // one tracking mode at a time
    EXPECT_TRUE(m.test(Mode::MouseButtonEvent));
    EXPECT_TRUE(m.test(Mode::MouseSgr));
    EXPECT_TRUE(m.test(Mode::FocusEvents));
    EXPECT_TRUE(m.test(Mode::SynchronizedOutput));
    EXPECT_TRUE(m.test(Mode::AlternateScroll));
    t.feed("\x1b>\x1b[?1007l\x1b[>4;2m");
    EXPECT_FALSE(t.modes().test(Mode::KeypadApplication));
    EXPECT_FALSE(t.modes().test(Mode::AlternateScroll));
    EXPECT_EQ(t.modify_other_keys(), 2);
    EXPECT_EQ(t.pen(), Pen{});  // CSI > 4;2 m is not SGR
}

TEST(CoreScreen, ResizeKeepsTheCursorLine) {
    struct Case {
        const char* input;
        std::size_t cols, rows;
        Rows screen, scrollback;
        std::size_t x, y;
    };
    const Case cases[] = {
        // Shrinking: rows above the cursor go to the scrollback, as xterm.
        {"1\r\n2\r\n3\r\n4", 10, 2, {"3", "4"}, {"1", "2"}, 1, 1},
        // Blank rows below the cursor go first.
        {"1\r\n2", 10, 3, {"1", "2", ""}, {}, 1, 1},
        {"1\r\n2", 10, 1, {"2"}, {"1"}, 1, 0},
        // Growing brings lines back from the scrollback.
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6", 10, 7, {"1", "2", "3", "4", "5", "6", ""}, {}, 1, 5},
        // Reflow: a wrapped line re-wraps, a hard line break stays.
        {"abcdefghijkl", 6, 5, {"abcdef", "ghijkl", "", "", ""}, {}, 6, 1},
        {"abcdefghijkl", 20, 5, {"abcdefghijkl", "", "", "", ""}, {}, 12, 0},
        {"abc\r\ndef", 2, 5, {"ab", "c", "de", "f", ""}, {}, 1, 3},
        {"abcdefghijkl\x1b[2;1H", 4, 5, {"abcd", "efgh", "ijkl", "", ""}, {}, 2, 2},
        // A wide character is never split.
        {"abcdefghi\xe4\xb8\xad", 10, 5, {"abcdefghi", "\xe4\xb8\xad", "", "", ""}, {}, 2, 1},
        {"abcdefghi\xe4\xb8\xad", 20, 5, {"abcdefghi\xe4\xb8\xad", "", "", "", ""}, {}, 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)) + " to " +
                     std::to_string(c.cols) + "x" + std::to_string(c.rows));
        Terminal t = fed(10, 5, c.input);
        t.resize(c.cols, c.rows);
        EXPECT_EQ(screen(t), c.screen);
        EXPECT_EQ(scrollback(t), c.scrollback);
        EXPECT_EQ(t.cursor().x, c.x);
        EXPECT_EQ(t.cursor().y, c.y);
        EXPECT_EQ(t.scroll_bottom(), c.rows - 1);
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

TEST(CoreScreen, ResizeLeavesTheAlternateScreenUnwrapped) {
    Terminal t = fed(10, 3, "main line long enough\x1b[?1049h\x1b[Halternate!");
    t.resize(5, 3);
    EXPECT_EQ(screen(t), (Rows{"alter", "", ""}));  // cut, not reflowed
    t.feed("\x1b[?1049l");
    EXPECT_EQ(screen(t), (Rows{"long", "enoug", "h"}));
    EXPECT_EQ(scrollback(t), (Rows{"main", "line"}));
    EXPECT_EQ(t.cursor().x, 1u);
    EXPECT_EQ(t.cursor().y, 2u);
    EXPECT_EQ(test::broken_invariant(t), "");
    // Back to the old width: the main screen's wrapped line joins again.
    t.resize(10, 3);
    EXPECT_EQ(screen(t), (Rows{"main line", "long enoug", "h"}));
}

TEST(CoreScreen, CopyJoinsWrappedLinesAndSearchCountsCells) {
    Terminal t = fed(6, 3, "abcdefgh\r\nx");
    EXPECT_EQ(t.get_text(0, 0, 6, 2), "abcdefgh\nx");
    t.feed("\x1b[3;1H\xe4\xb8\xad\xe6\x96\x87z");
    EXPECT_EQ(t.get_text(0, 2, 6, 2), "\xe4\xb8\xad\xe6\x96\x87z");  // each wide character once
    EXPECT_EQ(t.search("\xe6\x96\x87z"), (std::vector<Match>{{2, 2}}));
    EXPECT_EQ(t.search("z"), (std::vector<Match>{{2, 4}}));
}

TEST(CoreScreen, ScrollbackRowsHoldOnlyTheirText) {
    Terminal t(200, 2);
    for (int i = 0; i < 50; ++i)
        t.feed("ok\r\n");
    t.feed("\x1b[44m \x1b[K\x1b[m\r\n\r\n");  // a coloured blank line keeps its colour
    ASSERT_EQ(t.scrollback_size(), 51u);
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_EQ(t.scrollback_row(i).size(), 2u) << i;
    // A run of equal cells is stored once.
    const Row& coloured = t.scrollback_row(50);
    EXPECT_EQ(coloured.size(), 1u);
    EXPECT_EQ(coloured.extent(), 200u);
    for (std::size_t x : {0u, 150u, 199u})
        EXPECT_EQ(coloured.at_or_blank(x), (Cell{U' ', {}, Color::indexed(4)})) << x;
    EXPECT_EQ(coloured.at_or_blank(200), kBlankCell);
    t.set_scrollback_limit(SIZE_MAX);
    EXPECT_EQ(t.scrollback_limit(), Terminal::kMaxScrollback);
}

// Repeats, screen alignment and scrolls whose rows are filled whole take shortcuts (rows already
// filled alike are not written, runs of equal cells are stored once): the state must be the same
// as the long form's, also when rows are recycled at a small scrollback limit.
TEST(CoreScreen, FilledRowsMatchTheLongForm) {
    const auto times = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += unit;
        return s;
    };
    // Screen alignment: E in the default pen everywhere, no wrapped rows, no margins, home.
    const std::string aligned_by_hand = "\x1b[r\x1b[?6l\x1b[m\x1b[2J\x1b[?7l" +
                                        times(std::string(12, 'E') + "\r\n", 3) +
                                        std::string(12, 'E') + "\x1b[?7h\x1b[H";
    struct Case {
        std::string shortcut, long_form;
    };
    const Case cases[] = {
        {"\x1b[44mx\x1b[30b", "\x1b[44m" + std::string(31, 'x')},
        {"\x1b[2;5Hx\x1b[40b", "\x1b[2;5H" + std::string(41, 'x')},
        {"\x1b[4;12H\x1b[31mx\x1b[20b", "\x1b[4;12H\x1b[31m" + std::string(21, 'x')},
        {"\x1b[2;3r\x1b[3;1Hy\x1b[35b", "\x1b[2;3r\x1b[3;1H" + std::string(36, 'y')},
        {"\xe4\xb8\xad\x1b[20b", times("\xe4\xb8\xad", 21)},
        {times("x\x1b[47b\r\n", 6), times(std::string(48, 'x') + "\r\n", 6)},
        {"\x1b[44m\x1b[65535S", "\x1b[44m" + times("\x1b[S", 4)},
        {"\x1b[2;3r\x1b[41m\x1b[9S", "\x1b[2;3r\x1b[41m\x1b[S\x1b[S"},
        {"\x1b[?1049h\x1b[42m\x1b[9S", "\x1b[?1049h\x1b[42m" + times("\x1b[S", 4)},
        {times("\x1b[44m\x1b[65535S\x1b[mx\x1b[30b\x1b[45m\x1b[2J\x1b[3S", 4),
         times("\x1b[44m" + times("\x1b[S", 4) + "\x1b[m" + std::string(31, 'x') +
                   "\x1b[45m\x1b[2J" + times("\x1b[S", 3),
               4)},
        {"\x1b[31m\x1b#8", aligned_by_hand + "\x1b[31m"},
        {"\x1b#8\x1b[4H\n\n\x1b#8\x1b[4H\n\x1b#8",
         aligned_by_hand + "\x1b[4H\n\n" + aligned_by_hand + "\x1b[4H\n" + aligned_by_hand},
    };
    for (std::size_t limit : {0u, 2u, 100u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.shortcut) + " limit " + std::to_string(limit));
            Terminal fast(12, 4), slow(12, 4);
            for (Terminal* t : {&fast, &slow}) {
                t->set_scrollback_limit(limit);
                t->feed("ab\r\n\x1b[33mcd\x1b[m\r\n" + std::string(30, '=') + "\r\n");
            }
            // The same last sequence for both, so that the parsers' states compare equal.
            fast.feed(c.shortcut + "\x1b[?0h");
            slow.feed(c.long_form + "\x1b[?0h");
            EXPECT_EQ(test::state_difference(fast, slow), "");
            EXPECT_EQ(test::broken_invariant(fast), "");
        }
    }
}

// Lines ending in a run of equal cells keep every cell through rewrapping, search and copying.
TEST(CoreScreen, RepeatedRunsInTheScrollback) {
    Terminal t(20, 2);
    t.feed("ab" + std::string(15, '=') + "\r\n\x1b[41mcd\x1b[K\x1b[m\r\n\r\n");
    ASSERT_EQ(scrollback(t), (Rows{"ab" + std::string(15, '='), "cd"}));
    EXPECT_LT(t.scrollback_row(0).size(), 17u);
    EXPECT_EQ(t.scrollback_row(1).at_or_blank(19).bg, Color::indexed(1));
    EXPECT_EQ(t.search("=====").size(), 11u);
    t.scroll_view_up(2);
    EXPECT_EQ(t.get_text(0, 0, 20, 0), "ab" + std::string(15, '='));
    t.resize(7, 2);
    EXPECT_EQ(scrollback(t), (Rows{"ab=====", "=======", "===", "cd", "", ""}));
    t.resize(20, 2);
    EXPECT_EQ(scrollback(t), (Rows{"ab" + std::string(15, '='), "cd"}));
    EXPECT_EQ(t.scrollback_row(1).at_or_blank(19).bg, Color::indexed(1));
    EXPECT_EQ(test::broken_invariant(t), "");
}

// A line leaving the screen keeps every cell, whatever form the scrollback stores it in: runs
// of attributes, characters past ASCII, wide halves, clusters, side-table data, repeated runs,
// wrap flags. Each line is read back as the screen showed it, also from a copy of the row.
TEST(CoreScreen, ScrollbackKeepsEveryCell) {
    std::string few_runs, many_runs, too_many_runs;
    for (int i = 0; i < 6; ++i)
        few_runs += "\x1b[3" + std::to_string(i) + "mab";
    for (int i = 0; i < 40; ++i)
        many_runs += "\x1b[3" + std::to_string(i % 8) + "m" + std::string(4, 'a' + i % 26);
    for (int i = 0; i < 300; ++i)
        too_many_runs += "\x1b[38;5;" + std::to_string(i % 256) + "mx";
    const std::string lines[] = {
        "plain text",
        "x",
        "ab",
        "gap\x1b[20Cafter",
        "trailing spaces   ",
        "overwritten\rOVER",
        "\x1b[31mred\x1b[m\rplain over colour",
        std::string(12, '-'),
        "caf\xc3\xa9 \xc3\xb1 \xc3\xbf",  // one byte each (up to U+00FF)
        "\xc4\x80 past one byte",
        "\x1b[1;31mred\x1b[0m and \x1b[44mblue\x1b[m end",
        few_runs,
        many_runs,
        too_many_runs,
        "\x1b[2;3;7;9;53mattributes\x1b[m",
        "wide \xe4\xb8\xad\xe6\x96\x87 text",
        "e\xcc\x81 and a cluster",
        "\x1b[4:3;58:2::255:0:0mcurly\x1b[m \x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\ after",
        "ab" + std::string(40, '='),
        "\x1b[44m\x1b[K\x1b[m",
        "",
        std::string(330, 'w'),  // wraps into the second row
        "\x1b[41m" + std::string(330, ' ') + "\x1b[m",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        Terminal t(320, 2);
        t.feed(line);
        const Row rows[] = {t.screen_row(0), t.screen_row(1)};
        t.feed("\x1b[2;1H\n\n");
        ASSERT_EQ(t.scrollback_size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Row copy = t.scrollback_row(i);
            EXPECT_TRUE(t.scrollback_row(i) == rows[i]) << i;
            EXPECT_TRUE(copy == rows[i]) << i;
            for (std::size_t x = 0; x < 320; ++x) {
                const CellExtra* e = t.extra(t.scrollback_row(i).at_or_blank(x));
                EXPECT_EQ(e, t.extra(rows[i].at_or_blank(x))) << x;
            }
            std::size_t x = 0;
            for (const Cell& c : t.scrollback_row(i))
                EXPECT_EQ(c, rows[i].at_or_blank(x++)) << x;
        }
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

TEST(CoreScreen, HugeCountsAndResetsStayBounded) {
    Terminal t(300, 80);
    t.feed("x\r\ny");
    for (int i = 0; i < 100; ++i)
        t.feed("\x1b[65535S\x1b[65535T\x1b[65535L\x1b[65535M\x1b[65535@\x1b[65535P\x1b[65535X");
    // At most the region's rows go to the scrollback each time.
    ASSERT_EQ(t.scrollback_size(), 8000u);
    EXPECT_EQ(test::text(t.scrollback_row(0)), "x");
    EXPECT_EQ(test::text(t.scrollback_row(1)), "y");
    for (int i = 0; i < 100; ++i)
        t.feed(
            "\x1b"
            "c");
    EXPECT_EQ(t.scrollback_size(), 0u);
    EXPECT_EQ(test::broken_invariant(t), "");
}

// "X" in `count` distinct underline colours from `from` on: one side-table entry each.
std::string distinct_underline_colours(unsigned from, unsigned count) {
    std::string s;
    for (unsigned i = from; i < from + count; ++i)
        s += "\x1b[58:2::" + std::to_string(i >> 16) + ":" + std::to_string((i >> 8) & 255) + ":" +
             std::to_string(i & 255) + "mX";
    return s;
}

TEST(CoreScreen, SideTableFullOfEntriesInUse) {
    // More distinct underline colours than the side table has entries, all still stored.
    const auto colour_at = [](const Terminal& t, const Cell& c) {
        const CellExtra* e = t.extra(c);
        return e ? e->underline_color : Color{};
    };
    Terminal t(200, 50);
    t.feed(distinct_underline_colours(1, 70000));
    EXPECT_EQ(colour_at(t, t.scrollback_row(0).at_or_blank(0)), Color::rgb(0, 0, 1));
    EXPECT_EQ(colour_at(t, t.scrollback_row(0).at_or_blank(1)), Color::rgb(0, 0, 2));
    EXPECT_EQ(test::broken_invariant(t), "");
    // Once the cells are gone, their entries are reused.
    t.feed("\x1b[3J\x1b[H\x1b[2J" + distinct_underline_colours(100000, 9000));
    EXPECT_EQ(colour_at(t, t.screen_row(44)[199]), Color::rgb(1, 0xa9, 0xc7));  // 108999
    EXPECT_EQ(test::broken_invariant(t), "");
}

TEST(CoreScreen, MarkAppendedAfterTheSideTableWasCompacted) {
    // A mark appended right before the table is compacted, then the same mark again once the
    // entries have been renumbered: the second one must get its own entry, not the old number.
    Terminal t(200, 50);
    t.feed(distinct_underline_colours(1, 30000) + "\x1b[0me\u0301");
    t.feed("\x1b[3J\x1b[H\x1b[2J" + distinct_underline_colours(100000, 40000) +
           "\x1b[0m\r\na\u0301");
    const Cell c = t.screen_row(t.cursor().y).at_or_blank(0);
    ASSERT_NE(t.extra(c), nullptr);
    EXPECT_EQ(t.extra(c)->cluster, U"\u0301");
    EXPECT_EQ(t.extra(c)->underline_color, Color{});
    EXPECT_EQ(test::broken_invariant(t), "");
}

}  // namespace
}  // namespace kelvra
