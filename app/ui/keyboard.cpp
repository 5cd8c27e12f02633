// Key presses: overlay, shortcuts, scrollback keys, search mode, then the shell.
#include "app/ui/keyboard.hpp"

#include <algorithm>

#include "app/input/paste.hpp"
#include "app/ui/app.hpp"
#include "core/unicode.hpp"

namespace kelvra {

namespace {

// An event counts as already built when it names a non-character key, carries a base code point or
// carries text. An event that is a Character key with base 0 and no text counts as empty, so
// key_event_for builds its own from the KeyPress.
bool filled_in(const input::KeyEvent& e) {
    return e.key != input::Key::Character || e.base != 0 || !e.text.empty();
}

}  // namespace

// Only named keys with a direct counterpart are mapped. Space is absent from the switch and ends
// in nullopt, because key_event_for sends it as text instead of as a key.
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
    // F1 to F12 map by offset, which needs both enums to keep the function keys contiguous and in
    // the same order. For example, F5 is F1 + 4 in both.
    if (k >= NamedKey::F1 && k <= NamedKey::F12) {
        return static_cast<input::Key>(static_cast<int>(input::Key::F1) +
                                       (static_cast<int>(k) - static_cast<int>(NamedKey::F1)));
    }
    return std::nullopt;
}

// A press that already carries a built event is returned unchanged, and the `modifiers` argument
// is then ignored. Otherwise the event is built from the logical key plus the modifiers and repeat
// flag held now.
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
            // Space becomes a character with base ' ' and text " ", leaving e.key at its default.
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
            // The base is set only when the text decodes to exactly one code point, and only ASCII
            // capitals are lowered: "D" gives base 'd'. Text of several code points leaves base 0.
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

// Snapshots the terminal's current input modes for the encoder. Only alt_sends_escape comes from
// the caller's setting.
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

// Lowers ASCII A-Z only. Other bytes, including UTF-8 sequences, pass through untouched.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_letter(const std::string& k) {
    return k.size() == 1 && ((k[0] >= 'a' && k[0] <= 'z') || (k[0] >= 'A' && k[0] <= 'Z'));
}

// Gives the names that bindings use for keys. F keys are spelled by offset, so F12 is "F12". Any
// other named key yields nullopt, which makes binding_for return nullptr.
std::optional<std::string> named_key_name(NamedKey k) {
    static constexpr std::pair<NamedKey, const char*> kNames[] = {
        {NamedKey::Enter, "Enter"},       {NamedKey::Tab, "Tab"},
        {NamedKey::Space, "Space"},       {NamedKey::Backspace, "Backspace"},
        {NamedKey::Escape, "Escape"},     {NamedKey::ArrowUp, "Up"},
        {NamedKey::ArrowDown, "Down"},    {NamedKey::ArrowLeft, "Left"},
        {NamedKey::ArrowRight, "Right"},  {NamedKey::Home, "Home"},
        {NamedKey::End, "End"},           {NamedKey::PageUp, "PageUp"},
        {NamedKey::PageDown, "PageDown"}, {NamedKey::Insert, "Insert"},
        {NamedKey::Delete, "Delete"},
    };
    for (const auto& [key, name] : kNames)
        if (key == k) return name;
    if (k >= NamedKey::F1 && k <= NamedKey::F12)
        return "F" + std::to_string(static_cast<int>(k) - static_cast<int>(NamedKey::F1) + 1);
    return std::nullopt;
}

// "ctrl|alt|shift|super" in the settings' fixed order, leaving out what is not held.
std::string mods_name(const Modifiers& m, bool with_shift) {
    // With with_shift false, Shift is left out. Ctrl+Shift then gives "ctrl", and nothing held
    // gives "".
    std::string out;
    auto add = [&](bool held, const char* name) {
        if (!held) return;
        if (!out.empty()) out += '|';
        out += name;
    };
    add(m.control, "ctrl");
    add(m.alt, "alt");
    add(m.shift && with_shift, "shift");
    add(m.super_key, "super");
    return out;
}

}  // namespace

// A binding matches only when its key name equals the pressed key's name and its mods string
// equals the held modifiers exactly, in mods_name order. Other logical key kinds never match.
const KeyBinding* binding_for(const std::vector<KeyBinding>& bindings, const KeyPress& key,
                              const Modifiers& m) {
    std::string name;
    bool character = false;
    if (key.key.kind == LogicalKey::Kind::Character) {
        name = key.key.character;
        character = true;
        // Shift+d arrives as "D": the binding names the key and Shift apart.
        if (m.shift && is_letter(name)) name = lower_ascii(name);
    } else if (key.key.kind == LogicalKey::Kind::Named) {
        const auto n = named_key_name(key.key.named);
        if (!n) return nullptr;
        name = *n;
    } else {
        return nullptr;
    }
    auto find = [&](const std::string& mods) -> const KeyBinding* {
        // The search runs from the end, so a later binding for the same key and mods overrides an
        // earlier one.
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
            // Letter keys in the settings compare lowercased, so a binding for "D" and one for "d"
            // name the same key.
            const std::string bound = is_letter(it->key) ? lower_ascii(it->key) : it->key;
            if (bound == name && it->mods == mods) return &*it;
        }
        return nullptr;
    };
    if (const KeyBinding* b = find(mods_name(m, true))) return b;
    // Shift that only picked a symbol ("+" for "=") is part of the character.
    if (character && m.shift && !is_letter(name)) return find(mods_name(m, false));
    return nullptr;
}

