// Table-driven DEC/ANSI escape-sequence parser (the Paul Williams state machine) with UTF-8 text.
//
// The parser owns no terminal state; it calls back into a handler:
//   print(char32_t)                 one decoded character
//   print_ascii(const char*, size_t) a run of printable ASCII bytes (0x20..0x7E), same as print
//   print_text(const char32_t*, size_t) a run of decoded characters, same as print for each
//   execute(std::uint8_t)           a C0 control, or one of the 8-bit bytes handed to execute
//   csi_dispatch(const Params&, const Intermediates&, bool ignore, std::uint8_t final)
//   esc_dispatch(const Intermediates&, bool ignore, std::uint8_t final)
//   osc_dispatch(const OscString&, bool bell_terminated)
//   hook(const Params&, const Intermediates&, bool ignore, std::uint8_t final), put(byte), unhook()
// Its whole state lives in this object, so a byte stream may be split anywhere between calls.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvra {

// CSI/DCS parameters: a list of parameters, each one or more 16-bit values (value:sub:sub...).
class Params {
  public:
    static constexpr std::size_t kMaxValues = 32;

    std::size_t size() const { return nparams_; }
    bool empty() const { return nparams_ == 0; }
    std::span<const std::uint16_t> operator[](std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return {values_.data() + begin, ends_[i] - begin};
    }
    // First value of parameter i, or 0 when it does not exist.
    std::uint16_t first(std::size_t i) const { return i < nparams_ ? values_[start(i)] : 0; }
    std::size_t value_count() const { return nvalues_; }

    friend bool operator==(const Params& a, const Params& b) {
        if (a.nvalues_ != b.nvalues_ || a.nparams_ != b.nparams_ || a.cur_ != b.cur_ ||
            a.cur_len_ != b.cur_len_)
            return false;
        for (std::size_t i = 0; i < a.nvalues_; ++i)
            if (a.values_[i] != b.values_[i]) return false;
        for (std::size_t i = 0; i < a.nparams_; ++i)
            if (a.ends_[i] != b.ends_[i]) return false;
        return true;
    }

  private:
    friend class Parser;

    std::size_t start(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
    void clear() {
        nvalues_ = nparams_ = cur_len_ = 0;
        cur_ = 0;
    }
    // Returns false when the value had to be dropped because the list is full.
    bool push_value() {
        std::uint16_t v = cur_;
        cur_ = 0;
        if (nvalues_ == kMaxValues) return false;
        values_[nvalues_++] = v;
        ++cur_len_;
        return true;
    }
    void close_param() {
        if (cur_len_ == 0) return;
        ends_[nparams_++] = nvalues_;
        cur_len_ = 0;
    }
    bool full() const { return nvalues_ == kMaxValues; }
    void digit(std::uint8_t d) {
        std::uint32_t v = std::uint32_t{cur_} * 10 + d;
        cur_ = v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v);
    }

    std::array<std::uint16_t, kMaxValues> values_{};
    std::array<std::uint8_t, kMaxValues> ends_{};
    std::uint8_t nvalues_ = 0;
    std::uint8_t nparams_ = 0;
    std::uint8_t cur_len_ = 0;  // values already pushed for the parameter being read
    std::uint16_t cur_ = 0;     // the value being read
};

class Intermediates {
  public:
    static constexpr std::size_t kMax = 2;
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t first() const { return n_ ? bytes_[0] : 0; }
    friend bool operator==(const Intermediates& a, const Intermediates& b) {
        return a.n_ == b.n_ && (a.n_ < 1 || a.bytes_[0] == b.bytes_[0]) &&
               (a.n_ < 2 || a.bytes_[1] == b.bytes_[1]);
    }

  private:
    friend class Parser;
    std::array<std::uint8_t, kMax> bytes_{};
    std::uint8_t n_ = 0;
};

