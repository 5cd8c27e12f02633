/*
 * Maps SM/RM and DECSET/DECRST numbers to Mode values, and builds the default 256-colour palette
 * that HostColors starts with.
 */
#include "core/modes.hpp"
#include "core/events.hpp"

namespace kelvra {

// The ANSI space knows only 4 and 20. Any other number, ANSI or private, that is not listed
// returns nullopt. 47, 1047 and 1049 all return AltScreen, so the Mode alone does not tell them
// apart.
std::optional<Mode> mode_from_number(std::uint16_t n, bool private_mode) {
    if (!private_mode) {
        if (n == 4) return Mode::Insert;
        if (n == 20) return Mode::LineFeedNewLine;
        return std::nullopt;
    }
    switch (n) {
        case 1:
            return Mode::CursorKeys;
        case 5:
            return Mode::ReverseVideo;
        case 6:
            return Mode::Origin;
        case 7:
            return Mode::AutoWrap;
        case 8:
            return Mode::AutoRepeat;
        case 9:
            return Mode::MouseX10;
        case 12:
            return Mode::CursorBlink;
        case 25:
            return Mode::CursorVisible;
        case 66:
            return Mode::KeypadApplication;
        case 1000:
            return Mode::MouseNormal;
        case 1002:
            return Mode::MouseButtonEvent;
        case 1003:
            return Mode::MouseAnyEvent;
        case 1004:
            return Mode::FocusEvents;
        case 1006:
            return Mode::MouseSgr;
        case 1007:
            return Mode::AlternateScroll;
        case 1015:
            return Mode::MouseUrxvt;
        case 47:
        case 1047:
        case 1049:
            return Mode::AltScreen;
        case 2004:
            return Mode::BracketedPaste;
        case 2026:
            return Mode::SynchronizedOutput;
        default:
            return std::nullopt;
    }
}

std::array<Rgb8, 256> HostColors::xterm_palette() {
    std::array<Rgb8, 256> p{};
    static constexpr Rgb8 kBase[16] = {
        {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},  {0, 0, 238}, {205, 0, 205},
        {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    // The 16 base colours come first; a 6x6x6 cube and 24 greys follow.
    for (int i = 0; i < 16; ++i)
        p[i] = kBase[i];
    // Cube levels: 0 stays 0, and 1 to 5 give 95, 135, 175, 215, 255.
    const auto level = [](int v) { return static_cast<std::uint8_t>(v ? 55 + 40 * v : 0); };
    for (int i = 0; i < 216; ++i)
        p[16 + i] = {level(i / 36), level(i / 6 % 6), level(i % 6)};
    for (int i = 0; i < 24; ++i) {
        // Greys run 8, 18, up to 238 in steps of 10, filling entries 232 to 255.
        const auto g = static_cast<std::uint8_t>(8 + 10 * i);
        p[232 + i] = {g, g, g};
    }
    return p;
}

}  // namespace kelvra
