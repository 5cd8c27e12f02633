// The layer between the parser and the screen: a sequence, identified by its private marker,
// intermediates and final byte, becomes a named operation with its arguments (defaults filled
// in), and is handed to a Handler. Unknown sequences and sequences the parser had to cut short
// (its ignore flag) go nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/parser.hpp"

namespace kelvra {

// Operations by their mnemonic. Arguments are a and b of Handler::op, 0 when unused.
enum class Op : std::uint8_t {
    // C0 controls
    BEL,
    BS,
    HT,
    LF,
    CR,
    SO,
    SI,
    // ESC sequences
    IND,
    NEL,
    HTS,
    RI,
    DECSC,
    DECRC,
    DECALN,
    RIS,
    DECKPAM,
    DECKPNM,
    // CSI sequences; counts are at least 1, positions 1-based
    ICH,  // a: count
    CUU,
    CUD,
    CUF,
    CUB,
    CNL,
    CPL,  // a: count
    CHA,  // a: column
    CUP,  // a: row, b: column
    CHT,  // a: count
    ED,   // a: 0 below, 1 above, 2 all, 3 scrollback
    EL,   // a: 0 right, 1 left, 2 all
    IL,
    DL,
    DCH,
    SU,
    SD,
    ECH,
    CBT,
    REP,      // a: count
    HPA,      // a: column
    HPR,      // a: count
    VPA,      // a: row
    VPR,      // a: count
    TBC,      // a: 0 at cursor, 3 all
    DECSTBM,  // a: top, b: bottom, 0 for the default
    SCOSC,
    SCORC,
    DECSCUSR,  // a: style
    DECSTR,
    DA1,
    DA2,
    DSR,      // a: 5 status, 6 cursor position
    DECXCPR,  // CSI ? 6 n
    DECRQM,   // a: mode number, b: 1 for a private mode
    XTVERSION,
    XTPUSHTITLE,
    XTPOPTITLE,
    XTMODKEYS,  // a: resource (4: modifyOtherKeys), b: value
    KBPUSH,     // keyboard protocol: a: flags
    KBPOP,      // a: count
    KBQUERY,
    KBSET,  // a: flags, b: 1 set, 2 or, 3 and-not
};

// Which character set a G0..G3 designation selects.
enum class Charset : std::uint8_t { Ascii, DecSpecialGraphics, Uk };

// What the screen does; the dispatcher calls these.
class Handler {
  public:
    virtual ~Handler() = default;
    virtual void print_ascii(const char* s, std::size_t n) = 0;  // bytes 0x20..0x7E
    virtual void print(const char32_t* s, std::size_t n) = 0;
    virtual void op(Op op, std::uint32_t a, std::uint32_t b) = 0;
    // One mode of SM/RM or DECSET/DECRST (each parameter is its own call).
    virtual void set_mode(std::uint16_t number, bool private_mode, bool on) = 0;
    virtual void sgr(const Params& params) = 0;
    virtual void designate(int slot, Charset set) = 0;
    // OSC with its number and the text after the first ';'.
    virtual void osc(std::uint32_t number, std::string_view text) = 0;
};

// Parser callbacks turned into Handler calls.
class Dispatcher {
  public:
    explicit Dispatcher(Handler& h) : h_(h) {}

    void print(char32_t ch) {
        if (ch != 0x7F) h_.print(&ch, 1);  // DEL draws nothing
    }
    void print_ascii(const char* s, std::size_t n) { h_.print_ascii(s, n); }
    void print_text(const char32_t* s, std::size_t n) { h_.print(s, n); }
    void execute(std::uint8_t byte);
    void csi_dispatch(const Params& params, const Intermediates& inter, bool ignore,
                      std::uint8_t final);
    void esc_dispatch(const Intermediates& inter, bool ignore, std::uint8_t final);
    void osc_dispatch(const OscString& osc, bool bell_terminated);
    void hook(const Params&, const Intermediates&, bool, std::uint8_t) {}
    void put(std::uint8_t) {}
    void unhook() {}

  private:
    Handler& h_;
};

}  // namespace kelvra
