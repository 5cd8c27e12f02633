#include "app/input/mouse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::input {
namespace {

MouseEvent event(MouseAction action, MouseButton button, std::uint32_t col, std::uint32_t row,
                 Mods mods = {}) {
    MouseEvent e;
    e.action = action;
    e.button = button;
    e.col = col;
    e.row = row;
    e.mods = mods;
    return e;
}

struct Case {
    const char* what;
    MouseTracking tracking;
    MouseEncoding encoding;
    MouseEvent event;
    std::string bytes;  // what xterm sends; empty: nothing
};

TEST(MouseEncoder, ReportsAsXtermDoesForEveryModeAndEncoding) {
    using A = MouseAction;
    using B = MouseButton;
    using T = MouseTracking;
    using E = MouseEncoding;
    Mods shift;
    shift.shift = true;
    Mods ctrl_alt;
    ctrl_alt.control = true;
    ctrl_alt.alt = true;
    // Checked against xterm 379 where it reports them. Cells are 0-based here and 1-based on
    // the wire; the default encoding adds 32.
    const std::vector<Case> cases = {
        {"off", T::Off, E::Sgr, event(A::Press, B::Left, 0, 0), ""},
        // X10: presses only, without modifiers.
        {"x10 press", T::X10, E::Default, event(A::Press, B::Left, 4, 9), "\x1b[M %*"},
        {"x10 ignores modifiers", T::X10, E::Default, event(A::Press, B::Right, 0, 0, ctrl_alt),
         "\x1b[M\"!!"},
        {"x10 release", T::X10, E::Default, event(A::Release, B::Left, 4, 9), ""},
        {"x10 wheel", T::X10, E::Default, event(A::Press, B::WheelUp, 0, 0), ""},
        // 1000: press and release, release without the button outside SGR.
        {"normal press middle", T::Normal, E::Default, event(A::Press, B::Middle, 0, 0),
         "\x1b[M!!!"},
        {"normal release", T::Normal, E::Default, event(A::Release, B::Middle, 0, 0), "\x1b[M#!!"},
        {"normal modifiers", T::Normal, E::Default, event(A::Press, B::Left, 0, 0, ctrl_alt),
         "\x1b[M8!!"},
        {"normal shift", T::Normal, E::Sgr, event(A::Press, B::Left, 0, 0, shift), "\x1b[<4;1;1M"},
        {"normal motion", T::Normal, E::Sgr, event(A::Motion, B::Left, 3, 3), ""},
        {"wheel down", T::Normal, E::Sgr, event(A::Press, B::WheelDown, 9, 2), "\x1b[<65;10;3M"},
        {"wheel right", T::Normal, E::Sgr, event(A::Press, B::WheelRight, 0, 0), "\x1b[<67;1;1M"},
        {"wheel has no release", T::Normal, E::Sgr, event(A::Release, B::WheelUp, 0, 0), ""},
        {"back button", T::Normal, E::Sgr, event(A::Press, B::Back, 0, 0), "\x1b[<128;1;1M"},
        // 1002: motion with a button held; 1003 also without.
        {"drag", T::ButtonEvent, E::Sgr, event(A::Motion, B::Left, 5, 6), "\x1b[<32;6;7M"},
        {"drag right default", T::ButtonEvent, E::Default, event(A::Motion, B::Right, 0, 0),
         "\x1b[MB!!"},
        {"hover in 1002", T::ButtonEvent, E::Sgr, event(A::Motion, B::None, 5, 6), ""},
        {"hover in 1003", T::AnyEvent, E::Sgr, event(A::Motion, B::None, 5, 6), "\x1b[<35;6;7M"},
        {"hover default", T::AnyEvent, E::Default, event(A::Motion, B::None, 0, 0), "\x1b[MC!!"},
        {"press without button", T::AnyEvent, E::Sgr, event(A::Press, B::None, 0, 0), ""},
        // SGR keeps the button on release and has no coordinate limit.
        {"sgr release", T::Normal, E::Sgr, event(A::Release, B::Right, 0, 0), "\x1b[<2;1;1m"},
        {"sgr far", T::Normal, E::Sgr, event(A::Press, B::Left, 299, 999), "\x1b[<0;300;1000M"},
        // urxvt: decimal like SGR, button plus 32 like the default, release as 3.
        {"urxvt press", T::Normal, E::Urxvt, event(A::Press, B::Left, 299, 0), "\x1b[32;300;1M"},
        {"urxvt release", T::Normal, E::Urxvt, event(A::Release, B::Left, 0, 0), "\x1b[35;1;1M"},
        {"urxvt wheel", T::Normal, E::Urxvt, event(A::Press, B::WheelUp, 0, 0), "\x1b[96;1;1M"},
        // The default encoding's last coordinate is 223; beyond it xterm sends that one, a 0.
        {"default 222", T::Normal, E::Default, event(A::Press, B::Left, 221, 222),
         std::string("\x1b[M \xfe\xff", 6)},
        {"default 223", T::Normal, E::Default, event(A::Press, B::Left, 223, 0),
         std::string("\x1b[M \0!", 6)},
        {"default far", T::Normal, E::Default, event(A::Press, B::Left, 5000, 4000000000u),
         std::string("\x1b[M \0\0", 6)},
    };
    for (const Case& c : cases) {
        MouseModes modes;
        modes.tracking = c.tracking;
        modes.encoding = c.encoding;
        EXPECT_EQ(encode_mouse(c.event, modes), c.bytes) << c.what;
    }
}

}  // namespace
}  // namespace kelvra::input
