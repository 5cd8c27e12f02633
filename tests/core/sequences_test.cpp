// What the byte stream does to the terminal: controls, CSI, ESC, SGR, modes and the text path.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace kelvra {
namespace {

using test::fed;
using test::text;
using Rows = std::vector<std::string>;

// Builds a run of n copies of c. A run of 80 printable characters fills an 80-column row and
// leaves the cursor in the pending-wrap column, x == 80.
std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// One cursor check: the bytes fed to a fresh 80 x 24 terminal, then the expected zero-based column
// x and row y. x may equal 80, the pending-wrap position one past the last column.
struct CursorCase {
    std::string input;
    std::size_t x, y;
};

// Sequences use 1-based row;column numbers, and the expectations are 0-based, so "\x1b[3;7f" lands
// on x 6, y 2. A missing parameter and 0 both count as 1. Any value past the screen clamps to
// column 79 or row 23, including 99999999, which does not fit in 16 bits. Relative moves stop at
// the screen edge and, for CUU and CUD, at a margin the cursor starts inside. CNL and CPL also go
// to column 0.
TEST(CoreSequences, CursorMovement) {
    // The shared start point for the relative moves: row index 9, column index 4. "\x1b[3D" from
    // here gives x 4 - 3 = 1, and "\x1b[2E" gives row 11, column 0.
    const std::string at_10_5 = "\x1b[10;5H";  // row 9, column 4
    // Default tab stops are every 8 columns, and backward tabs move strictly left: from x 19, CBT
    // reaches 16 and CBT 2 reaches 8. From x 16, which is itself a stop, CBT still goes on to 8. A
    // forward tab with no stop ahead ends on column 79. Eighty x's leave x at 80, and an 81st x
    // wraps to row 1, column 1. Any cursor move out of the pending wrap lands on column 79.
    const CursorCase cases[] = {
        {"\x1b[10;10H\x1b[H", 0, 0},
        {"\x1b[10;10H\x1b[0;0H", 0, 0},
        {"\x1b[10;10H\x1b[1;1H", 0, 0},
        {"\x1b[5H", 0, 4},
        {"\x1b[5;0H", 0, 4},
        {"\x1b[3;7f", 6, 2},
        {"\x1b[999;999H", 79, 23},
        {"\x1b[65535;65535H", 79, 23},
        {"\x1b[99999999;99999999H", 79, 23},
        {at_10_5 + "\x1b[A", 4, 8},
        {at_10_5 + "\x1b[0A", 4, 8},
        {at_10_5 + "\x1b[100A", 4, 0},
        {"\x1b[B", 0, 1},
        {"\x1b[65535B", 0, 23},
        {"\x1b[C", 1, 0},
        {"\x1b[200C", 79, 0},
        {at_10_5 + "\x1b[3D", 1, 9},
        {at_10_5 + "\x1b[99D", 0, 9},
        {at_10_5 + "\x1b[2E", 0, 11},
        {at_10_5 + "\x1b[99E", 0, 23},
        {at_10_5 + "\x1b[2F", 0, 7},
        {at_10_5 + "\x1b[99F", 0, 0},
        {at_10_5 + "\x1b[G", 0, 9},
        {at_10_5 + "\x1b[7G", 6, 9},
        {at_10_5 + "\x1b[200G", 79, 9},
        {"\x1b[20G\x1b[Z", 16, 0},
        {"\x1b[20G\x1b[2Z", 8, 0},
        {"\x1b[17G\x1b[Z", 8, 0},
        {"\x1b[20G\x1b[65535Z", 0, 0},
        // Controls
        {"\b", 0, 0},
        {"ab\b", 1, 0},
        {repeat('x', 80) + "\b", 79, 0},
        {"\t", 8, 0},
        {"\x1b[9G\t", 16, 0},
        {"\x1b[79G\t", 79, 0},
        {"\x1b[80G\t", 79, 0},
        {repeat('x', 80) + "\t", 80, 0},  // stays in the pending wrap
        {"abc\r", 0, 0},
        {"a\n", 1, 1},
        {"a\x0b\x0c", 1, 2},
        {"\x1b[24;3H\n", 2, 23},
        // Pending wrap
        {repeat('x', 80), 80, 0},
        {repeat('x', 81), 1, 1},
        {repeat('x', 80) + "\r\n", 0, 1},
        {repeat('x', 80) + "\x1b[A", 79, 0},  // moves end the pending wrap
        {repeat('x', 80) + "\x1b[D", 79, 0},
        {repeat('x', 80) + "\x1b[C", 79, 0},
        // Save and restore
        {"\x1b[5;7H\x1b[s\x1b[H\x1b[u", 6, 4},
        {"\x1b[5;7H\x1b"
         "7\x1b[H\x1b"
         "8",
         6, 4},
        {"\x1b[5;7H\x1b"
         "7\x1b[H\x1b#8",
         0, 0},                     // DECALN, not a restore: home
        {"\x1b[5;5H\x1b[u", 0, 0},  // nothing saved: home
        {repeat('x', 80) + "\x1b[s\x1b[H\x1b[u", 79, 0},
        // Erasing the screen keeps the cursor
        {"\x1b[5;7H\x1b[2J", 6, 4},
        {"\x1b[5;7H\x1b[3J", 6, 4},
        {"\x1b[5;7H\x1b[J\x1b[1J\x1b[K\x1b[1K\x1b[2K", 6, 4},
        // Regions home the cursor
        {"\x1b[5;5H\x1b[5;10r", 0, 0},
        {"\x1b[5;5H\x1b[r", 0, 0},
        // Index and next line
        {"\x1b[5;5H\x1b"
         "D",
         4, 5},
        {"\x1b[5;5H\x1b"
         "E",
         0, 5},
        {"\x1b[5;5H\x1b[c\x1b[6n\x1b[>c\x1b[8t\x1b[4h\x1b[3g", 4, 4},  // no cursor moves
        // Absolute and relative positions, tab stops
        {"\x1b[5;5H\x1b[9d", 4, 8},
        {"\x1b[5;5H\x1b[999d", 4, 23},
        {"\x1b[5;5H\x1b[3e", 4, 7},
        {"\x1b[5;5H\x1b[12`", 11, 4},
        {"\x1b[5;5H\x1b[3a", 7, 4},
        {"\x1b[5;5H\x1b[999a", 79, 4},
        {"\x1b[5;5H\x1b[3I", 24, 4},
        {"\x1b[5;5H\x1b[99I", 79, 4},
        {"\x1b[30G\x1b[2Z", 16, 0},
        {"\x1b[5G\x1bH\x1b[G\t", 4, 0},               // HTS
        {"\x1b[3g\t", 79, 0},                         // TBC 3: no stops left
        {"\x1b[9G\x1b[g\x1b[G\t", 16, 0},             // TBC 0 at column 9
        {"\x1b[5;5H\x1b[2;20r\x1b[?6h", 0, 1},        // DECOM homes to the region
        {"\x1b[2;20r\x1b[?6h\x1b[3;4H", 3, 3},        // addressing relative to it
        {"\x1b[2;20r\x1b[?6h\x1b[99;4H", 3, 19},      // and clamped to it
        {"\x1b[2;20r\x1b[?6h\x1b[5d\x1b[?6l", 0, 0},  // leaving DECOM homes too
        {"\x1b[5;20r\x1b[10;1H\x1b[99A", 0, 4},       // CUU stops at the top margin
        {"\x1b[5;20r\x1b[3;1H\x1b[99A", 0, 0},        // above the region it does not
        {"\x1b[5;20r\x1b[10;1H\x1b[99B", 0, 19},      // CUD at the bottom margin
        // A control inside a sequence acts at once and the sequence goes on.
        {"\x1b[3\n;5H", 4, 2},
    };
    // Each case gets its own terminal so no state carries over between cases. PrintToString puts
    // the escaped input in the failure message.
    for (const CursorCase& c : cases) {
        Terminal t = fed(80, 24, c.input);
        EXPECT_EQ(t.cursor().x, c.x) << testing::PrintToString(c.input);
        EXPECT_EQ(t.cursor().y, c.y) << testing::PrintToString(c.input);
    }
}

// DECSTBM takes 1-based top;bottom and is read back as 0-based inclusive rows. Examples from the
// cases: a top that is not above the bottom (5;5, 20;10, 24;24) leaves the full screen 0..23. A
// bottom past the screen clamps ("5;999" gives 4..23). A missing top counts as 1 (";10" gives
// 0..9). A bare "\x1b[r" restores the full screen.
TEST(CoreSequences, ScrollRegion) {
    struct Case {
        std::string input;
        std::size_t top, bottom;
    };
    const Case cases[] = {
        {"\x1b[5;10r", 4, 9},   {"\x1b[5;10r\x1b[r", 0, 23}, {"\x1b[5;5r", 0, 23},
        {"\x1b[20;10r", 0, 23}, {"\x1b[5r", 4, 23},          {"\x1b[;10r", 0, 9},
        {"\x1b[5;999r", 4, 23}, {"\x1b[23;24r", 22, 23},     {"\x1b[24;24r", 0, 23},
        {"\x1b[5;0r", 4, 23},  // 0 is the default bottom   {"\x1b[99999;99999r", 0, 23},
                               // {"\x1b[1;2r", 0, 1},
    };
    for (const Case& c : cases) {
        Terminal t = fed(80, 24, c.input);
        EXPECT_EQ(t.scroll_top(), c.top) << testing::PrintToString(c.input);
        EXPECT_EQ(t.scroll_bottom(), c.bottom) << testing::PrintToString(c.input);
    }
}

// Expected rows as text. As the cases show, trailing blanks are not part of a row, but leading
// blanks are. Scrollback is listed oldest row first.
struct ScreenCase {
    std::string input;
    Rows grid;
    Rows scrollback;
};

// The setup and the case input go in as two separate feed calls on a fresh terminal. Each case
// therefore starts from the cursor, region and parser state the setup left. After every case,
// test::broken_invariant must report an empty string.
void expect_screens(std::size_t cols, std::size_t rows, std::string_view setup,
                    const std::vector<ScreenCase>& cases) {
    for (const ScreenCase& c : cases) {
        // Attaches the escaped input to every failure raised in this iteration.
        SCOPED_TRACE(testing::PrintToString(c.input));
        Terminal t = fed(cols, rows, setup);
        t.feed(c.input);
        EXPECT_EQ(test::screen(t), c.grid);
        EXPECT_EQ(test::scrollback(t), c.scrollback);
        EXPECT_EQ(test::broken_invariant(t), "");
    }
}

// The setup's \r puts the cursor back at column 0 of the full row. ICH shifts the rest of the row
// right and drops what passes the edge: "\x1b[2G\x1b[2@" gives "a  bcdefgh", losing i and j. DCH
// pulls cells left and blanks the right end. ECH blanks cells in place without shifting. Printing
// the ten letters again leaves the cursor in the pending wrap. There, ICH, DCH and EL 0 change
// nothing, while EL 1 clears the whole row. An unknown ED parameter (9999) changes nothing.
TEST(CoreSequences, LineEditing) {
    // One row "abcdefghij" on a 10 x 2 screen.
    expect_screens(
        10, 2, "abcdefghij\r",
        {
            {"\x1b[8G\x1b[5@", {"abcdefg", ""}, {}},
            {"\x1b[2G\x1b[2@", {"a  bcdefgh", ""}, {}},
            {"\x1b[2G\x1b[@", {"a bcdefghi", ""}, {}},
            {"\x1b[10G\x1b[65535@", {"abcdefghi", ""}, {}},
            {"abcdefghij\x1b[@", {"abcdefghij", ""}, {}},  // pending wrap: nothing (tmux)
            {"\x1b[2G\x1b[2P", {"adefghij", ""}, {}},
            {"\x1b[2G\x1b[99P", {"a", ""}, {}},
            {"abcdefghij\x1b[P", {"abcdefghij", ""}, {}},
            {"\x1b[2G\x1b[3X", {"a   efghij", ""}, {}},
            {"\x1b[9G\x1b[99999999X", {"abcdefgh", ""}, {}},
            {"\x1b[3G\x1b[K", {"ab", ""}, {}},
            {"\x1b[3G\x1b[0K", {"ab", ""}, {}},
            {"\x1b[3G\x1b[1K", {"   defghij", ""}, {}},
            {"\x1b[3G\x1b[2K", {"", ""}, {}},
            {"\x1b[3G\x1b[3K", {"abcdefghij", ""}, {}},
            {"abcdefghij\x1b[K", {"abcdefghij", ""}, {}},  // pending wrap: nothing to the right
            {"abcdefghij\x1b[1K", {"", ""}, {}},           // ... and the whole row to the left
            {"\x1b[3G\x1b[9999J", {"abcdefghij", ""}, {}},
        });
}

// As xterm: erased and inserted cells take the current background colour and nothing else.
TEST(CoreSequences, ErasingFillsWithTheBackgroundColour) {
    // The pen holds bold, underline, inverse, fg index 3 and bg rgb(1,2,3). After "abcdef", EL
    // from column 2 leaves "ab". ICH at column 0 then shifts that to columns 1 and 2, so columns 0
    // and 3..9 are the blank cells under test.
    Terminal t = fed(10, 2, "\x1b[1;4;7;38;5;3;48;2;1;2;3mabcdef\x1b[3G\x1b[K\x1b[1G\x1b[@");
    // An erased or inserted cell carries only the background; foreground and attributes stay
    // default.
    const Cell erased{U' ', {}, Color::rgb(1, 2, 3)};
    EXPECT_EQ(t.screen_row(0)[0], erased);
    // Column 2 is skipped: it now holds the shifted 'b'.
    for (std::size_t c = 3; c < 10; ++c)
        EXPECT_EQ(t.screen_row(0)[c], erased) << c;
    // The cell printed earlier keeps the whole pen. The underline is stored as its style value
    // shifted into attrs.
    const Cell written{U'a', Color::indexed(3), Color::rgb(1, 2, 3),
                       attr::kBold | attr::kInverse | (1u << attr::kUnderlineShift)};
    EXPECT_EQ(t.screen_row(0)[1], written);
    // ED 2 fills every cell of both rows with the background that is still active.
    t.feed("\x1b[2J");
    for (std::size_t y = 0; y < 2; ++y)
        for (const Cell& c : t.screen_row(y))
            EXPECT_EQ(c, erased);
    // After SGR 0 the background is default, so cleared cells equal kBlankCell exactly.
    t.feed("\x1b[0m\x1b[2J");
    for (std::size_t y = 0; y < 2; ++y)
        for (const Cell& c : t.screen_row(y))
            EXPECT_EQ(c, kBlankCell);
}

// The setup leaves rows "1".."4" with the cursor on row 1. IL and DL push rows down or pull them
// up only inside the scroll region, and only when the cursor row is in it. SU on the full-screen
// region sends top rows to the scrollback; inside region 2;3 nothing is kept. Setting a region
// homes the cursor, so a bare RI after it sits on row 0, outside the region, and does nothing. ED
// 3 clears only the scrollback, which is still empty here. In "\x1b[4;1H\nab\x1b[2;1Hc", the line
// feed scrolls "1" away before the later edit.
TEST(CoreSequences, ScreenEditing) {
    // Rows "1" to "4" on a 10 x 4 screen, cursor on row 1, column 1.
    expect_screens(
        10, 4, "1\r\n2\r\n3\r\n4\x1b[2;2H",
        {
            {"\x1b[J", {"1", "2", "", ""}, {}},
            {"\x1b[1J", {"", "", "3", "4"}, {}},
            {"\x1b[2J", {"", "", "", ""}, {}},
            {"\x1b[3J", {"1", "2", "3", "4"}, {}},  // only the scrollback
            {"\x1b[L", {"1", "", "2", "3"}, {}},
            {"\x1b[2L", {"1", "", "", "2"}, {}},
            {"\x1b[99999999L", {"1", "", "", ""}, {}},
            {"\x1b[M", {"1", "3", "4", ""}, {}},
            {"\x1b[2M", {"1", "4", "", ""}, {}},
            {"\x1b[65535M", {"1", "", "", ""}, {}},
            {"\x1b[S", {"2", "3", "4", ""}, {"1"}},
            {"\x1b[2S", {"3", "4", "", ""}, {"1", "2"}},
            {"\x1b[6S", {"", "", "", ""}, {"1", "2", "3", "4"}},  // at most the region's rows
            {"\x1b[T", {"", "1", "2", "3"}, {}},
            {"\x1b[65535T", {"", "", "", ""}, {}},
            // Within a region: rows 2 and 3 (1-based).
            {"\x1b[2;3r\x1b[S", {"1", "3", "", "4"}, {}},
            {"\x1b[2;3r\x1b[65535S", {"1", "", "", "4"}, {}},
            {"\x1b[2;3r\x1b[T", {"1", "", "2", "4"}, {}},
            {"\x1b[2;3r\x1b[2;1H\x1b[L", {"1", "", "2", "4"}, {}},
            {"\x1b[2;3r\x1b[2;1H\x1b[M", {"1", "3", "", "4"}, {}},
            {"\x1b[2;3r\x1b[4;1H\x1b[L", {"1", "2", "3", "4"}, {}},  // below the region: nothing
            {"\x1b[2;3r\x1b[4;1H\x1b[M", {"1", "2", "3", "4"}, {}},
            {"\x1b[3;4r\x1b[1;1H\x1b[L", {"1", "2", "3", "4"}, {}},  // above the region: nothing
            {"\x1b[3;4r\x1b[1;1H\x1b[M", {"1", "2", "3", "4"}, {}},
            // Reverse index
            {"\x1b[2;3r\x1b[2;1H\x1bM", {"1", "", "2", "4"}, {}},
            {"\x1b[2;3r\x1bM", {"1", "2", "3", "4"}, {}},  // row 0, outside the region
            {"\x1b[1;1H\x1bM", {"", "1", "2", "3"}, {}},
            {"\x1b[4;1H\x1bM\x1bMx", {"1", "x", "3", "4"}, {}},
            // Scrolling and then editing within one call
            {"\x1b[4;1H\n\nx\x1b[1;1H\x1b[M", {"4", "", "x", ""}, {"1", "2"}},
            {"\x1b[4;1H\nab\x1b[2;1Hc", {"2", "c", "4", "ab"}, {"1"}},
            {"\x1b[4;1H\n\n\n\n\nz\x1b[H\x1bMy", {"y", "", "", ""}, {"1", "2", "3", "4", ""}},
            // Line feeds
            {"\x1b[4;1H\n", {"2", "3", "4", ""}, {"1"}},
            {"\x1b[2;3r\x1b[3;1H\n", {"1", "3", "", "4"}, {}},
            {"\x1b[2;3r\x1b[4;1H\n\n", {"1", "2", "3", "4"}, {}},
        });
}

// On a 10 x 3 screen. LF keeps the column, so "a\nb" puts b at column 1. On a row below a region
// that excludes it, the wrap does not scroll: "X" returns to column 0 of the same row. Invalid
// UTF-8 becomes U+FFFD. A lone lead byte swallows a following ESC, so "[31mz" is printed as text,
// while an incomplete but valid prefix draws nothing yet. Bytes 0x80-0x9f start no sequence, so
// "5m" and "0;t" print. CAN and SUB abort a CSI, leaving only "m". ESC ) B sets G1 only, so G0
// still maps x to U+2502. OSC, DCS, APC, PM, SOS and device queries draw nothing.
TEST(CoreSequences, Printing) {
    expect_screens(
        10, 3, "",
        {
            {"a\nb", {"a", " b", ""}, {}},
            {"0123456789x", {"0123456789", "x", ""}, {}},
            {"0123456789\r\nx", {"0123456789", "x", ""}, {}},
            {"1\r\n2\r\n3456789012X", {"2", "3456789012", "X"}, {"1"}},
            {"\x1b[1;2r\x1b[3;1H0123456789X", {"", "", "X123456789"}, {}},  // below the region
            {"ab\x7f", {"ab", "", ""}, {}},                                 // DEL draws nothing
            {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", {"café € 😀", "", ""}, {}},
            {"\xc3"
             "A",
             {"\xef\xbf\xbd", "", ""},
             {}},
            {"\xc3\x1b[31mz",
             {"\xef\xbf\xbd[31mz", "", ""},
             {}},                                            // the ESC goes with the bad character
            {"\xe0\x80\x80", {"\xef\xbf\xbd", "", ""}, {}},  // overlong; the lone 0x80 is dropped
            {"\xed\xa0\x80", {"\xef\xbf\xbd", "", ""}, {}},  // surrogate
            {"\xf4\x90\x80\x80", {"\xef\xbf\xbd", "", ""}, {}},  // above U+10FFFF
            {"\xf0\x9f\x98", {"", "", ""}, {}},                  // incomplete: waits
            {"a\x80\x8f\x90\x9b"
             "5mb\x9c\x9d"
             "0;t\x07\xc0\xc1\xf5\xff"
             "c",
             {"a5mb0;tc", "", ""},
             {}},
            {"\x1b[31\x18m", {"m", "", ""}, {}},
            {"\x1b[31\x1am", {"m", "", ""}, {}},
            {"\x1b(0q\x1b)Bx", {"\u2500\u2502", "", ""}, {}},  // G0 is DEC Special Graphics
            {"\x1b]0;title\x07ok", {"ok", "", ""}, {}},
            {"\x1b]2;t\xc3\xa9\x1b\\ok", {"ok", "", ""}, {}},
            {"\x1b]0;t\x18ok", {"ok", "", ""}, {}},
            {"\x1bPq#0;1;2;3\x1b\\ok", {"ok", "", ""}, {}},
            {"\x1bP1$r\x07still\x1b\\ok", {"ok", "", ""}, {}},  // BEL does not end a DCS string
            {"\x1b_apc\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\ok", {"ok", "", ""}, {}},
            {"a\x1b[c\x1b[6n\x1b[>cb", {"ab", "", ""}, {}},
            {"a\x1b[?1;2$pb", {"ab", "", ""}, {}},
            {"a\x1b[1;2<3mb", {"ab", "", ""}, {}},  // a private marker after digits: ignored
            {std::string("\x07\x0e\x0f\x00x", 5), {"x", "", ""}, {}},
        });
}

// SGR 0 in the middle of the second sequence clears bold and red before 4, 7 and 48;5;200 apply,
// so B has a default foreground.
TEST(CoreSequences, PrintedCellsTakeThePen) {
    Terminal t = fed(10, 2, "\x1b[1;31mA\x1b[0;4;7;48;5;200mB");
    EXPECT_EQ(t.screen_row(0)[0], (Cell{U'A', Color::indexed(1), {}, attr::kBold}));
    EXPECT_EQ(t.screen_row(0)[1],
              (Cell{U'B',
                    {},
                    Color::indexed(200),
                    static_cast<std::uint16_t>(attr::kInverse | 1u << attr::kUnderlineShift)}));
}

// Puts an UnderlineStyle into the underline bits of attrs, where SGR 4 and 21 and the colon forms
// store it.
constexpr std::uint16_t ul(UnderlineStyle s) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(s) << attr::kUnderlineShift);
}

