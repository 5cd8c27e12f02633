/*
 * Checks encode_key, which turns a KeyEvent and the terminal's KeyModes into the bytes sent to the
 * program. It is tested against a recorded table of xterm output, and against hand-written cases
 * for Alt, ignored events, Control with non-ASCII text and the progressive keyboard protocol
 * flags. event_for rebuilds, from each recorded key name, the event the window layer would build,
 * so table rows and hand-written cases reach the encoder through the same KeyEvent fields.
 * Expected and actual bytes are compared as hex text, so a failure prints readable output.
 */
#include "app/input/keys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kelvra::input {
namespace {

// Two lower-case hex digits per byte, high nibble first, so "\x1b[A" becomes "1b5b41". Bytes are
// read as unsigned so values above 0x7f still index the digit table.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// base is the unshifted key and text what the layout produced; they are set separately so a case
// can pair them freely, such as base e with text é.
KeyEvent character(char32_t base, std::string text, Mods mods = {}) {
    KeyEvent e;
    e.key = Key::Character;
    e.base = base;
    e.text = std::move(text);
    e.mods = mods;
    return e;
}

KeyEvent named(Key key, Mods mods = {}, Action action = Action::Press) {
    KeyEvent e;
    e.key = key;
    e.mods = mods;
    e.action = action;
    return e;
}

// A key as xdotool names it in the recording, turned into the event the window layer builds
// for it on a US layout with Num Lock on. False when the name is unknown.
bool event_for(const std::string& spec, KeyEvent& out) {
    // The spec splits on plus signs: the last part is the key name and the earlier ones are
    // modifiers, with names other than shift, ctrl and alt ignored. For example, "ctrl+shift+Up"
    // gives Key::Up with control and shift set.
    std::vector<std::string> parts;
    std::stringstream ss(spec);
    for (std::string p; std::getline(ss, p, '+');)
        parts.push_back(p);
    const std::string name = parts.back();
    Mods mods;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "shift") mods.shift = true;
        if (parts[i] == "ctrl") mods.control = true;
        if (parts[i] == "alt") mods.alt = true;
    }
    // Prior and Next are xdotool's names for page up and page down; among the keypad digits only
    // 0, 1, 5 and 9 are listed.
    static const std::map<std::string, Key> named_keys = {
        {"Up", Key::Up},
        {"Down", Key::Down},
        {"Left", Key::Left},
        {"Right", Key::Right},
        {"Home", Key::Home},
        {"End", Key::End},
        {"Insert", Key::Insert},
        {"Delete", Key::Delete},
        {"Prior", Key::PageUp},
        {"Next", Key::PageDown},
        {"F1", Key::F1},
        {"F2", Key::F2},
        {"F3", Key::F3},
        {"F4", Key::F4},
        {"F5", Key::F5},
        {"F6", Key::F6},
        {"F7", Key::F7},
        {"F8", Key::F8},
        {"F9", Key::F9},
        {"F10", Key::F10},
        {"F11", Key::F11},
        {"F12", Key::F12},
        {"Return", Key::Enter},
        {"Tab", Key::Tab},
        {"BackSpace", Key::Backspace},
        {"Escape", Key::Escape},
        {"KP_0", Key::Kp0},
        {"KP_1", Key::Kp1},
        {"KP_5", Key::Kp5},
        {"KP_9", Key::Kp9},
        {"KP_Decimal", Key::KpDecimal},
        {"KP_Divide", Key::KpDivide},
        {"KP_Multiply", Key::KpMultiply},
        {"KP_Subtract", Key::KpSubtract},
        {"KP_Add", Key::KpAdd},
        {"KP_Enter", Key::KpEnter},
    };
    if (const auto it = named_keys.find(name); it != named_keys.end()) {
        out = named(it->second, mods);
        // Keypad keys carry num_lock to match the Num Lock state of the recording; this assignment
        // sets it false for every other named key.
        out.mods.num_lock = name.rfind("KP_", 0) == 0;
        return true;
    }
    // Character keys: the unshifted and shifted character of the US layout.
    struct Chars {
        char base, shifted;
        bool needs_shift;  // xdotool presses Shift to type this keysym
    };
    static const std::map<std::string, Chars> chars = {
        {"space", {' ', ' ', false}},
        {"minus", {'-', '_', false}},
        {"equal", {'=', '+', false}},
        {"bracketleft", {'[', '{', false}},
        {"bracketright", {']', '}', false}},
        {"backslash", {'\\', '|', false}},
        {"slash", {'/', '?', false}},
        {"semicolon", {';', ':', false}},
        {"apostrophe", {'\'', '"', false}},
        {"comma", {',', '<', false}},
        {"period", {'.', '>', false}},
        {"grave", {'`', '~', false}},
        {"at", {'2', '@', true}},
        {"asciicircum", {'6', '^', true}},
        {"underscore", {'-', '_', true}},
        {"question", {'/', '?', true}},
    };
    // Shifted digits of the US layout, indexed by digit, so '1' maps to '!' and '0' to ')'.
    static const char* digit_shifted = ")!@#$%^&*(";
    Chars c{};
    if (const auto it = chars.find(name); it != chars.end()) {
        c = it->second;
    } else if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        // A single lower-case letter shifts to its upper case; "q" gives base q and shifted Q.
        c = {name[0], static_cast<char>(name[0] - 'a' + 'A'), false};
    } else if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        c = {name[0], digit_shifted[name[0] - '0'], false};
    } else {
        // Any other name is unknown, and the row then fails the caller's assertion.
        return false;
    }
    // Keysyms such as at are typed with Shift, so Shift is added even when the spec did not name
    // it: "at" becomes base 2 with text @. Whenever Shift is held the text is the shifted
    // character, so "shift+minus" gives base - and text _.
    if (c.needs_shift) mods.shift = true;
    out = character(static_cast<char32_t>(c.base), std::string(1, mods.shift ? c.shifted : c.base),
                    mods);
    return true;
}

