// Tabs (a pane tree and its focused pane) and the tab bar. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/mux/pane.hpp"

namespace kelvra {

class Tab {
  public:
    // One new pane (a shell starts), focused; title "shell".
    Tab(std::size_t cols, std::size_t rows);
    static Tab create(std::size_t cols, std::size_t rows) { return Tab(cols, rows); }
    // A tab over an existing tree, focused on its first pane.
    explicit Tab(PaneNode root);

    // Move the focus to the next / previous pane in depth-first order, wrapping around.
    // A focus id not in the tree is left alone.
    void focus_next();
    void focus_prev();
    // Closes the focused pane and focuses the pane now at its place in depth-first order (the
    // last pane when it was last). False, closing nothing, when the tab has one pane or the
    // focus is not in the tree.
    bool close_focused();

    PaneNode root;
    std::string title = "shell";
    PaneId focused = 0;
};

class TabBar {
  public:
    // Empty; the owner adds the first tab before anything else uses the bar.
    TabBar() = default;
    explicit TabBar(Tab first);

    // Appends a new tab (a shell starts) and shows it.
    void new_tab(std::size_t cols, std::size_t rows);
    // Closes the tab shown; the tab to its right (or the new last one) is shown. False,
    // closing nothing, when it is the only tab.
    bool close_active_tab();

    std::vector<Tab> tabs;  // left to right
    std::size_t active = 0;
};

}  // namespace kelvra
