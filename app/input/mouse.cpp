#include "app/input/mouse.hpp"

#include <algorithm>

namespace kelvra::input {

namespace {

bool is_wheel(MouseButton b) {
    return b == MouseButton::WheelUp || b == MouseButton::WheelDown ||
           b == MouseButton::WheelLeft || b == MouseButton::WheelRight;
}

int button_code(MouseButton b) {
    switch (b) {
        case MouseButton::Left:
            return 0;
        case MouseButton::Middle:
            return 1;
        case MouseButton::Right:
            return 2;
        case MouseButton::None:
            return 3;
        case MouseButton::WheelUp:
            return 64;
        case MouseButton::WheelDown:
            return 65;
        case MouseButton::WheelLeft:
            return 66;
        case MouseButton::WheelRight:
            return 67;
        case MouseButton::Back:
            return 128;
        case MouseButton::Forward:
            return 129;
    }
    return 3;
}

// The default encoding has one byte per coordinate: positions from 223 on all read as the
// last one xterm can send (its byte wraps to 0).
char legacy_coordinate(std::uint32_t v) {
    constexpr std::uint32_t kLimit = 255 - 32;
    v = std::min(v, kLimit);
    return v == kLimit ? '\0' : static_cast<char>(32 + v + 1);
}

}  // namespace

std::string encode_mouse(const MouseEvent& e, const MouseModes& modes) {
    switch (modes.tracking) {
        case MouseTracking::Off:
            return {};
        case MouseTracking::X10:
            // The oldest protocol knows only presses of the three buttons.
            if (e.action != MouseAction::Press) return {};
            if (e.button != MouseButton::Left && e.button != MouseButton::Middle &&
                e.button != MouseButton::Right) {
                return {};
            }
            break;
        case MouseTracking::Normal:
            if (e.action == MouseAction::Motion) return {};
            break;
        case MouseTracking::ButtonEvent:
            if (e.action == MouseAction::Motion && e.button == MouseButton::None) return {};
            break;
        case MouseTracking::AnyEvent:
            break;
    }
    // The wheel has no release; a press without a button means nothing.
    if (e.action == MouseAction::Release && is_wheel(e.button)) return {};
    if (e.action != MouseAction::Motion && e.button == MouseButton::None) return {};

    const bool sgr = modes.encoding == MouseEncoding::Sgr;
    int code = button_code(e.button);
    // Outside SGR a release does not say which button.
    if (e.action == MouseAction::Release && !sgr) code = 3;
    if (modes.tracking != MouseTracking::X10) {
        if (e.mods.shift) code += 4;
        if (e.mods.alt) code += 8;
        if (e.mods.control) code += 16;
    }
    if (e.action == MouseAction::Motion) code += 32;

    if (modes.encoding != MouseEncoding::Default) {
        // Decimal: CSI < b ; x ; y M/m for SGR, CSI b+32 ; x ; y M for urxvt.
        std::string out = sgr ? "\x1b[<" : "\x1b[";
        out += std::to_string(sgr ? code : code + 32);
        out += ';';
        out += std::to_string(static_cast<std::uint64_t>(e.col) + 1);
        out += ';';
        out += std::to_string(static_cast<std::uint64_t>(e.row) + 1);
        out += sgr && e.action == MouseAction::Release ? 'm' : 'M';
        return out;
    }
    std::string out = "\x1b[M";
    out += static_cast<char>(32 + code);
    out += legacy_coordinate(e.col);
    out += legacy_coordinate(e.row);
    return out;
}

}  // namespace kelvra::input