// SGR as xterm reads it, colon sub-parameters included.
TEST(CoreSequences, Sgr) {
    // One pen check. attrs defaults to 0 and the underline colour to unset, so most cases list
    // only fg and bg. Each input goes to a fresh terminal, and the pen itself is compared because
    // SGR prints nothing.
    struct Case {
        std::string input;
        Color fg, bg;
        std::uint16_t attrs = 0;
        Color underline{};
    };
    // The default Color, meaning no colour set.
    const Color none{};
    auto idx = Color::indexed;
    using namespace attr;
    const std::uint16_t single = ul(UnderlineStyle::Single);
    // 38;2 with missing components fills the rest with 0, while 38;5 without an index sets
    // nothing. After 38, the next parameter is used up as the colour mode even when it is unknown:
    // in "38;7;1" the 7 goes and the 1 still sets bold. Both colon forms of 38:2 work, with or
    // without the empty colour-space field. Indexed values above 255 clamp to 255, and an
    // oversized first parameter does not stop the bold after it.
    const Case cases[] = {
        {"\x1b[38;5;196m", idx(196), none},
        {"\x1b[38;2;255;128;0m", Color::rgb(255, 128, 0), none},
        {"\x1b[38;2;10m", Color::rgb(10, 0, 0), none},
        {"\x1b[38;2m", Color::rgb(0, 0, 0), none},
        {"\x1b[38;5m", none, none},
        {"\x1b[38m", none, none},
        {"\x1b[38;1m", none, none},  // the 1 is used up as the mode
        {"\x1b[38;7;1m", none, none, kBold},
        {"\x1b[38;5;1;4m", idx(1), none, single},
        {"\x1b[1;31;42m", idx(1), idx(2), kBold},
        {"\x1b[91m", idx(9), none},
        {"\x1b[97;107m", idx(15), idx(15)},
        {"\x1b[100m", none, idx(8)},
        {"\x1b[37;47m", idx(7), idx(7)},
        {"\x1b[2;3;5;8;9;53m", none, none, kDim | kItalic | kBlink | kHidden | kStrike | kOverline},
        {"\x1b[2;3;5;8;9;53m\x1b[22;23;25;28;29;55m", none, none},
        {"\x1b[1;2m\x1b[22m", none, none},  // 22 ends bold and dim
        {"\x1b[21m", none, none, ul(UnderlineStyle::Double)},
        {"\x1b[4:0m", none, none},
        {"\x1b[4:1m", none, none, single},
        {"\x1b[4:2m", none, none, ul(UnderlineStyle::Double)},
        {"\x1b[4:3m", none, none, ul(UnderlineStyle::Curly)},
        {"\x1b[4:4m", none, none, ul(UnderlineStyle::Dotted)},
        {"\x1b[4:5m", none, none, ul(UnderlineStyle::Dashed)},
        {"\x1b[4:3m\x1b[24m", none, none},
        {"\x1b[58;5;9m", none, none, 0, idx(9)},
        {"\x1b[58:2::1:2:3m", none, none, 0, Color::rgb(1, 2, 3)},
        {"\x1b[58:2:1:2:3m\x1b[59m", none, none},
        {"\x1b[1;4;7m\x1b[38:2:255:0:0m", Color::rgb(255, 0, 0), none, kBold | kInverse | single},
        {"\x1b[38:2::10:20:30m", Color::rgb(10, 20, 30), none},
        {"\x1b[48:5:17m", none, idx(17)},
        {"\x1b[38:5:196;5;100m", idx(196), idx(8), kBlink},  // sub-parameters use no neighbours
        {"\x1b[38:0;5;100m", none, idx(8), kBlink},
        {"\x1b[1;4;7;31;41m\x1b[m", none, none},
        {"\x1b[1;4;7;31;41m\x1b[0m", none, none},
        {"\x1b[1;4;7;31;41m\x1b[;m", none, none},
        {"\x1b[1;4;7;31;41m\x1b[22;24;27;39;49m", none, none},
        // Never SGR: a private marker or an intermediate
        {"\x1b[>4;1m", none, none},
        {"\x1b[>4;2m", none, none},
        {"\x1b[?4m", none, none},
        {"\x1b[0%m\x1b[1$m", none, none},
        {"\x1b[48;5;300m", none, idx(255)},
        {"\x1b[38;2;300;256;511m", Color::rgb(44, 0, 255), none},
        {"\x1b[38;5;99999999m", idx(255), none},
        {"\x1b[99999999;1m", none, none, kBold},
        {"\x1b[38;5;196;48;2;1;2;3m", idx(196), Color::rgb(1, 2, 3)},
        {"\x1b[48;5;22;7m", none, idx(22), kInverse},
        // 31 zeros and a 1 fill the 32 values; the 4 is dropped, so the sequence is not acted on.
        {"\x1b[" +
             [] {
                 // Together with the "1;4m" suffix this gives 33 parameters, one more than the
                 // parameter list holds.
                 std::string s;
                 for (int i = 0; i < 31; ++i)
                     s += "0;";
                 return s;
             }() +
             "1;4m",
         none, none},
    };
    for (const Case& c : cases) {
        Terminal t = fed(10, 2, c.input);
        const Pen& p = t.pen();
        EXPECT_EQ(p.fg, c.fg) << testing::PrintToString(c.input);
        EXPECT_EQ(p.bg, c.bg) << testing::PrintToString(c.input);
        EXPECT_EQ(p.attrs, c.attrs) << testing::PrintToString(c.input);
        EXPECT_EQ(p.underline_color, c.underline) << testing::PrintToString(c.input);
    }
}

