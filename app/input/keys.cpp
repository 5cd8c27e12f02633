#include "app/input/keys.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "core/unicode.hpp"

namespace kelvra::input {

namespace {

constexpr std::string_view kCsi = "\x1b[";
constexpr std::string_view kSs3 = "\x1bO";

// The first code point of UTF-8 text and whether it is the only one; malformed text gives 0.
struct Decoded {
    char32_t cp = 0;
    bool single = false;  // the text is this one character and nothing else
};

Decoded decode_single(std::string_view s) {
    const utf8::Step step = utf8::next(s);
    if (!step.ok()) return {};
    return {step.cp, step.size == s.size()};
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Control 4.
int xterm_modifier(const Mods& m) {
    return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.control ? 4 : 0);
}

// The progressive protocol's modifier parameter also carries Super and the lock keys.
int protocol_modifier(const Mods& m) {
    return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.control ? 4 : 0) + (m.super_key ? 8 : 0) +
           (m.caps_lock ? 64 : 0) + (m.num_lock ? 128 : 0);
}

// What Control does to a character, as X's key lookup and xterm do it: '@'..'~' and space
// lose their upper bits, '2' is NUL, '3'..'7' are ESC..US, '8' and '?' are DEL, '/' is US.
// Other characters are sent unchanged.
char32_t control_of(char32_t c) {
    if ((c >= '@' && c < 0x7F) || c == ' ') return c & 0x1F;
    if (c == '2') return 0;
    if (c >= '3' && c <= '7') return c - ('3' - 0x1B);
    if (c == '8' || c == '?') return 0x7F;
    if (c == '/') return 0x1F;
    return c;
}

// Keys whose xterm form is CSI 1;m X / SS3 X (cursor keys, Home, End, F1-F4).
char letter_key(Key k) {
    switch (k) {
        case Key::Up:
            return 'A';
        case Key::Down:
            return 'B';
        case Key::Right:
            return 'C';
        case Key::Left:
            return 'D';
        case Key::Home:
            return 'H';
        case Key::End:
            return 'F';
        case Key::F1:
            return 'P';
        case Key::F2:
            return 'Q';
        case Key::F3:
            return 'R';
        case Key::F4:
            return 'S';
        default:
            return 0;
    }
}

// Keys whose form is CSI n ~ / CSI n;m ~.
int tilde_key(Key k) {
    switch (k) {
        case Key::Insert:
            return 2;
        case Key::Delete:
            return 3;
        case Key::PageUp:
            return 5;
        case Key::PageDown:
            return 6;
        case Key::F5:
            return 15;
        case Key::F6:
            return 17;
        case Key::F7:
            return 18;
        case Key::F8:
            return 19;
        case Key::F9:
            return 20;
        case Key::F10:
            return 21;
        case Key::F11:
            return 23;
        case Key::F12:
            return 24;
        default:
            return 0;
    }
}

bool is_keypad(Key k) {
    return k >= Key::Kp0 && k <= Key::KpEqual;
}
bool is_modifier(Key k) {
    return k >= Key::LeftShift && k <= Key::CapsLock;
}

// The character a keypad key types, and its final byte after SS3 in application mode.
struct KeypadInfo {
    char text;
    char application;
};

KeypadInfo keypad_info(Key k) {
    if (k >= Key::Kp0 && k <= Key::Kp9) {
        const int d = static_cast<int>(k) - static_cast<int>(Key::Kp0);
        return {static_cast<char>('0' + d), static_cast<char>('p' + d)};
    }
    switch (k) {
        case Key::KpDecimal:
            return {'.', 'n'};
        case Key::KpDivide:
            return {'/', 'o'};
        case Key::KpMultiply:
            return {'*', 'j'};
        case Key::KpSubtract:
            return {'-', 'm'};
        case Key::KpAdd:
            return {'+', 'k'};
        case Key::KpEnter:
            return {'\r', 'M'};
        case Key::KpEqual:
            return {'=', 'X'};
        default:
            return {0, 0};
    }
}

// The key number of the progressive protocol's CSI number u form for keys without a
// letter or tilde form.
std::uint32_t protocol_code(const KeyEvent& e) {
    switch (e.key) {
        case Key::Character:
            return e.base;
        case Key::Enter:
            return 13;
        case Key::Tab:
            return 9;
        case Key::Backspace:
            return 127;
        case Key::Escape:
            return 27;
        case Key::CapsLock:
            return 57358;
        case Key::LeftShift:
            return 57441;
        case Key::LeftControl:
            return 57442;
        case Key::LeftAlt:
            return 57443;
        case Key::LeftSuper:
            return 57444;
        case Key::RightShift:
            return 57447;
        case Key::RightControl:
            return 57448;
        case Key::RightAlt:
            return 57449;
        case Key::RightSuper:
            return 57450;
        default:
            break;
    }
    if (is_keypad(e.key)) {
        return 57399 + (static_cast<std::uint32_t>(e.key) - static_cast<std::uint32_t>(Key::Kp0));
    }
    return 0;
}

std::string csi_letter(int modifier, char letter) {
    std::string out(kCsi);
    if (modifier > 1) {
        out += "1;";
        out += std::to_string(modifier);
    }
    out += letter;
    return out;
}

std::string csi_tilde(int number, int modifier) {
    std::string out(kCsi);
    out += std::to_string(number);
    if (modifier > 1) {
        out += ';';
        out += std::to_string(modifier);
    }
    out += '~';
    return out;
}

std::string with_alt_prefix(std::string bytes, bool alt) {
    if (alt) bytes.insert(bytes.begin(), '\x1b');
    return bytes;
}

// modifyOtherKeys: CSI 27 ; m ; code ~.
std::string modify_other(int modifier, std::uint32_t code) {
    std::string out(kCsi);
    out += "27;";
    out += std::to_string(modifier);
    out += ';';
    out += std::to_string(code);
    out += '~';
    return out;
}

std::string encode_legacy(const KeyEvent& e, const KeyModes& modes) {
    const Mods& m = e.mods;
    // Without Alt-as-ESC, Alt only picked the character that a character key types; keys with
    // a modifier parameter still report it.
    const bool alt_escape = m.alt && modes.alt_sends_escape;
    const int modifier = xterm_modifier(m);
    const bool other_keys = modes.modify_other_keys >= 2;

    if (const char letter = letter_key(e.key)) {
        if (modifier > 1) return csi_letter(modifier, letter);
        const bool ss3 = (e.key >= Key::F1 && e.key <= Key::F4) || modes.cursor_keys_application;
        return std::string(ss3 ? kSs3 : kCsi) + letter;
    }
    if (const int number = tilde_key(e.key)) return csi_tilde(number, modifier);

    switch (e.key) {
        case Key::Enter:
            if (other_keys && modifier > 1) return modify_other(modifier, 13);
            return with_alt_prefix("\r", alt_escape);
        case Key::Tab:
            if (other_keys && modifier > 1 && modifier != 2) return modify_other(modifier, 9);
            if (m.shift) return "\x1b[Z";
            return with_alt_prefix("\t", alt_escape);
        case Key::Backspace: {
            // Control+Backspace is BS, as in xterm; alone it stays BS under modifyOtherKeys.
            const int code = m.control ? 0x08 : 0x7f;
            if (other_keys && modifier > 1 && modifier != 5) return modify_other(modifier, code);
            return with_alt_prefix(std::string(1, static_cast<char>(code)), alt_escape);
        }
        case Key::Escape:
            if (other_keys && modifier > 1) return modify_other(modifier, 27);
            return with_alt_prefix("\x1b", alt_escape);
        default:
            break;
    }

    if (is_keypad(e.key)) {
        const KeypadInfo info = keypad_info(e.key);
        const bool digit = (e.key >= Key::Kp0 && e.key <= Key::Kp9) || e.key == Key::KpDecimal;
        // Under Num Lock the digits stay digits even in application mode, as in xterm.
        if (modes.keypad_application && !(digit && m.num_lock)) {
            std::string out(kSs3);
            if (modifier > 1) out += std::to_string(modifier);
            out += info.application;
            return out;
        }
        return std::string(1, info.text);
    }
    if (is_modifier(e.key)) return {};

    // Character keys.
    if (e.text.empty()) return {};
    const Decoded d = decode_single(e.text);
    Mods char_mods = m;
    char_mods.alt = alt_escape;
    const int char_modifier = xterm_modifier(char_mods);
    // Shift alone is reported only on the characters Control would change (letters, '@'..'~',
    // space); punctuation typed with Shift stays plain, as in xterm.
    const bool shift_only_plain =
        char_modifier == 2 && !(d.cp == ' ' || (d.cp >= '@' && d.cp < 0x7F));
    if (other_keys && d.single && char_modifier > 1 && !shift_only_plain) {
        return modify_other(char_modifier, d.cp);
    }
    std::string out;
    if (m.control && d.single && d.cp < 0x80) {
        append_utf8(out, control_of(d.cp));
    } else {
        out = e.text;
    }
    return with_alt_prefix(std::move(out), alt_escape);
}

// The progressive keyboard protocol (CSI u and the CSI 1;m X / CSI n;m ~ forms).
std::string encode_protocol(const KeyEvent& e, const KeyModes& modes) {
    const unsigned flags = modes.keyboard_flags;
    const bool all_keys = (flags & kbd::kAllKeysAsEscapes) != 0;
    const bool event_types = (flags & kbd::kEventTypes) != 0;
    const Mods& m = e.mods;

    if (e.action == Action::Release && !event_types) return {};

    // Lock keys only count as modifiers when every key is reported.
    Mods reported = m;
    if (!all_keys) {
        reported.caps_lock = false;
        reported.num_lock = false;
    }
    const int modifier = protocol_modifier(reported);
    const bool text_modifiers = m.alt || m.control || m.super_key;

    if (!all_keys) {
        // Only what is ambiguous in the legacy forms changes; typing text stays text.
        if (is_modifier(e.key)) return {};
        // A key that types text was sent as text, so its release is not reported either.
        if (e.key == Key::Character && !text_modifiers) {
            return e.action == Action::Release ? std::string() : e.text;
        }
        if ((e.key == Key::Enter || e.key == Key::Tab || e.key == Key::Backspace) &&
            modifier == 1) {
            // Left as they were so that a shell stays usable after a program that set the
            // protocol crashes; their releases are reported only with every key.
            if (e.action == Action::Release) return {};
            return encode_legacy(e, KeyModes{});
        }
        if (is_keypad(e.key) && !text_modifiers && !(m.shift && m.num_lock)) {
            const KeypadInfo info = keypad_info(e.key);
            if (e.key != Key::KpEnter) {
                return e.action == Action::Release ? std::string() : std::string(1, info.text);
            }
        }
    }

    std::string_view event_suffix;
    if (event_types && e.action != Action::Press) {
        event_suffix = e.action == Action::Repeat ? ":2" : ":3";
    }
    const bool need_modifier = modifier > 1 || !event_suffix.empty();

    if (const char letter = letter_key(e.key); letter && e.key != Key::F3) {
        std::string out(kCsi);
        if (need_modifier) {
            out += "1;";
            out += std::to_string(modifier);
            out += event_suffix;
        }
        out += letter;
        return out;
    }
    int tilde = tilde_key(e.key);
    if (e.key == Key::F3) tilde = 13;  // CSI R would read as a cursor position report
    if (tilde) {
        std::string out(kCsi);
        out += std::to_string(tilde);
        if (need_modifier) {
            out += ';';
            out += std::to_string(modifier);
            out += event_suffix;
        }
        out += '~';
        return out;
    }

    const std::uint32_t code = protocol_code(e);
    if (code == 0) return {};
    std::string out(kCsi);
    out += std::to_string(code);
    if ((flags & kbd::kAlternateKeys) && e.key == Key::Character && m.shift) {
        const Decoded shifted = decode_single(e.text);
        if (shifted.single && shifted.cp != e.base) {
            out += ':';
            out += std::to_string(shifted.cp);
        }
    }
    std::string text_param;
    if ((flags & kbd::kAssociatedText) && all_keys && e.key == Key::Character &&
        e.action != Action::Release && !(m.control || m.alt || m.super_key)) {
        // Only printable text travels as code points.
        std::string_view rest = e.text;
        while (!rest.empty()) {
            const utf8::Step step = utf8::next(rest);
            if (!step.ok()) break;
            if (step.cp >= 0x20 && step.cp != 0x7F) {
                if (!text_param.empty()) text_param += ':';
                text_param += std::to_string(step.cp);
            }
            rest.remove_prefix(step.size);
        }
    }
    if (need_modifier || !text_param.empty()) {
        out += ';';
        out += std::to_string(modifier);
        out += event_suffix;
    }
    if (!text_param.empty()) {
        out += ';';
        out += text_param;
    }
    out += 'u';
    return out;
}

}  // namespace

std::string encode_key(const KeyEvent& event, const KeyModes& modes) {
    if (modes.keyboard_flags != 0) return encode_protocol(event, modes);
    if (event.action == Action::Release) return {};
    return encode_legacy(event, modes);
}

}  // namespace kelvra::input
