/*
 * Builds a 256-entry transition row for each parser state once, and hands it out through
 * Parser::table. Builder fills ranges of bytes: act keeps the state, while go switches state and
 * sets change so that advance runs leave and enter. Later calls overwrite earlier ones, so build
 * writes a catch-all first, then per-state ranges, then single-byte exceptions, and last of all
 * CAN, SUB and ESC for every state.
 */
#include "core/parser.hpp"

namespace kelvra {
namespace {

using State = Parser::State;
using Action = Parser::Action;
using Transition = Parser::Transition;
using Table = std::array<std::array<Transition, 256>, static_cast<std::size_t>(State::Count)>;

struct Builder {
    Table t{};

    auto& row(State s) { return t[static_cast<std::size_t>(s)]; }
    // Stay in the state and run the action.
    void act(State s, int lo, int hi, Action a) {
        // Bounds are inclusive and must stay within 0..255.
        for (int b = lo; b <= hi; ++b)
            row(s)[b] = Transition{a, s, false};
    }
    // Move to another state (running exit and entry actions) with the action in between.
    void go(State s, int lo, int hi, Action a, State next) {
        // change is set even when next equals s, so ESC while already in Escape runs enter again
        // and clears the collected sequence.
        for (int b = lo; b <= hi; ++b)
            row(s)[b] = Transition{a, next, true};
    }
    // The C0 controls other than CAN, SUB and ESC.
    void c0(State s, Action a) {
        // CAN (0x18), SUB (0x1A) and ESC (0x1B) are left out; the final loop of build gives them
        // their own transitions.
        act(s, 0x00, 0x17, a);
        act(s, 0x19, 0x19, a);
        act(s, 0x1C, 0x1F, a);
    }
};

Table build() {
    Builder b;
    for (std::size_t i = 0; i < static_cast<std::size_t>(State::Count); ++i) {
        auto s = static_cast<State>(i);
        // Every byte of every state starts as a no-op that stays put, so ranges not set below are
        // ignored, such as all of DcsIgnore and SosPmApcString apart from CAN, SUB and ESC.
        b.act(s, 0x00, 0xFF, Action::None);
    }

    // Ground: text. Bytes from 0x80 go to the UTF-8 decoder (or are dropped / executed there).
    b.c0(State::Ground, Action::Execute);
    b.act(State::Ground, 0x20, 0x7F, Action::Print);  // DEL is printed too
    b.act(State::Ground, 0x80, 0xFF, Action::Utf8);

    b.c0(State::Escape, Action::Execute);
    b.go(State::Escape, 0x20, 0x2F, Action::Collect, State::EscapeIntermediate);
    // Must come before the single-byte entries below, which overwrite 'P', 'X', '^', '_', '[' and
    // ']' in this range.
    b.go(State::Escape, 0x30, 0x7E, Action::EscDispatch, State::Ground);
    b.go(State::Escape, 'P', 'P', Action::None, State::DcsEntry);
    b.go(State::Escape, 'X', 'X', Action::None, State::SosPmApcString);
    b.go(State::Escape, '^', '_', Action::None, State::SosPmApcString);
    b.go(State::Escape, '[', '[', Action::None, State::CsiEntry);
    b.go(State::Escape, ']', ']', Action::None, State::OscString);

    b.c0(State::EscapeIntermediate, Action::Execute);
    b.act(State::EscapeIntermediate, 0x20, 0x2F, Action::Collect);
    b.go(State::EscapeIntermediate, 0x30, 0x7E, Action::EscDispatch, State::Ground);

    b.c0(State::CsiEntry, Action::Execute);
    b.go(State::CsiEntry, 0x20, 0x2F, Action::Collect, State::CsiIntermediate);
    b.go(State::CsiEntry, 0x30, 0x3B, Action::Param, State::CsiParam);    // digits, ':' and ';'
    b.go(State::CsiEntry, 0x3C, 0x3F, Action::Collect, State::CsiParam);  // private markers
    b.go(State::CsiEntry, 0x40, 0x7E, Action::CsiDispatch, State::Ground);

    b.c0(State::CsiParam, Action::Execute);
    b.act(State::CsiParam, 0x30, 0x3B, Action::Param);
    // A marker after parameter bytes sends the sequence to CsiIgnore, which swallows it up to the
    // final byte without dispatching.
    b.go(State::CsiParam, 0x3C, 0x3F, Action::None, State::CsiIgnore);
    b.go(State::CsiParam, 0x20, 0x2F, Action::Collect, State::CsiIntermediate);
    b.go(State::CsiParam, 0x40, 0x7E, Action::CsiDispatch, State::Ground);

    b.c0(State::CsiIntermediate, Action::Execute);
    b.act(State::CsiIntermediate, 0x20, 0x2F, Action::Collect);
    b.go(State::CsiIntermediate, 0x30, 0x3F, Action::None, State::CsiIgnore);
    b.go(State::CsiIntermediate, 0x40, 0x7E, Action::CsiDispatch, State::Ground);

    b.c0(State::CsiIgnore, Action::Execute);
    // The final byte ends the ignored sequence with no dispatch.
    b.go(State::CsiIgnore, 0x40, 0x7E, Action::None, State::Ground);

    b.go(State::DcsEntry, 0x20, 0x2F, Action::Collect, State::DcsIntermediate);
    b.go(State::DcsEntry, 0x30, 0x3B, Action::Param, State::DcsParam);
    b.go(State::DcsEntry, 0x3C, 0x3F, Action::Collect, State::DcsParam);
    // Entering DcsPassthrough closes the parameters and calls hook with this final byte.
    b.go(State::DcsEntry, 0x40, 0x7E, Action::None, State::DcsPassthrough);

    b.act(State::DcsParam, 0x30, 0x3B, Action::Param);
    b.go(State::DcsParam, 0x3C, 0x3F, Action::None, State::DcsIgnore);
    b.go(State::DcsParam, 0x20, 0x2F, Action::Collect, State::DcsIntermediate);
    b.go(State::DcsParam, 0x40, 0x7E, Action::None, State::DcsPassthrough);

    b.act(State::DcsIntermediate, 0x20, 0x2F, Action::Collect);
    b.go(State::DcsIntermediate, 0x30, 0x3F, Action::None, State::DcsIgnore);
    b.go(State::DcsIntermediate, 0x40, 0x7E, Action::None, State::DcsPassthrough);

    // Controls inside a DCS string are passed to put rather than executed.
    b.c0(State::DcsPassthrough, Action::Put);
    b.act(State::DcsPassthrough, 0x20, 0x7E, Action::Put);

    // OSC: BEL ends the string; text, including UTF-8 bytes, is collected.
    b.go(State::OscString, 0x07, 0x07, Action::None, State::Ground);
    // Inside the string, controls other than BEL, CAN, SUB and ESC fall to the default entry and
    // are dropped.
    b.act(State::OscString, 0x20, 0xFF, Action::OscPut);

    // From anywhere: CAN and SUB abandon the sequence, ESC starts a new one.
    for (std::size_t i = 0; i < static_cast<std::size_t>(State::Count); ++i) {
        auto s = static_cast<State>(i);
        // Executed so that the handler still sees the byte. Leaving an OSC string this way
        // abandons it, because leave dispatches only on BEL or ESC.
        b.go(s, 0x18, 0x18, Action::Execute, State::Ground);
        b.go(s, 0x1A, 0x1A, Action::Execute, State::Ground);
        // leave runs before enter, so ESC completes an OSC string before Escape clears the
        // sequence state.
        b.go(s, 0x1B, 0x1B, Action::None, State::Escape);
    }
    return b.t;
}

}  // namespace

const Table& Parser::table() {
    // A function-local static, built on the first call (initialisation is thread-safe under C++11
    // rules) and then shared by every Parser.
    static const Table t = build();
    return t;
}

}  // namespace kelvra
