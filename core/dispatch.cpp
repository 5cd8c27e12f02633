/*
 * Turns the parser's callbacks into Handler calls. execute maps single control bytes. esc_dispatch
 * maps ESC sequences and charset designations. csi_dispatch packs the private marker, intermediate
 * and final byte into one key and switches on it. osc_dispatch splits off the command number. Each
 * method fills in parameter defaults before calling the handler, and drops sequences it does not
 * recognise or that the parser flagged as ignored; the handler reference is the only state.
 */
#include "core/dispatch.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kelvra {

namespace {

// Packs marker, intermediate and final into separate byte lanes, so each triple gets its own
// value. It is constexpr so that csi_dispatch can use it in case labels. Example: key('?', 0, 'h')
// is 0x3F0068.
constexpr std::uint32_t key(std::uint8_t marker, std::uint8_t inter, std::uint8_t final) {
    return std::uint32_t{marker} << 16 | std::uint32_t{inter} << 8 | final;
}

// A count argument: absent or 0 means 1.
std::uint32_t count(const Params& p, std::size_t i) {
    // Params::first gives 0 both for a missing parameter and for an explicit 0, so CSI A and CSI 0
    // A both move by one.
    const std::uint16_t v = p.first(i);
    return v == 0 ? 1 : v;
}

}  // namespace

// Only the bytes listed reach the handler; every other byte, C0 or one of the 8-bit controls the
// parser hands here, falls to the default and is dropped.
void Dispatcher::execute(std::uint8_t byte) {
    switch (byte) {
        case 0x07:
            h_.op(Op::BEL, 0, 0);
            break;
        case 0x08:
            h_.op(Op::BS, 0, 0);
            break;
        case 0x09:
            h_.op(Op::HT, 0, 0);
            break;
        // VT and FF are treated as a line feed.
        case 0x0A:
        case 0x0B:
        case 0x0C:
            h_.op(Op::LF, 0, 0);
            break;
        case 0x0D:
            h_.op(Op::CR, 0, 0);
            break;
        case 0x0E:
            h_.op(Op::SO, 0, 0);
            break;
        case 0x0F:
            h_.op(Op::SI, 0, 0);
            break;
        // 8-bit controls, as their ESC forms
        case 0x84:
            h_.op(Op::IND, 0, 0);
            break;
        case 0x85:
            h_.op(Op::NEL, 0, 0);
            break;
        case 0x88:
            h_.op(Op::HTS, 0, 0);
            break;
        case 0x8D:
            h_.op(Op::RI, 0, 0);
            break;
        default:
            break;
    }
}

// At most one intermediate is accepted; more, or the ignore flag, drops the sequence.
void Dispatcher::esc_dispatch(const Intermediates& inter, bool ignore, std::uint8_t final) {
    if (ignore || inter.size() > 1) return;
    // first() returns 0 when there is no intermediate, which the plain-ESC switch below relies on.
    const std::uint8_t i = inter.first();
    if (i == '(' || i == ')' || i == '*' || i == '+') {
        // Slot G0 to G3 by intermediate: ESC ( B puts ASCII in slot 0, ESC + 0 puts DEC special
        // graphics in slot 3. Any other final designates nothing.
        const int slot = i == '(' ? 0 : i == ')' ? 1 : i == '*' ? 2 : 3;
        if (final == '0')
            h_.designate(slot, Charset::DecSpecialGraphics);
        else if (final == 'A')
            h_.designate(slot, Charset::Uk);
        else if (final == 'B')
            h_.designate(slot, Charset::Ascii);
        return;
    }
    if (i == '#') {
        if (final == '8') h_.op(Op::DECALN, 0, 0);
        return;
    }
    // Any intermediate not handled above makes the sequence unrecognised.
    if (i != 0) return;
    switch (final) {
        case 'D':
            h_.op(Op::IND, 0, 0);
            break;
        case 'E':
            h_.op(Op::NEL, 0, 0);
            break;
        case 'H':
            h_.op(Op::HTS, 0, 0);
            break;
        case 'M':
            h_.op(Op::RI, 0, 0);
            break;
        case '7':
            h_.op(Op::DECSC, 0, 0);
            break;
        // ESC 8 with no intermediate is DECRC; with '#' it was taken as DECALN above.
        case '8':
            h_.op(Op::DECRC, 0, 0);
            break;
        case 'c':
            h_.op(Op::RIS, 0, 0);
            break;
        case '=':
            h_.op(Op::DECKPAM, 0, 0);
            break;
        case '>':
            h_.op(Op::DECKPNM, 0, 0);
            break;
        default:
            break;
    }
}

