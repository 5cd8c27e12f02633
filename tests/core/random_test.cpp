// Random and adversarial byte streams in random splits: invariants hold after every call and the
// split never changes the result. Seeds are fixed so failures reproduce.
#include <gtest/gtest.h>

#include <random>

#include "helpers.hpp"

namespace kelvra {
namespace {

// All randomness comes from one seeded mt19937. The test draws sizes, streams and chunk lengths
// from the same generator, so reproducing a seed also requires the same order of calls.
class StreamGen {
  public:
    explicit StreamGen(std::uint32_t seed) : rng_(seed) {}

    // Uniform over 0..n-1; n must be at least 1.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    // True for `percent` of the 100 equally likely values, so chance(30) holds 30 times in 100 on
    // average.
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    // Appends whole tokens until the target is reached, so the stream may run past it by up to one
    // token.
    std::string stream(std::size_t target) {
        std::string s;
        while (s.size() < target)
            token(s);
        return s;
    }

  private:
    // 70% of the time it takes a boundary value, such as 65535/65536 around the clamp or "" for an
    // empty parameter. Otherwise it draws from 0–99, or 0–99999 in one case out of five.
    std::string number() {
        static const char* special[] = {"0",    "1",     "2",     "3",        "5",   "7",   "8",
                                        "23",   "24",    "25",    "47",       "255", "256", "1047",
                                        "1049", "65535", "65536", "99999999", ""};
        if (chance(70)) return special[pick(std::size(special))];
        return std::to_string(pick(chance(80) ? 100 : 100000));
    }

    void csi(std::string& s) {
        s += "\x1b[";
        if (chance(20)) s += "?>=<"[pick(4)];
        // One time in twenty it writes 40 parameters, past the 32 the parser keeps; otherwise 0 to
        // 6.
        const std::size_t n = chance(5) ? 40 : pick(7);
        for (std::size_t i = 0; i < n; ++i) {
            if (i) s += chance(85) ? ';' : ':';
            s += number();
        }
        if (chance(10)) s += " !\"$"[pick(4)];
        if (chance(5)) s += " ";
        // sizeof minus one leaves the terminating NUL out of the draw.
        static const char finals[] = "@ABCDEFGHJKLMPSTXZfmqrsuhlcdnbgtIea`pu";
        // 0x40 + pick(0x3F) spans 0x40..0x7E, every CSI final byte.
        s += chance(90) ? finals[pick(sizeof finals - 1)] : static_cast<char>(0x40 + pick(0x3F));
    }

    // One to six fragments, each a form followed by a number, some valid colour forms and some cut
    // short.
    void sgr(std::string& s) {
        static const char* forms[] = {"38;5;", "48;5;", "38;2;", "48;2;", "38:2:", "38;", "1;",
                                      "0;",    "4;",    "7;",    "22;",   "91;",   "107;"};
        s += "\x1b[";
        for (std::size_t i = 0, n = 1 + pick(6); i < n; ++i)
            s += forms[pick(std::size(forms))] + number();
        s += 'm';
    }

    // Valid characters mixed with truncated, surrogate, overlong and out-of-range sequences, plus
    // wide, combining and joining characters.
    void utf8(std::string& s) {
        static const char* chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xd0\x96",
                                      "\xc3", "\xe2\x82", "\xf0\x9f", "\xed\xa0\x80", "\xc0\xaf",
                                      "\xf4\x90\x80\x80", "\xef\xbf\xbd",
                                      // wide, combining, joiners, C1 as UTF-8
                                      "\xe4\xb8\xad", "\xef\xbc\xa1", "\xcc\x81", "\xe2\x80\x8d",
                                      "\xef\xb8\x8f", "\xf0\x9f\x91\xa8", "\xc2\x85"};
        s += chars[pick(std::size(chars))];
    }

