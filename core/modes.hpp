// The terminal modes the core knows: ANSI modes (SM/RM) and DEC private modes (DECSET/DECRST).
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

namespace kelvra {

enum class Mode : std::uint8_t {
    Insert,              // IRM, 4
    LineFeedNewLine,     // LNM, 20
    CursorKeys,          // DECCKM, ?1: application cursor keys
    ReverseVideo,        // DECSCNM, ?5
    Origin,              // DECOM, ?6
    AutoWrap,            // DECAWM, ?7
    AutoRepeat,          // DECARM, ?8
    MouseX10,            // ?9
    CursorBlink,         // ?12
    CursorVisible,       // DECTCEM, ?25
    KeypadApplication,   // DECNKM ?66, also DECKPAM / DECKPNM
    MouseNormal,         // ?1000
    MouseButtonEvent,    // ?1002
    MouseAnyEvent,       // ?1003
    FocusEvents,         // ?1004
    MouseSgr,            // ?1006
    AlternateScroll,     // ?1007
    MouseUrxvt,          // ?1015
    AltScreen,           // ?47, ?1047, ?1049: the alternate screen is shown
    BracketedPaste,      // ?2004
    SynchronizedOutput,  // ?2026
    Count
};

// The mode a SM/RM (ansi) or DECSET/DECRST (private) number names; none if unknown.
std::optional<Mode> mode_from_number(std::uint16_t number, bool private_mode);

class ModeSet {
  public:
    bool test(Mode m) const { return bits_.test(static_cast<std::size_t>(m)); }
    void set(Mode m, bool on) { bits_.set(static_cast<std::size_t>(m), on); }
    friend bool operator==(const ModeSet&, const ModeSet&) = default;

    // As a new terminal starts: autowrap, autorepeat, visible cursor, alternate scroll.
    static ModeSet defaults() {
        ModeSet s;
        s.set(Mode::AutoWrap, true);
        s.set(Mode::AutoRepeat, true);
        s.set(Mode::CursorVisible, true);
        s.set(Mode::AlternateScroll, true);
        return s;
    }

  private:
    std::bitset<static_cast<std::size_t>(Mode::Count)> bits_;
};

}  // namespace kelvra
