// The bytes a key event sends to the program in a pane, as xterm sends them, plus the
// progressive keyboard protocol (CSI u) for programs that ask for it. Pure: no window library.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::input {

enum class Key : std::uint8_t {
    Character,  // a key that types text: see KeyEvent::base and KeyEvent::text
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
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
    // Keypad keys as Num Lock on gives them; the window layer maps them to Home, Up, ... when
    // Num Lock is off, as X does.
    Kp0,
    Kp1,
    Kp2,
    Kp3,
    Kp4,
    Kp5,
    Kp6,
    Kp7,
    Kp8,
    Kp9,
    KpDecimal,
    KpDivide,
    KpMultiply,
    KpSubtract,
    KpAdd,
    KpEnter,
    KpEqual,
    // Modifier keys alone: only the "report all keys" keyboard protocol sends anything for them.
    LeftShift,
    LeftControl,
    LeftAlt,
    LeftSuper,
    RightShift,
    RightControl,
    RightAlt,
    RightSuper,
    CapsLock,
};

struct Mods {
    bool shift = false;
    bool alt = false;
    bool control = false;
    bool super_key = false;
    bool caps_lock = false;
    bool num_lock = false;
    friend bool operator==(const Mods&, const Mods&) = default;
};

enum class Action : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    Key key = Key::Character;
    // Character keys: the key's own character without Shift (lower-case letter, '2', '[').
    char32_t base = 0;
    // Character keys: what the press types with the current Shift state and layout but without
    // Control or Alt applied (UTF-8): "A" for Shift+a, "@" for Shift+2 on a US layout.
    std::string text;
    Mods mods;
    Action action = Action::Press;
};

// Progressive keyboard protocol flags (CSI > flags u).
namespace kbd {
inline constexpr unsigned kDisambiguate = 1;
inline constexpr unsigned kEventTypes = 2;
inline constexpr unsigned kAlternateKeys = 4;
inline constexpr unsigned kAllKeysAsEscapes = 8;
inline constexpr unsigned kAssociatedText = 16;
}  // namespace kbd

struct KeyModes {
    bool cursor_keys_application = false;  // DECCKM
    bool keypad_application = false;       // DECKPAM
    int modify_other_keys = 0;             // xterm's modifyOtherKeys level (CSI > 4 ; n m)
    unsigned keyboard_flags = 0;           // progressive keyboard protocol, 0 = legacy
    bool alt_sends_escape = true;          // false: Alt only chooses the character (the text)
};

// The bytes for one key event; empty when the event sends nothing (releases outside the
// keyboard protocol, modifier keys alone, a character key without text).
std::string encode_key(const KeyEvent& event, const KeyModes& modes);

}  // namespace kelvra::input