void Dispatcher::csi_dispatch(const Params& p, const Intermediates& inter, bool ignore,
                              std::uint8_t final) {
    if (ignore || inter.size() > 2) return;
    std::uint8_t marker = 0, in = 0;
    std::size_t i = 0;
    // A private marker is recognised only as the first intermediate. Example: CSI ? 1 $ p gives
    // marker '?' and in '$', which selects DECRQM with b = 1.
    if (inter.size() > 0 && inter[0] >= 0x3C && inter[0] <= 0x3F) marker = inter[i++];
    if (i < inter.size()) in = inter[i++];
    if (i < inter.size()) return;  // two intermediates: none of ours

    // n reads a count (missing or 0 becomes 1) and v the raw first value (0 when missing). Only
    // the first value of each parameter is used, so sub-parameters after ':' are ignored.
    const auto n = [&](std::size_t k = 0) { return count(p, k); };
    const auto v = [&](std::size_t k = 0) -> std::uint32_t { return p.first(k); };
    const auto op = [&](Op o, std::uint32_t a = 0, std::uint32_t b = 0) { h_.op(o, a, b); };
    // One set_mode call per parameter, so CSI ? 25 ; 1049 h switches both modes.
    const auto modes = [&](bool priv, bool on) {
        for (std::size_t k = 0; k < p.size(); ++k)
            h_.set_mode(p.first(k), priv, on);
    };

    switch (key(marker, in, final)) {
        case key(0, 0, '@'):
            op(Op::ICH, n());
            break;
        case key(0, 0, 'A'):
            op(Op::CUU, n());
            break;
        case key(0, 0, 'B'):
            op(Op::CUD, n());
            break;
        case key(0, 0, 'C'):
            op(Op::CUF, n());
            break;
        case key(0, 0, 'D'):
            op(Op::CUB, n());
            break;
        case key(0, 0, 'E'):
            op(Op::CNL, n());
            break;
        case key(0, 0, 'F'):
            op(Op::CPL, n());
            break;
        case key(0, 0, 'G'):
            op(Op::CHA, n());
            break;
        case key(0, 0, 'H'):
        case key(0, 0, 'f'):
            // A missing row or column becomes 1: CSI 5 H gives row 5, column 1, and CSI ; 7 H
            // gives row 1, column 7.
            op(Op::CUP, n(0), n(1));
            break;
        case key(0, 0, 'I'):
            op(Op::CHT, n());
            break;
        case key(0, 0, 'J'):
            // Erase selectors stay raw, so 0 (also the value for an omitted parameter) is passed
            // as 0, not turned into 1.
            op(Op::ED, v());
            break;
        case key('?', 0, 'J'):
            op(Op::ED, v());
            break;  // DECSED: no protected cells here
        case key(0, 0, 'K'):
            op(Op::EL, v());
            break;
        case key('?', 0, 'K'):
            op(Op::EL, v());
            break;
        case key(0, 0, 'L'):
            op(Op::IL, n());
            break;
        case key(0, 0, 'M'):
            op(Op::DL, n());
            break;
        case key(0, 0, 'P'):
            op(Op::DCH, n());
            break;
        case key(0, 0, 'S'):
            op(Op::SU, n());
            break;
        case key(0, 0, 'T'):
            // With more than one parameter this is xterm's mouse-highlight tracking.
            if (p.size() <= 1) op(Op::SD, n());
            break;
        case key(0, 0, 'X'):
            op(Op::ECH, n());
            break;
        case key(0, 0, 'Z'):
            op(Op::CBT, n());
            break;
        case key(0, 0, '`'):
            op(Op::HPA, n());
            break;
        case key(0, 0, 'a'):
            op(Op::HPR, n());
            break;
        case key(0, 0, 'b'):
            op(Op::REP, n());
            break;
        case key(0, 0, 'c'):
            // Only the plain request, with parameter 0 or none, reaches the handler.
            if (v() == 0) op(Op::DA1);
            break;
        case key('>', 0, 'c'):
            if (v() == 0) op(Op::DA2);
            break;
        case key(0, 0, 'd'):
            op(Op::VPA, n());
            break;
        case key(0, 0, 'e'):
            op(Op::VPR, n());
            break;
        case key(0, 0, 'g'):
            op(Op::TBC, v());
            break;
        case key(0, 0, 'h'):
            modes(false, true);
            break;
        case key(0, 0, 'l'):
            modes(false, false);
            break;
        case key('?', 0, 'h'):
            modes(true, true);
            break;
        case key('?', 0, 'l'):
            modes(true, false);
            break;
        case key(0, 0, 'm'):
            h_.sgr(p);
            break;
        case key('>', 0, 'm'):
            // b is 0 when only the resource is given.
            if (p.size() >= 1) op(Op::XTMODKEYS, v(0), v(1));
            break;
        case key(0, 0, 'n'):
            // Other status request numbers are ignored.
            if (v() == 5 || v() == 6) op(Op::DSR, v());
            break;
        case key('?', 0, 'n'):
            if (v() == 6) op(Op::DECXCPR);
            break;
        case key(0, '$', 'p'):
            // b tells an ANSI mode query (0) from a private one (1); both share the mode number in
            // a.
            op(Op::DECRQM, v(), 0);
            break;
        case key('?', '$', 'p'):
            op(Op::DECRQM, v(), 1);
            break;
        case key(0, '!', 'p'):
            op(Op::DECSTR);
            break;
        case key('>', 0, 'q'):
            if (v() == 0) op(Op::XTVERSION);
            break;
        case key(0, ' ', 'q'):
            op(Op::DECSCUSR, v());
            break;
        case key(0, 0, 'r'):
            // v keeps 0 for an omitted margin: CSI ; 20 r gives a = 0, b = 20.
            op(Op::DECSTBM, v(0), v(1));
            break;
        case key(0, 0, 's'):
            op(Op::SCOSC);
            break;
        case key(0, 0, 't'):
            // Only the title stack operations are handled; other numbers of this sequence are
            // ignored.
            if (v() == 22) op(Op::XTPUSHTITLE);
            if (v() == 23) op(Op::XTPOPTITLE);
            break;
        case key(0, 0, 'u'):
            op(Op::SCORC);
            break;
        case key('>', 0, 'u'):
            op(Op::KBPUSH, v());
            break;
        case key('<', 0, 'u'):
            // The pop count defaults to 1, while push flags above stay raw, 0 included.
            op(Op::KBPOP, n());
            break;
        case key('?', 0, 'u'):
            op(Op::KBQUERY);
            break;
        case key('=', 0, 'u'):
            // b is 1 when the second parameter is absent, and also when it is given as 0, because
            // n maps 0 to 1: CSI = 5 u gives a = 5, b = 1.
            op(Op::KBSET, v(0), p.size() > 1 ? n(1) : 1);
            break;
        default:
            break;
    }
}

// The bell_terminated flag is not used, so BEL and ESC endings are handled alike.
void Dispatcher::osc_dispatch(const OscString& osc, bool /*bell_terminated*/) {
    // A truncated string, or one with no parameters, is dropped whole.
    if (osc.size() == 0 || osc.truncated()) return;
    const std::string_view num = osc[0];
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), number);
    // The number must be all digits and fit in 32 bits: '52' passes, while '52x', '' and '-1' do
    // not.
    if (ec != std::errc{} || end != num.data() + num.size() || num.empty()) return;
    // The text after the number, with its ';' separators kept.
    std::string_view rest;
    if (osc.size() > 1) {
        const std::string_view first = osc[1];
        // Spans from the byte after the first ';' to the end of the stored text. Later ';' stay,
        // and the 16-parameter split cannot cut the text: OSC 2;a;b gives the text 'a;b'. With no
        // ';' the text stays empty.
        rest = std::string_view(first.data(), osc.text_end() - first.data());
    }
    h_.osc(number, rest);
}

}  // namespace kelvra