// Returns false only for the action "none", which lets handle_key pass the key on to the shell. An
// empty action types the binding's text into the focused pane. Any other string, including an
// unrecognised one, returns true and so swallows the key.
bool App::run_binding(const KeyBinding& binding) {
    if (binding.action == "none") return false;
    if (binding.action.empty()) {
        Pane* pane = focused_pane();
        if (pane && !binding.text.empty()) {
            typed_into(pane->id, binding.text);
            pane->write(binding.text);
        }
        return true;
    }
    const std::string& a = binding.action;
    Tab& tab = tab_bar.tabs[tab_bar.active];
    if (a == "font_bigger" || a == "font_smaller" || a == "font_reset") {
        // Bigger and smaller step by 2 points, clamped to the font size limits, and reset returns
        // to the configured size. zoom() then applies the new size.
        view.font_size = a == "font_reset"    ? config.font.size
                         : a == "font_bigger" ? std::min(view.font_size + 2.0f, kMaxFontSize)
                                              : std::max(view.font_size - 2.0f, kMinFontSize);
        zoom();
    } else if (a == "split_right" || a == "split_down") {
        split_focused(a == "split_right" ? SplitDirection::SideBySide : SplitDirection::Stacked);
    } else if (a == "new_tab") {
        open_tab();
    } else if (a == "close") {
        close_pane(tab.focused);
    } else if (a == "zoom_pane") {
        tab.toggle_zoom();
        resize_panes();
    } else if (a.starts_with("resize_pane_")) {
        const auto m = view_metrics();
        // substr(12) strips the 12 characters of "resize_pane_". Any suffix other than left, right
        // or up falls through to Down.
        const std::string way = a.substr(12);
        const Tab::Towards towards = way == "left"    ? Tab::Towards::Left
                                     : way == "right" ? Tab::Towards::Right
                                     : way == "up"    ? Tab::Towards::Up
                                                      : Tab::Towards::Down;
        const Rect area = content_area();
        // Nothing happens without view metrics, and the panes are resized only when a divider
        // actually moved.
        if (m && tab.move_divider(towards, area.x, area.y, area.width, area.height, m->cell_width,
                                  m->cell_height)) {
            resize_panes();
        }
    } else if (a == "focus_next" || a == "focus_previous") {
        // The zoom state is read before the focus changes, because changing focus ends the zoom
        // and the panes must then be laid out again.
        const bool zoomed = tab.zoomed.has_value();
        if (a == "focus_next") {
            tab.focus_next();
        } else {
            tab.focus_prev();
        }
        if (zoomed) resize_panes();  // the zoom ended
    } else if (a.starts_with("tab_") && a.size() == 5) {
        // "tab_1" to "tab_9" select by digit: "tab_1" gives index 0. A character below '1' wraps
        // to a huge size_t and fails the bounds check, so any out-of-range index leaves the active
        // tab as it is.
        const std::size_t index = static_cast<std::size_t>(a[4] - '1');
        if (index < tab_bar.tabs.size()) tab_bar.active = index;
    } else if (a == "search") {
        // An open search keeps its state; only the first request creates it.
        if (!search) {
            search = SearchState{};
            resize_panes();  // the search bar takes the bottom row
        }
    } else if (a == "search_next") {
        search_next();
    } else if (a == "search_previous") {
        search_prev();
    } else if (a == "copy") {
        copy_selection();
    } else if (a == "paste") {
        paste();
    } else if (a == "scroll_page_up" || a == "scroll_page_down") {
        scroll_half_page(a == "scroll_page_up");
    } else if (a == "dismiss_banner") {
        if (live_config) live_config->dismiss_banner();
        config_banner.clear();
        view.damaged = true;
    }
    return true;
}

// A key passes through the stages in order: overlay, bindings, a pending paste, search, and then
// the shell. Each stage that takes the key returns, so later stages never see it.
void App::handle_key(const KeyPress& key) {
    if (overlay_key(key)) return;

    if (const KeyBinding* b = binding_for(config.keys, key, keyboard.modifiers)) {
        if (run_binding(*b)) return;
    }

    if (pending_paste) {
        // The paste that would run commands: Return sends it, any other key drops it.
        const std::string text = *std::exchange(pending_paste, std::nullopt);
        Pane* pane = focused_pane();
        if (pane && key.key.kind == LogicalKey::Kind::Named && key.key.named == NamedKey::Enter) {
            // The pane's bracketed-paste mode decides how encode_paste wraps the text.
            pane->write(
                input::encode_paste(text, pane->terminal.modes().test(Mode::BracketedPaste)));
        }
        return;
    }

    if (search) {
        handle_search_key(key);
        return;
    }

    // Typing into the shell clears any selection.
    selection.reset();
    Pane* pane = focused_pane();
    if (!pane) return;
    const std::string bytes =
        input::encode_key(key_event_for(key, keyboard.modifiers),
                          key_modes(pane->terminal, config.input.alt_sends_escape));
    // A key the encoder gives no bytes for writes nothing and is not recorded by typed_into.
    if (bytes.empty()) return;
    typed_into(pane->id, bytes);
    pane->write(bytes);
}

// Protocol key events reach the shell only when the terminal has set keyboard flags. They are
// dropped while search, an overlay suggestion or a pending paste is active. Unlike handle_key,
// this path neither clears the selection nor calls typed_into.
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
    // The view scrolls by half the rows, but by at least 1. A 25-row terminal scrolls 12 rows, and
    // a 1-row terminal scrolls 1.
    const std::size_t half = std::max<std::size_t>(pane->terminal.rows() / 2, 1);
    if (up) {
        pane->terminal.scroll_view_up(half);
    } else {
        pane->terminal.scroll_view_down(half);
    }
}

}  // namespace kelvra
