#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <functional>
#include <sstream>

#include "app/config/logging.hpp"
#include "app_fixture.hpp"
#include "core/unicode.hpp"
#include "renderer/damage.hpp"
#include "renderer/fonts.hpp"
#include "renderer/glyph_cache.hpp"

namespace kelvra {
namespace {

using namespace kelvra::testing;
using std::chrono::milliseconds;

void expect_rgba(const Rgba& got, const Rgba& want, const char* what = "") {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4) << what << " component " << i;
}

TEST(IndexedColor, PaletteCubeAndGreyRamp) {
    struct Case {
        int n;
        Rgba want;
    };
    const Case cases[] = {
        {0, {0.1f, 0.1f, 0.12f, 1}},
        {1, {0.8f, 0.22f, 0.22f, 1}},
        {7, {0.72f, 0.72f, 0.74f, 1}},
        {9, {0.92f, 0.36f, 0.36f, 1}},
        {15, {0.92f, 0.92f, 0.94f, 1}},
        {16, {0, 0, 0, 1}},
        {17, {0, 0, 95 / 255.0f, 1}},
        {21, {0, 0, 1, 1}},
        {196, {1, 0, 0, 1}},
        {231, {1, 1, 1, 1}},
        {232, {8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 1}},
        {244, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}},
        {255, {238 / 255.0f, 238 / 255.0f, 238 / 255.0f, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        expect_rgba(indexed_color(static_cast<std::uint8_t>(c.n)), c.want);
    }
    EXPECT_NEAR(indexed_color(244)[0], 0.502f, 1e-3);
}

TEST(CellPass, ForegroundAndBackgroundRules) {
    const CellColors d;
    struct Case {
        const char* name;
        Cell cell;
        Rgba fg, bg;
    };
    auto cell = [](Color fg, Color bg, bool bold) {
        Cell c;
        c.fg = fg, c.bg = bg, c.attrs = bold ? attr::kBold : 0;
        return c;
    };
    const Case cases[] = {
        {"defaults", cell({}, {}, false), d.foreground, d.background},
        {"bold default", cell({}, {}, true), d.bold_foreground, d.background},
        {"bold 1 becomes 9", cell(Color::indexed(1), {}, true), indexed_color(9), d.background},
        {"bold 7 becomes 15", cell(Color::indexed(7), {}, true), indexed_color(15), d.background},
        {"bold 9 stays", cell(Color::indexed(9), {}, true), indexed_color(9), d.background},
        {"bold 100 stays", cell(Color::indexed(100), {}, true), indexed_color(100), d.background},
        {"bold keeps background 1", cell({}, Color::indexed(1), true), d.bold_foreground,
         indexed_color(1)},
        {"rgb",
         cell(Color::rgb(255, 0, 51), Color::rgb(0, 102, 255), false),
         {1, 0, 0.2f, 1},
         {0, 0.4f, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rgba(cell_foreground(c.cell, d), c.fg, "fg");
        expect_rgba(cell_background(c.cell, d), c.bg, "bg");
    }
}

// What the core stores after real output reaches the renderer: shape, cluster and decorations.
TEST(CellPass, RenderCellFromTheTerminal) {
    const Rgba fg{1, 1, 1, 1}, bg{0, 0, 0, 1}, follow_fg{};
    struct Case {
        const char* name;
        const char* bytes;  // written at the top left
        std::size_t col;
        char32_t ch;
        std::u32string extra;
        std::uint8_t width;
        FontStyle style;
        UnderlineStyle underline;
        bool strike, overline, dim, hidden;
        Rgba underline_color;
    };
    using F = FontStyle;
    using U = UnderlineStyle;
    const Case cases[] = {
        {"plain", "A", 0, U'A', U"", 1, F::Regular, U::None, false, false, false, false, follow_fg},
        {"wide left half", "\xe7\x95\x8c", 0, U'\u754c', U"", 2, F::Regular, U::None, false, false,
         false, false, follow_fg},
        {"wide right half draws no glyph", "\xe7\x95\x8c", 1, U' ', U"", 0, F::Regular, U::None,
         false, false, false, false, follow_fg},
        {"after a wide char", "\xe7\x95\x8cx", 2, U'x', U"", 1, F::Regular, U::None, false, false,
         false, false, follow_fg},
        {"combining mark joins its base", "e\xcc\x81x", 0, U'e', U"\u0301", 1, F::Regular, U::None,
         false, false, false, false, follow_fg},
        {"next cell after a cluster", "e\xcc\x81x", 1, U'x', U"", 1, F::Regular, U::None, false,
         false, false, false, follow_fg},
        {"italic", "\x1b[3mA", 0, U'A', U"", 1, F::Italic, U::None, false, false, false, false,
         follow_fg},
        {"bold italic", "\x1b[1;3mA", 0, U'A', U"", 1, F::BoldItalic, U::None, false, false, false,
         false, follow_fg},
        {"dim hidden strike overline", "\x1b[2;8;9;53mA", 0, U'A', U"", 1, F::Regular, U::None,
         true, true, true, true, follow_fg},
        {"double underline", "\x1b[21mA", 0, U'A', U"", 1, F::Regular, U::Double, false, false,
         false, false, follow_fg},
        {"curly underline, indexed colour", "\x1b[4:3;58;5;1mA", 0, U'A', U"", 1, F::Regular,
         U::Curly, false, false, false, false, indexed_color(1)},
        {"dotted underline, rgb colour", "\x1b[4:4;58;2;255;0;51mA", 0, U'A', U"", 1, F::Regular,
         U::Dotted, false, false, false, false, Rgba{1, 0, 0.2f, 1}},
        {"underline colour reset", "\x1b[4;58;5;1;59mA", 0, U'A', U"", 1, F::Regular, U::Single,
         false, false, false, false, follow_fg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal term(10, 3);
        term.feed(c.bytes);
        const Cell& cell = term.visible_grid()[0]->at_or_blank(c.col);
        const RenderCell rc = render_cell(cell, term.extra(cell), fg, bg);
        if (c.width != 0) {
            EXPECT_EQ(rc.ch, c.ch);
        }
        EXPECT_EQ(std::u32string(rc.extra), c.extra);
        EXPECT_EQ(rc.width, c.width);
        EXPECT_EQ(rc.style, c.style);
        EXPECT_EQ(rc.underline, c.underline);
        EXPECT_EQ(rc.strikethrough, c.strike);
        EXPECT_EQ(rc.overline, c.overline);
        EXPECT_EQ(rc.dim, c.dim);
        EXPECT_EQ(rc.hidden, c.hidden);
        expect_rgba(rc.underline_color, c.underline_color, "underline colour");
        expect_rgba(rc.fg, fg, "fg");
        expect_rgba(rc.bg, bg, "bg");
    }
}

TEST(CellPass, SelectionRanges) {
    struct Case {
        Selection sel;
        std::size_t col, row;
        bool in;
    };
    const Selection one_row{{5, 2}, {10, 2}};
    const Selection same{{5, 2}, {5, 2}};
    const Selection rows{{5, 1}, {3, 3}};
    const Case cases[] = {
        {one_row, 4, 2, false},  {one_row, 5, 2, true},  {one_row, 9, 2, true},
        {one_row, 10, 2, false}, {one_row, 7, 1, false}, {same, 5, 2, false},
        {rows, 4, 1, false},     {rows, 5, 1, true},     {rows, 79, 1, true},
        {rows, 0, 2, true},      {rows, 79, 2, true},    {rows, 2, 3, true},
        {rows, 3, 3, false},     {rows, 0, 4, false},    {rows, 79, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.col << "," << c.row);
        EXPECT_EQ(selection_contains(normalized(c.sel), c.col, c.row), c.in);
        // Dragging backwards selects the same cells.
        EXPECT_EQ(selection_contains(normalized(Selection{c.sel.end, c.sel.start}), c.col, c.row),
                  c.in);
    }
}

TEST(CellPass, CursorBlinkFromLastKey) {
    const Clock::time_point t0{};
    // After kBlinkPeriod (10.6 s, an even number of phases) it stays shown.
    const std::pair<int, bool> cases[] = {
        {0, true},     {529, true}, {530, false},   {1059, false}, {1060, true},       {1589, true},
        {1590, false}, {-5, true},  {10599, false}, {10600, true}, {10600 + 530, true}};
    for (auto [ms, on] : cases)
        EXPECT_EQ(cursor_blink_on(t0, t0 + milliseconds(ms)), on) << ms;
}

std::u32string text_of(const std::vector<RenderCell>& row) {
    std::u32string s;
    for (const auto& c : row)
        s += c.ch;
    return s;
}

TEST(TabBarRow, ThreeTabsSecondActive) {
    // Three tabs need three panes; make them through the App, which owns the only constructor
    // path that the test needs anyway.
    auto app = headless_app();
    app->tab_bar.new_tab(10, 5);
    app->tab_bar.new_tab(10, 5);
    app->tab_bar.active = 1;
    const auto row = tab_bar_row(app->tab_bar, 40);
    ASSERT_EQ(row.size(), 40u);
    EXPECT_EQ(text_of(row), U" 1 shell | 2 shell | 3 shell |          ");
    for (std::size_t c = 0; c < row.size(); ++c) {
        SCOPED_TRACE(c);
        if (c == 9 || c == 19 || c == 29) {
            expect_rgba(row[c].fg, colors::kSeparatorFg);
            expect_rgba(row[c].bg, colors::kTabBarBg);
        } else if (c >= 10 && c < 19) {
            expect_rgba(row[c].fg, colors::kActiveTabFg);
            expect_rgba(row[c].bg, colors::kActiveTabBg);
        } else {
            expect_rgba(row[c].fg, colors::kTabBarFg);
            expect_rgba(row[c].bg, colors::kTabBarBg);
        }
    }
    // Too narrow: the last label is cut and no separator follows it.
    EXPECT_EQ(text_of(tab_bar_row(app->tab_bar, 13)), U" 1 shell | 2 ");
    EXPECT_EQ(text_of(tab_bar_row(app->tab_bar, 17)), U" 1 shell | 2 shel");
    EXPECT_EQ(text_of(tab_bar_row(app->tab_bar, 0)), U"");
}

TEST(SearchBarRow, TextCountAndCaret) {
    struct Case {
        SearchState s;
        std::u32string text;
        std::size_t caret;
    };
    const Case cases[] = {
        {{"abc", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1}, U" Find: abc  2/4", 10},
        {{"xyz", {}, 0}, U" Find: xyz  0/0", 10},
        {{"", {}, 0}, U" Find:   ", 7},
        {{"h\xc3\xa9", {{0, 0}}, 0}, U" Find: h\u00e9  1/1", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s.query);
        const auto row = search_bar_row(c.s, 30);
        std::u32string want = c.text;
        want.resize(30, U' ');
        EXPECT_EQ(text_of(row), want);
        for (std::size_t i = 0; i < row.size(); ++i) {
            expect_rgba(row[i].fg, colors::kSearchBarFg);
            expect_rgba(row[i].bg, i == c.caret ? colors::kCaretBg : colors::kSearchBarBg);
        }
    }
    // The caret cell past the row's end is simply not drawn.
    EXPECT_EQ(search_bar_row(SearchState{"abcdef", {}, 0}, 10).size(), 10u);
}

// A headless App with one pane whose screen the tests write directly.
class Compose : public ::testing::Test {
  protected:
    void SetUp() override {
        app = headless_app();
        app->keyboard.last_key_time = now;
    }
    std::vector<Quad> frame(Clock::time_point at) {
        std::vector<Vertex> out;
        app->compose_frame(atlas, 800, 480, at, out);
        return quads(out);
    }
    std::vector<Quad> frame() { return frame(now); }
    Terminal& term() { return app->focused_pane()->terminal; }

    std::unique_ptr<App> app;
    GlyphAtlas atlas = fake_atlas();
    Clock::time_point now = Clock::now();
};

TEST_F(Compose, SingleTabFillsTheSurfaceFromTheTop) {
    term().feed("\x1b[HA");
    const auto q = frame();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q[0].x0, 0);
    EXPECT_EQ(q[0].y0, 0);
    EXPECT_EQ(q[0].x1, 800);
    EXPECT_EQ(q[0].y1, 480);
    expect_rgba(q[0].bg, colors::kPaneBackground);
    auto a = cell_at(q, 0, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ch, U'A');
    EXPECT_TRUE(cell_at(q, 790, 460));  // 80 x 24 cells
}

TEST_F(Compose, WideCharacterCoversTwoCellsAndTheNextOneFollows) {
    term().feed("\x1b[H\xe7\x95\x8c!\x1b[7m\xe7\x95\x8c");
    const auto q = frame();
    const auto right_half = cell_at(q, 10, 0);
    ASSERT_TRUE(right_half);
    EXPECT_EQ(right_half->ch, U' ');
    const auto after = cell_at(q, 20, 0);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->ch, U'!');
    // Inverse colours both halves of a wide character.
    const auto inv_left = cell_at(q, 30, 0), inv_right = cell_at(q, 40, 0);
    ASSERT_TRUE(inv_left && inv_right);
    expect_rgba(inv_right->bg, inv_left->bg, "right half bg");
}

TEST_F(Compose, SecondTabAddsTheTabBarAndMovesPanesDown) {
    app->tab_bar.new_tab(80, 24);
    const auto q = frame();
    auto first = cell_at(q, 10, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ch, U'1');
    expect_rgba(first->bg, colors::kTabBarBg);
    auto active = cell_at(q, 110, 0);  // "2" of the second, active label
    ASSERT_TRUE(active);
    EXPECT_EQ(active->ch, U'2');
    expect_rgba(active->bg, colors::kActiveTabBg);
    expect_rgba(cell_at(q, 790, 0)->bg, colors::kTabBarBg);
    // The pane background rectangle starts at cell height + 4.
    bool pane_rect = false;
    for (const auto& r : q)
        if (r.x0 == 0 && r.y0 == 24 && r.x1 == 800 && r.y1 == 480) pane_rect = true;
    EXPECT_TRUE(pane_rect);
    EXPECT_TRUE(cell_at(q, 0, 24));
    EXPECT_EQ(app->content_area().y, 24);
}

TEST_F(Compose, InverseSelectionSearchAndCursorColours) {
    term().feed("\x1b[2;1H\x1b[7m  \x1b[0mx\x1b[4;6H");  // two inverse blanks, then x
    app->selection = Selection{{1, 1}, {3, 1}};          // columns 1 and 2 of row 1
    const auto q = frame();
    const CellColors d;
    auto c0 = cell_at(q, 0, 20);
    expect_rgba(c0->fg, d.background);
    expect_rgba(c0->bg, d.foreground);
    auto c1 = cell_at(q, 10, 20);  // inverse and selected: back to normal, a blank shows no ink
    EXPECT_EQ(c1->ch, U' ');
    expect_rgba(c1->bg, d.background);
    auto c2 = cell_at(q, 20, 20);  // selected
    EXPECT_EQ(c2->ch, U'x');
    expect_rgba(c2->fg, d.background);
    expect_rgba(c2->bg, d.foreground);
    auto cur = cell_at(q, 50, 60);
    expect_rgba(cur->fg, colors::kPaneBackground);
    expect_rgba(cur->bg, colors::kForeground);
}

TEST_F(Compose, CursorShapesVisibilityAndBlink) {
    term().feed("\x1b[24;1H" + std::string(30, '\n') + "\x1b[2;3H\x1b[32mq\x1b[0m\x1b[2;3H");
    struct Case {
        const char* name;
        CursorShape shape;
        bool visible;
        std::size_t offset;
        int ms_since_key;
        bool drawn;
    };
    const Case cases[] = {
        {"block", CursorShape::Block, true, 0, 0, true},
        {"underline", CursorShape::Underline, true, 0, 100, true},
        {"bar", CursorShape::Bar, true, 0, 1100, true},
        {"blink off", CursorShape::Block, true, 0, 600, false},
        {"hidden", CursorShape::Block, false, 0, 0, false},
        {"scrolled back", CursorShape::Block, true, 1, 0, false},
    };
    // Solid quads in the cursor colour inside the cursor's cell (20, 20)-(30, 40).
    auto cursor_quads = [](const std::vector<Quad>& q) {
        std::vector<Quad> found;
        for (const Quad& r : q) {
            if (r.is_bg && r.x0 >= 20 && r.x1 <= 30 && r.y0 >= 20 && r.y1 <= 40 &&
                (r.x1 - r.x0 < 10 || r.y1 - r.y0 < 20) && r.bg == colors::kForeground)
                found.push_back(r);
        }
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The blinking variants: a program's steady cursor does not blink (as in xterm).
        term().feed(c.shape == CursorShape::Block       ? "\x1b[1 q"
                    : c.shape == CursorShape::Underline ? "\x1b[3 q"
                                                        : "\x1b[5 q");
        term().feed(c.visible ? "\x1b[?25h" : "\x1b[?25l");
        term().scroll_view_up(c.offset);
        const auto q = frame(now + milliseconds(c.ms_since_key));
        // With the view scrolled back by one row the cell shown at row 1 is row 0's.
        auto cell = cell_at(q, 20, 20);
        ASSERT_TRUE(cell);
        if (!c.drawn) {
            expect_rgba(cell->bg, colors::kPaneBackground);
        } else if (c.shape == CursorShape::Block) {
            expect_rgba(cell->fg, colors::kPaneBackground);
            expect_rgba(cell->bg, colors::kForeground);
        } else {
            // The cell keeps its colours; the shape is drawn over it.
            expect_rgba(cell->fg, indexed_color(2));
            expect_rgba(cell->bg, colors::kPaneBackground);
            const auto shape = cursor_quads(q);
            ASSERT_EQ(shape.size(), 1u);
            if (c.shape == CursorShape::Underline) {
                EXPECT_EQ(shape[0].x1 - shape[0].x0, 10);
                EXPECT_EQ(shape[0].y1, 40);
            } else {
                EXPECT_EQ(shape[0].x0, 20);
                EXPECT_EQ(shape[0].y1 - shape[0].y0, 20);
            }
        }
    }
    // Without the keyboard focus: a hollow block of four sides, shown through the blink.
    app->view.window_focused = false;
    term().scroll_view_to_bottom();
    term().feed("\x1b[?25h");
    for (int ms : {0, 600}) {
        term().feed("\x1b[2 q");
        const auto q = frame(now + milliseconds(ms));
        expect_rgba(cell_at(q, 20, 20)->bg, colors::kPaneBackground);
        EXPECT_EQ(cursor_quads(q).size(), 4u) << ms;
    }
    app->view.window_focused = true;
    // After printing in the last column (the pending wrap) no cell shows the cursor.
    term().feed("\x1b[2 q\x1b[?25h\x1b[2;80Hx");
    const auto q = frame();
    for (float x = 0; x < 800; x += 10)
        expect_rgba(cell_at(q, x, 20)->bg, colors::kPaneBackground);
}

TEST_F(Compose, BlinkingTextFollowsTheCursorBlink) {
    term().feed("\x1b[5;4mb\x1b[m\x1b[41;5m \x1b[mx");
    struct Case {
        const char* name;
        int ms_since_key;
        bool focused;
        bool shown;
        bool blink_setting = true;
        const char* program = "";  // what the program asked of the cursor
    };
    const Case cases[] = {
        {"just typed", 0, true, true},
        {"second phase", 600, true, false},
        {"third phase", 1100, true, true},
        {"idle: steady", static_cast<int>(kBlinkPeriod.count()) + 600, true, true},
        {"unfocused", 600, false, true},
        // No blink timer runs then, so hidden text would stay hidden.
        {"cursor blink off in the settings", 600, true, true, false},
        {"a program's steady cursor", 600, true, true, true, "\x1b[2 q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->view.window_focused = c.focused;
        app->config.cursor.blink = c.blink_setting;
        term().feed(*c.program ? c.program : "\x1b[0 q");
        const auto q = frame(now + milliseconds(c.ms_since_key));
        // The glyph and its underline go; backgrounds and other cells stay.
        EXPECT_EQ(cell_at(q, 0, 0)->ch, c.shown ? U'b' : U' ');
        std::size_t underline = 0;
        for (const Quad& r : q)
            underline += r.is_bg && r.x0 == 0 && r.x1 == 10 && r.y0 > 10 && r.y1 < 20;
        EXPECT_EQ(underline, c.shown ? 1u : 0u);
        expect_rgba(cell_at(q, 10, 0)->bg, indexed_color(1));
        EXPECT_EQ(cell_at(q, 20, 0)->ch, U'x');
    }
}

TEST_F(Compose, SearchHighlightsAndCurrentMatch) {
    // 10 scrollback rows, view scrolled back by 4: the top row shows line 6.
    term().feed("\x1b[24;1H" + std::string(10, '\n'));
    term().scroll_view_up(4);
    app->search = SearchState{"ab", {{5, 0}, {6, 3}, {7, 10}, {6, 4}, {40, 0}}, 2};
    const auto q = frame();
    struct Case {
        float x, y;
        const Rgba* bg;  // nullptr: not highlighted
    };
    const Case cases[] = {
        {30, 0, &colors::kOtherMatchBg},      // line 6, columns 3-4
        {40, 0, &colors::kOtherMatchBg},      // overlapping match at 4 comes later: first wins
        {50, 0, &colors::kOtherMatchBg},      // column 5, from the match at 4
        {60, 0, nullptr},                     //
        {100, 20, &colors::kCurrentMatchBg},  // line 7, current match
        {110, 20, &colors::kCurrentMatchBg},  //
        {120, 20, nullptr},                   //
        {0, 0, nullptr},                      // line 5 lies above the view
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        auto cell = cell_at(q, c.x, c.y);
        ASSERT_TRUE(cell);
        if (c.bg) {
            expect_rgba(cell->fg, colors::kMatchFg);
            expect_rgba(cell->bg, *c.bg);
        } else {
            expect_rgba(cell->bg, colors::kPaneBackground);
        }
    }
    // An empty query highlights nothing but the bar is drawn right below the panes.
    app->search = SearchState{"", {{6, 3}}, 0};
    const auto q2 = frame();
    expect_rgba(cell_at(q2, 30, 0)->bg, colors::kPaneBackground);
    auto bar = cell_at(q2, 10, 480 - 24);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->ch, U'F');
    expect_rgba(cell_at(q2, 70, 456)->bg, colors::kCaretBg);
}

std::vector<Quad> dividers(const std::vector<Quad>& q) {
    std::vector<Quad> d;
    for (const auto& r : q)
        if (r.is_bg && (r.x1 - r.x0 == 1 || r.y1 - r.y0 == 1) && r.bg == kDividerColor)
            d.push_back(r);
    return d;
}

// The focused pane's cursor is solid, the others' a hollow outline: the focus shows at a glance.
TEST_F(Compose, OnlyTheFocusedPaneShowsASolidCursorSelectionAndSearch) {
    app->keyboard.modifiers.super_key = true;
    app->handle_key(char_key("d"));
    app->keyboard.modifiers = {};
    Tab& tab = app->tab_bar.tabs[0];
    const auto ids = tab.root.pane_ids();
    ASSERT_EQ(ids.size(), 2u);
    for (PaneId id : ids) {
        Terminal& t = tab.root.find_pane(id)->terminal;
        t.feed("\x1b[1;2Ha\x1b[H");
    }
    app->selection = Selection{{1, 0}, {2, 0}};
    const auto q = frame();
    // Left pane (not focused) at x 0; right pane (focused) at x 400.5.
    expect_rgba(cell_at(q, 0, 0)->bg, colors::kPaneBackground);
    expect_rgba(cell_at(q, 10, 0)->bg, colors::kPaneBackground);
    expect_rgba(cell_at(q, 400.5f, 0)->bg, colors::kForeground);
    expect_rgba(cell_at(q, 410.5f, 0)->bg, colors::kForeground);
    const auto outline_in = [](const std::vector<Quad>& quads, float x) {
        int n = 0;
        for (const Quad& r : quads)
            if (r.is_bg && r.x0 >= x && r.x1 <= x + 10 && r.y0 >= 0 && r.y1 <= 20 &&
                (r.x1 - r.x0 < 10 || r.y1 - r.y0 < 20) && r.bg == colors::kForeground)
                ++n;
        return n;
    };
    EXPECT_EQ(outline_in(q, 0), 4);
    EXPECT_EQ(outline_in(q, 400.5f), 0);
    // The outline stays through the focused cursor's off phase.
    EXPECT_EQ(outline_in(frame(now + milliseconds(600)), 0), 4);
}

// What a change damages, in the pane's rows (20 pixels each); -1 stands for the whole surface.
TEST_F(Compose, ChangesDamageOnlyTheirRows) {
    struct Case {
        const char* name;
        std::function<void(App&, Terminal&)> before, change;
        std::vector<int> rows;
        int later_ms = 0;  // the second frame's time after the first
    };
    auto nothing = [](App&, Terminal&) {};
    auto at_row_3 = [](App&, Terminal& t) { t.feed("\x1b[4;1Hab"); };
    auto numbered = [](App&, Terminal& t) {
        for (int i = 0; i < 24; ++i)
            t.feed("\r\n" + std::to_string(i));
    };
    const Case cases[] = {
        {"nothing", at_row_3, nothing, {}},
        {"a character typed", at_row_3, [](App&, Terminal& t) { t.feed("c"); }, {3}},
        {"a new line", at_row_3, [](App&, Terminal& t) { t.feed("\r\n$ "); }, {3, 4}},
        {"colours of another row",
         at_row_3,
         [](App&, Terminal& t) { t.feed("\x1b[1;1H\x1b[41m \x1b[4;3H"); },
         {0}},
        {"a selection",
         at_row_3,
         [](App& a, Terminal&) {
             a.selection = Selection{{2, 5}, {7, 6}};
         },
         {5, 6}},
        {"the cursor hidden", at_row_3, [](App&, Terminal& t) { t.feed("\x1b[?25l"); }, {3}},
        {"the focus lost", at_row_3, [](App& a, Terminal&) { a.view.window_focused = false; }, {3}},
        {"a screen cleared", at_row_3, [](App&, Terminal& t) { t.feed("\x1b[2J"); }, {3}},
        // Blank rows that stay blank are not drawn again.
        {"a scroll", at_row_3, [](App&, Terminal& t) { t.feed("\x1b[24;1H\n"); }, {2, 3, 23}},
        {"a scroll of full rows",
         numbered,
         [](App&, Terminal& t) { t.feed("\n"); },
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {"the blink phase",
         [](App&, Terminal& t) { t.feed("\x1b[7;1H\x1b[5mon\x1b[m\x1b[4;3H"); },
         nothing,
         {3, 6},
         600},
        {"a second tab", at_row_3, [](App& a, Terminal&) { a.open_tab(); }, {-1}},
        {"a settings banner", at_row_3, [](App& a, Terminal&) { a.config_banner = "bad"; }, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.before(*app, term());
        std::vector<Vertex> v0, v1;
        std::vector<std::size_t> p0, p1;
        app->compose_frame(atlas, 800, 480, now, v0, &p0);
        c.change(*app, term());
        app->compose_frame(atlas, 800, 480, now + milliseconds(c.later_ms), v1, &p1);
        const Damage d = frame_damage(v0, p0, v1, p1, 64);
        std::vector<int> rows;
        if (d.full) rows.push_back(-1);
        for (const PixelBox& b : d.boxes) {
            for (int r = b.y0 / 20; r * 20 < b.y1; ++r)
                rows.push_back(r);
        }
        EXPECT_EQ(rows, c.rows);
    }
}

// Beside the cursor, the focused pane stands out as the settings ask: the others' text faded
// ("dim", the default), the dividers around it lit ("edges"), or nothing more ("cursor").
TEST_F(Compose, FocusedPaneStandsOutAsConfigured) {
    app->keyboard.modifiers.super_key = true;
    app->handle_key(char_key("d"));  // the right pane, at x 400.5, has the focus
    app->keyboard.modifiers = {};
    Tab& tab = app->tab_bar.tabs[0];
    for (PaneId id : tab.root.pane_ids())
        tab.root.find_pane(id)->terminal.feed("x");
    const Rgba half{(colors::kForeground[0] + colors::kPaneBackground[0]) / 2,
                    (colors::kForeground[1] + colors::kPaneBackground[1]) / 2,
                    (colors::kForeground[2] + colors::kPaneBackground[2]) / 2, 1.0f};
    struct Case {
        const char* style;
        Rgba other_fg;
        std::size_t lit;  // one-pixel lines in the cursor colour
    };
    const Case cases[] = {
        {"dim", half, 0},
        {"edges", colors::kForeground, 1},
        {"cursor", colors::kForeground, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        app->config.window.pane_focus = c.style;
        const auto q = frame();
        expect_rgba(cell_at(q, 0, 0)->fg, c.other_fg, "unfocused text");
        expect_rgba(cell_at(q, 400.5f, 0)->fg, colors::kForeground, "focused text");
        // Longer than a cell: the other pane's hollow cursor has the same colour.
        std::vector<Quad> lit;
        for (const Quad& r : q)
            if (r.is_bg && r.bg == colors::kForeground &&
                ((r.x1 - r.x0 == 1 && r.y1 - r.y0 > 20) || (r.y1 - r.y0 == 1 && r.x1 - r.x0 > 10)))
                lit.push_back(r);
        ASSERT_EQ(lit.size(), c.lit);
        if (c.lit == 1) {
            // The divider's own gap, the whole height: the window's edges are not dividers.
            EXPECT_FLOAT_EQ(lit[0].x0, 399.5f);
            EXPECT_FLOAT_EQ(lit[0].y0, 0);
            EXPECT_FLOAT_EQ(lit[0].y1, 480);
        }
    }
    // One pane alone is never faded or framed.
    ASSERT_TRUE(tab.close(tab.focused));
    app->resize_panes();
    app->config.window.pane_focus = "dim";
    expect_rgba(cell_at(frame(), 0, 0)->fg, colors::kForeground, "a single pane");
}

TEST_F(Compose, DividersForTwoAndThreePanes) {
    Tab& tab = app->tab_bar.tabs[0];
    const PaneId a = tab.focused;
    app->keyboard.modifiers.super_key = true;
    app->handle_key(char_key("d"));
    auto d = dividers(frame());
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FLOAT_EQ(d[0].x0, 399.5f);
    EXPECT_FLOAT_EQ(d[0].x1, 400.5f);
    EXPECT_FLOAT_EQ(d[0].y0, 0);
    EXPECT_FLOAT_EQ(d[0].y1, 480);
    expect_rgba(d[0].bg, kDividerColor);

    // Stacked(SideBySide(a, b), c): one vertical line, and a horizontal one from each upper pane.
    app->keyboard.modifiers.super_key = false;
    ASSERT_TRUE(tab.root.remove(tab.focused));
    tab.focused = a;
    app->keyboard.modifiers = Modifiers{true, false, false, true};
    app->handle_key(char_key("D"));
    tab.focus_prev();
    app->keyboard.modifiers = Modifiers{false, false, false, true};
    app->handle_key(char_key("d"));
    ASSERT_EQ(tab.root.pane_count(), 3u);
    d = dividers(frame());
    ASSERT_EQ(d.size(), 3u);
    EXPECT_FLOAT_EQ(d[0].x0, 399.5f);
    EXPECT_FLOAT_EQ(d[0].y1 - d[0].y0, 239.5f);
    for (int i : {1, 2}) {
        EXPECT_FLOAT_EQ(d[i].x0, 0);
        EXPECT_FLOAT_EQ(d[i].x1, 800);
        EXPECT_FLOAT_EQ(d[i].y0, 239.5f);
        EXPECT_FLOAT_EQ(d[i].y1, 240.5f);
    }
}

TEST(Theme, ConfiguredColoursReplacePaneBackgroundAndForeground) {
    Config c = test_config();
    c.theme.background = "#000000";
    c.theme.foreground = "#ff0000";
    auto app = headless_app(c);
    app->focused_pane()->terminal.feed("\x1b[HA");
    std::vector<Vertex> out;
    app->keyboard.last_key_time = Clock::now() - milliseconds(600);  // cursor in its off phase
    app->compose_frame(fake_atlas(), 800, 480, Clock::now(), out);
    const auto q = quads(out);
    expect_rgba(q[0].bg, {0, 0, 0, 1});
    auto a = cell_at(q, 0, 0);
    expect_rgba(a->fg, {1, 0, 0, 1});
    expect_rgba(a->bg, {0, 0, 0, 1});
    // The default theme draws the fixed colours, not its approximate hex strings.
    auto plain = headless_app();
    EXPECT_EQ(plain->theme.background, colors::kPaneBackground);
    EXPECT_EQ(plain->theme.foreground, colors::kForeground);
    EXPECT_EQ(plain->theme.bold_foreground, colors::kBoldForeground);
}

// Selection colours from the settings; left at their defaults the selection swaps colours.
TEST(Theme, SelectionColours) {
    const struct {
        const char* background;
        const char* foreground;
        Rgba want_fg, want_bg;
    } cases[] = {
        {"#ff0000", "#00ff00", {0, 1, 0, 1}, {1, 0, 0, 1}},
        {"#ff0000", "", colors::kForeground, {1, 0, 0, 1}},  // the cell's own foreground
        {"bad", "#00ff00", colors::kPaneBackground, colors::kForeground},  // swapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        Config config = test_config();
        config.theme.selection_background = c.background;
        config.theme.selection_foreground = c.foreground;
        auto app = headless_app(config);
        app->focused_pane()->terminal.feed("\x1b[HAB");
        app->selection = Selection{{0, 0}, {1, 0}};
        std::vector<Vertex> out;
        app->compose_frame(fake_atlas(), 800, 480, Clock::now(), out);
        const auto a = cell_at(quads(out), 0, 0);
        ASSERT_TRUE(a);
        expect_rgba(a->fg, c.want_fg);
        expect_rgba(a->bg, c.want_bg);
    }
}

// Frames composed with the last frame's rows reused where nothing they show changed equal frames
// composed from scratch, byte for byte and piece for piece. Run with the test atlas (ASCII
// sheet only) and with the embedded font and a glyph cache (wide, combining, styled glyphs).
class RowReuse : public Compose, public ::testing::WithParamInterface<bool> {
  public:  // for the cases' functions
    using Compose::app;
    using Compose::atlas;
    using Compose::term;
    void SetUp() override {
        Compose::SetUp();
        width = 800, height = 480;
        if (GetParam()) atlas = font_atlas(16.0f);
    }
    GlyphAtlas font_atlas(float px, AtlasPages::Limits limits = {}) {
        if (!fonts) fonts = std::make_shared<FontSet>(FontOptions{});
        GlyphAtlas a(fonts->primary_bytes(), px);
        a.cache = std::make_shared<GlyphCache>(fonts, a, limits);
        return a;
    }
    // As the renderer zooms: new cell metrics and sheet, the same glyph cache following them.
    void zoom() {
        if (!atlas.cache) {
            atlas.cell_width = 12, atlas.cell_height = 24;
            return;
        }
        GlyphAtlas bigger(fonts->primary_bytes(), 22.0f);
        bigger.cache = atlas.cache;
        bigger.cache->set_cells(bigger);
        atlas = std::move(bigger);
    }
    struct Frame {
        std::vector<Vertex> v;
        std::vector<std::size_t> p;
    };
    // As the loop composes: over the frame before last, in two assemblies taking turns.
    Frame compose(Clock::time_point at) {
        FrameAssembly& f = frames[turn ^= 1];
        f.begin();
        app->compose_frame(atlas, width, height, at, f);
        f.finish();
        Frame flat;
        flatten(f, flat.v, &flat.p);
        return flat;
    }
    // From nothing: no assembly, no cache.
    Frame compose_fresh(Clock::time_point at) {
        Frame f;
        RowCache kept = std::move(app->row_cache);
        app->row_cache.clear();
        app->compose_frame(atlas, width, height, at, f.v, &f.p);
        app->row_cache = std::move(kept);
        return f;
    }
    // The frame with the cache the last frame left, and with none; the cache stays the first's.
    void expect_same_as_fresh(Clock::time_point at) {
        const Frame cached = compose(at);
        const Frame fresh = compose_fresh(at);
        EXPECT_EQ(cached.p, fresh.p);
        ASSERT_EQ(cached.v.size(), fresh.v.size());
        for (std::size_t i = 0; i < cached.v.size(); ++i) {
            if (!same_vertices({&cached.v[i], 1}, {&fresh.v[i], 1})) {
                ADD_FAILURE() << "vertex " << i << " differs (x " << cached.v[i].position[0]
                              << " y " << cached.v[i].position[1] << ")";
                break;
            }
        }
    }
    void split() {
        app->keyboard.modifiers.super_key = true;
        app->handle_key(char_key("d"));
        app->keyboard.modifiers = {};
    }

    std::shared_ptr<FontSet> fonts;
    float width = 800, height = 480;
    FrameAssembly frames[2];
    int turn = 0;
};

TEST_P(RowReuse, CachedFrameEqualsFreshFrame) {
    // Colours, bold, a wide character, a combining mark, a coloured curly underline, blinking
    // text, and the prompt.
    const std::string screen =
        "\x1b[H$ ls\r\n\x1b[31mred\x1b[m \x1b[1mbold\x1b[m \xe7\x95\x8c e\xcc\x81 "
        "\x1b[4:3;58;5;1mcurly\x1b[m\r\n\x1b[5mblink\x1b[m\r\n-> != x\r\n$ ";
    using F = RowReuse;
    const auto feed = [](std::string bytes) { return [bytes](F& f) { f.term().feed(bytes); }; };
    const auto nothing = [](F&) {};
    const auto scrolled = [](F& f) {
        for (int i = 0; i < 40; ++i)
            f.term().feed("\r\nline " + std::to_string(i));
    };
    struct Case {
        const char* name;
        std::function<void(F&)> before, change;
        int later_ms = 0;  // the second frame's time after the first
    };
    const Case cases[] = {
        {"nothing", nothing, nothing},
        {"a character typed", nothing, feed("x")},
        {"a row rewritten in other colours", nothing, feed("\x1b[2;1H\x1b[32;44mred")},
        {"a row cleared", nothing, feed("\x1b[2;1H\x1b[2K")},
        {"a scroll", nothing, feed("\x1b[24;1H\n\n")},
        {"a scroll of full rows", scrolled, feed("\r\nmore")},
        {"a selection made", nothing,
         [](F& f) {
             f.app->selection = Selection{{1, 1}, {6, 2}};
         }},
        {"the selection moved",
         [](F& f) {
             f.app->selection = Selection{{1, 1}, {6, 2}};
         },
         [](F& f) {
             f.app->selection = Selection{{2, 1}, {3, 3}};
         }},
        {"the selection cleared",
         [](F& f) {
             f.app->selection = Selection{{1, 1}, {6, 2}};
         },
         [](F& f) { f.app->selection.reset(); }},
        {"a block selection ending on a wide character's left half", nothing,
         [](F& f) {
             f.app->selection = Selection{{0, 0}, {10, 2}, SelectUnit::Cell, true};
         }},
        {"a search match appears", nothing,
         [](F& f) {
             f.app->search = SearchState{"ed", {{1, 1}}, 0};
         }},
        {"the current match changes",
         [](F& f) {
             f.app->search = SearchState{"l", {{0, 3}, {1, 6}, {2, 4}}, 0};
         },
         [](F& f) { f.app->search->current = 2; }},
        {"the query grows",
         [](F& f) {
             f.app->search = SearchState{"r", {{1, 0}}, 0};
         },
         [](F& f) { f.app->search->query = "re"; }},
        {"a match on a row that scrolls into view", scrolled,
         [](F& f) {
             f.app->search = SearchState{"ne", {{20, 2}}, 0};
             f.term().scroll_view_up(30);
         }},
        {"the cursor moves", nothing, feed("\x1b[5;5H")},
        {"the cursor moves back", feed("\x1b[5;5H"), feed("\x1b[5;3H")},
        {"the cursor becomes a bar", nothing, feed("\x1b[6 q")},
        {"the cursor becomes an underline on a wide character", feed("\x1b[2;10H"),
         feed("\x1b[4 q")},
        {"the cursor hidden", nothing, feed("\x1b[?25l")},
        {"the cursor's blink phase", nothing, nothing, 600},
        {"the blink phase with a steady cursor", feed("\x1b[2 q"), nothing, 600},
        {"the focus lost", nothing, [](F& f) { f.app->view.window_focused = false; }},
        {"the theme's foreground", nothing,
         [](F& f) {
             f.app->theme.foreground = {1, 0, 0, 1};
         }},
        {"the theme's palette", nothing,
         [](F& f) {
             std::array<Rgba, 16> p{};
             p.fill({0, 0, 1, 1});
             f.app->theme.palette = p;
         }},
        {"the selection colours",
         [](F& f) {
             f.app->selection = Selection{{1, 1}, {6, 2}};
         },
         [](F& f) {
             f.app->theme.selection_background = Rgba{0, 1, 0, 1};
         }},
        {"a zoom", nothing, [](F& f) { f.zoom(); }},
        {"the ASCII sheet redrawn", nothing,
         [](F& f) {
             auto& g = f.atlas.glyphs['r'];
             g->offset_x += 1;
         }},
        {"a resize", nothing,
         [](F& f) {
             f.width = 600, f.height = 400;
             f.app->view.headless_metrics = ViewMetrics{10, 20, 600, 400};
             f.app->resize_panes();
         }},
        {"the alternate screen", nothing, feed("\x1b[?1049h\x1b[Halt")},
        {"back from the alternate screen", feed("\x1b[?1049h\x1b[Halt"), feed("\x1b[?1049l")},
        {"the view scrolled back", scrolled, [](F& f) { f.term().scroll_view_up(3); }},
        {"the view scrolled to the top", scrolled, [](F& f) { f.term().scroll_view_up(100); }},
        {"a wide character overwritten by narrow ones", nothing, feed("\x1b[2;10Hab")},
        {"a narrow character overwritten by a wide one", nothing, feed("\x1b[1;1H\xe7\x95\x8c")},
        {"another combining mark", nothing, feed("\x1b[2;13He\xcc\x80")},
        {"another underline colour", nothing, feed("\x1b[2;15H\x1b[4:3;58;5;2mcurly")},
        {"a split: the other pane fades", nothing, [](F& f) { f.split(); }},
        {"the focus moves to the other pane", [](F& f) { f.split(); },
         [](F& f) { f.app->tab_bar.tabs[0].focus_next(); }},
        {"a write in the faded pane",
         [](F& f) {
             f.split();
             f.app->tab_bar.tabs[0].focus_next();
         },
         [](F& f) {
             Tab& tab = f.app->tab_bar.tabs[0];
             for (PaneId id : tab.root.pane_ids())
                 if (id != tab.focused) tab.root.find_pane(id)->terminal.feed("faded");
         }},
        {"the fading switched off", [](F& f) { f.split(); },
         [](F& f) { f.app->config.window.pane_focus = "cursor"; }},
        {"a pane closed", [](F& f) { f.split(); },
         [](F& f) {
             Tab& tab = f.app->tab_bar.tabs[0];
             ASSERT_TRUE(tab.close(tab.focused));
             f.app->resize_panes();
         }},
        {"a second tab", nothing, [](F& f) { f.app->open_tab(); }},
        {"back to the first tab", [](F& f) { f.app->open_tab(); },
         [](F& f) { f.app->tab_bar.active = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        frames[0] = frames[1] = FrameAssembly{};
        term().feed(screen);
        c.before(*this);
        compose(now);  // the frame the cache remembers
        c.change(*this);
        expect_same_as_fresh(now + milliseconds(c.later_ms));
        // And the frame after, when the rows just composed are reused in turn.
        expect_same_as_fresh(now + milliseconds(c.later_ms));
    }
}

// What an echo costs on a full screen: the rows that did not change are not written again.
TEST_P(RowReuse, UnchangedRowsAreNotWrittenAgain) {
    for (int r = 0; r < 30; ++r)
        term().feed("\r\n\x1b[1;34mdirectory_" + std::to_string(r) +
                    "\x1b[m  \x1b[32mscript.sh\x1b[m -rw-r--r-- 1 user user 4096 Dec 16 12:00");
    term().feed("\r\n$ ");
    // Rows built again as the glyph cache fills are written into both assemblies once.
    for (int i = 0; i < 4; ++i)
        compose(now);
    const std::size_t whole = frames[turn].vertices().size();
    EXPECT_LT(frames[turn].written(), whole / 20) << "nothing changed";
    term().feed("l");  // typed on the last row: nothing after it moves
    compose(now);
    EXPECT_LT(frames[turn].written(), whole / 10);
    expect_same_as_fresh(now);
}

INSTANTIATE_TEST_SUITE_P(Atlases, RowReuse, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "GlyphCache" : "Sheet"; });

// Glyph pages too small for a screenful of CJK: new glyphs empty pages while rows that drew from
// them are reused. A reused row keeps its pages, and a row whose page went is built again. The
// reference composes from scratch with a copy of the glyph cache as it was before the frame, so
// that its own lookups do not keep pages for the cached frames.
TEST(RowReusePages, EmptiedPagesAreNotDrawnFrom) {
    auto app = headless_app();
    auto fonts = std::make_shared<FontSet>(FontOptions{});
    GlyphAtlas atlas(fonts->primary_bytes(), 16.0f);
    atlas.cache = std::make_shared<GlyphCache>(fonts, atlas, AtlasPages::Limits{64, 2});
    Terminal& term = app->focused_pane()->terminal;
    const Clock::time_point now = Clock::now();
    char32_t next = 0x4E00;
    // Every row full of characters never drawn before: the pages hold only glyphs in use.
    const auto write_row = [&](int row) {
        std::string text = "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int i = 0; i < 20; ++i)
            append_utf8(text, next++);
        term.feed(text);
    };
    for (int row = 0; row < 24; ++row)
        write_row(row);
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        if (frame > 0) write_row(frame * 7 % 24);
        GlyphAtlas before = atlas;
        before.cache = std::make_shared<GlyphCache>(*atlas.cache);
        std::vector<Vertex> cached, fresh;
        std::vector<std::size_t> cached_pieces, fresh_pieces;
        app->compose_frame(atlas, 800, 480, now, cached, &cached_pieces);
        RowCache kept = std::move(app->row_cache);
        app->row_cache.clear();
        app->compose_frame(before, 800, 480, now, fresh, &fresh_pieces);
        app->row_cache = std::move(kept);
        // A stale row would draw from a page emptied and refilled: its quads would differ.
        EXPECT_TRUE(same_vertices(cached, fresh));
        EXPECT_EQ(cached_pieces, fresh_pieces);
        atlas.cache->begin_frame();  // as the renderer does with each frame it takes
    }
    EXPECT_GT(atlas.cache->mask_pages().evictions(), 0u);
}

// The terminal's side table renumbers its entries when it is full: a cell equal to the one
// composed last frame, side-table number included, can then stand for other contents.
TEST(RowReuseExtras, ARenumberedEntryIsComposedAgain) {
    auto app = headless_app();
    const GlyphAtlas atlas = fake_atlas();
    Terminal& term = app->focused_pane()->terminal;
    const Clock::time_point now = Clock::now();
    term.feed("\x1b[H\x1b[4;58;2;255;0;0mA\x1b[m");  // underlined in red
    const Cell red = term.visible_grid()[0]->at_or_blank(0);
    ASSERT_NE(red.extra, 0);
    std::vector<Vertex> out;
    app->compose_frame(atlas, 800, 480, now, out);
    // Green on row 1, red gone; then enough new colours that the table is compacted, green
    // first among the entries left.
    term.feed("\x1b[2;1H\x1b[4;58;2;0;255;0mB\x1b[m\x1b[1;1H ");
    std::string colours;
    for (int i = 0; i < 0x10000; ++i) {
        colours += "\x1b[58;2;" + std::to_string(i >> 16) + ";" + std::to_string((i >> 8) & 255) +
                   ";" + std::to_string(i & 255) + "m";
    }
    term.feed(colours + "\x1b[m\x1b[1;1H\x1b[4;58;2;0;255;0mA\x1b[m");
    const Cell green = term.visible_grid()[0]->at_or_blank(0);
    ASSERT_EQ(green, red);  // the same bytes
    ASSERT_EQ(term.extra(green)->underline_color, Color::rgb(0, 255, 0));

    std::vector<Vertex> cached, fresh;
    app->compose_frame(atlas, 800, 480, now, cached);
    app->row_cache.clear();
    app->compose_frame(atlas, 800, 480, now, fresh);
    EXPECT_TRUE(same_vertices(cached, fresh));
}

TEST(SurfaceErrors, LoggedLostOrExit) {
    auto app = headless_app();
    std::ostringstream log;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    sink->set_pattern("%l|%n|%v");
    auto& lg = logger("kelvra");
    lg.sinks().push_back(sink);
    lg.set_level(spdlog::level::warn);
    app->handle_surface_result(SurfaceResult::Ok);
    app->handle_surface_result(SurfaceResult::Lost);  // no renderer: nothing to reconfigure
    EXPECT_EQ(log.str(), "");
    app->handle_surface_result(SurfaceResult::Timeout);
    app->handle_surface_result(SurfaceResult::Outdated);
    app->handle_surface_result(SurfaceResult::Other);
    EXPECT_EQ(log.str(),
              "warning|kelvra|Render error: Timeout\nwarning|kelvra|Render error: Outdated\n"
              "warning|kelvra|Render error: Other\n");
    EXPECT_FALSE(app->exit_requested);
    app->handle_surface_result(SurfaceResult::OutOfMemory);
    EXPECT_TRUE(app->exit_requested);
    std::erase(lg.sinks(), sink);
}

}  // namespace
}  // namespace kelvra