// An operating-system command string: up to 64 KiB (room for a clipboard write) split at ';'
// into up to 16 parameters. Bytes past the limit are dropped and the string marked truncated.
class OscString {
  public:
    static constexpr std::size_t kMaxBytes = 65535;
    static constexpr std::size_t kMaxParams = 16;
    std::size_t size() const { return nparams_; }
    std::string_view operator[](std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1] + 1;
        std::size_t end = i + 1 < nparams_ ? ends_[i] : len_;
        return {reinterpret_cast<const char*>(bytes_.data()) + begin, end - begin};
    }
    // Some bytes did not fit.
    bool truncated() const { return truncated_; }
    // One past the last byte kept.
    const char* text_end() const { return reinterpret_cast<const char*>(bytes_.data()) + len_; }
    friend bool operator==(const OscString& a, const OscString& b) {
        if (a.len_ != b.len_ || a.nparams_ != b.nparams_ || a.truncated_ != b.truncated_)
            return false;
        for (std::size_t i = 0; i < a.len_; ++i)
            if (a.bytes_[i] != b.bytes_[i]) return false;
        for (std::size_t i = 0; i + 1 < a.nparams_; ++i)
            if (a.ends_[i] != b.ends_[i]) return false;
        return true;
    }

  private:
    friend class Parser;
    void clear() {
        len_ = 0;
        nparams_ = 1;
        truncated_ = false;
    }
    void put(std::uint8_t byte) {
        if (byte == ';' && nparams_ < kMaxParams && len_ < kMaxBytes) {
            ends_[nparams_ - 1] = len_;
            ++nparams_;
        }
        if (len_ < kMaxBytes)
            bytes_[len_++] = byte;
        else
            truncated_ = true;
    }
    std::array<std::uint8_t, kMaxBytes> bytes_{};
    std::array<std::uint16_t, kMaxParams> ends_{};  // position of each separating ';'
    std::uint16_t len_ = 0;
    std::uint8_t nparams_ = 1;
    bool truncated_ = false;
};

class Parser {
  public:
    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        SosPmApcString,
        Count
    };

    enum class Action : std::uint8_t {
        None,  // also "ignore"
        Print,
        Execute,
        Collect,
        Param,
        EscDispatch,
        CsiDispatch,
        Put,
        OscPut,
        Utf8,  // a lead byte of a multi-byte character, or a byte that is dropped
    };

    struct Transition {
        Action action = Action::None;
        State next = State::Ground;
        bool change = false;  // run the exit and entry actions even when next == current
    };

    template <class Handler>
    void advance(Handler& h, std::string_view bytes);

    State state() const { return state_; }
    bool in_utf8() const { return utf8_need_ != 0; }

    // Same state as far as the bytes still to come can tell (leftovers of a finished character
    // do not count).
    friend bool operator==(const Parser& a, const Parser& b) {
        const bool same_utf8 =
            a.utf8_need_ == b.utf8_need_ &&
            (a.utf8_need_ == 0 ||
             (a.utf8_cp_ == b.utf8_cp_ && a.utf8_lo_ == b.utf8_lo_ && a.utf8_hi_ == b.utf8_hi_));
        return same_utf8 && a.state_ == b.state_ && a.ignoring_ == b.ignoring_ &&
               a.params_ == b.params_ && a.inter_ == b.inter_ && a.osc_ == b.osc_;
    }

    static const std::array<std::array<Transition, 256>, static_cast<std::size_t>(State::Count)>&
    table();

  private:
    template <class Handler>
    void perform(Handler& h, Action action, std::uint8_t byte);
    template <class Handler>
    void leave(Handler& h, std::uint8_t byte);
    template <class Handler>
    void enter(Handler& h, State next, std::uint8_t byte);
    template <class Handler>
    void utf8_byte(Handler& h, std::uint8_t byte);
    void utf8_start(std::uint8_t byte);
    void clear() {
        params_.clear();
        inter_.n_ = 0;
        ignoring_ = false;
    }

    State state_ = State::Ground;
    bool ignoring_ = false;  // a limit was hit: something of this sequence was dropped
    std::uint8_t utf8_need_ = 0;
    std::uint8_t utf8_lo_ = 0x80, utf8_hi_ = 0xBF;  // allowed range of the next continuation
    char32_t utf8_cp_ = 0;
    Params params_;
    Intermediates inter_;
    OscString osc_;
};

