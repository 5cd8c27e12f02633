/*
 * Implements focus, closing, zoom, layout and divider moves for a tab's pane tree, and adding and
 * closing tabs in the bar. Pane operations look panes up in the depth-first id list from
 * root.pane_ids(), so focus order and the pane chosen after a close follow that order. Zoom is
 * only an id over the tree: layout shows that pane alone while pane_sizes still sizes every pane.
 * TabBar keeps `active` inside `tabs` across each erase.
 */
#include "app/mux/tab.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvra {
namespace {

// Position of `id` in `ids`, or ids.size() when absent.
std::size_t position(const std::vector<PaneId>& ids, PaneId id) {
    return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

}  // namespace

Tab::Tab(std::size_t cols, std::size_t rows, const PaneOptions& options)
    : Tab(PaneNode::new_leaf(cols, rows, options)) {}

Tab::Tab(PaneNode tree) : root(std::move(tree)) {
    // front() needs a non-empty list, so the tree given must hold at least one pane.
    focused = root.pane_ids().front();
}

void Tab::focus_next() {
    unzoom();
    std::vector<PaneId> ids = root.pane_ids();
    std::size_t i = position(ids, focused);
    if (i == ids.size()) return;
    // Example: with ids {4, 7, 9} and focus on 9, i is 2 and the focus wraps to 4.
    focused = ids[i + 1 == ids.size() ? 0 : i + 1];
}

void Tab::focus_prev() {
    unzoom();
    std::vector<PaneId> ids = root.pane_ids();
    std::size_t i = position(ids, focused);
    if (i == ids.size()) return;
    focused = ids[i == 0 ? ids.size() - 1 : i - 1];
}

bool Tab::close_focused() {
    return close(focused);
}

bool Tab::close(PaneId id) {
    if (root.pane_count() < 2) return false;
    std::vector<PaneId> before = root.pane_ids();
    std::size_t i = position(before, id);
    // The position is taken before removal, so index i afterwards holds the pane that followed the
    // closed one.
    if (i == before.size() || !root.remove(id)) return false;
    unzoom();
    std::vector<PaneId> after = root.pane_ids();
    // Example: closing 9 in {4, 7, 9} gives i 2 while `after` has two ids, so the focus goes to 7,
    // the new last.
    if (id == focused) focused = after[std::min(i, after.size() - 1)];
    // A focus that was not in the tree before lands on the first pane.
    if (position(after, focused) == after.size()) focused = after.front();
    return true;
}

void Tab::toggle_zoom() {
    if (zoomed) {
        unzoom();
    } else if (root.pane_count() > 1 && root.find_pane(focused)) {
        zoomed = focused;
    }
}

std::vector<PaneRect> Tab::layout(float x, float y, float width, float height) const {
    // A zoomed id no longer in the tree is ignored and every pane is laid out.
    if (zoomed && root.find_pane(*zoomed)) return {PaneRect{*zoomed, x, y, width, height}};
    return root.layout(x, y, width, height);
}

std::vector<PaneRect> Tab::pane_sizes(float x, float y, float width, float height) const {
    std::vector<PaneRect> rects = root.layout(x, y, width, height);
    // No check that the zoomed id is still in the tree; an absent id simply matches no rectangle.
    if (zoomed) {
        for (PaneRect& r : rects)
            if (r.id == *zoomed) r = PaneRect{r.id, x, y, width, height};
    }
    return rects;
}

namespace {

// The rectangle a subtree takes: the box around its panes' rectangles.
PaneRect extent_of(const PaneNode& n, const std::vector<PaneRect>& rects) {
    const std::vector<PaneId> ids = n.pane_ids();
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const PaneRect& r : rects) {
        if (std::find(ids.begin(), ids.end(), r.id) == ids.end()) continue;
        x0 = any ? std::min(x0, r.x) : r.x;
        y0 = any ? std::min(y0, r.y) : r.y;
        x1 = any ? std::max(x1, r.x + r.width) : r.x + r.width;
        y1 = any ? std::max(y1, r.y + r.height) : r.y + r.height;
        any = true;
    }
    // When no pane of the subtree is in `rects`, the box is all zeros; the id is always 0.
    return PaneRect{0, x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

bool Tab::move_divider(Towards towards, float x, float y, float width, float height,
                       float cell_width, float cell_height) {
    unzoom();
    const bool across = towards == Towards::Left || towards == Towards::Right;
    const SplitDirection wanted = across ? SplitDirection::SideBySide : SplitDirection::Stacked;
    // The splits from the root down to the focused pane; the innermost of the wanted way wins.
    std::vector<bool> path, found;
    const PaneNode* chosen = nullptr;
    const PaneNode* n = &root;
    // Walks down while the node is a split, recording in `path` whether the focus lies in the
    // second child; `found` keeps the path to the deepest split of the wanted direction.
    while (const PaneNode::Split* s = n->as_split()) {
        if (s->direction == wanted) {
            chosen = n;
            found = path;
        }
        const bool second = s->second->find_pane(focused) != nullptr;
        // The focus in neither child means it is not in the tree, so nothing moves.
        if (!second && !s->first->find_pane(focused)) return false;
        path.push_back(second);
        n = second ? s->second.get() : s->first.get();
    }
    // The negated comparisons also reject NaN cell sizes.
    if (!chosen || !(cell_width > 0.0f) || !(cell_height > 0.0f)) return false;
    const std::vector<PaneRect> rects = root.layout(x, y, width, height);
    const PaneNode::Split& split = *chosen->as_split();
    const PaneRect whole = extent_of(*chosen, rects);
    const float cell = across ? cell_width : cell_height;
    // The divider moves by a whole cell, so that each side gains or gives up exactly one.
    const float origin = across ? whole.x : whole.y;
    const float extent = across ? whole.width : whole.height;
    const bool grow = towards == Towards::Right || towards == Towards::Down;
    // Example: a split spanning x 100 to 500 at ratio 0.5, moving right with 10-wide cells, asks
    // for pos 310.
    const float pos = origin + extent * split.ratio + (grow ? cell : -cell);
    const float before = split.ratio;
    // Each side must keep two cells, and a call that leaves the ratio where it was reports false
    // even if root.move_divider succeeded.
    return root.move_divider(found, x, y, width, height, pos, 2.0f * cell) &&
           chosen->as_split()->ratio != before;
}

TabBar::TabBar(Tab first, PaneOptions pane_options) : options(std::move(pane_options)) {
    tabs.push_back(std::move(first));
}

void TabBar::new_tab(std::size_t cols, std::size_t rows) {
    add(Tab(cols, rows, options));
}

void TabBar::add(Tab tab) {
    tabs.push_back(std::move(tab));
    active = tabs.size() - 1;
}

bool TabBar::close_active_tab() {
    if (tabs.size() < 2) return false;
    // The owner sets `active` directly; never erase past the end.
    active = std::min(active, tabs.size() - 1);
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(active));
    if (active >= tabs.size()) active = tabs.size() - 1;
    return true;
}

bool TabBar::close_tab(std::size_t index) {
    if (tabs.size() < 2 || index >= tabs.size()) return false;
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    // Closing a tab left of the shown one shifts the shown one down an index, so `active` follows
    // it; closing the shown one leaves `active` on its right neighbour.
    if (active > index) --active;
    // Covers closing the shown tab when it was last, and an `active` already past the end.
    if (active >= tabs.size()) active = tabs.size() - 1;
    return true;
}

}  // namespace kelvra
