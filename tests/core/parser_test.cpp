// The escape-sequence parser on its own: what it reports for a byte stream, and its limits.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/parser.hpp"
#include "core/unicode.hpp"

namespace kelvra {
namespace {

// Writes every callback as a short token: P(x) print, X(0a) execute, C[1;2:3]{?}m CSI,
// E{(}B escape, O[0|title]bel OSC, H[..]{..}f hook, D(data) the passed-through bytes.
// A trailing * marks a sequence dispatched with something dropped.
struct Recorder {
    // Tokens joined by " | ", so a whole stream compares as one string.
    std::string log;
    // Bytes passed between a hook and its unhook; hook() empties it so each DCS reports only its
    // own data.
    std::string dcs;

    void add(const std::string& s) {
        if (!log.empty()) log += " | ";
        log += s;
    }
    // At least two lowercase hex digits, so 7 gives "07" and 0x1f600 gives "1f600".
    static std::string hex(unsigned v) {
        char b[16];
        std::snprintf(b, sizeof b, "%02x", v);
        return b;
    }
    // {{1,2,0,3},{4}} prints as "[1:2:0:3;4]"; parameters are separated by ';' and subparameters
    // by ':'.
    static std::string params(const Params& p) {
        std::string s = "[";
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (i) s += ';';
            bool first = true;
            for (auto v : p[i]) {
                if (!first) s += ':';
                s += std::to_string(v);
                first = false;
            }
        }
        return s + "]";
    }
    // Braces appear only when there are intermediates, so "C[0]m" stays short.
    static std::string inters(const Intermediates& in) {
        if (in.empty()) return "";
        std::string s = "{";
        for (std::size_t i = 0; i < in.size(); ++i)
            s += static_cast<char>(in[i]);
        return s + "}";
    }

