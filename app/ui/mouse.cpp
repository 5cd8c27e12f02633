// Pointer, selection and clipboard.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "app/ui/app.hpp"
#include "base/utf8.hpp"

namespace kelvra {

namespace {

// floor(v) as an index; negative and not-a-number give 0, huge values saturate instead of
// overflowing the conversion.
std::size_t floor_index(double v) {
    // The negated test also catches NaN, since every comparison with NaN is false; for example
    // -0.7 and NaN both give 0.
    if (!(v > 0.0)) return 0;
    constexpr double kMax = 9.0e15;  // exactly representable, far beyond any grid
    if (v >= kMax) return static_cast<std::size_t>(kMax);
    // 3.9 gives 3, and anything between 0 and 1 gives 0; the wheel handler raises that 0 to one
    // line itself.
    return static_cast<std::size_t>(std::floor(v));
}

// Counts UTF-8 code points by counting each byte that is not a continuation byte, so a two-byte
// character counts once; tab titles are measured this way.
std::size_t count_code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if (!utf8::is_continuation(c)) ++n;
    }
    return n;
}

// Decimal digits of n, at least 1: 0 and 9 give 1, 10 gives 2, 120 gives 3.
std::size_t decimal_digits(std::size_t n) {
    std::size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

}  // namespace

// Makes the tab under a click in window coordinates the active one. Returns false when there are
// no metrics, fewer than two tabs, a click below the bar or a cell width that is not positive, so
// the caller treats the click as an ordinary one. The coordinates are scaled to pixels before they
// are compared with the bar height and the cell width.
bool App::handle_tab_bar_click(double x, double y) {
    const auto m = view_metrics();
    if (!m || tab_bar.tabs.size() < 2) return false;
    const float sy = static_cast<float>(y) * view.scale_factor;
    if (sy >= tab_bar_height()) return false;
    if (!(m->cell_width > 0.0f)) return false;

    // The click as a whole column of the bar; for example x 50 at scale 2 with 10-pixel cells is
    // column 10.
    const std::size_t column =
        floor_index(static_cast<double>(static_cast<float>(x) * view.scale_factor / m->cell_width));
    std::size_t start = 0;
    // Labels sit side by side with no gaps. Tab 1 titled "sh" is 1+1+1+2+1+1 = 7 cells, columns 0
    // to 6, so tab 2 starts at column 7. A click past the last label returns false.
    for (std::size_t i = 0; i < tab_bar.tabs.size(); ++i) {
        // " N title " plus the separator cell that follows the label.
        const std::size_t width =
            1 + decimal_digits(i + 1) + 1 + count_code_points(tab_bar.tabs[i].title) + 1 + 1;
        if (start <= column && column < start + width) {
            tab_bar.active = i;
            return true;
        }
        start += width;
    }
    return false;
}

