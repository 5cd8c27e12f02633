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
    Tab(std::size_t cols, std::size_t rows, const PaneOptions& options = {});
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
    // Closes pane `id`, moving the focus as close_focused does when it had the focus. False,
    // closing nothing, when it is the tab's only pane or not in the tree.
    bool close(PaneId id);

    PaneNode root;
    std::string title = "shell";
    PaneId focused = 0;
};

class TabBar {
  public:
    // Empty; the owner adds the first tab before anything else uses the bar.
    TabBar() = default;
    explicit TabBar(Tab first, PaneOptions options = {});

    // Appends a new tab (a shell starts, with `options`) and shows it.
    void new_tab(std::size_t cols, std::size_t rows);
    // Appends `tab` and shows it.
    void add(Tab tab);
    // Closes the tab shown; the tab to its right (or the new last one) is shown. False,
    // closing nothing, when it is the only tab.
    bool close_active_tab();
    // Closes tab `index`; the tab shown stays shown (the one to the right when it was this
    // one). False, closing nothing, when it is the only tab or there is no such tab.
    bool close_tab(std::size_t index);

    std::vector<Tab> tabs;  // left to right
    std::size_t active = 0;
    PaneOptions options;  // for the panes of new tabs
};

}  // namespace kelvra
