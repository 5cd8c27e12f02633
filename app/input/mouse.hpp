// Mouse reports for programs that turned on mouse tracking, as xterm sends them. Pure.
#pragma once

#include <cstdint>
#include <string>

#include "app/input/keys.hpp"

namespace kelvra::input {

enum class MouseTracking : std::uint8_t {
    Off,
    X10,          // ?9: presses only, no modifiers
    Normal,       // ?1000: presses and releases
    ButtonEvent,  // ?1002: also motion while a button is held
    AnyEvent,     // ?1003: also motion without a button
};

enum class MouseEncoding : std::uint8_t {
    Default,  // CSI M followed by three bytes
    Sgr,      // ?1006: CSI < b ; x ; y M/m
    Urxvt,    // ?1015: CSI b ; x ; y M
};

enum class MouseButton : std::uint8_t {
    Left,
    Middle,
    Right,
    None,  // motion without a button held
    WheelUp,
    WheelDown,
    WheelLeft,
    WheelRight,
    Back,
    Forward,
};

enum class MouseAction : std::uint8_t { Press, Release, Motion };

struct MouseEvent {
    MouseAction action = MouseAction::Press;
    MouseButton button = MouseButton::Left;  // for motion: the button held, or None
    Mods mods;                               // Shift, Alt and Control are reported
    std::uint32_t col = 0;                   // cell in the pane, 0-based
    std::uint32_t row = 0;
};

struct MouseModes {
    MouseTracking tracking = MouseTracking::Off;
    MouseEncoding encoding = MouseEncoding::Default;
};

// The report for an event, or empty when the mode does not report it. Motion is reported
// every time it is passed in; the caller passes it only when the cell changed.
std::string encode_mouse(const MouseEvent& event, const MouseModes& modes);

// Whether the wheel is a button for the program (a mode is on) rather than our scrollback.
inline bool mouse_reports_wheel(const MouseModes& modes) {
    return modes.tracking != MouseTracking::Off;
}

}  // namespace kelvra::input
