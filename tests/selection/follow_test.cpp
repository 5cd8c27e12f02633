// A selection stays on its text while output scrolls it and goes when that text changes; a
// block selection copies columns.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/ui/selection.hpp"
#include "core/terminal.hpp"

namespace kelvra {
namespace {

std::string lines(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i)
        out += "\r\nline" + std::to_string(i);
    return out;
}

// A 20x5 terminal with 10 lines of scrollback, showing "line0".."line4" (cursor after line4).
Terminal fresh() {
    Terminal t(20, 5);
    t.set_scrollback_limit(10);
    t.feed("line0" + lines(1, 5));
    return t;
}

// Cells [col, col + n) of view row `row`.
Selection cells(const Terminal& t, std::size_t col, std::size_t row, std::size_t n,
                std::size_t last_row = SIZE_MAX) {
    const std::size_t top = view_top_line(t);
    return Selection{{col, top + row}, {col + n, top + (last_row == SIZE_MAX ? row : last_row)}};
}

TEST(SelectionFollow, OutputAndChangesTable) {
    struct Case {
        const char* what;
        const char* output;  // fed after the selection was made
        bool kept;
        const char* text;  // what a copy gives afterwards, when kept
        long view_row;     // where its first line shows afterwards (-1: above the view)
    };
    const std::string scroll1 = lines(5, 6), scroll4 = lines(5, 9), scroll12 = lines(5, 17),
                      scroll20 = lines(5, 25), erased = scroll4 + "\x1b[3J";
    const Case cases[] = {
        {"nothing", "", true, "line2", 2},
        {"one line scrolls", scroll1.c_str(), true, "line2", 1},
        {"into the scrollback", scroll4.c_str(), true, "line2", -1},
        {"the scrollback's last kept line", scroll12.c_str(), true, "line2", -1},
        {"past the top of the scrollback", scroll20.c_str(), false, "", 0},
        {"a selected cell overwritten", "\x1b[3;2HX", false, "", 0},
        {"the same character written again", "\x1b[3;2Hi", true, "line2", 2},
        {"a write beside it on its row", "\x1b[3;10Hzzz", true, "line2", 2},
        {"the screen cleared", "\x1b[2J", false, "", 0},
        {"the alternate screen entered", "\x1b[?1049h", false, "", 0},
        {"the alternate screen entered and left", "\x1b[?1049h\x1b[?1049l", true, "line2", 2},
        {"lines inserted above it", "\x1b[1;1H\x1b[L", false, "", 0},
        {"the scrollback erased after it scrolled in", erased.c_str(), false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Terminal t = fresh();
        SelectionGuard guard = guard_selection(t, cells(t, 0, 2, 5));
        t.feed(c.output);
        const std::optional<Selection> now = check_selection(t, guard);
        ASSERT_EQ(now.has_value(), c.kept);
        if (!now) continue;
        EXPECT_EQ(selected_text(t, normalized(*now)), c.text);
        const long row = static_cast<long>(now->start.row) - static_cast<long>(view_top_line(t));
        EXPECT_EQ(row < 0 ? -1 : row, c.view_row);
    }
}

// Lines that leave the scrollback leave the selection; the rest stays selected.
TEST(SelectionFollow, ScrollingPastTheTopClipsASelectionOfManyLines) {
    Terminal t = fresh();
    t.feed(lines(5, 12));  // scrollback: line0..line6, screen: line7..line11
    // line3 (from column 2) to line9 (up to column 3).
    const std::size_t top = view_top_line(t);
    SelectionGuard guard = guard_selection(t, Selection{{2, top - 4}, {3, top + 2}});
    EXPECT_EQ(selected_text(t, normalized(guard.selection)),
              "ne3\nline4\nline5\nline6\nline7\nline8\nlin");
    t.feed(lines(12, 22));  // ten more: the scrollback holds line7..line16
    const auto now = check_selection(t, guard);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->start, (CellPos{0, first_line(t)}));
    EXPECT_EQ(selected_text(t, normalized(*now)), "line7\nline8\nlin");
    // Asking again changes nothing.
    EXPECT_EQ(check_selection(t, guard), now);
}

TEST(SelectionFollow, ResizeAndViewScrolling) {
    Terminal t = fresh();
    t.feed(lines(5, 8));
    SelectionGuard guard = guard_selection(t, cells(t, 0, 4, 5));
    // Scrolling the view back moves what is shown, not what is selected.
    t.scroll_view_up(2);
    auto now = check_selection(t, guard);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->start.row - view_top_line(t), 6u);  // below the view's five rows
    EXPECT_EQ(selected_text(t, normalized(*now)), "line7");
    t.resize(30, 5);
    EXPECT_FALSE(check_selection(t, guard).has_value());
}

TEST(SelectionFollow, LineNumbersNeverGoBack) {
    Terminal t(10, 4);
    t.set_scrollback_limit(3);
    t.feed(lines(0, 9));  // nine line feeds from row 0 on four rows: six scroll
    EXPECT_EQ(t.lines_scrolled_off(), 6u);
    EXPECT_EQ(first_line(t), 3u);  // three of them kept
    t.set_scrollback_limit(10);
    t.resize(10, 2);  // the two rows above the cursor go to the scrollback, counted
    EXPECT_EQ(t.scrollback_size(), 5u);
    EXPECT_EQ(t.lines_scrolled_off(), 8u);
    t.resize(10, 4);  // they come back; the count stays
    EXPECT_EQ(t.lines_scrolled_off(), 8u);
    EXPECT_GE(t.lines_scrolled_off(), t.scrollback_size());
    t.feed(
        "\x1b[3J\x1b"
        "c");  // erase the scrollback, then a full reset
    EXPECT_EQ(t.lines_scrolled_off(), 8u);
    EXPECT_EQ(first_line(t), 8u);
}

// "ab日本ef" on row 1: the wide characters take cells 2-3 and 4-5.
TEST(SelectionBlock, CopiesColumnsWithWideCharactersWhole) {
    Terminal t(10, 5);
    t.feed(
        "abcdef\r\nab\xe6\x97\xa5\xe6\x9c\xac"
        "ef\r\na\r\nwrapped lin");
    struct Case {
        std::size_t c0, r0, c1, r1;  // the corners as dragged (press, pointer)
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 3, 2, "bc\nb\xe6\x97\xa5\n"},       // right edge on a wide char's left half
        {3, 1, 1, 0, "bc\nb\xe6\x97\xa5"},         // dragged up and left
        {3, 1, 5, 1, "\xe6\x97\xa5\xe6\x9c\xac"},  // both edges inside wide characters
        {4, 0, 8, 2,
         "ef\n\xe6\x9c\xac"
         "ef\n"},  // trailing blanks dropped per row
        {0, 2, 4, 3, "a\nwrap"},
        {8, 3, 0, 4, "wrapped\nn"},  // a wrapped line still gives one line per row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.c0 << "," << c.r0 << " - " << c.c1 << "," << c.r1);
        Selection s{{c.c0, c.r0}, {c.c1, c.r1}};
        s.rectangle = true;
        const Selection n = normalized(s);
        EXPECT_EQ(selected_text(t, n), c.text);
        // The highlight is the same block on every row.
        for (std::size_t row = n.start.row; row <= n.end.row; ++row) {
            EXPECT_TRUE(selection_contains(n, n.start.col, row));
            EXPECT_FALSE(selection_contains(n, n.end.col, row));
        }
        EXPECT_FALSE(selection_contains(n, n.start.col, n.end.row + 1));
    }
}

}  // namespace
}  // namespace kelvra
