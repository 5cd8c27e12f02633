// The pointer for programs: mouse reports when a program asked for them (Shift keeps the
// pointer for selection), the wheel as arrow keys on the alternate screen, Control+click on
// links, focus reports, and pasted text as the pane's modes want it.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/config/logging.hpp"
#include "app/input/links.hpp"
#include "app/input/mouse.hpp"
#include "app/input/paste.hpp"
#include "app/ui/app.hpp"
#include "app/ui/keyboard.hpp"

// The process environment, handed on to the spawned opener.
extern char** environ;

namespace kelvra {

namespace {

// The widest tracking mode set wins, from any-event down to X10, and SGR encoding wins over urxvt;
// with none set, the MouseModes defaults stay.
input::MouseModes mouse_modes(const Terminal& t) {
    const ModeSet& m = t.modes();
    input::MouseModes modes;
    if (m.test(Mode::MouseAnyEvent)) {
        modes.tracking = input::MouseTracking::AnyEvent;
    } else if (m.test(Mode::MouseButtonEvent)) {
        modes.tracking = input::MouseTracking::ButtonEvent;
    } else if (m.test(Mode::MouseNormal)) {
        modes.tracking = input::MouseTracking::Normal;
    } else if (m.test(Mode::MouseX10)) {
        modes.tracking = input::MouseTracking::X10;
    }
    if (m.test(Mode::MouseSgr)) {
        modes.encoding = input::MouseEncoding::Sgr;
    } else if (m.test(Mode::MouseUrxvt)) {
        modes.encoding = input::MouseEncoding::Urxvt;
    }
    return modes;
}

// Other has no report code, so report_mouse_button returns false for it and the press is not
// reported.
std::optional<input::MouseButton> report_button(MouseButton b) {
    switch (b) {
        case MouseButton::Left:
            return input::MouseButton::Left;
        case MouseButton::Middle:
            return input::MouseButton::Middle;
        case MouseButton::Right:
            return input::MouseButton::Right;
        case MouseButton::Back:
            return input::MouseButton::Back;
        case MouseButton::Forward:
            return input::MouseButton::Forward;
        case MouseButton::Other:
            break;
    }
    return std::nullopt;
}

// The desktop's opener, run without a shell so that nothing in the link is interpreted.
void open_with_desktop(const std::string& uri) {
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // The link is one argument; posix_spawnp finds the opener through PATH.
    char* argv[] = {const_cast<char*>(opener), const_cast<char*>(uri.c_str()), nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
    if (err != 0) {
        logger("kelvra").warn("Could not run {} for a link: {}", opener, std::strerror(err));
        return;
    }
    // Reaped by a thread of its own so that no zombie is left and nothing waits for it.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
}

}  // namespace

// Scales the pointer to pixels and matches it against the layout used for drawing. The cell is the
// offset over the cell size, floored and then clamped to the grid; for example, 37 pixels right of
// a pane edge with 10-pixel cells is column 3. Returns nothing outside every pane or when the cell
// size is unusable.
std::optional<App::PointerCell> App::pointer_cell() {
    if (tab_bar.active >= tab_bar.tabs.size()) return std::nullopt;
    const auto m = view_metrics();
    if (!m || !(m->cell_width > 0.0f) || !(m->cell_height > 0.0f)) return std::nullopt;
    const Rect area = content_area();
    Tab& tab = tab_bar.tabs[tab_bar.active];
    const float px = static_cast<float>(pointer.position.first) * view.scale_factor;
    const float py = static_cast<float>(pointer.position.second) * view.scale_factor;
    for (const PaneRect& r : tab.layout(area.x, area.y, area.width, area.height)) {
        if (r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height) {
            Pane* pane = tab.root.find_pane(r.id);
            if (!pane) return std::nullopt;
            const double col = std::floor((px - r.x) / m->cell_width);
            const double row = std::floor((py - r.y) / m->cell_height);
            PointerCell c{pane, 0, 0};
            // Clamping keeps a pointer over a partial cell at the right or bottom edge on the last
            // column or row.
            c.col = static_cast<std::uint32_t>(
                std::clamp(col, 0.0, static_cast<double>(pane->terminal.cols() - 1)));
            c.row = static_cast<std::uint32_t>(
                std::clamp(row, 0.0, static_cast<double>(pane->terminal.rows() - 1)));
            return c;
        }
    }
    return std::nullopt;
}

// Returns true when the program takes the event, even if the encoding came out empty. It returns
// false so that the caller selects instead.
bool App::report_mouse_button(MouseButton button, bool pressed) {
    const auto b = report_button(button);
    if (!b) return false;
    const auto at = pointer_cell();
    if (!at) return false;
    const input::MouseModes modes = mouse_modes(at->pane->terminal);
    if (modes.tracking == input::MouseTracking::Off) return false;
    // Shift keeps the pointer for selection, except to end a press the program saw.
    if (keyboard.modifiers.shift && !(reported_button && !pressed)) return false;
    input::MouseEvent e;
    e.action = pressed ? input::MouseAction::Press : input::MouseAction::Release;
    e.button = *b;
    e.mods.shift = keyboard.modifiers.shift;
    e.mods.alt = keyboard.modifiers.alt;
    e.mods.control = keyboard.modifiers.control;
    e.col = at->col;
    e.row = at->row;
    tab_bar.tabs[tab_bar.active].focused = at->pane->id;
    // The held button feeds motion reports and this release check; the cell stops repeat motion
    // reports in the same cell.
    reported_button = pressed ? std::optional<MouseButton>(button) : std::nullopt;
    reported_cell = std::make_pair(at->col, at->row);
    const std::string bytes = input::encode_mouse(e, modes);
    if (!bytes.empty()) at->pane->write(bytes);
    return true;
}

// Returns true only while a reported button is held, so a drag the program receives does not also
// select, while hovering is left to the caller.
bool App::report_mouse_motion() {
    const auto at = pointer_cell();
    if (!at) return false;
    const input::MouseModes modes = mouse_modes(at->pane->terminal);
    if (modes.tracking == input::MouseTracking::Off) return false;
    if (keyboard.modifiers.shift && !reported_button) return false;
    const auto cell = std::make_pair(at->col, at->row);
    // Motion is reported once per cell.
    if (reported_cell == cell) return reported_button.has_value();
    reported_cell = cell;
    input::MouseEvent e;
    e.action = input::MouseAction::Motion;
    e.button = input::MouseButton::None;
    if (reported_button) e.button = report_button(*reported_button).value_or(e.button);
    e.mods.shift = keyboard.modifiers.shift;
    e.mods.alt = keyboard.modifiers.alt;
    e.mods.control = keyboard.modifiers.control;
    e.col = at->col;
    e.row = at->row;
    const std::string bytes = input::encode_mouse(e, modes);
    if (!bytes.empty()) at->pane->write(bytes);
    return reported_button.has_value();
}

// With tracking on, no Shift and a pane under the pointer, sends one wheel event per line.
// Otherwise, on the alternate screen with alternate scroll on, sends one Up or Down key per line,
// so 3 lines give three arrow sequences. In any other case it returns false and the view scrolls.
// Without a pointer cell, the focused pane can only take arrow keys.
bool App::report_wheel(const WheelDelta& delta, std::size_t lines) {
    const auto at = pointer_cell();
    Pane* pane = at ? at->pane : focused_pane();
    if (!pane || delta.dy == 0.0) return false;
    const bool up = delta.dy > 0.0;
    const input::MouseModes modes = mouse_modes(pane->terminal);
    if (modes.tracking != input::MouseTracking::Off && !keyboard.modifiers.shift && at) {
        input::MouseEvent e;
        e.button = up ? input::MouseButton::WheelUp : input::MouseButton::WheelDown;
        e.mods.alt = keyboard.modifiers.alt;
        e.mods.control = keyboard.modifiers.control;
        e.col = at->col;
        e.row = at->row;
        std::string bytes;
        for (std::size_t i = 0; i < lines; ++i)
            bytes += input::encode_mouse(e, modes);
        if (!bytes.empty()) pane->write(bytes);
        return true;
    }
    // Alternate scroll: full-screen programs without mouse reporting get arrow keys.
    const Terminal& t = pane->terminal;
    if (t.alt_screen() && t.modes().test(Mode::AlternateScroll) && !keyboard.modifiers.shift) {
        input::KeyEvent key;
        key.key = up ? input::Key::Up : input::Key::Down;
        // Every line is the same key, so it is encoded once, with Alt sending escape, and
        // repeated.
        const std::string one = input::encode_key(key, key_modes(t, true));
        std::string bytes;
        for (std::size_t i = 0; i < lines; ++i)
            bytes += one;
        pane->write(bytes);
        return true;
    }
    return false;
}

// The link under the pointer and the half-open run of columns [start, end) that it covers.
std::optional<App::LinkAt> App::link_at_pointer() {
    const auto at = pointer_cell();
    if (!at) return std::nullopt;
    const Terminal& t = at->pane->terminal;
    const Row& row = t.visible_row(at->row);
    LinkAt link{at->pane->id, at->row, 0, 0, {}};
    const Cell& cell = row.at_or_blank(at->col);
    if (const CellExtra* extra = t.extra(cell); extra && extra->link) {
        // An OSC 8 link: the run of cells around the pointer that carry it.
        const std::uint32_t id = extra->link;
        const auto has_link = [&](std::size_t i) {
            const CellExtra* e = t.extra(row.at_or_blank(i));
            return e && e->link == id;
        };
        // Widens both ways while neighbours carry the same link id; a link on columns 4 to 9 with
        // the pointer at 6 gives start 4, end 10.
        std::size_t start = at->col;
        while (start > 0 && has_link(start - 1))
            --start;
        std::size_t end = at->col + 1;
        while (end < t.cols() && has_link(end))
            ++end;
        link.start = static_cast<std::uint32_t>(start);
        link.end = static_cast<std::uint32_t>(end);
        link.uri = std::string(t.hyperlink(id));
        // A link id whose URI is empty counts as no link.
        return link.uri.empty() ? std::nullopt : std::optional<LinkAt>(link);
    }
    // A plain URL in the text under the pointer.
    std::u32string cells;
    for (std::size_t i = 0; i < t.cols(); ++i) {
        const Cell& c = row.at_or_blank(i);
        // Spacers become NUL, which keeps one character per column, so URL spans are column
        // numbers.
        cells += c.spacer() ? U'\0' : c.ch;
    }
    for (input::UrlSpan& span : input::find_urls(cells)) {
        if (span.start <= at->col && at->col < span.end) {
            link.start = static_cast<std::uint32_t>(span.start);
            link.end = static_cast<std::uint32_t>(span.end);
            link.uri = std::move(span.url);
            return link;
        }
    }
    return std::nullopt;
}

bool App::open_link_at_pointer() {
    const auto link = link_at_pointer();
    if (!link) return false;
    // A refused link still returns true, so the click reaches neither reporting nor selection.
    if (!input::is_openable_link(link->uri)) {
        logger("kelvra").warn("Not opening a link of an unsupported kind");
        return true;
    }
    open_with_desktop(link->uri);
    return true;
}

// Bracketed when the program asked for it. With confirmation on, text that would run commands is
// held in pending_paste and nothing is written.
void App::paste_text(const std::string& text) {
    Pane* pane = focused_pane();
    if (!pane || text.empty()) return;
    const bool bracketed = pane->terminal.modes().test(Mode::BracketedPaste);
    if (config.input.confirm_multiline_paste && input::paste_runs_commands(text, bracketed)) {
        pending_paste = text;
        return;
    }
    pane->write(input::encode_paste(text, bracketed));
}

}  // namespace kelvra
