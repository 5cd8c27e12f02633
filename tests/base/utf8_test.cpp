/*
 * Tests the UTF-8 helpers. next decodes one step, giving a code point, a byte size and a status.
 * append_lossy and decode replace each maximal ill-formed subpart with one U+FFFD, and
 * first_invalid gives the offset of the first bad byte. incomplete_tail measures a cut-off
 * trailing sequence that is worth holding back, and append encodes one code point. lossy wraps
 * append_lossy so it returns a string.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvra::utf8 {
namespace {

std::string lossy(std::string_view in) {
    std::string out;
    append_lossy(out, in);
    return out;
}

// Replacement of broken sequences as the Unicode standard recommends (maximal subparts), the
// standard's own examples included.
TEST(Utf8, BrokenSequencesBecomeOneReplacementEach) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF5", "\uFFFD"},
        {"x\xE2\x82", "x\uFFFD"},  // cut at the end
        {"\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\x7F\u00E9\u20AC\U0001F600"},
    };
    // The expected output is then stepped through with next, which must succeed on it, to build
    // the code points decode must return for the raw input. This makes decode and append_lossy
    // agree on every replacement.
    for (const Case& c : cases) {
        EXPECT_EQ(lossy(c.in), c.out) << testing::PrintToString(std::string(c.in));
        std::u32string expected;
        for (std::string_view rest = c.out; !rest.empty();) {
            const Step step = next(rest);
            ASSERT_TRUE(step.ok());
            expected.push_back(step.cp);
            rest.remove_prefix(step.size);
        }
        EXPECT_EQ(decode(c.in), expected);
    }
}

TEST(Utf8, StepStatusAndPositions) {
    // A valid prefix cut off by the end is Truncated and covers all its bytes, here 2. A prefix
    // broken by a wrong continuation is Invalid and covers only the lead byte, so decoding resumes
    // at "(".
    EXPECT_EQ(next("\xE2\x82").status, Step::Status::Truncated);
    EXPECT_EQ(next("\xE2\x82").size, 2u);
    EXPECT_EQ(next("\xE2(").status, Step::Status::Invalid);
    EXPECT_EQ(next("\xE2(").size, 1u);

    // The offset is that of the bad sequence's first byte, as with the surrogate at offset 2.
    EXPECT_EQ(first_invalid("ok \xC3\xA9"), std::nullopt);
    EXPECT_EQ(first_invalid("ok\xC3"), 2u);
    EXPECT_EQ(first_invalid("ab\xED\xA0\x80"), 2u);

    struct Tail {
        std::string_view in;
        std::size_t kept;
    };
    // Only a tail that could still become a character is counted. "a\xE2\x82" keeps 2 bytes, a
    // complete euro sign keeps 0, and a run of continuation bytes keeps 0.
    const Tail tails[] = {
        {"a\xE2\x82", 2},    {"a\xE2\x82\xAC", 0},
        {"\xF0\x9F\x98", 3}, {"\xC3", 1},
        {"\xE0\x80", 0},  // can never become a character: not held back
        {"\x80\x80\x80", 0}, {"", 0},
    };
    for (const Tail& t : tails)
        EXPECT_EQ(incomplete_tail(t.in), t.kept) << testing::PrintToString(std::string(t.in));
}

TEST(Utf8, EncodesScalarValuesOnly) {
    std::string out;
    for (char32_t ch :
         {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'})
        append(out, ch);
    EXPECT_EQ(decode(out), (std::u32string{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}));
    out.clear();
    // A surrogate and a value past U+10FFFF are each written as U+FFFD rather than as their own
    // bytes.
    append(out, 0xD800);
    append(out, 0x110000);
    EXPECT_EQ(out, "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace kelvra::utf8
