/*
 * Checks the pane tree with mostly geometric assertions. It covers how split divides the cell grid
 * and hands out ids, the shapes that describe() prints ("H" side by side, "V" stacked), and
 * removal moving the sibling up. It also covers pixel layout with a one-pixel gap, hit-testing and
 * dragging dividers, and fitting terminals to rectangles. The last tests cover focus and closing
 * in Tab and opening and closing tabs in TabBar. Most tests loop over a table of cases, with
 * SCOPED_TRACE naming the failing one; the panes are real ones started with /bin/sh through kSh.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mux/pane.hpp"
#include "app/mux/tab.hpp"
#include "pane_test_util.hpp"

namespace kelvra {
namespace {

using testing::build_tree;
using testing::describe;
using testing::NamedTree;
using testing::names;
// Short names so the tables match the letters describe() prints.
constexpr auto H = SplitDirection::SideBySide;
constexpr auto V = SplitDirection::Stacked;

class Tree : public ::testing::Test {};

// An odd width gives the extra column to the new pane (81 becomes 40 and 41), and rows do the same
// (25 becomes 12 and 13); no side goes below 1, even from 0 or 1 columns.
TEST_F(Tree, SplitSharesTheGridBetweenOldAndNewPane) {
    struct Case {
        SplitDirection dir;
        std::size_t cols, rows;
        std::size_t old_cols, old_rows, new_cols, new_rows;
    } cases[] = {
        {H, 80, 24, 40, 24, 40, 24}, {H, 81, 24, 40, 24, 41, 24}, {H, 1, 24, 1, 24, 1, 24},
        {V, 80, 25, 80, 12, 80, 13}, {V, 80, 1, 80, 1, 80, 1},    {H, 0, 5, 1, 5, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows);
        PaneNode root = PaneNode::new_leaf(c.cols, c.rows, testing::kSh);
        PaneId old_id = root.pane_ids().front();
        auto made = root.split(old_id, c.dir, c.cols, c.rows);
        ASSERT_TRUE(made);
        // The new pane's id is one past the old one, taken from the global counter.
        EXPECT_EQ(*made, old_id + 1);
        const auto* s = root.as_split();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->direction, c.dir);
        EXPECT_EQ(s->ratio, 0.5f);
        ASSERT_TRUE(s->first->as_leaf() && s->second->as_leaf());
        const Terminal& old_t = s->first->as_leaf()->pane.terminal;
        const Terminal& new_t = s->second->as_leaf()->pane.terminal;
        EXPECT_EQ(s->first->as_leaf()->pane.id, old_id);
        EXPECT_EQ(s->second->as_leaf()->pane.id, *made);
        EXPECT_EQ(std::pair(old_t.cols(), old_t.rows()), std::pair(c.old_cols, c.old_rows));
        EXPECT_EQ(std::pair(new_t.cols(), new_t.rows()), std::pair(c.new_cols, c.new_rows));
        // The screen row is reallocated to the new width, not just relabelled.
        EXPECT_EQ(old_t.screen_row(0).size(), c.old_cols);
    }
}

TEST_F(Tree, SplitOfAnUnknownIdChangesNothingAndStartsNoShell) {
    NamedTree t = build_tree({{'A', H}});
    PaneId next = NEXT_PANE_ID.load();
    EXPECT_FALSE(t.root.split(9999, V, 80, 24));
    // The counter did not move, so no Pane was constructed for the unknown id.
    EXPECT_EQ(NEXT_PANE_ID.load(), next);
    EXPECT_EQ(describe(t), "H(A,B)");
}

// One counter serves all tabs: the split gets first + 1, the new tab's pane first + 2, and its
// split first + 3.
TEST_F(Tree, IdsGrowByOneAcrossTabsAndSplits) {
    TabBar bar(Tab(80, 24, testing::kSh), testing::kSh);
    PaneId first = bar.tabs[0].focused;
    auto b = bar.tabs[0].root.split(first, H, 80, 24);
    bar.new_tab(80, 24);
    auto c = bar.tabs[1].root.split(bar.tabs[1].focused, V, 80, 24);
    EXPECT_EQ(*b, first + 1);
    EXPECT_EQ(bar.tabs[1].focused, first + 2);
    EXPECT_EQ(*c, first + 3);
}

TEST_F(Tree, ShapesIdsAndCounts) {
    struct Case {
        std::vector<testing::SplitOp> ops;
        std::string shape, order;
    } cases[] = {
        {{}, "A", "A"},
        {{{'A', H}}, "H(A,B)", "AB"},
        {{{'A', H}, {'B', V}}, "H(A,V(B,C))", "ABC"},
        {{{'A', H}, {'A', V}}, "H(V(A,C),B)", "ACB"},
        {{{'A', V}, {'A', H}, {'B', H}, {'C', V}}, "V(H(A,V(C,E)),H(B,D))", "ACEBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        NamedTree t = build_tree(c.ops);
        EXPECT_EQ(describe(t), c.shape);
        // pane_ids() is depth first, so H(V(A,C),B) gives the order ACB, not creation order.
        EXPECT_EQ(names(t, t.root.pane_ids()), c.order);
        EXPECT_EQ(t.root.pane_count(), c.order.size());
        for (char n : c.order) {
            Pane* p = t.root.find_pane(t.id(n));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->id, t.id(n));
        }
        EXPECT_EQ(t.root.find_pane(9999), nullptr);
    }
}

// A lone pane cannot be removed, and an unknown id changes nothing. Otherwise the sibling takes
// the parent's place: removing A from V(H(A,V(C,E)),H(B,D)) lifts V(C,E) into the left slot.
TEST_F(Tree, RemoveLetsTheSiblingTakeTheParentsPlace) {
    struct Case {
        std::vector<testing::SplitOp> ops;
        char remove;
        bool removed;
        std::string shape;
    } cases[] = {
        {{}, 'A', false, "A"},
        {{{'A', H}}, 'A', true, "B"},
        {{{'A', H}}, 'B', true, "A"},
        {{{'A', H}, {'B', V}}, 'B', true, "H(A,C)"},
        {{{'A', H}, {'B', V}}, 'A', true, "V(B,C)"},
        {{{'A', H}, {'B', V}}, 'C', true, "H(A,B)"},
        {{{'A', H}, {'B', V}}, '?', false, "H(A,V(B,C))"},
        {{{'A', H}, {'A', V}, {'B', V}}, 'B', true, "H(V(A,C),D)"},
        {{{'A', H}, {'A', V}, {'B', V}}, 'C', true, "H(A,V(B,D))"},
        {{{'A', V}, {'A', H}, {'B', H}, {'C', V}}, 'E', true, "V(H(A,C),H(B,D))"},
        {{{'A', V}, {'A', H}, {'B', H}, {'C', V}}, 'A', true, "V(V(C,E),H(B,D))"},
    };
    for (const auto& c : cases) {
        NamedTree t = build_tree(c.ops);
        SCOPED_TRACE(describe(t) + " remove " + c.remove);
        PaneId id = c.remove == '?' ? 9999 : t.id(c.remove);
        EXPECT_EQ(t.root.remove(id), c.removed);
        EXPECT_EQ(describe(t), c.shape);
        // The id is still found only when removal failed for a pane that exists.
        EXPECT_EQ(t.root.find_pane(id) != nullptr, !c.removed && c.remove != '?');
    }
}

TEST_F(Tree, LayoutSplitsRectanglesWithAOnePixelGap) {
    struct Rect {
        char name;
        float x, y, w, h;
    };
    struct Case {
        std::vector<testing::SplitOp> ops;
        float x, y, w, h;
        std::vector<Rect> want;
    };
    // Computed in 32-bit floats, as the layout must be.
    const float w1 = 333.3f * 0.5f - 0.5f;
    const Case cases[] = {
        {{}, 0, 30, 1000, 600, {{'A', 0, 30, 1000, 600}}},
        {{{'A', H}}, 0, 0, 1000, 600, {{'A', 0, 0, 499.5f, 600}, {'B', 500.5f, 0, 499.5f, 600}}},
        {{{'A', H}, {'B', V}},
         0,
         0,
         1000,
         600,
         {{'A', 0, 0, 499.5f, 600},
          {'B', 500.5f, 0, 499.5f, 299.5f},
          {'C', 500.5f, 300.5f, 499.5f, 299.5f}}},
        {{{'A', V}},
         10.25f,
         20,
         300,
         101,
         {{'A', 10.25f, 20, 300, 50}, {'B', 10.25f, 71, 300, 50}}},
        {{{'A', H}}, 0, 0, 0.6f, 10, {{'A', 0, 0, 0, 10}, {'B', 1, 0, 0, 10}}},
        {{{'A', H}}, 5, 0, 333.3f, 10, {{'A', 5, 0, w1, 10}, {'B', 5 + w1 + 1, 0, w1, 10}}},
    };
    for (const auto& c : cases) {
        NamedTree t = build_tree(c.ops);
        SCOPED_TRACE(describe(t));
        std::vector<PaneRect> want;
        for (const Rect& r : c.want)
            want.push_back({t.id(r.name), r.x, r.y, r.w, r.h});
        // PaneRect is compared exactly, which is why w1 above is computed in float.
        EXPECT_EQ(t.root.layout(c.x, c.y, c.w, c.h), want);
    }
}

// A layout of 1000 x 600: A | (B over C); the dividers' middles are x 500 and, right, y 300.
TEST_F(Tree, DividerUnderThePointerAndMovingIt) {
    NamedTree t = build_tree({{'A', H}, {'B', V}});
    using Path = std::optional<std::vector<bool>>;
    struct Hit {
        float px, py;
        Path path;
    };
    // The root divider's gap is x 499.5 to 500.5 and hits reach 3 px past it, so 496.5 hits and
    // 496 misses; the right divider spans y 299.5 to 300.5, so 303.5 hits. An empty path names the
    // root and {true} its second child. y 600, on the bottom edge, hits nothing, and points inside
    // A or B hit nothing either.
    const Hit hits[] = {
        {500, 300, std::vector<bool>{}},
        {496.5f, 10, std::vector<bool>{}},
        {496, 10, std::nullopt},
        {500, 600, std::nullopt},
        {700, 300, std::vector<bool>{true}},
        {700, 303.5f, std::vector<bool>{true}},
        {300, 300, std::nullopt},
        {700, 200, std::nullopt},
    };
    for (const Hit& h : hits) {
        SCOPED_TRACE(::testing::Message() << h.px << "," << h.py);
        EXPECT_EQ(t.root.divider_at(0, 0, 1000, 600, h.px, h.py, 3), h.path);
    }

    struct Move {
        std::vector<bool> path;
        float pos;
        bool moved;
        float a_width, c_y;  // A's width and C's top afterwards
    };
    // Rows build on one another: A's width stays 989 from the third move on. At 250, A is 249.5
    // wide (half the gap off). At 2 and 995 the divider clamps so each side keeps 10 px, leaving A
    // 989 wide (990 - 1). A path that leads to a pane or past one moves nothing.
    const Move moves[] = {
        {{}, 250, true, 249.5f, 300.5f},
        {{}, 2, true, 10, 300.5f},     // each side keeps 10 pixels
        {{}, 995, true, 989, 300.5f},  // so does the right (10 pixels from 990 on)
        {{true}, 450, true, 989, 450.5f},
        {{false}, 450, false, 989, 450.5f},  // A is a pane, not a split
        {{true, true}, 450, false, 989, 450.5f},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(::testing::Message() << m.path.size() << " to " << m.pos);
        EXPECT_EQ(t.root.move_divider(m.path, 0, 0, 1000, 600, m.pos, 10), m.moved);
        const auto rects = t.root.layout(0, 0, 1000, 600);
        ASSERT_EQ(rects.size(), 3u);
        EXPECT_NEAR(rects[0].width, m.a_width, 0.02f);
        EXPECT_NEAR(rects[2].y, m.c_y, 0.02f);
    }
    // No room for two sides of 10 pixels: nothing changes.
    EXPECT_FALSE(t.root.move_divider({}, 0, 0, 20, 600, 5, 10));
    EXPECT_FALSE(t.root.move_divider({}, 0, 0, 1000, 600, std::nanf(""), 10));
    // Neither refused move changed anything: A is still 989 wide.
    EXPECT_NEAR(t.root.layout(0, 0, 1000, 600)[0].width, 989, 0.02f);
    // A lone pane has no divider.
    EXPECT_EQ(build_tree({}).root.divider_at(0, 0, 1000, 600, 500, 300, 3), std::nullopt);
}

// 805 / 10 = 80.5 gives 80 columns and 240 / 20 gives 12 rows. Results below 1 (width 5, 0, NaN or
// negative) become 1, and a zero cell width gives the 65535 cap.
TEST_F(Tree, ResizeAllFitsCellsToEachRectangle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float w, h, cw, ch;
        std::size_t cols, rows;
    } cases[] = {
        {805, 240, 10, 20, 80, 12}, {5, 240, 10, 20, 1, 12},    {0, 0, 10, 20, 1, 1},
        {nan, 40, 10, 20, 1, 2},    {100, 40, 0, 20, 65535, 2}, {-50, 40, 10, 20, 1, 2},
    };
    NamedTree t = build_tree({{'A', H}});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "/" << c.cw);
        // The rectangle for unknown id 9999 is ignored.
        t.root.resize_all({{t.id('B'), 0, 0, c.w, c.h}, {9999, 0, 0, 50, 50}}, c.cw, c.ch);
        const Terminal& term = t.root.find_pane(t.id('B'))->terminal;
        EXPECT_EQ(std::pair(term.cols(), term.rows()), std::pair(c.cols, c.rows));
        EXPECT_EQ(term.screen_row(term.rows() - 1).size(), c.cols);
    }
}

TEST_F(Tree, ResizeAllLeavesAnUnchangedPaneAlone) {
    NamedTree t = build_tree({});
    Terminal& term = t.root.find_pane(t.id('A'))->terminal;
    resize_terminal(term, 80, 24);
    term.feed("\x1b[4;20r");  // a resize would reset the scroll region
    // 809 / 10 and 245 / 10 round down to 80 x 24, the size the terminal already has, so the
    // terminal is not resized and the scroll region set above stays.
    t.root.resize_all(t.root.layout(0, 0, 809, 245), 10, 10);
    EXPECT_EQ(term.scroll_top(), 3u);
}

// How a terminal re-fits its rows is the core's own operation, tested with the core.

TEST_F(Tree, NewTabHasOneFocusedPaneCalledShell) {
    // Built without options; the first pane is focused and the title is "shell".
    Tab tab(80, 24);
    EXPECT_EQ(tab.root.pane_count(), 1u);
    EXPECT_EQ(tab.focused, tab.root.pane_ids().front());
    EXPECT_EQ(tab.title, "shell");
}

TEST_F(Tree, FocusMovesInDepthFirstOrderAndWraps) {
    enum Op { Next, Prev };
    struct Case {
        std::vector<testing::SplitOp> ops;  // depth-first order A, C, B for the second tree
        char from;
        Op op;
        char to;
    } cases[] = {
        {{}, 'A', Next, 'A'},
        {{}, 'A', Prev, 'A'},
        {{{'A', H}, {'B', V}}, 'C', Next, 'A'},
        {{{'A', H}, {'B', V}}, 'A', Prev, 'C'},
        {{{'A', H}, {'B', V}}, 'A', Next, 'B'},
        {{{'A', H}, {'A', V}}, 'A', Next, 'C'},
        {{{'A', H}, {'A', V}}, 'C', Next, 'B'},
        {{{'A', H}, {'A', V}}, 'B', Prev, 'C'},
        {{{'A', H}}, '?', Next, '?'},
        {{{'A', H}}, '?', Prev, '?'},
    };
    for (const auto& c : cases) {
        NamedTree t = build_tree(c.ops);
        SCOPED_TRACE(describe(t) + " from " + c.from);
        std::vector<PaneId> ids = t.ids;
        Tab tab(std::move(t.root));
        tab.focused = c.from == '?' ? 9999 : ids.at(c.from - 'A');
        c.op == Next ? tab.focus_next() : tab.focus_prev();
        EXPECT_EQ(tab.focused, c.to == '?' ? 9999 : ids.at(c.to - 'A'));
    }
}

TEST_F(Tree, CloseFocusedMovesFocusToThePaneNowInItsPlace) {
    struct Case {
        std::vector<testing::SplitOp> ops;
        char focus;
        bool closed;
        std::string shape;
        char focus_after;
    } cases[] = {
        {{}, 'A', false, "A", 'A'},
        {{{'A', H}, {'B', H}}, 'B', true, "H(A,C)", 'C'},
        {{{'A', H}, {'B', H}}, 'C', true, "H(A,B)", 'B'},
        {{{'A', H}, {'B', H}}, 'A', true, "H(B,C)", 'B'},
        {{{'A', H}, {'B', H}}, '?', false, "H(A,H(B,C))", '?'},
        {{{'A', H}, {'A', V}}, 'C', true, "H(A,B)", 'B'},
    };
    for (const auto& c : cases) {
        NamedTree t = build_tree(c.ops);
        SCOPED_TRACE(describe(t) + " close " + c.focus);
        // Keeps the ids so describe() can still name panes after t.root is moved into the tab; its
        // own 1 x 1 leaf is only filler.
        NamedTree names_only{PaneNode::new_leaf(1, 1, testing::kSh), t.ids};
        Tab tab(std::move(t.root));
        tab.focused = c.focus == '?' ? 9999 : t.id(c.focus);
        EXPECT_EQ(tab.close_focused(), c.closed);
        EXPECT_EQ(describe(names_only, tab.root), c.shape);
        EXPECT_EQ(tab.focused, c.focus_after == '?' ? 9999 : t.id(c.focus_after));
    }
}

TEST_F(Tree, TabBarOpensAndClosesTabs) {
    struct Case {
        std::size_t tabs, active;
        bool closed;
        std::vector<std::size_t> left;  // original positions of the remaining tabs
        std::size_t active_after;
    } cases[] = {
        {3, 1, true, {0, 2}, 1}, {3, 2, true, {0, 1}, 1},    {3, 0, true, {1, 2}, 0},
        {1, 0, false, {0}, 0},   {4, 3, true, {0, 1, 2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tabs << " tabs, active " << c.active);
        TabBar bar(Tab(80, 24, testing::kSh), testing::kSh);
        for (std::size_t i = 1; i < c.tabs; ++i) {
            bar.new_tab(80, 24);
            EXPECT_EQ(bar.active, i);
        }
        std::vector<PaneId> first_ids;
        for (const Tab& tab : bar.tabs)
            first_ids.push_back(tab.focused);
        bar.active = c.active;
        EXPECT_EQ(bar.close_active_tab(), c.closed);
        ASSERT_EQ(bar.tabs.size(), c.left.size());
        for (std::size_t i = 0; i < c.left.size(); ++i) {
            // Each tab's first focused id shows which original tab now sits at each position.
            EXPECT_EQ(bar.tabs[i].focused, first_ids[c.left[i]]);
        }
        EXPECT_EQ(bar.active, c.active_after);
    }
}

}  // namespace
}  // namespace kelvra