inline void Parser::utf8_start(std::uint8_t b) {
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    if (b < 0xE0) {
        utf8_need_ = 1;
        utf8_cp_ = b & 0x1F;
    } else if (b < 0xF0) {
        utf8_need_ = 2;
        utf8_cp_ = b & 0x0F;
        if (b == 0xE0) utf8_lo_ = 0xA0;  // no overlong forms
        if (b == 0xED) utf8_hi_ = 0x9F;  // no surrogates
    } else {
        utf8_need_ = 3;
        utf8_cp_ = b & 0x07;
        if (b == 0xF0) utf8_lo_ = 0x90;
        if (b == 0xF4) utf8_hi_ = 0x8F;  // nothing above U+10FFFF
    }
}

template <class Handler>
inline void Parser::utf8_byte(Handler& h, std::uint8_t b) {
    if (b < utf8_lo_ || b > utf8_hi_) {
        // The offending byte is used up together with the broken character.
        utf8_need_ = 0;
        h.print(U'\uFFFD');
        return;
    }
    utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    if (--utf8_need_ == 0) h.print(utf8_cp_);
}

template <class Handler>
inline void Parser::leave(Handler& h, std::uint8_t byte) {
    if (state_ == State::OscString) {
        // BEL and ESC (the start of the string terminator) complete the string; CAN and SUB
        // abandon it.
        if (byte == 0x07 || byte == 0x1B) h.osc_dispatch(osc_, byte == 0x07);
    } else if (state_ == State::DcsPassthrough) {
        h.unhook();
    }
}

template <class Handler>
inline void Parser::enter(Handler& h, State next, std::uint8_t byte) {
    state_ = next;
    switch (next) {
        case State::Escape:
        case State::CsiEntry:
        case State::DcsEntry:
            clear();
            break;
        case State::OscString:
            osc_.clear();
            break;
        case State::DcsPassthrough:
            if (!params_.push_value()) ignoring_ = true;
            params_.close_param();
            h.hook(params_, inter_, ignoring_, byte);
            break;
        default:
            break;
    }
}

template <class Handler>
[[gnu::always_inline]] inline void Parser::perform(Handler& h, Action action, std::uint8_t b) {
    switch (action) {
        case Action::None:
            break;
        case Action::Print:
            h.print(static_cast<char32_t>(b));
            break;
        case Action::Execute:
            h.execute(b);
            break;
        case Action::Collect:
            if (inter_.n_ < Intermediates::kMax)
                inter_.bytes_[inter_.n_++] = b;
            else
                ignoring_ = true;
            break;
        case Action::Param:
            if (b <= '9') {
                if (!params_.full()) params_.digit(static_cast<std::uint8_t>(b - '0'));
            } else {
                if (!params_.push_value()) ignoring_ = true;
                if (b == ';') params_.close_param();
            }
            break;
        case Action::EscDispatch:
            h.esc_dispatch(inter_, ignoring_, b);
            break;
        case Action::CsiDispatch:
            if (!params_.push_value()) ignoring_ = true;
            params_.close_param();
            h.csi_dispatch(params_, inter_, ignoring_, b);
            break;
        case Action::Put:
            h.put(b);
            break;
        case Action::OscPut:
            osc_.put(b);
            break;
        case Action::Utf8:
            if (b >= 0xC2 && b <= 0xF4)
                utf8_start(b);
            else if (b <= 0x9C && b != 0x90 && b != 0x9B)
                h.execute(b);  // the 8-bit controls that are not sequence introducers
            break;
    }
}

