#include "app/mux/tab.hpp"

#include <algorithm>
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
    focused = root.pane_ids().front();
}

void Tab::focus_next() {
    std::vector<PaneId> ids = root.pane_ids();
    std::size_t i = position(ids, focused);
    if (i == ids.size()) return;
    focused = ids[i + 1 == ids.size() ? 0 : i + 1];
}

void Tab::focus_prev() {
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
    if (i == before.size() || !root.remove(id)) return false;
    std::vector<PaneId> after = root.pane_ids();
    if (id == focused) focused = after[std::min(i, after.size() - 1)];
    // A focus that was not in the tree before lands on the first pane.
    if (position(after, focused) == after.size()) focused = after.front();
    return true;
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
    if (active > index) --active;
    if (active >= tabs.size()) active = tabs.size() - 1;
    return true;
}

}  // namespace kelvra