    // Printable ASCII is shown literally and everything else as U+hex, so DEL appears as
    // "P(U+7f)".
    void print(char32_t c) {
        if (c >= 0x20 && c < 0x7F)
            add(std::string("P(") + static_cast<char>(c) + ")");
        else
            add("P(U+" + hex(c) + ")");
    }
    // Both bulk entry points expand into single print() tokens, so the log is the same whichever
    // path the parser takes; the bulk-versus-bytewise tests depend on this.
    void print_ascii(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            print(static_cast<unsigned char>(s[i]));
    }
    void print_text(const char32_t* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            print(s[i]);
    }
    void execute(std::uint8_t b) { add("X(" + hex(b) + ")"); }
    // A trailing '*' marks the ignore flag: the sequence was dispatched with something dropped.
    void csi_dispatch(const Params& p, const Intermediates& in, bool ignore, std::uint8_t f) {
        add("C" + params(p) + inters(in) + static_cast<char>(f) + (ignore ? "*" : ""));
    }
    void esc_dispatch(const Intermediates& in, bool ignore, std::uint8_t f) {
        add("E" + inters(in) + static_cast<char>(f) + (ignore ? "*" : ""));
    }
    // Fields are joined by '|', and the suffix tells a BEL terminator ("bel") from ST ("st").
    void osc_dispatch(const OscString& o, bool bell) {
        std::string s = "O[";
        for (std::size_t i = 0; i < o.size(); ++i)
            s += (i ? "|" : "") + std::string(o[i]);
        add(s + "]" + (bell ? "bel" : "st"));
    }
    void hook(const Params& p, const Intermediates& in, bool ignore, std::uint8_t f) {
        add("H" + params(p) + inters(in) + static_cast<char>(f) + (ignore ? "*" : ""));
        dcs.clear();
    }
    void put(std::uint8_t b) { dcs += static_cast<char>(b); }
    // Emits the data collected since the matching hook as one D(...) token.
    void unhook() { add("D(" + dcs + ")"); }
};

// A fresh Parser and Recorder per call, with all bytes in a single advance.
std::string parse(std::string_view bytes) {
    Parser p;
    Recorder r;
    p.advance(r, bytes);
    return r.log;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Each case is one stream and the exact token string it must produce.
TEST(CoreParser, Events) {
    struct Case {
        std::string input;
        std::string events;
    };
    // 31 copies of "1;" plus one "1" make 32 parameters. That many dispatch cleanly, while one
    // more parameter, subparameter or even a trailing empty one gets the '*'.
    const std::string ones32 = repeat("1;", 31) + "1";
    const std::string params32 = "[" + ones32 + "]";
    // Values clamp at 65535. An LF inside a CSI is executed and the sequence goes on. CAN or SUB
    // abandons it, so the final 'm' prints as text. A new ESC restarts it. A marker after digits
    // drops the sequence without a trace. A truncated UTF-8 character at the very end produces
    // nothing yet.
    const Case cases[] = {
        {"ab", "P(a) | P(b)"},
        {"\x7f", "P(U+7f)"},
        {"\r\n\t\b\x07", "X(0d) | X(0a) | X(09) | X(08) | X(07)"},
        {"\x1b[m", "C[0]m"},
        {"\x1b[;m", "C[0;0]m"},
        {"\x1b[5;m", "C[5;0]m"},
        {"\x1b[1:2::3;4m", "C[1:2:0:3;4]m"},
        {"\x1b[99999999m", "C[65535]m"},
        {"\x1b[65535;65536;0065535m", "C[65535;65535;65535]m"},
        {"\x1b[?1049h", "C[1049]{?}h"},
        {"\x1b[>4;1m", "C[4;1]{>}m"},
        {"\x1b[2 q", "C[2]{ }q"},
        {"\x1b[1 !\"p", "C[1]{ !}p*"},
        {"\x1b[" + ones32 + "m", "C" + params32 + "m"},
        {"\x1b[" + ones32 + ";7m", "C" + params32 + "m*"},
        {"\x1b[" + ones32 + ":7:8m", "C" + params32 + "m*"},
        {"\x1b[" + ones32 + ";m", "C" + params32 + "m*"},
        {"\x1b[1\n2m", "X(0a) | C[12]m"},
        {"\x1b[1\x7f;2m", "C[1;2]m"},
        {"\x1b[1\x18m", "X(18) | P(m)"},
        {"\x1b[1\x1am", "X(1a) | P(m)"},
        {"\x1b[1\x1b[2m", "C[2]m"},
        {"\x1b[1?2mx", "P(x)"},
        {"\x1b[1 2mx", "P(x)"},
        {"\x1b[1\x9b"
         "2m",
         "C[12]m"},  // 8-bit bytes inside a sequence are ignored
        {"\x1b(B\x1b#8\x1b"
         "c\x1b"
         "7",
         "E{(}B | E{#}8 | Ec | E7"},
        {"\x1b()*B", "E{()}B*"},
        {"\x1b\x1b"
         "8",
         "E8"},
        {"\x1b]0;title\x07", "O[0|title]bel"},
        {"\x1b]2;a;b\x1b\\", "O[2|a|b]st | E\\"},
        {"\x1b]\x07", "O[]bel"},
        {"\x1b]8;;http://x\x1b\\", "O[8||http://x]st | E\\"},
        {"\x1b]0;t\xc3\xa9\x07", "O[0|t\xc3\xa9]bel"},
        {"\x1b]0;a\nb\x07", "O[0|ab]bel"},
        {"\x1b]0;abc\x18x", "X(18) | P(x)"},
        {"\x1bP1;2|data\x1b\\", "H[1;2]| | D(data) | E\\"},
        {"\x1bP$q\x07m\x1b\\", "H[0]{$}q | D(\x07m) | E\\"},
        {"\x1bP1<2qzz\x1b\\", "E\\"},
        {"\x1bXsos\x1b\\\x1b^pm\x07\x1b\\\x1b_apc\x1b\\", "E\\ | E\\ | E\\"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "P(U+e9) | P(U+20ac) | P(U+1f600)"},
        {"\xc3"
         "A",
         "P(U+fffd)"},
        {"\xe2\x82"
         "A",
         "P(U+fffd)"},
        {"\xc3\x1b[m", "P(U+fffd) | P([) | P(m)"},
        {"\xe0\x9f\xbf", "P(U+fffd)"},
        {"\xe0\xa0\x80", "P(U+800)"},
        {"\xed\x9f\xbf", "P(U+d7ff)"},
        {"\xed\xa0\x80", "P(U+fffd) | X(80)"},
        {"\xf0\x8f\xbf\xbf", "P(U+fffd)"},
        {"\xf4\x8f\xbf\xbf", "P(U+10ffff)"},
        {"\xf4\x90\x80\x80", "P(U+fffd) | X(80) | X(80)"},
        {"\x80\x8f\x90\x91\x9a\x9b\x9c\x9d\x9f\xa0\xbf\xc0\xc1\xf5\xff",
         "X(80) | X(8f) | X(91) | X(9a) | X(9c)"},
        {"\xc2\xc2\xa2", "P(U+fffd)"},  // the second lead byte goes with the bad character
        {"\xf0\x9f\x98", ""},
    };
    // Each case gets its own parser through parse().
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.input), c.events) << testing::PrintToString(c.input);
}

