// The dispatcher on its own: which operation, with which arguments, a byte stream becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dispatch.hpp"
#include "core/parser.hpp"

namespace kelvra {
namespace {

// Maps each Op to its own spelling, so a recorded token reads "CUP" and not a number; any value
// not among the cases falls through to "?".
const char* name(Op op) {
    switch (op) {
// Each use expands to a case that returns the stringized name, so the label and the text it prints
// cannot drift apart.
#define KELVRA_OP(x) \
    case Op::x:      \
        return #x;
        KELVRA_OP(BEL)
        KELVRA_OP(BS)
        KELVRA_OP(HT)
        KELVRA_OP(LF) KELVRA_OP(CR) KELVRA_OP(SO) KELVRA_OP(SI) KELVRA_OP(IND) KELVRA_OP(NEL)
            KELVRA_OP(HTS) KELVRA_OP(RI) KELVRA_OP(DECSC) KELVRA_OP(DECRC) KELVRA_OP(DECALN)
                KELVRA_OP(RIS) KELVRA_OP(DECKPAM) KELVRA_OP(DECKPNM) KELVRA_OP(ICH) KELVRA_OP(CUU)
                    KELVRA_OP(CUD) KELVRA_OP(CUF) KELVRA_OP(CUB) KELVRA_OP(CNL) KELVRA_OP(CPL)
                        KELVRA_OP(CHA) KELVRA_OP(CUP) KELVRA_OP(CHT) KELVRA_OP(ED) KELVRA_OP(EL)
                            KELVRA_OP(IL) KELVRA_OP(DL) KELVRA_OP(DCH) KELVRA_OP(SU) KELVRA_OP(SD)
                                KELVRA_OP(ECH) KELVRA_OP(CBT) KELVRA_OP(REP) KELVRA_OP(HPA)
                                    KELVRA_OP(HPR) KELVRA_OP(VPA) KELVRA_OP(VPR) KELVRA_OP(TBC)
                                        KELVRA_OP(DECSTBM) KELVRA_OP(SCOSC) KELVRA_OP(SCORC)
                                            KELVRA_OP(DECSCUSR) KELVRA_OP(DECSTR) KELVRA_OP(DA1)
                                                KELVRA_OP(DA2) KELVRA_OP(DSR) KELVRA_OP(DECXCPR)
                                                    KELVRA_OP(DECRQM) KELVRA_OP(XTVERSION)
                                                        KELVRA_OP(XTPUSHTITLE) KELVRA_OP(XTPOPTITLE)
                                                            KELVRA_OP(XTMODKEYS) KELVRA_OP(KBPUSH)
                                                                KELVRA_OP(KBPOP) KELVRA_OP(KBQUERY)
                                                                    KELVRA_OP(KBSET)
#undef KELVRA_OP
    }
    // Reached only for an Op value that no case above lists.
    return "?";
}

// Each call as a token: "CUU 3", "CUP 2,5", "set ?1049", "sgr 1;38:2::1:2:3", "G0=dec",
// "osc 2 title", "text ab".
struct Recorder : Handler {
    // Tokens in the order the dispatcher made the calls; the tests compare this whole list against
    // the expected one.
    std::vector<std::string> calls;
    void print_ascii(const char* s, std::size_t n) override {
        calls.push_back("text " + std::string(s, n));
    }
    // Records only how many decoded characters arrived, not which ones, so "é中" yields "chars 2";
    // only the split between the ASCII path and this one is checked here.
    void print(const char32_t* s, std::size_t n) override {
        calls.push_back("chars " + std::to_string(n));
        (void)s;
    }
    // The first argument is printed when either argument is nonzero, and the second only when it
    // is nonzero. So op(TBC,0,0) gives "TBC", op(ED,2,0) gives "ED 2", and op(DECSTBM,0,9) gives
    // "DECSTBM 0,9", keeping a zero top margin visible.
    void op(Op o, std::uint32_t a, std::uint32_t b) override {
        std::string s = name(o);
        if (a || b) s += " " + std::to_string(a);
        if (b) s += "," + std::to_string(b);
        calls.push_back(s);
    }
    // One token per mode number, with "?" marking the private set; "\x1b[?h" therefore yields "set
    // ?0".
    void set_mode(std::uint16_t n, bool priv, bool on) override {
        calls.push_back(std::string(on ? "set " : "reset ") + (priv ? "?" : "") +
                        std::to_string(n));
    }
    // Parameters are joined by ';' and subparameters by ':', so the grouping the parser kept is
    // visible; an empty subparameter shows as the 0 it was stored as.
    void sgr(const Params& p) override {
        std::string s = "sgr ";
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (i) s += ';';
            for (std::size_t j = 0; j < p[i].size(); ++j)
                s += (j ? ":" : "") + std::to_string(p[i][j]);
        }
        calls.push_back(s);
    }
    // Any charset other than DEC special graphics or UK prints as "ascii".
    void designate(int slot, Charset set) override {
        calls.push_back("G" + std::to_string(slot) + "=" +
                        (set == Charset::DecSpecialGraphics ? "dec"
                         : set == Charset::Uk               ? "uk"
                                                            : "ascii"));
    }
    // The number is followed by one space and the text, so an OSC with no text still ends in a
    // space, as in "osc 52 ".
    void osc(std::uint32_t n, std::string_view text) override {
        calls.push_back("osc " + std::to_string(n) + " " + std::string(text));
    }
};

// Bytes go from a fresh Parser into a Dispatcher, which turns parser events into Handler calls on
// the Recorder. Nothing is shared between calls, so no parser state leaks from one case into the
// next.
std::vector<std::string> dispatch(std::string_view bytes) {
    Recorder r;
    Dispatcher d(r);
    Parser p;
    p.advance(d, bytes);
    return r.calls;
}

using Calls = std::vector<std::string>;

// Groups CSI cases by final byte, with the private marker and intermediates deciding the
// operation.
TEST(CoreDispatch, CsiByMarkerIntermediateAndFinal) {
    struct Case {
        const char* input;
        Calls calls;
    };
    // Counts default to 1 but DECSTBM keeps raw zeros, so "\x1b[;9r" gives "DECSTBM 0,9" while
    // "\x1b[;7f" gives "CUP 1,7". An empty list means the bytes must produce no call at all.
    const Case cases[] = {
        // Counts default to 1, also when given as 0
        {"\x1b[A\x1b[0B\x1b[7C\x1b[D", {"CUU 1", "CUD 1", "CUF 7", "CUB 1"}},
        {"\x1b[E\x1b[3F\x1b[G\x1b[9`", {"CNL 1", "CPL 3", "CHA 1", "HPA 9"}},
        {"\x1b[H\x1b[5;7H\x1b[;7f\x1b[5H", {"CUP 1,1", "CUP 5,7", "CUP 1,7", "CUP 5,1"}},
        {"\x1b[d\x1b[4e\x1b[2a\x1b[3b", {"VPA 1", "VPR 4", "HPR 2", "REP 3"}},
        {"\x1b[I\x1b[2Z\x1b[g\x1b[3g", {"CHT 1", "CBT 2", "TBC", "TBC 3"}},
        {"\x1b[J\x1b[1J\x1b[3J\x1b[?2J\x1b[K\x1b[2K", {"ED", "ED 1", "ED 3", "ED 2", "EL", "EL 2"}},
        {"\x1b[L\x1b[2M\x1b[3P\x1b[4@\x1b[5X", {"IL 1", "DL 2", "DCH 3", "ICH 4", "ECH 5"}},
        {"\x1b[S\x1b[2T\x1b[1;2;3;4;5T", {"SU 1", "SD 2"}},  // T with 5 parameters: mouse tracking
        {"\x1b[r\x1b[3;9r\x1b[;9r", {"DECSTBM", "DECSTBM 3,9", "DECSTBM 0,9"}},
        {"\x1b[s\x1b[u", {"SCOSC", "SCORC"}},
        {"\x1b[ q\x1b[5 q", {"DECSCUSR", "DECSCUSR 5"}},
        {"\x1b[!p", {"DECSTR"}},
        // Replies
        {"\x1b[c\x1b[0c\x1b[>c\x1b[>0c\x1b[1c", {"DA1", "DA1", "DA2", "DA2"}},
        {"\x1b[5n\x1b[6n\x1b[?6n\x1b[7n", {"DSR 5", "DSR 6", "DECXCPR"}},
        {"\x1b[4$p\x1b[?1049$p", {"DECRQM 4", "DECRQM 1049,1"}},
        {"\x1b[>q\x1b[>0q", {"XTVERSION", "XTVERSION"}},
        {"\x1b[22t\x1b[23;0t\x1b[8;1;1t", {"XTPUSHTITLE", "XTPOPTITLE"}},
        // Keyboard protocols: never SGR, never a cursor restore
        {"\x1b[>4;1m\x1b[>4;2m\x1b[>4m", {"XTMODKEYS 4,1", "XTMODKEYS 4,2", "XTMODKEYS 4"}},
        {"\x1b[>1u\x1b[<u\x1b[<3u\x1b[?u", {"KBPUSH 1", "KBPOP 1", "KBPOP 3", "KBQUERY"}},
        {"\x1b[=5u\x1b[=5;2u\x1b[=1;3u", {"KBSET 5,1", "KBSET 5,2", "KBSET 1,3"}},
        // SGR only without marker or intermediate
        {"\x1b[1;38:2::1:2:3m\x1b[m", {"sgr 1;38:2:0:1:2:3", "sgr 0"}},
        {"\x1b[?4m\x1b[0%m\x1b[1$m\x1b[=1m", {}},
        // Modes: one call per parameter
        {"\x1b[?1049;25;2004h", {"set ?1049", "set ?25", "set ?2004"}},
        {"\x1b[4;20l", {"reset 4", "reset 20"}},
        {"\x1b[?h", {"set ?0"}},
        // Unknown sequences go nowhere
        {"\x1b[1;2y\x1b[>5n\x1b[<1m\x1b[1 m\x1b[1!m", {}},
        // Cut short by the parser: the whole sequence is dropped
        {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;"
         "31;32;33H",
         {}},
        {"\x1b[1!$%H", {}},
    };
    // On a mismatch, the input is printed escaped so the failing case can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(dispatch(c.input), c.calls) << testing::PrintToString(std::string(c.input));
}

// Covers ESC sequences, C0 controls, text runs and OSC strings.
TEST(CoreDispatch, EscControlsAndStrings) {
    struct Case {
        std::string input;
        Calls calls;
    };
    // VT and FF both dispatch as LF, and an unknown charset final such as "(Z" designates nothing.
    // The 70000-byte title must vanish entirely rather than arrive shortened.
    const Case cases[] = {
        {"\x1b"
         "D\x1b"
         "E\x1bH\x1bM",
         {"IND", "NEL", "HTS", "RI"}},
        {"\x1b"
         "7\x1b"
         "8\x1b#8\x1b"
         "c",
         {"DECSC", "DECRC", "DECALN", "RIS"}},  // ESC # 8 is DECALN, not a restore
        {"\x1b=\x1b>", {"DECKPAM", "DECKPNM"}},
        {"\x1b(0\x1b)B\x1b*A\x1b+0\x1b(Z", {"G0=dec", "G1=ascii", "G2=uk", "G3=dec"}},
        {"\x1b#3\x1b%G\x1b(%0", {}},
        {"\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f",
         {"BEL", "BS", "HT", "LF", "LF", "LF", "CR", "SO", "SI"}},
        {"ab\x7f"
         "c",
         {"text ab", "text c"}},  // DEL draws nothing
        {"0123456789\x7f"
         "abcdefghij\x7f\x7f",
         {"text 0123456789", "text abcdefghij"}},  // also inside runs read eight bytes at a time
        {"\xc3\xa9\xe4\xb8\xad", {"chars 2"}},
        {"\x1b]0;a;b\x07\x1b]2;t\x1b\\\x1b]8;;http://x\x07",
         {"osc 0 a;b", "osc 2 t", "osc 8 ;http://x"}},
        {"\x1b]52\x07\x1b]x;y\x07\x1b];y\x07", {"osc 52 "}},  // the number must be digits
        {"\x1b]2;" + std::string(70000, 'x') + "\x07", {}},   // too long: dropped, not cut
    };
    // Each case runs through its own dispatch() call, so a failure in one case does not disturb
    // the others.
    for (const Case& c : cases)
        EXPECT_EQ(dispatch(c.input), c.calls) << testing::PrintToString(c.input);
}

}  // namespace
}  // namespace kelvra