// DECSET and DECRST need the ? marker, and every parameter is applied, so "\x1b[?25;1049h" leaves
// the cursor visible and switches to the alternate screen. The same numbers without the marker, or
// with another final byte (m, J), change neither. DECSCUSR needs the space intermediate: "6q" and
// "4!q" keep Block. Styles 0, 1, 2 and none give Block, 3 and 4 give Underline, 5 and 6 give Bar,
// and unknown values leave the shape unchanged.
TEST(CoreSequences, ModesAndCursorShape) {
    struct Case {
        std::string input;
        bool visible, alt;
        CursorShape shape;
    };
    using S = CursorShape;
    const Case cases[] = {
        {"\x1b[?25l", false, false, S::Block},
        {"\x1b[?25l\x1b[?25h", true, false, S::Block},
        {"\x1b[?1049h", true, true, S::Block},
        {"\x1b[?1047h", true, true, S::Block},
        {"\x1b[?1049h\x1b[?1047l", true, false, S::Block},
        {"\x1b[?47h\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?7l", true, true, S::Block},
        {"\x1b[?25l\x1b[?1049h\x1b[?1049;25l", false, false, S::Block},
        {"\x1b[?25;1049h", true, true, S::Block},  // every parameter
        {"\x1b[?25:1049l", false, false, S::Block},
        {"\x1b[?25m\x1b[?25J", true, false, S::Block},
        {"\x1b[25l", true, false, S::Block},
        {"\x1b[6 q", true, false, S::Bar},
        {"\x1b[6 q\x1b[2 q", true, false, S::Block},
        {"\x1b[6 q\x1b[1 q", true, false, S::Block},
        {"\x1b[6 q\x1b[ q", true, false, S::Block},
        {"\x1b[3 q", true, false, S::Underline},
        {"\x1b[4 q", true, false, S::Underline},
        {"\x1b[5 q", true, false, S::Bar},
        {"\x1b[6 q\x1b[7 q", true, false, S::Bar},  // unknown styles change nothing
        {"\x1b[6 q\x1b[65535 q", true, false, S::Bar},
        {"\x1b[6q", true, false, S::Block},
        {"\x1b[4!q", true, false, S::Block},
    };
    for (const Case& c : cases) {
        Terminal t = fed(10, 2, c.input);
        EXPECT_EQ(t.cursor().visible, c.visible) << testing::PrintToString(c.input);
        EXPECT_EQ(t.alt_screen(), c.alt) << testing::PrintToString(c.input);
        EXPECT_EQ(t.cursor().shape, c.shape) << testing::PrintToString(c.input);
    }
}