// The 65535-byte cap counts the "0;" prefix, so 2 + 65533 = 65535 bytes leave 65533 x's. The z
// after the BEL shows the parser is back to plain text.
TEST(CoreParser, OscLimits) {
    // The text keeps 65535 bytes; further bytes are dropped and the string still completes.
    const std::string body(70000, 'x');
    // The same parser and recorder are reused for the second string, which also checks that the
    // first one left it in ground state.
    Parser p;
    Recorder r;
    p.advance(r, "\x1b]0;" + body +
                     "\x07"
                     "z");
    EXPECT_EQ(r.log, "O[0|" + std::string(65533, 'x') + "]bel | P(z)");

    // Sixteen parameters; later separators stay in the last one.
    r.log.clear();
    // Nineteen "a;" pieces and a "b" make 20 fields. The first 15 split apart, and the 16th keeps
    // "a;a;a;a;b" with its separators.
    p.advance(r, "\x1b]" + repeat("a;", 19) + "b\x07");
    EXPECT_EQ(r.log, "O[" + repeat("a|", 15) + "a;a;a;a;b]bel");
}

// Cutting the input at every position, including before the first byte and after the last, must
// give the same log as one call.
TEST(CoreParser, StateCarriesAcrossCalls) {
    const std::string input =
        "a\x1b[1;2:3m\xc3\xa9\x1b]0;t\x07\x1bP1q\x01\x1b\\\xf0\x9f\x98\x80\x1b(B\x1b[?25l\xe2\x82";
    // The reference log, produced from one undivided advance.
    const std::string whole = parse(input);
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        Parser p;
        Recorder r;
        p.advance(r, std::string_view(input).substr(0, cut));
        p.advance(r, std::string_view(input).substr(cut));
        EXPECT_EQ(r.log, whole) << cut;
        Parser q;
        Recorder rq;
        q.advance(rq, input);
        // The parser states must also match, which includes the trailing "\xe2\x82" both hold
        // pending.
        EXPECT_TRUE(p == q) << cut;
    }
}