    // Fourteen equally likely slots, so plain text, CSI and controls each get two slots and come
    // up twice as often.
    void token(std::string& s) {
        switch (pick(14)) {
            case 0:
            case 1:
                // 0x20 + pick(0x60) spans 0x20..0x7F, so DEL falls inside the printable runs.
                for (std::size_t i = 0, n = 1 + pick(30); i < n; ++i)
                    s += static_cast<char>(0x20 + pick(0x60));
                break;
            case 2:
                for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i)
                    s += static_cast<char>(pick(256));
                break;
            case 3:
            case 4:
                csi(s);
                break;
            case 5:
                sgr(s);
                break;
            case 6: {
                static const char* esc[] = {
                    "\x1b"
                    "7",
                    "\x1b"
                    "8",
                    "\x1b"
                    "c",
                    "\x1bM",
                    "\x1b"
                    "D",
                    "\x1b"
                    "E",
                    "\x1b(0",
                    "\x1b#8",
                    "\x1b(B",
                    "\x1b"
                    "=",
                    "\x1b",
                    "\x1b\x1b",
                    "\x1b\\"};
                s += esc[pick(std::size(esc))];
                break;
            }
            case 7:
                utf8(s);
                break;
            case 8: {
                // OSC half the time, DCS and APC a quarter each.
                s += chance(50) ? "\x1b]" : (chance(50) ? "\x1bP" : "\x1b_");
                s += number() + ";";
                // One time in ten the body is 1500 bytes long.
                const std::size_t n = chance(10) ? 1500 : pick(40);
                for (std::size_t i = 0; i < n; ++i)
                    s += static_cast<char>(chance(90) ? 'a' + pick(26) : pick(256));
                // The ends include CAN, SUB and nothing at all, which leaves the string open for
                // the next token to run into.
                static const char* ends[] = {"\x07", "\x1b\\", "\x18", "\x1a", ""};
                s += ends[pick(std::size(ends))];
                break;
            }
            case 9:
            case 10: {
                // sizeof rather than strlen, so the embedded NUL is drawn like the other controls.
                static const char ctl[] = "\r\n\b\t\x0b\x0c\x07\x00\x0e\x7f";
                s += ctl[pick(sizeof ctl - 1)];
                if (chance(50)) s += "\r\n";
                break;
            }
            case 11: {
                static const char* modes[] = {"\x1b[?1049h", "\x1b[?1049l", "\x1b[?1047h",
                                              "\x1b[?1047l", "\x1b[?25l",   "\x1b[?25h",
                                              "\x1b[2 q",    "\x1b[5 q",    "\x1b[?47h",
                                              "\x1b[?47l",   "\x1b[?1048h", "\x1b[?6h",
                                              "\x1b[?6l",    "\x1b[?7l",    "\x1b[?7h",
                                              "\x1b[4h",     "\x1b[4l",     "\x1b[!p",
                                              "\x1b)0\x0e",  "\x0f",        "\x1b]8;;http://x\x07"};
                s += modes[pick(std::size(modes))];
                break;
            }
            case 12:
                s += "\x1b[" + number() + ";" + number() + "r";
                break;
            case 13:
                s += "\x1b[" + number() + ";" + number() + "H";
                break;
        }
    }

    std::mt19937 rng_;
};

// For each of 150 seeds, a stream fed whole must match the same stream fed in random pieces, with
// invariants checked after every piece.
TEST(CoreRandom, SplitStreamsKeepInvariantsAndResult) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        StreamGen gen(seed);
        // One time in five a tiny 1–3 column screen, otherwise 1–40; rows are drawn the same way.
        const std::size_t cols = 1 + gen.pick(gen.chance(20) ? 3 : 40);
        const std::size_t rows = 1 + gen.pick(gen.chance(20) ? 3 : 15);
        const std::size_t limits[] = {0, 1, 7, 100, 10000};
        // A limit of 0 runs with no scrollback at all.
        const std::size_t limit = limits[gen.pick(std::size(limits))];
        // 4000 to 7999 bytes before any overshoot from the final token.
        const std::string input = gen.stream(4000 + gen.pick(4000));

        Terminal whole(cols, rows);
        whole.set_scrollback_limit(limit);
        whole.feed(input);
        ASSERT_EQ(test::broken_invariant(whole), "");

        Terminal split(cols, rows);
        split.set_scrollback_limit(limit);
        for (std::size_t pos = 0; pos < input.size();) {
            // Chunks of one byte 30% of the time, otherwise up to 8 or up to 300. substr clamps
            // the last chunk, and pos then passes the end, which ends the loop.
            const std::size_t n = gen.chance(30) ? 1 : 1 + gen.pick(gen.chance(50) ? 8 : 300);
            split.feed(std::string_view(input).substr(pos, n));
            pos += n;
            ASSERT_EQ(test::broken_invariant(split), "") << "after byte " << pos;
            // Only while bytes remain, so every view change is followed by at least one more feed
            // before the final comparison, which also compares view_offset().
            if (pos < input.size() && gen.chance(10)) {
                split.scroll_view_up(1 + gen.pick(50));
                ASSERT_EQ(test::broken_invariant(split), "");
                // Read-only calls with any positions.
                (void)split.get_text(gen.pick(60), gen.pick(30), gen.pick(60), gen.pick(30));
                (void)split.search(input.substr(gen.pick(input.size()), 1 + gen.pick(3)));
                if (gen.chance(50)) split.scroll_view_down(1 + gen.pick(50));
            }
        }
        // The split terminal must match the one fed whole in every compared respect.
        ASSERT_EQ(test::state_difference(split, whole), "");
    }
}