// Four lines on three rows push "1" into the scrollback, and the cursor ends after "main" at x 4,
// y 2 with a bold green pen. Entering 1049 shows a cleared grid. Text that scrolls on the
// alternate screen never reaches the scrollback. Leaving restores the grid, the cursor, and the
// pen saved on entry, even though SGR 0 ran on the alternate screen.
TEST(CoreSequences, AlternateScreenRoundTrip) {
    Terminal t = fed(10, 3, "1\r\n2\r\n3\r\n4\r\nmain\x1b[1;32m");
    const auto main_grid = test::screen(t);
    const auto scrollback = test::scrollback(t);
    t.feed("\x1b[?1049h");
    EXPECT_EQ(test::screen(t), (Rows{"", "", ""}));
    t.feed("full\r\nscreen\r\napp\r\nscrolls\x1b[0m");
    EXPECT_EQ(test::scrollback(t), scrollback);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(test::screen(t), main_grid);
    EXPECT_EQ(t.cursor().x, 4u);
    EXPECT_EQ(t.cursor().y, 2u);
    EXPECT_EQ(t.pen().fg, Color::indexed(2));  // saved with the cursor on entering
}

// As xterm: each screen has its own saved cursor.
TEST(CoreSequences, SaveRestoreKeepsPenPerScreen) {
    // DECSC on the main screen saves column 2, row 1 together with bold magenta. The pen is then
    // reset and 1049 switches screens. DECRC on the alternate screen finds nothing saved there.
    Terminal t = fed(10, 3,
                     "\x1b[2;3H\x1b[1;35m\x1b"
                     "7\x1b[0m\x1b[?1049h\x1b[3;4H\x1b"
                     "8");
    EXPECT_EQ(t.cursor().x, 0u);  // nothing saved on the alternate screen: home
    EXPECT_EQ(t.cursor().y, 0u);
    EXPECT_EQ(t.pen(), Pen{});
    // Back on the main screen the pen is cleared first, so the bold magenta after CSI u proves CSI
    // u restores the pen along with the position.
    t.feed("\x1b[?1049l\x1b[m\x1b[u");
    EXPECT_EQ(t.cursor().x, 2u);
    EXPECT_EQ(t.cursor().y, 1u);
    EXPECT_EQ(t.pen(), (Pen{Color::indexed(5), {}, attr::kBold}));
    // saved_cursor now reports the main screen's saved position.
    EXPECT_EQ(t.saved_cursor(), (CursorPos{2, 1}));
}

