// Window events as the App sees them, independent of the window library.
#pragma once

#include <optional>
#include <string>

#include "app/input/keys.hpp"

namespace kelvra {

enum class NamedKey {
    Enter,
    Tab,
    Space,
    Backspace,
    Escape,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Shift,
    Control,
    Alt,
    Super,
    CapsLock,
    Other,
};

// A modifier key pressed alone only changes the modifier state; it is never a key press for
// the shell, the selection or the overlay.
constexpr bool is_modifier_key(NamedKey k) {
    return k == NamedKey::Shift || k == NamedKey::Control || k == NamedKey::Alt ||
           k == NamedKey::Super || k == NamedKey::CapsLock;
}

struct LogicalKey {
    enum class Kind { Named, Character, Other };
    Kind kind = Kind::Other;
    NamedKey named = NamedKey::Other;  // when kind == Named
    std::string character;             // when kind == Character: the layout's character, UTF-8

    static LogicalKey make_named(NamedKey k) { return {Kind::Named, k, {}}; }
    static LogicalKey make_char(std::string s) {
        return {Kind::Character, NamedKey::Other, std::move(s)};
    }
};

struct KeyPress {
    LogicalKey key;
    std::optional<std::string> text;  // what the press types, Control combinations as control bytes
    bool repeat = false;
    // The press as the key encoder takes it (key, unshifted character, text, modifiers); a
    // Character key without text when the window layer did not fill it in.
    input::KeyEvent input{};
    // 1-9 when a number key (top row or keypad) was pressed, whatever the layout types for it.
    int number = 0;
};

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super_key = false;  // the Command modifier of the shortcuts
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class MouseButton { Left, Right, Middle, Back, Forward, Other };

struct WheelDelta {
    enum class Unit { Lines, Pixels };
    Unit unit = Unit::Lines;
    double dx = 0;
    double dy = 0;  // positive: toward older lines
};

}  // namespace kelvra