// Each step stops the rest when it takes the event, in this order: tab bar, end of a divider drag,
// start of a divider drag, Control or Super click on a link, report to the program, middle-button
// paste, then left-button selection. For example, a left press on a divider never reaches the
// program.
void App::on_mouse_button(MouseButton button, bool pressed, Clock::time_point now) {
    if (pressed && button == MouseButton::Left &&
        handle_tab_bar_click(pointer.position.first, pointer.position.second)) {
        return;
    }
    // Ending a divider drag is neither reported nor touches the selection.
    if (button == MouseButton::Left && !pressed && pointer.divider) {
        pointer.divider.reset();
        return;
    }
    if (pressed && button == MouseButton::Left && start_divider_drag()) return;
    if (pressed && button == MouseButton::Left &&
        (keyboard.modifiers.control || keyboard.modifiers.super_key) && open_link_at_pointer()) {
        return;
    }
    // Every press is offered to the program, but a release only when this button's press was
    // reported, so a release that ends a selection drag is not sent.
    if ((pressed || reported_button == button) && report_mouse_button(button, pressed)) return;
    if (button == MouseButton::Middle) {
        if (pressed) paste_primary();
        return;
    }
    if (button != MouseButton::Left) return;
    // On a left release the drag's selection goes to the primary selection, but only if the press
    // was handled here.
    if (!pressed) {
        if (pointer.button_down) publish_selection();
        pointer.button_down = false;
        return;
    }
    pointer.button_down = true;
    // Lets the first motion retry the tab bar test when the press came before any position was
    // known.
    pointer.click_pending = true;
    const auto at = pointer.position_known ? pointer_cell() : std::nullopt;
    // Outside every pane, or before any position is known, the click state is cleared, so the next
    // press counts as a single click.
    if (!at) {
        pointer.press.reset();
        pointer.anchor.reset();
        pointer.click_count = 0;
        selection.reset();
        return;
    }
    // pointer_cell only returns a cell when the active tab index is in range, so this index is
    // valid.
    tab_bar.tabs[tab_bar.active].focused = at->pane->id;
    selection_guard.reset();  // what follows is selected in this pane
    const Terminal& term = at->pane->terminal;
    // The screen row is offset by the terminal's view_top_line, giving the line numbering that the
    // selection helpers use.
    const CellPos pos{at->col, view_top_line(term) + at->row};
    pointer.rectangle = keyboard.modifiers.alt;
    // Shift with a press in the same pane grows the existing selection toward this cell. The
    // result becomes the anchor, so a drag that follows keeps growing it.
    if (keyboard.modifiers.shift && selection && pointer.press &&
        pointer.press->first == at->pane->id) {
        selection = extend_selection(term, *selection, pos, config.terminal.word_characters);
        pointer.anchor = selection;
        return;
    }
    // A press on the cell of the one before, soon enough, counts on: word, line, then a cell.
    constexpr auto kMultiClick = std::chrono::milliseconds(500);
    const bool again = pointer.press && pointer.press->first == at->pane->id &&
                       pointer.press->second == pos && now >= pointer.press_time &&
                       now - pointer.press_time <= kMultiClick;
    // The count runs 1, 2, 3 and wraps: a fourth quick press on the same cell gives 3 % 3 + 1 = 1.
    // The now >= press_time test keeps a clock that stepped back from counting as a repeat.
    pointer.click_count = again ? pointer.click_count % 3 + 1 : 1;
    pointer.press = std::make_pair(at->pane->id, pos);
    pointer.press_time = now;
    // A single click clears the selection; a drag that follows builds it again from the press
    // cell.
    if (pointer.click_count == 2) {
        selection = word_at(term, pos, config.terminal.word_characters);
    } else if (pointer.click_count == 3) {
        selection = line_at(term, pos.row);
    } else {
        selection.reset();
    }
    // The anchor keeps the word or line, so a drag after a double or triple click extends by whole
    // units.
    pointer.anchor = selection;
}

// Stores the position and the hovered link on every move. Then, in order, it retries a pending tab
// bar click, drives a divider drag, reports motion to the program when no left button is down
// here, or extends the selection while it is down.
void App::on_mouse_moved(double x, double y) {
    pointer.position = {x, y};
    pointer.position_known = true;
    hovered_link = link_at_pointer();
    if (pointer.click_pending) {
        // A press can arrive before the pointer position is known; test the tab bar again now.
        pointer.click_pending = false;
        // A tab bar hit cancels the selection drag that the press had started.
        if (handle_tab_bar_click(x, y)) {
            pointer.button_down = false;
            return;
        }
    }
    if (pointer.divider) {
        drag_divider();
        return;
    }
    // With the left button held here, motion goes to selection and is not reported.
    if (!pointer.button_down && report_mouse_motion()) return;
    if (!pointer.button_down) return;

    const auto at = pointer_cell();
    if (!at) return;
    tab_bar.tabs[tab_bar.active].focused = at->pane->id;
    selection_guard.reset();
    const CellPos pos{at->col, view_top_line(at->pane->terminal) + at->row};
    // A drag that strays into another pane still selects, but without the first pane's anchor or
    // press cell.
    const bool same_pane = pointer.press && pointer.press->first == at->pane->id;
    if (pointer.anchor && same_pane) {
        // After a double- or triple-click (or a Shift+click) the drag grows what it selected.
        selection =
            pointer.anchor->unit == SelectUnit::Cell
                ? Selection{pointer.anchor->start, pos, SelectUnit::Cell, pointer.anchor->rectangle}
                : extend_selection(at->pane->terminal, *pointer.anchor, pos,
                                   config.terminal.word_characters);
        return;
    }
    // With no press cell in this pane, the selection starts at the current cell.
    if (!selection) {
        // The drag selects from where the button went down; with Alt held there, a block.
        selection = Selection{same_pane ? pointer.press->second : pos, pos, SelectUnit::Cell,
                              pointer.rectangle};
    } else {
        // Later moves only shift the end, so the start stays where the drag began.
        selection->end = pos;
    }
}

// Stores the path, a list of first or second choices down the split tree, to the divider under the
// pointer; drag_divider follows that path later. A zoomed tab has no divider to hit.
bool App::start_divider_drag() {
    // Cleared first, so a miss leaves no old drag behind.
    pointer.divider.reset();
    if (!pointer.position_known || tab_bar.active >= tab_bar.tabs.size()) return false;
    if (tab_bar.tabs[tab_bar.active].zoomed) return false;  // no divider is shown
    const Rect area = content_area();
    const float px = static_cast<float>(pointer.position.first) * view.scale_factor;
    const float py = static_cast<float>(pointer.position.second) * view.scale_factor;
    // A one-pixel divider is hard to hit: a few pixels either side count.
    pointer.divider = tab_bar.tabs[tab_bar.active].root.divider_at(
        area.x, area.y, area.width, area.height, px, py, 3.0f * view.scale_factor);
    return pointer.divider.has_value();
}