TEST(KeyEncoder, MatchesRecordedXtermBytesInEveryMode) {
    // Each non-comment line holds four tab-separated fields: the key spec, then the expected hex
    // in normal mode, in application cursor and keypad mode, and with modifyOtherKeys at 2.
    std::ifstream file(KELVRA_XTERM_KEYS);
    ASSERT_TRUE(file) << KELVRA_XTERM_KEYS;
    KeyModes normal;
    KeyModes application;
    application.cursor_keys_application = true;
    application.keypad_application = true;
    KeyModes other_keys;
    other_keys.modify_other_keys = 2;

    int rows = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        std::string spec, want_normal, want_app, want_other;
        std::getline(ss, spec, '\t');
        std::getline(ss, want_normal, '\t');
        std::getline(ss, want_app, '\t');
        std::getline(ss, want_other, '\t');
        KeyEvent e;
        ASSERT_TRUE(event_for(spec, e)) << spec;
        EXPECT_EQ(hex(encode_key(e, normal)), want_normal) << spec << " (normal)";
        EXPECT_EQ(hex(encode_key(e, application)), want_app) << spec << " (application)";
        EXPECT_EQ(hex(encode_key(e, other_keys)), want_other) << spec << " (modifyOtherKeys 2)";
        ++rows;
    }
    // The floor on the row count keeps a truncated or empty recording from passing with few or no
    // checks.
    EXPECT_GT(rows, 400);
}

TEST(KeyEncoder, AltTypesCharactersWhenItIsNotEscape) {
    KeyModes modes;
    modes.alt_sends_escape = false;
    Mods alt;
    alt.alt = true;
    // The layout chose the character (Option+e on a Mac layout); Alt itself is not sent.
    EXPECT_EQ(encode_key(character('e', "\xc3\xa9", alt), modes), "\xc3\xa9");
    EXPECT_EQ(encode_key(character('b', "b", alt), modes), "b");
    // Keys with a modifier parameter still report Alt.
    EXPECT_EQ(encode_key(named(Key::Left, alt), modes), "\x1b[1;3D");
    // With alt_sends_escape on, the same Alt+b gains an ESC prefix before its text.
    modes.alt_sends_escape = true;
    EXPECT_EQ(encode_key(character('b', "b", alt), modes),
              "\x1b"
              "b");
}

TEST(KeyEncoder, SendsNothingForReleasesLoneModifiersAndKeysWithoutText) {
    const KeyModes modes;
    EXPECT_EQ(encode_key(named(Key::Enter, {}, Action::Release), modes), "");
    EXPECT_EQ(encode_key(named(Key::LeftShift), modes), "");
    EXPECT_EQ(encode_key(named(Key::CapsLock), modes), "");
    // A character key with empty text has nothing to send, whatever its base.
    EXPECT_EQ(encode_key(character('a', ""), modes), "");
    // A repeat is a press again.
    EXPECT_EQ(encode_key(named(Key::Up, {}, Action::Repeat), modes), "\x1b[A");
}