// RIS empties the scrollback, screen, pen and region and shows the cursor again, but keeps 10 x 3.
// A scroll_bottom of 2 is the full region on three rows. The "x" after ESC c prints at home.
TEST(CoreSequences, ResetClearsScrollbackButKeepsSize) {
    Terminal t = fed(10, 3, "1\r\n2\r\n3\r\n4\x1b[31m\x1b[2;3r\x1b[?25l");
    ASSERT_FALSE((t.scrollback_size() == 0));
    t.feed(
        "\x1b"
        "cx");
    EXPECT_TRUE((t.scrollback_size() == 0));
    EXPECT_EQ(test::screen(t), (Rows{"x", "", ""}));
    EXPECT_EQ(t.cols(), 10u);
    EXPECT_EQ(t.rows(), 3u);
    EXPECT_EQ(t.scroll_bottom(), 2u);
    EXPECT_EQ(t.pen(), Pen{});
    EXPECT_TRUE(t.cursor().visible);
}

// Any split of the input gives the state of one call, parser included.
TEST(CoreSequences, SplitsDoNotChangeTheResult) {
    // Inputs with state that spans bytes: a split UTF-8 character, an OSC ended by BEL, a DCS, an
    // alternate-screen round trip, and a CSI cut by CAN.
    const std::string inputs[] = {
        "abc",
        "\x1b[31mred\x1b[0m",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "\x1b]0;title\x07"
        "after",
        "\x1bPq#0;1\x1b\\ok",
        "\x1b[?1049hfull\x1b[?1049l",
        "\x1b[38;2;1;2;3;48;5;9mX\x1b[5;7H\x1b[2;3r\x1bM\x1b[3@\x1b[2P",
        "\xc3"
        "A\xe0\x80\x9b\x9d\x1b[1\x18m",
    };
    for (const std::string& in : inputs) {
        const Terminal whole = fed(12, 4, in);
        // cut goes from 0 to size inclusive, so an empty first feed and an empty second feed are
        // tested too.
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            Terminal t(12, 4);
            t.feed(in.substr(0, cut));
            t.feed(in.substr(cut));
            // state_difference returns an empty string when the two terminals match.
            EXPECT_EQ(test::state_difference(t, whole), "")
                << testing::PrintToString(in) << " cut at " << cut;
        }
        // One byte per call, the finest split of all.
        Terminal bytewise(12, 4);
        for (char c : in)
            bytewise.feed(std::string_view(&c, 1));
        EXPECT_EQ(test::state_difference(bytewise, whole), "") << testing::PrintToString(in);
    }
}

// A CSI parameter split in the middle of the number "31" still gives fg index 1. A two-byte UTF-8
// character split across calls prints é and advances the cursor by one column.
TEST(CoreSequences, SplitSpecifics) {
    Terminal t(10, 2);
    t.feed("\x1b[3");
    t.feed("1mx");
    EXPECT_EQ(t.screen_row(0)[0].fg, Color::indexed(1));
    t.feed("\xc3");
    t.feed("\xa9");
    EXPECT_EQ(t.screen_row(0)[1].ch, U'\u00e9');
    EXPECT_EQ(t.cursor().x, 2u);
}

}  // namespace
}  // namespace kelvra
