// Key presses: overlay, shortcuts, scrollback keys, search mode, then the shell.
#include "app/ui/keyboard.hpp"

#include <algorithm>

#include "app/input/paste.hpp"
#include "app/ui/app.hpp"
#include "core/unicode.hpp"

namespace kelvra {

namespace {

bool filled_in(const input::KeyEvent& e) {
    return e.key != input::Key::Character || e.base != 0 || !e.text.empty();
}

}  // namespace

std::optional<input::Key> input_key(NamedKey k) {
    switch (k) {
        case NamedKey::Enter:
            return input::Key::Enter;
        case NamedKey::Tab:
            return input::Key::Tab;
        case NamedKey::Backspace:
            return input::Key::Backspace;
        case NamedKey::Escape:
            return input::Key::Escape;
        case NamedKey::ArrowUp:
            return input::Key::Up;
        case NamedKey::ArrowDown:
            return input::Key::Down;
        case NamedKey::ArrowLeft:
            return input::Key::Left;
        case NamedKey::ArrowRight:
            return input::Key::Right;
        case NamedKey::Home:
            return input::Key::Home;
        case NamedKey::End:
            return input::Key::End;
        case NamedKey::PageUp:
            return input::Key::PageUp;
        case NamedKey::PageDown:
            return input::Key::PageDown;
        case NamedKey::Insert:
            return input::Key::Insert;
        case NamedKey::Delete:
            return input::Key::Delete;
        default:
            break;
    }
    if (k >= NamedKey::F1 && k <= NamedKey::F12) {
        return static_cast<input::Key>(static_cast<int>(input::Key::F1) +
                                       (static_cast<int>(k) - static_cast<int>(NamedKey::F1)));
    }
    return std::nullopt;
}

input::KeyEvent key_event_for(const KeyPress& key, const Modifiers& modifiers) {
    if (filled_in(key.input)) return key.input;
    input::KeyEvent e;
    e.mods.shift = modifiers.shift;
    e.mods.control = modifiers.control;
    e.mods.alt = modifiers.alt;
    e.mods.super_key = modifiers.super_key;
    e.action = key.repeat ? input::Action::Repeat : input::Action::Press;
    switch (key.key.kind) {
        case LogicalKey::Kind::Named:
            if (key.key.named == NamedKey::Space) {
                e.base = U' ';
                e.text = " ";
            } else if (const auto k = input_key(key.key.named)) {
                e.key = *k;
            }
            return e;
        case LogicalKey::Kind::Character: {
            // The logical key is the character as typed (Shift applied); its unshifted form
            // matters only to the keyboard protocol.
            // A press that types nothing sends nothing.
            if (!key.text || key.text->empty()) return e;
            e.text = key.key.character;
            const std::u32string cps = decode_utf8(e.text);
            if (cps.size() == 1) {
                const char32_t c = cps[0];
                e.base = c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
            }
            return e;
        }
        case LogicalKey::Kind::Other:
            return e;
    }
    return e;
}

input::KeyModes key_modes(const Terminal& terminal, bool alt_sends_escape) {
    input::KeyModes m;
    m.cursor_keys_application = terminal.modes().test(Mode::CursorKeys);
    m.keypad_application = terminal.modes().test(Mode::KeypadApplication);
    m.modify_other_keys = terminal.modify_other_keys();
    m.keyboard_flags = terminal.keyboard_flags();
    m.alt_sends_escape = alt_sends_escape;
    return m;
}

namespace {

enum class Shortcut {
    None,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    SplitSide,
    SplitStacked,
    NewTab,
    Close,
    FocusNext,
    FocusPrev,
    Search,
    SearchNext,
    SearchPrev,
    Copy,
    Paste,
    SelectTab,
};

Shortcut shortcut_for(const std::string& k, bool shift) {
    if (k == "=" || k == "+") return Shortcut::ZoomIn;
    if (k == "-") return Shortcut::ZoomOut;
    if (k == "0") return Shortcut::ZoomReset;
    if (k == "d") return shift ? Shortcut::SplitStacked : Shortcut::SplitSide;
    if (k == "D") return shift ? Shortcut::SplitStacked : Shortcut::None;
    if (k == "t") return Shortcut::NewTab;
    if (k == "w") return Shortcut::Close;
    if (k == "]") return Shortcut::FocusNext;
    if (k == "[") return Shortcut::FocusPrev;
    if (k == "f") return Shortcut::Search;
    if (k == "g") return shift ? Shortcut::SearchPrev : Shortcut::SearchNext;
    if (k == "G") return shift ? Shortcut::SearchPrev : Shortcut::None;
    if (k == "c") return Shortcut::Copy;
    if (k == "v") return Shortcut::Paste;
    if (k.size() == 1 && k[0] >= '1' && k[0] <= '9') return Shortcut::SelectTab;
    return Shortcut::None;
}

}  // namespace

void App::handle_key(const KeyPress& key) {
    if (overlay_key(key)) return;

    if (keyboard.modifiers.super_key && key.key.kind == LogicalKey::Kind::Character) {
        const std::string& k = key.key.character;
        Tab& tab = tab_bar.tabs[tab_bar.active];
        switch (shortcut_for(k, keyboard.modifiers.shift)) {
            case Shortcut::None:
                break;
            case Shortcut::ZoomIn:
                view.font_size = std::min(view.font_size + 2.0f, 60.0f);
                zoom();
                return;
            case Shortcut::ZoomOut:
                view.font_size = std::max(view.font_size - 2.0f, 10.0f);
                zoom();
                return;
            case Shortcut::ZoomReset:
                view.font_size = 14.0f;
                zoom();
                return;
            case Shortcut::SplitSide:
                split_focused(SplitDirection::SideBySide);
                return;
            case Shortcut::SplitStacked:
                split_focused(SplitDirection::Stacked);
                return;
            case Shortcut::NewTab:
                open_tab();
                return;
            case Shortcut::Close:
                close_pane(tab.focused);
                return;
            case Shortcut::FocusNext:
                tab.focus_next();
                return;
            case Shortcut::FocusPrev:
                tab.focus_prev();
                return;
            case Shortcut::Search:
                if (!search) {
                    search = SearchState{};
                    resize_panes();  // the search bar takes the bottom row
                }
                return;
            case Shortcut::SearchNext:
                search_next();
                return;
            case Shortcut::SearchPrev:
                search_prev();
                return;
            case Shortcut::Copy:
                copy_selection();
                return;
            case Shortcut::Paste:
                paste();
                return;
            case Shortcut::SelectTab: {
                const std::size_t index = static_cast<std::size_t>(k[0] - '1');
                if (index < tab_bar.tabs.size()) tab_bar.active = index;
                return;
            }
        }
    }

    if (keyboard.modifiers.shift && key.key.kind == LogicalKey::Kind::Named &&
        (key.key.named == NamedKey::PageUp || key.key.named == NamedKey::PageDown)) {
        scroll_half_page(key.key.named == NamedKey::PageUp);
        return;
    }

    if (pending_paste) {
        // The paste that would run commands: Return sends it, any other key drops it.
        const std::string text = *std::exchange(pending_paste, std::nullopt);
        Pane* pane = focused_pane();
        if (pane && key.key.kind == LogicalKey::Kind::Named && key.key.named == NamedKey::Enter) {
            pane->write(
                input::encode_paste(text, pane->terminal.modes().test(Mode::BracketedPaste)));
        }
        return;
    }

    if (search) {
        handle_search_key(key);
        return;
    }

    selection.reset();
    Pane* pane = focused_pane();
    if (!pane) return;
    const std::string bytes =
        input::encode_key(key_event_for(key, keyboard.modifiers),
                          key_modes(pane->terminal, config.input.alt_sends_escape));
    if (bytes.empty()) return;
    typed_into(pane->id, bytes);
    pane->write(bytes);
}

void App::on_protocol_key(const input::KeyEvent& key) {
    if (search || ai.overlay.suggestion() || pending_paste) return;
    Pane* pane = focused_pane();
    if (!pane || pane->terminal.keyboard_flags() == 0) return;
    const std::string bytes =
        input::encode_key(key, key_modes(pane->terminal, config.input.alt_sends_escape));
    if (!bytes.empty()) pane->write(bytes);
}

void App::scroll_half_page(bool up) {
    Pane* pane = focused_pane();
    if (!pane) return;
    const std::size_t half = std::max<std::size_t>(pane->terminal.rows() / 2, 1);
    if (up) {
        pane->terminal.scroll_view_up(half);
    } else {
        pane->terminal.scroll_view_down(half);
    }
}

}  // namespace kelvra