// Text cut in two at every position, on a screen that it wraps on: runs of ASCII (with DEL inside),
// wide characters meeting the margin, clusters, DEC graphics and insert mode.
TEST(CoreRandom, TextCutAnywhereKeepsTheResult) {
    // The pieces mix ASCII with DEL, wide and combining characters, emoji sequences, DEC graphics,
    // insert mode and broken UTF-8.
    const std::string pieces[] = {
        "0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\x7f!#$%&()*+,-./:;<=>?@",
        "\r\n\xe6\xbc\xa2\xe5\xad\x97"
        "abc\xf0\x9f\x98\x80\xc3\xa9"
        "e\xcc\x81\xe4\xb8\xad\xef\xbc\xa1xy",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 "
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xe1\x84\x80\xe1\x85\xa1k",
        "\x1b(0lqqk\x1b(B done "
        "\x1b[4hINSERTED\x1b[4l\x1b[3Gover\x1b[1b\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80",
        "\xed\xa0\x80\xc3(\xf0\x9f\x98 tail of the line that wraps at the margin once more",
    };
    std::string input;
    for (const std::string& p : pieces)
        input += p;
    // 7 columns forces wrapping and wide characters at the margin; 80 keeps most of the text on
    // one line.
    for (const std::size_t cols : {7u, 80u}) {
        Terminal whole(cols, 4);
        whole.feed(input);
        // Cuts at 0 and at size() feed an empty view on one side.
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            Terminal split(cols, 4);
            split.feed(std::string_view(input).substr(0, cut));
            split.feed(std::string_view(input).substr(cut));
            ASSERT_EQ(test::state_difference(split, whole), "") << cols << " cut at " << cut;
        }
    }
}

TEST(CoreRandom, HugeParametersAndCountsStayInside) {
    const char finals[] = "@ABCDEFGHJKLMPSTXZfqrsum";
    // The last value has 20 digits, more than a 64-bit integer holds, so the parameter clamp is
    // tested beyond any native width.
    const char* values[] = {"0", "1", "65535", "65536", "99999999", "18446744073709551616"};
    // Start positions: top left, bottom right, pending wrap after an 'x', below a scroll region,
    // and the alternate screen.
    const char* positions[] = {"", "\x1b[999;999H", "\x1b[999;999Hx", "\x1b[2;3r\x1b[999;1H",
                               "\x1b[?1049h\x1b[999;999H"};
    for (auto [cols, rows] : {std::pair<std::size_t, std::size_t>{1, 1}, {2, 1}, {20, 6}}) {
        for (const char* at : positions) {
            for (const char* v : values) {
                for (char f : std::string_view(finals)) {
                    // Four forms per value: one parameter, two parameters, SGR colours and a
                    // cursor style with an intermediate before the number.
                    for (const std::string& seq :
                         {std::string("\x1b[") + v + f, std::string("\x1b[") + v + ";" + v + f,
                          std::string("\x1b[38;5;") + v + ";48;2;" + v + ";" + v + "m",
                          std::string("\x1b[ ") + v + " q"}) {
                        Terminal t(cols, rows);
                        t.set_scrollback_limit(50);
                        t.feed(at);
                        t.feed(seq);
                        // Text, newline, reverse index, tab and backspace then move away from
                        // wherever the sequence left the cursor.
                        t.feed("z\r\n\x1bM\t\b");
                        ASSERT_EQ(test::broken_invariant(t), "")
                            << cols << "x" << rows << " " << testing::PrintToString(at + seq);
                    }
                }
            }
        }
    }
}

// Forty lines on a 3-row screen fill the 20-line scrollback. The counts 19, 20 and 21 straddle
// that limit, and SIZE_MAX checks the offset arithmetic.
TEST(CoreRandom, ViewportOperationsWithAnyCount) {
    Terminal t(5, 3);
    t.set_scrollback_limit(20);
    for (int i = 0; i < 40; ++i)
        t.feed("x\r\n");
    for (std::size_t n :
         {std::size_t{1}, std::size_t{19}, std::size_t{20}, std::size_t{21}, SIZE_MAX}) {
        t.scroll_view_up(n);
        EXPECT_EQ(test::broken_invariant(t), "") << n;
        // The visible grid keeps its row count whatever the offset.
        EXPECT_EQ(t.visible_grid().size(), 3u);
        t.scroll_view_down(n);
        EXPECT_EQ(test::broken_invariant(t), "") << n;
    }
}

}  // namespace
}  // namespace kelvra