// Length of the complete, well-formed multi-byte character at p (storing it in cp), or 0.
inline int complete_utf8(const std::uint8_t* p, const std::uint8_t* end, char32_t& cp) {
    const std::uint8_t b = *p;
    const auto cont = [](std::uint8_t c) { return (c & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) {
        if (end - p < 2 || !cont(p[1])) return 0;
        cp = (char32_t{b} & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (end - p < 3 || !cont(p[1]) || !cont(p[2])) return 0;
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F)) return 0;
        cp = (char32_t{b} & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (end - p < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
        if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) return 0;
        cp = (char32_t{b} & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 |
             char32_t{p[2] & 0x3Fu} << 6 | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// Decodes the character at p when four bytes can be read there: printable ASCII (0x20..0x7F) or a
// complete, well-formed multi-byte character. Returns its length, 0 for anything else. Without
// branches on the byte values: text that mixes lengths would mispredict on every character.
inline int decode_text4(const std::uint8_t* p, char32_t& cp) {
    // Length by lead byte: 1 for printable ASCII, 2..4 for valid leads, 0 otherwise.
    static constexpr auto kLen = [] {
        std::array<std::uint8_t, 256> t{};
        for (int b = 0x20; b < 0x80; ++b)
            t[b] = 1;
        for (int b = 0xC2; b <= 0xDF; ++b)
            t[b] = 2;
        for (int b = 0xE0; b <= 0xEF; ++b)
            t[b] = 3;
        for (int b = 0xF0; b <= 0xF4; ++b)
            t[b] = 4;
        return t;
    }();
    // Per length: bits of the lead kept, continuation bytes' top bits and their values, and
    // the smallest code point that may be written with this many bytes (length 0 never matches).
    static constexpr std::uint32_t kLead[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr std::uint32_t kContMask[5] = {0, 0, 0xC000, 0xC0C000, 0xC0C0C000};
    static constexpr std::uint32_t kContBits[5] = {1, 0, 0x8000, 0x808000, 0x80808000};
    static constexpr std::uint32_t kMin[5] = {1, 0, 0x80, 0x800, 0x10000};
    const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    const std::uint32_t w = b0 | b1 << 8 | b2 << 16 | b3 << 24;
    const int len = kLen[b0];
    const std::uint32_t v =
        ((b0 & kLead[len]) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F)) >>
        (6 * (4 - (len | (len == 0))));
    const bool ok = (w & kContMask[len]) == kContBits[len] && v >= kMin[len] && v <= 0x10FFFF &&
                    v - 0xD800 >= 0x800;
    cp = v;
    return ok ? len : 0;
}

// End of the run of printable ASCII bytes (0x20..0x7E) that starts at p; eight bytes at a time.
// DEL ends a run: it draws nothing, and leaving it out here spares the screen a search for it.
inline const std::uint8_t* printable_run_end(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull, kOnes = 0x0101010101010101ull,
                            kHigh = 0x8080808080808080ull;
#if defined(__SSE2__)
    // Sixteen at a time: shifted so that 0x20..0x7E become the lowest signed bytes.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x60)),
                  limit = _mm_set1_epi8(static_cast<char>(0x7F + 0x60));
    while (end - p >= 16) {
        const __m128i x = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shift);
        const auto ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, limit)));
        if (ok != 0xFFFF) return p + std::countr_one(ok);
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // A byte below 0x20 borrows into its own top bit, DEL carries into it and one from
            // 0x80 has it set; a borrow or carry only disturbs the bytes after the first flagged
            // one, so the lowest flag is exact.
            const std::uint64_t flags = ((w - kSpaces) | (w + kOnes) | w) & kHigh;
            if (flags) return p + std::countr_zero(flags) / 8;
            p += 8;
        }
    }
    while (p < end && static_cast<std::uint8_t>(*p - 0x20) < 0x5F)
        ++p;
    return p;
}