// Text decoded several bytes at a time reads as the same bytes handed over one by one: every
// lead byte with continuations that are valid, out of range for it, or not continuations.
TEST(CoreParser, BulkTextDecodingMatchesByteByByte) {
    // The second bytes sit on the edges of the UTF-8 continuation ranges. 80/8F/90/9F/A0/BF bound
    // the narrower ranges that follow E0, ED, F0 and F4, while ASCII and C0/C3/FF are not
    // continuations at all.
    const std::uint8_t seconds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                    0x9F, 0xA0, 0xBF, 0xC0, 0xC3, 0xFF};
    const std::uint8_t rests[] = {0x41, 0x80, 0xBF, 0xC0};
    // 256 × 12 × 4 × 4 = 49152 four-byte sequences, each followed by "xyz" so any bytes that are
    // reprocessed are seen.
    for (int lead = 0; lead < 256; ++lead)
        for (std::uint8_t b1 : seconds)
            for (std::uint8_t b2 : rests)
                for (std::uint8_t b3 : rests) {
                    const char seq[] = {static_cast<char>(lead), static_cast<char>(b1),
                                        static_cast<char>(b2), static_cast<char>(b3)};
                    // After a multi-byte character, so that the bulk decoder is the one reading.
                    const std::string input = "\xc3\xa9" + std::string(seq, 4) + "xyz";
                    Parser p;
                    Recorder bytewise;
                    // One byte per advance forces the byte-at-a-time path, which serves as the
                    // reference.
                    for (char c : input)
                        p.advance(bytewise, std::string_view(&c, 1));
                    // ASSERT stops at the first mismatching combination instead of reporting
                    // thousands.
                    ASSERT_EQ(parse(input), bytewise.log)
                        << std::hex << lead << ' ' << int{b1} << ' ' << int{b2} << ' ' << int{b3};
                }
}

// to_lower maps one character to one character. U+0130 becomes plain 'i', U+00DF stays, U+1E9E
// becomes U+00DF, and the Kelvin sign becomes 'k'. U+00D7 and U+03A2 sit between capitals but are
// left unchanged.
TEST(CoreUnicode, SimpleLowerCase) {
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'a'},
        {U'Z', U'z'},
        {U'a', U'a'},
        {U'@', U'@'},
        {U'[', U'['},
        {U'\u00C9', U'\u00E9'},
        {U'\u00D7', U'\u00D7'},
        {U'\u00DE', U'\u00FE'},
        {U'\u00DF', U'\u00DF'},
        {U'\u0100', U'\u0101'},
        {U'\u0101', U'\u0101'},
        {U'\u0130', U'i'},
        {U'\u0178', U'\u00FF'},
        {U'\u0181', U'\u0253'},
        {U'\u01C5', U'\u01C6'},
        {U'\u0391', U'\u03B1'},
        {U'\u03A3', U'\u03C3'},
        {U'\u03A2', U'\u03A2'},
        {U'\u0386', U'\u03AC'},
        {U'\u0410', U'\u0430'},
        {U'\u042F', U'\u044F'},
        {U'\u0401', U'\u0451'},
        {U'\u0460', U'\u0461'},
        {U'\u0531', U'\u0561'},
        {U'\u0556', U'\u0586'},
        {U'\u1E9E', U'\u00DF'},
        {U'\u2C00', U'\u2C30'},
        {U'\uFF21', U'\uFF41'},
        {U'\U00010400', U'\U00010428'},
        {U'\u212A', U'k'},
        {U'\uFFFD', U'\uFFFD'},
        {U'\u4E00', U'\u4E00'},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(to_lower(in)), static_cast<std::uint32_t>(out))
            << std::hex << static_cast<std::uint32_t>(in);
}

// Encodes and decodes valid characters, and checks what out-of-range values and malformed bytes
// turn into.
TEST(CoreUnicode, Utf8RoundTrip) {
    const std::u32string chars = {U'a',          U'\u00e9', U'\u20ac',
                                  U'\U0001F600', U'\u007f', U'\U0010FFFF'};
    std::string s;
    for (char32_t c : chars)
        append_utf8(s, c);
    EXPECT_EQ(decode_utf8(s), chars);
    std::string bad;
    append_utf8(bad, 0xD800);
    // Both 0xD800 and 0x110000 encode as the three bytes of U+FFFD, as the next check expects.
    append_utf8(bad, 0x110000);
    EXPECT_EQ(bad, "\xef\xbf\xbd\xef\xbf\xbd");
    // The lone "\xc3" before '(' and the "\xff" each give U+FFFD, and the truncated "\xe2\x82" at
    // the end gives a single one.
    EXPECT_EQ(decode_utf8("a\xc3(\xff\xe2\x82"),
              (std::u32string{U'a', 0xFFFD, U'(', 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace kelvra