TEST(KeyEncoder, ControlLeavesTextItCannotMapAlone) {
    Mods ctrl;
    ctrl.control = true;
    KeyModes modes;
    // Non-ASCII and multi-character text pass unchanged; malformed text does not crash.
    EXPECT_EQ(encode_key(character(0xe9, "\xc3\xa9", ctrl), modes), "\xc3\xa9");
    EXPECT_EQ(encode_key(character('e', "e\xcc\x81", ctrl), modes), "e\xcc\x81");
    EXPECT_EQ(encode_key(character('a', "\xff\xfe", ctrl), modes), "\xff\xfe");
    // Under modifyOtherKeys 2, a single code point with Control is sent by number (0xe9 as 233),
    // while the two-code-point text still passes unchanged.
    modes.modify_other_keys = 2;
    EXPECT_EQ(encode_key(character(0xe9, "\xc3\xa9", ctrl), modes), "\x1b[27;5;233~");
    EXPECT_EQ(encode_key(character('e', "e\xcc\x81", ctrl), modes), "e\xcc\x81");
}

// flags are the kbd protocol bits in force for the case; bytes is the exact expected output, empty
// when nothing may be sent.
struct ProtocolCase {
    const char* what;
    unsigned flags;
    KeyEvent event;
    const char* bytes;
};

Mods mods_of(bool shift, bool alt, bool control) {
    Mods m;
    m.shift = shift;
    m.alt = alt;
    m.control = control;
    return m;
}