template <class Handler>
void Parser::advance(Handler& h, std::string_view bytes) {
    const auto& tbl = table();
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (utf8_need_) {
            utf8_byte(h, *p++);
            continue;
        }
        if (state_ == State::Ground) {
            const auto* run = p;
            p = printable_run_end(p, end);
            if (p != run) {
                h.print_ascii(reinterpret_cast<const char*>(run),
                              static_cast<std::size_t>(p - run));
                continue;
            }
            if (*p >= 0xC2 && *p <= 0xF4) {
                // Text with multi-byte characters: decode what is complete and well formed in
                // one go; anything else takes the byte-by-byte path below.
                char32_t text[128];
                std::size_t n = 0;
                while (end - p >= 4 && n < std::size(text)) {
                    const int len = decode_text4(p, text[n]);
                    if (len == 0) break;
                    ++n;
                    p += len;
                }
                while (p < end && n < std::size(text)) {
                    const std::uint8_t b = *p;
                    if (static_cast<std::uint8_t>(b - 0x20) < 0x60) {
                        text[n++] = b;
                        ++p;
                    } else if (const int len = complete_utf8(p, end, text[n])) {
                        ++n;
                        p += len;
                    } else {
                        break;
                    }
                }
                if (n) {
                    h.print_text(text, n);
                    continue;
                }
            }
            if (*p < 0x20 && *p != 0x1B) {
                // A control (a line's CR and LF): executed, as the table would.
                h.execute(*p++);
                continue;
            }
            if (*p == 0x1B && end - p >= 2 && p[1] == '[') {
                // A control sequence starts: what the escape and entry states would do.
                clear();
                state_ = State::CsiEntry;
                p += 2;
                continue;
            }
        }
        if (state_ == State::CsiEntry || state_ == State::CsiParam) {
            // Parameter bytes, the bulk of colour sequences, without the table: digits, ':'
            // and ';' only ever lead to (or stay in) the parameter state with no other action.
            // The list's counts and the value being read stay in registers until the run's end
            // (Params::push_value and close_param, unrolled).
            const auto* run = p;
            std::uint32_t cur = params_.cur_;
            std::size_t nvalues = params_.nvalues_, nparams = params_.nparams_;
            std::size_t cur_len = params_.cur_len_;
            bool ignoring = ignoring_;
            while (p < end && static_cast<std::uint8_t>(*p - '0') <= ';' - '0') {
                const std::uint8_t b = *p++;
                if (b <= '9') {
                    if (nvalues != Params::kMaxValues)
                        cur = std::min<std::uint32_t>(cur * 10 + (b - '0'), 0xFFFF);
                    continue;
                }
                if (nvalues == Params::kMaxValues) {
                    ignoring = true;
                } else {
                    params_.values_[nvalues++] = static_cast<std::uint16_t>(cur);
                    ++cur_len;
                }
                cur = 0;
                if (b == ';' && cur_len != 0) {
                    params_.ends_[nparams++] = static_cast<std::uint8_t>(nvalues);
                    cur_len = 0;
                }
            }
            params_.cur_ = static_cast<std::uint16_t>(cur);
            params_.nvalues_ = static_cast<std::uint8_t>(nvalues);
            params_.nparams_ = static_cast<std::uint8_t>(nparams);
            params_.cur_len_ = static_cast<std::uint8_t>(cur_len);
            ignoring_ = ignoring;
            if (p != run) state_ = State::CsiParam;
            if (p < end && *p >= 0x40 && *p <= 0x7E) {
                // A final byte: dispatched as the table would, then back to the ground state.
                if (!params_.push_value()) ignoring_ = true;
                params_.close_param();
                h.csi_dispatch(params_, inter_, ignoring_, *p++);
                state_ = State::Ground;
                continue;
            }
            if (p != run) continue;
        }
        std::uint8_t b = *p++;
        const Transition& t = tbl[static_cast<std::size_t>(state_)][b];
        if (t.change) {
            leave(h, b);
            perform(h, t.action, b);
            enter(h, t.next, b);
        } else {
            perform(h, t.action, b);
        }
    }
}

}  // namespace kelvra
