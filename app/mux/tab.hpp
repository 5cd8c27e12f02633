// Tabs (a pane tree and its focused pane) and the tab bar. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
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

    // Move the focus to the next / previous pane in depth-first order, wrapping around; a
    // zoom ends first. A focus id not in the tree is left alone.
    void focus_next();
    void focus_prev();
    // Closes the focused pane and focuses the pane now at its place in depth-first order (the
    // last pane when it was last). False, closing nothing, when the tab has one pane or the
    // focus is not in the tree.
    bool close_focused();
    // Closes pane `id`, moving the focus as close_focused does when it had the focus; a zoom
    // ends first. False, closing nothing, when it is the tab's only pane or not in the tree.
    bool close(PaneId id);

    // Zoom: the focused pane alone takes the whole area while the others keep their places in
    // the tree. Toggling with one pane, or with the focus not in the tree, does nothing.
    void toggle_zoom();
    void unzoom() { zoomed.reset(); }
    // The panes shown in (x, y, width, height): all of them, or the zoomed one over it all.
    std::vector<PaneRect> layout(float x, float y, float width, float height) const;
    // The size every pane should have: as laid out, the zoomed one over it all, so that the
    // hidden ones already fit when the zoom ends.
    std::vector<PaneRect> pane_sizes(float x, float y, float width, float height) const;

    // Moves the divider nearest the focused pane across the arrow's way (side by side for left
    // and right, stacked for up and down) by one cell towards the arrow; each side keeps at
    // least two cells. A zoom ends first. False when no such divider moved.
    enum class Towards { Left, Right, Up, Down };
    bool move_divider(Towards towards, float x, float y, float width, float height,
                      float cell_width, float cell_height);

    PaneNode root;
    std::string title = "shell";
    PaneId focused = 0;
    std::optional<PaneId> zoomed;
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