// Runs on each move while a divider is held. If the tree has changed and the path no longer ends
// on a split, the move does nothing.
void App::drag_divider() {
    const auto m = view_metrics();
    if (!pointer.divider || !m || tab_bar.active >= tab_bar.tabs.size()) return;
    const Rect area = content_area();
    PaneNode& root = tab_bar.tabs[tab_bar.active].root;
    // The path tells the split; its direction tells which coordinate moves the divider.
    const PaneNode* n = &root;
    for (const bool second : *pointer.divider) {
        const PaneNode::Split* s = n->as_split();
        if (!s) return;
        n = second ? s->second.get() : s->first.get();
    }
    const PaneNode::Split* split = n->as_split();
    if (!split) return;
    const bool across = split->direction == SplitDirection::SideBySide;
    // This is in window coordinates; it is scaled to pixels below to match the content area.
    const double at = across ? pointer.position.first : pointer.position.second;
    // Each side keeps at least two cells.
    const float min_side = 2.0f * (across ? m->cell_width : m->cell_height);
    // Panes are resized only when move_divider reports a change.
    if (root.move_divider(*pointer.divider, area.x, area.y, area.width, area.height,
                          static_cast<float>(at) * view.scale_factor, min_side)) {
        resize_panes();
    }
}

// Pixel deltas count 20 pixels per line, line deltas are used as they are, and the count is at
// least 1. For example 45 pixels gives floor(2.25) = 2 lines and 0.3 lines gives 1. The program
// gets the wheel first; otherwise positive dy scrolls the focused pane's view up and negative dy
// scrolls it down.
void App::on_mouse_wheel(const WheelDelta& delta) {
    const double dy = delta.dy;
    const double magnitude =
        delta.unit == WheelDelta::Unit::Pixels ? std::fabs(dy) / 20.0 : std::fabs(dy);
    std::size_t lines = floor_index(magnitude);
    if (lines < 1) lines = 1;
    if (report_wheel(delta, lines)) return;

    Pane* pane = focused_pane();
    if (!pane) return;
    if (dy > 0.0) {
        pane->terminal.scroll_view_up(lines);
    } else {
        pane->terminal.scroll_view_down(lines);
    }
}

// The focused pane's text for the selection after normalized; empty with no selection or no pane.
std::string App::selection_text() const {
    const Pane* pane = focused_pane();
    if (!selection || !pane) return {};
    return selected_text(pane->terminal, normalized(*selection));
}

// Keeps the selection tied to its text as the terminal changes. A new or changed selection gets a
// fresh guard for the focused pane. On later calls check_selection gives back what is still valid,
// and if nothing is, the guard is dropped too.
void App::follow_selection() {
    const Pane* pane = focused_pane();
    // The focus went to another pane: the selection stays with its text, so it goes.
    if (!selection || !pane || (selection_guard && selection_guard->first != pane->id)) {
        // A redraw is requested only when a selection is actually removed.
        if (selection) view.damaged = true;
        selection.reset();
        selection_guard.reset();
        return;
    }
    // The guard holds the selection it was built from, so any change made by clicks or drags
    // rebuilds the guard instead of checking it.
    if (!selection_guard || selection_guard->second.selection != *selection) {
        selection_guard = std::make_pair(pane->id, guard_selection(pane->terminal, *selection));
        return;
    }
    selection = check_selection(pane->terminal, selection_guard->second);
    if (!selection) selection_guard.reset();
}

void App::copy_selection() {
    const std::string text = selection_text();
    if (!text.empty() && clipboard) clipboard->set_text(text);
}

// An empty selection changes neither the primary selection nor the clipboard; copy_on_select also
// fills the clipboard.
void App::publish_selection() {
    const std::string text = selection_text();
    if (text.empty() || !clipboard) return;
    clipboard->set_primary(text);
    if (config.terminal.copy_on_select) clipboard->set_text(text);
}

// The primary selection goes through paste_text, so bracketing and confirmation apply as for any
// paste.
void App::paste_primary() {
    if (!clipboard) return;
    if (const std::optional<std::string> text = clipboard->get_primary()) paste_text(*text);
}

void App::paste() {
    if (!clipboard) return;
    const std::optional<std::string> text = clipboard->get_text();
    if (!text) return;
    paste_text(*text);
}

}  // namespace kelvra
