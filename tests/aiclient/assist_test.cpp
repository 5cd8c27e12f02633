// Failure check, key hook and overlay rows of the assistant in the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/assist/assist.hpp"

namespace kelvra::assist {
namespace {

using namespace std::chrono_literals;

// One row of the failure table: `name` labels a failing case in the report, `text` is raw terminal
// output as the pane would hold it, and an empty `expected` means find_failure must report
// nothing.
struct FailureCase {
    const char* name;
    std::string text;
    std::optional<Failure> expected;
};

// From these rows: the first line holding an error pattern (in any letter case) is the failure
// line, kept with its trailing \r. The command comes from the line before it: the text after its
// last prompt marker, with "% " taking precedence over "$ ". A line without a prompt is used
// trimmed. On the first line, or after an empty line, the command is empty.
TEST(AiclientAssist, FindFailure) {
    const std::vector<FailureCase> cases = {
        {"zsh form", "~/proj % foo\r\nzsh: command not found: foo\r\n~/proj % ",
         Failure{"foo", "zsh: command not found: foo\r"}},
        {"bash form", "$ foo\r\nbash: foo: command not found\r\n$ ",
         Failure{"foo", "bash: foo: command not found\r"}},
        {"prompt form", "$ ls /nope\r\nls: cannot access '/nope': No such file or directory\r\n$ ",
         Failure{"ls /nope", "ls: cannot access '/nope': No such file or directory\r"}},
        {"coloured zsh prompt",
         "\x1b[32m~\x1b[0m % make\r\nmake: *** No targets.  Stop. fatal: x\r\n",
         Failure{"make", "make: *** No targets.  Stop. fatal: x\r"}},
        {"first line, no command", "Segmentation fault (core dumped)\n$ ",
         Failure{"", "Segmentation fault (core dumped)"}},
        {"not-found message naming nothing", "sh: command not found\n",
         Failure{"", "sh: command not found"}},
        {"capitalised not-found uses the prompt line", "$ foo\nFoo: Command Not Found\n",
         Failure{"foo", "Foo: Command Not Found"}},
        {"word Timeout", "$ curl x\nOperation Timeout after 5s\n",
         Failure{"curl x", "Operation Timeout after 5s"}},
        {"word abort", "$ ./a.out\nABORT trap\n", Failure{"./a.out", "ABORT trap"}},
        {"upper-case pattern", "$ go run .\nPANIC: boom\n", Failure{"go run .", "PANIC: boom"}},
        {"first error line wins", "$ a\nerror: one\n$ b\nfatal: two\n", Failure{"a", "error: one"}},
        {"percent prompt wins over dollar", "host$ run % x\nfatal: y\n", Failure{"x", "fatal: y"}},
        {"last prompt ending on the line", "$ echo $ twice\nerror: z\n",
         Failure{"twice", "error: z"}},
        {"previous line without prompt", "  building  \nerror: z\n",
         Failure{"building", "error: z"}},
        {"empty previous line", "\n\nerror: x", Failure{"", "error: x"}},
        {"permission denied", "$ ./run.sh\r\nbash: ./run.sh: Permission denied\r\n",
         Failure{"./run.sh", "bash: ./run.sh: Permission denied\r"}},
        {"no pattern", "$ ls\r\nfile1  file2\r\n$ ", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // Each row is checked on its own, so one bad row names itself without hiding the others.
    for (const auto& c : cases)
        EXPECT_EQ(find_failure(c.text), c.expected) << c.name;
}

// Upper-casing every pattern and still finding a failure shows that matching ignores case for each
// entry, not just for the few used in the table above.
TEST(AiclientAssist, EveryPatternCounts) {
    for (auto p : kErrorPatterns) {
        std::string upper(p);
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(find_failure("x\n" + upper + "\n").has_value()) << p;
    }
    // Pins both ends of the pattern list, so an entry dropped or reordered at either end shows up
    // here.
    EXPECT_EQ(kErrorPatterns.front(), "command not found");
    EXPECT_EQ(kErrorPatterns.back(), "connection reset");
}

// The rule these rows pin down: a check is due only once at least 2000 ms have passed (1999 ms is
// not enough), no suggestion is shown, a client exists, and the pointed-to output is non-empty.
TEST(AiclientAssist, CheckConditions) {
    const std::string text = "error: x", empty;
    struct Case {
        const char* name;
        std::chrono::milliseconds since;
        bool shown, client;
        // Null stands for no focused pane; a pointer to an empty string stands for no new output.
        const std::string* output;
        bool due;
    };
    const std::vector<Case> cases = {
        {"all met", 2000ms, false, true, &text, true},
        {"under two whole seconds", 1999ms, false, true, &text, false},
        {"just started", 0ms, false, true, &text, false},
        {"well after", 60s, false, true, &text, true},
        {"suggestion shown", 5000ms, true, true, &text, false},
        {"no client", 5000ms, false, false, &text, false},
        {"no focused pane", 5000ms, false, true, nullptr, false},
        {"nothing new", 5000ms, false, true, &empty, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_check_due(c.since, c.shown, c.client, c.output), c.due) << c.name;
    }
}

// A suggestion lives exactly 10 s: still valid at 10000 ms, expired at 10001 ms.
TEST(AiclientAssist, Expiry) {
    AiSuggestion s;
    s.received_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(suggestion_expired(s, s.received_at + 9999ms));
    EXPECT_FALSE(suggestion_expired(s, s.received_at + 10s));
    EXPECT_TRUE(suggestion_expired(s, s.received_at + 10001ms));
}

// Digits 1 to 9 run action digit-1 when that action exists, and otherwise keep the overlay. Escape
// only dismisses. Lone modifiers are ignored. Every other key, including 0 and multi-character
// text, dismisses and still reaches the shell.
TEST(AiclientAssist, KeyHook) {
    using K = KeyDecision::Kind;
    auto ch = [](const char* s) { return LogicalKey::make_char(s); };
    auto named = [](NamedKey k) { return LogicalKey::make_named(k); };
    struct Case {
        const char* name;
        LogicalKey key;
        std::size_t actions;
        KeyDecision expected;
    };
    const std::vector<Case> cases = {
        {"1 runs the first", ch("1"), 3, {K::RunAction, 0}},
        {"3 runs the third", ch("3"), 3, {K::RunAction, 2}},
        {"9 of twelve", ch("9"), 12, {K::RunAction, 8}},
        {"digit beyond the actions", ch("7"), 3, {K::Keep}},
        {"no actions", ch("1"), 0, {K::Keep}},
        {"zero", ch("0"), 3, {K::DismissPassOn}},
        {"letter", ch("a"), 3, {K::DismissPassOn}},
        {"non-ascii character", ch("é"), 3, {K::DismissPassOn}},
        {"two characters", ch("12"), 3, {K::DismissPassOn}},
        {"escape", named(NamedKey::Escape), 3, {K::Dismiss}},
        {"enter", named(NamedKey::Enter), 3, {K::DismissPassOn}},
        {"arrow", named(NamedKey::ArrowUp), 3, {K::DismissPassOn}},
        {"function key", named(NamedKey::F5), 3, {K::DismissPassOn}},
        {"unidentified", LogicalKey{}, 3, {K::DismissPassOn}},
        {"shift alone", named(NamedKey::Shift), 3, {K::Ignore}},
        {"control alone", named(NamedKey::Control), 3, {K::Ignore}},
        {"alt alone", named(NamedKey::Alt), 3, {K::Ignore}},
        {"super alone", named(NamedKey::Super), 3, {K::Ignore}},
        {"caps lock alone", named(NamedKey::CapsLock), 3, {K::Ignore}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlay_key_decision(c.key, c.actions), c.expected) << c.name;
    }
}

// Encodes to UTF-8 in its one- to three-byte forms, which covers the accented letters and U+2500
// used here. For example, U+00E3 gives 0xC3 0xA3, and U+2500 gives 0xE2 0x94 0x80. Trailing spaces
// are then dropped, because overlay rows come padded to the full width.
std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The separator row's expected text: n copies of U+2500.
std::string rule(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += "\u2500";
    return s;
}

// Risks cycle through high, medium, low, "HIGH" and empty. Only "high" gets [!] and only "medium"
// gets [~], so "HIGH" shows that the marker compares case-sensitively. The title is non-ASCII,
// which makes the narrow case cut inside a multi-byte letter.
AiSuggestion sample(std::string description, std::size_t actions) {
    AiSuggestion s{"Módulo não encontrado", std::move(description), {}, {}};
    const char* risks[] = {"high", "medium", "low", "HIGH", ""};
    for (std::size_t i = 0; i < actions; ++i) {
        s.actions.push_back({"act" + std::to_string(i + 1), "cmd", risks[i % 5]});
    }
    return s;
}

// Row layout from these cases: separator of min(cols, 80), title, then description, which is left
// out when empty. After that come a blank row, one row per action, a blank row and the hint. Every
// row is exactly `cols` code points, padded or cut.
TEST(AiclientAssist, OverlayRows) {
    struct Case {
        const char* name;
        AiSuggestion s;
        std::size_t cols;
        std::vector<std::string> texts;
        std::vector<Color> colours;
    };
    const Color M = kOverlayMuted, T = kOverlayTitle, D = kOverlayText, A = kOverlayAction;
    const std::string hint = " Press 1-9 to execute, Esc to dismiss";
    const std::vector<Case> cases = {
        {"full, 50 columns",
         sample("Dependência pode não estar instalada", 5),
         50,
         {rule(50), " Módulo não encontrado", " Dependência pode não estar instalada", "",
          " [1] act1 [!]", " [2] act2 [~]", " [3] act3", " [4] act4", " [5] act5", "", hint},
         {M, T, D, D, A, A, A, A, A, D, M}},
        {"separator at most 80, no description",
         sample("", 1),
         120,
         {rule(80), " Módulo não encontrado", "", " [1] act1 [!]", "", hint},
         {M, T, D, A, D, M}},
        {"narrow window cuts rows",
         sample("abcdefghijkl", 0),
         10,
         {rule(10), " Módulo nã", " abcdefghi", "", "", " Press 1-9"},
         {M, T, D, D, D, M}},
    };
    for (const auto& c : cases) {
        auto rows = overlay_rows(c.s, c.cols);
        ASSERT_EQ(rows.size(), c.texts.size()) << c.name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].text.size(), c.cols) << c.name << " row " << i;
            EXPECT_EQ(utf8(rows[i].text), c.texts[i]) << c.name << " row " << i;
            EXPECT_EQ(rows[i].fg, c.colours[i]) << c.name << " row " << i;
        }
    }
}

// With an empty description, 2 (separator, title) + 1 blank + 12 actions + 2 (blank, hint) gives
// 17 rows. Row 3 + 11 is the twelfth action; 11 % 5 == 1 makes its risk "medium", hence [~].
TEST(AiclientAssist, TwelveActionsShowTwelveRows) {
    auto rows = overlay_rows(sample("", 12), 40);
    ASSERT_EQ(rows.size(), 2u + 1 + 12 + 2);
    EXPECT_EQ(utf8(rows[3 + 11].text), " [12] act12 [~]");
}

// The overlay's height is the last two arguments multiplied, 8 × 20 = 160. It sits against the
// pane's bottom: 0 + 500 − 160 = 340 and 100 + 500 − 160 = 440. When the result would be above the
// pane's top (100 + 120 − 160 = 60), it starts at the top.
TEST(AiclientAssist, OverlayPlacement) {
    EXPECT_FLOAT_EQ(overlay_top(0, 500, 8, 20), 340);
    EXPECT_FLOAT_EQ(overlay_top(100, 500, 8, 20), 440);
    EXPECT_FLOAT_EQ(overlay_top(100, 120, 8, 20), 100);  // taller than the pane: from its top
}

}  // namespace
}  // namespace kelvra::assist