TEST(KeyEncoder, ProgressiveKeyboardProtocol) {
    using namespace kbd;
    const Mods none;
    const Mods shift = mods_of(true, false, false);
    const Mods ctrl = mods_of(false, false, true);
    const Mods alt_shift = mods_of(true, true, false);
    const Mods ctrl_shift = mods_of(true, false, true);
    Mods num;
    num.num_lock = true;
    Mods caps;
    caps.caps_lock = true;
    // In these rows the modifier field is one more than a sum of bits: shift gives 2, alt 3,
    // alt+shift 4, ctrl 5, ctrl+shift 6 and caps lock 65. A plain key leaves the field out, or
    // writes 1 when an event type must follow it.
    const std::vector<ProtocolCase> cases = {
        // Disambiguate: what legacy cannot tell apart becomes CSI u; text stays text.
        {"escape", kDisambiguate, named(Key::Escape), "\x1b[27u"},
        {"alt+escape", kDisambiguate, named(Key::Escape, mods_of(false, true, false)),
         "\x1b[27;3u"},
        {"a", kDisambiguate, character('a', "a"), "a"},
        {"shift+a", kDisambiguate, character('a', "A", shift), "A"},
        {"caps lock a", kDisambiguate, character('a', "A", caps), "A"},
        {"ctrl+a", kDisambiguate, character('a', "a", ctrl), "\x1b[97;5u"},
        {"ctrl+shift+a", kDisambiguate, character('a', "A", ctrl_shift), "\x1b[97;6u"},
        {"alt+shift+a", kDisambiguate, character('a', "A", alt_shift), "\x1b[97;4u"},
        {"ctrl+[", kDisambiguate, character('[', "[", ctrl), "\x1b[91;5u"},
        {"ctrl+space", kDisambiguate, character(' ', " ", ctrl), "\x1b[32;5u"},
        {"enter", kDisambiguate, named(Key::Enter), "\r"},
        {"tab", kDisambiguate, named(Key::Tab), "\t"},
        {"backspace", kDisambiguate, named(Key::Backspace), "\x7f"},
        {"shift+enter", kDisambiguate, named(Key::Enter, shift), "\x1b[13;2u"},
        {"shift+tab", kDisambiguate, named(Key::Tab, shift), "\x1b[9;2u"},
        {"ctrl+backspace", kDisambiguate, named(Key::Backspace, ctrl), "\x1b[127;5u"},
        {"up", kDisambiguate, named(Key::Up), "\x1b[A"},
        {"ctrl+up", kDisambiguate, named(Key::Up, ctrl), "\x1b[1;5A"},
        {"f1", kDisambiguate, named(Key::F1), "\x1b[P"},
        {"f3", kDisambiguate, named(Key::F3), "\x1b[13~"},
        {"shift+f3", kDisambiguate, named(Key::F3, shift), "\x1b[13;2~"},
        {"f12", kDisambiguate, named(Key::F12), "\x1b[24~"},
        {"delete", kDisambiguate, named(Key::Delete), "\x1b[3~"},
        {"keypad 1", kDisambiguate, named(Key::Kp1, num), "1"},
        {"ctrl+keypad 1", kDisambiguate, named(Key::Kp1, ctrl), "\x1b[57400;5u"},
        {"keypad enter", kDisambiguate, named(Key::KpEnter), "\x1b[57414u"},
        {"lone shift", kDisambiguate, named(Key::LeftShift, shift), ""},
        {"release", kDisambiguate, named(Key::Up, none, Action::Release), ""},
        // Event types: repeats and releases are marked after the modifiers.
        {"repeat up", kDisambiguate | kEventTypes, named(Key::Up, none, Action::Repeat),
         "\x1b[1;1:2A"},
        {"release ctrl+a", kDisambiguate | kEventTypes,
         [&] {
             // Release events are built in lambdas because character() takes no action argument.
             KeyEvent e = character('a', "a", ctrl);
             e.action = Action::Release;
             return e;
         }(),
         "\x1b[97;5:3u"},
        {"release page up", kDisambiguate | kEventTypes, named(Key::PageUp, none, Action::Release),
         "\x1b[5;1:3~"},
        {"release enter without all keys", kDisambiguate | kEventTypes,
         named(Key::Enter, none, Action::Release), ""},
        {"release text", kDisambiguate | kEventTypes,
         [&] {
             KeyEvent e = character('a', "a");
             e.action = Action::Release;
             return e;
         }(),
         ""},
        {"release of a key known only by its base", kDisambiguate | kEventTypes,
         [&] {
             KeyEvent e = character('a', "");
             e.action = Action::Release;
             return e;
         }(),
         ""},
        // Alternate keys: the shifted key after a colon.
        {"alternate ctrl+shift+a", kDisambiguate | kAlternateKeys, character('a', "A", ctrl_shift),
         "\x1b[97:65;6u"},
        // Every key as an escape code, text included; lock keys count as modifiers.
        {"all a", kAllKeysAsEscapes, character('a', "a"), "\x1b[97u"},
        {"all shift+a", kAllKeysAsEscapes, character('a', "A", shift), "\x1b[97;2u"},
        {"all caps a", kAllKeysAsEscapes, character('a', "A", caps), "\x1b[97;65u"},
        {"all enter", kAllKeysAsEscapes, named(Key::Enter), "\x1b[13u"},
        {"all tab", kAllKeysAsEscapes, named(Key::Tab), "\x1b[9u"},
        {"all backspace", kAllKeysAsEscapes, named(Key::Backspace), "\x1b[127u"},
        {"all keypad 1", kAllKeysAsEscapes, named(Key::Kp1), "\x1b[57400u"},
        {"all lone shift", kAllKeysAsEscapes, named(Key::LeftShift, shift), "\x1b[57441;2u"},
        {"all release enter", kAllKeysAsEscapes | kEventTypes,
         named(Key::Enter, none, Action::Release), "\x1b[13;1:3u"},
        // Associated text travels as code points.
        {"text shift+a", kAllKeysAsEscapes | kAssociatedText, character('a', "A", shift),
         "\x1b[97;2;65u"},
        {"text e acute", kAllKeysAsEscapes | kAssociatedText, character(0xe9, "\xc3\xa9"),
         "\x1b[233;1;233u"},
        {"text with ctrl", kAllKeysAsEscapes | kAssociatedText, character('a', "a", ctrl),
         "\x1b[97;5u"},
    };
    // Each row starts from fresh modes with only its flags and application cursor keys set, so no
    // row depends on the one before it.
    for (const ProtocolCase& c : cases) {
        KeyModes modes;
        modes.keyboard_flags = c.flags;
        modes.cursor_keys_application = true;  // the protocol's forms do not depend on it
        EXPECT_EQ(hex(encode_key(c.event, modes)), hex(c.bytes)) << c.what;
    }
}

}  // namespace
}  // namespace kelvra::input
