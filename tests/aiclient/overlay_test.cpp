// The suggestion overlay: what it shows and what keys do while it is shown.
#include "app/assist/overlay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.hpp"

namespace kelvra::assist {
namespace {

using K = OverlayDecision::Kind;
using Risk = proto::Risk;

// Three actions, one per risk level. The fourth field, needs_confirmation, is set on the two
// riskier ones.
Suggestion sample() {
    Suggestion s;
    s.pane = 3;
    s.title = "Typo";
    s.description = "Did you mean git push?";
    s.actions = {{"Run git push", "git push", Risk::low, false},
                 {"Force it", "git push --force", Risk::high, true},
                 {"Reset", "git reset --hard origin/main", Risk::medium, true}};
    return s;
}

// number is the digit the key stands for apart from its text, so Shift+1 can type "!" and still
// count as 1, and a keypad 1 carries 1 too.
OverlayKey ch(const std::string& c, Modifiers m = {}, int number = 0) {
    return {LogicalKey::make_char(c), m, number};
}
OverlayKey named(NamedKey k, Modifiers m = {}) {
    return {LogicalKey::make_named(k), m, 0};
}

struct KeyCase {
    const char* name;
    OverlayKey key;
    OverlayDecision want;
    bool still_shown;
};

TEST(AiclientOverlay, KeysWithoutConfirmation) {
    // Modifiers lists shift, control, alt and super in that order, as these initializers show.
    Modifiers shift{true, false, false, false}, super{false, false, false, true},
        ctrl{false, true, false, false}, alt{false, false, true, false};
    // Shift with a digit inserts the command for editing without asking, even a high-risk one.
    // Super, Control, Alt or a lone modifier leave both the key and the overlay alone. A digit
    // past the last action is swallowed. Esc only closes the overlay, while letters, Return and 0
    // close it and still reach the shell.
    const std::vector<KeyCase> cases = {
        {"1 runs the low-risk action", ch("1"), {K::run, "git push"}, false},
        {"keypad 1 too", ch("1", {}, 1), {K::run, "git push"}, false},
        {"Shift+1 (types !) edits first", ch("!", shift, 1), {K::insert, "git push"}, false},
        {"Shift+2 edits even a risky one",
         ch("@", shift, 2),
         {K::insert, "git push --force"},
         false},
        {"Super+1 is the tab shortcut", ch("1", super, 1), {K::pass, ""}, true},
        {"Control+1 is not ours", ch("1", ctrl, 1), {K::pass, ""}, true},
        {"Alt+1 is not ours", ch("1", alt, 1), {K::pass, ""}, true},
        {"a modifier alone", named(NamedKey::Shift, shift), {K::pass, ""}, true},
        {"a digit beyond the actions", ch("7"), {K::keep, ""}, true},
        {"Esc dismisses", named(NamedKey::Escape), {K::dismiss, ""}, false},
        {"typing goes on to the shell", ch("l"), {K::dismiss_pass_on, ""}, false},
        {"Return goes on to the shell", named(NamedKey::Enter), {K::dismiss_pass_on, ""}, false},
        {"0 is not an action", ch("0"), {K::dismiss_pass_on, ""}, false},
    };
    // Each case gets a fresh overlay, since most keys close it or change its state.
    for (const auto& c : cases) {
        Overlay o;
        o.show(sample());
        EXPECT_EQ(o.key(c.key), c.want) << c.name;
        EXPECT_EQ(o.suggestion() != nullptr, c.still_shown) << c.name;
    }
}

TEST(AiclientOverlay, RiskyActionsAskFirst) {
    for (const char* digit : {"2", "3"}) {
        Overlay o;
        o.show(sample());
        // Choosing a risky action only enters confirmation; nothing runs yet.
        EXPECT_EQ(o.key(ch(digit)), (OverlayDecision{K::keep, ""})) << digit;
        ASSERT_TRUE(o.confirming());
        // Nothing but Return or Esc answers; stray keys reach neither the action nor the shell.
        EXPECT_EQ(o.key(ch("y")), (OverlayDecision{K::keep, ""}));
        EXPECT_EQ(o.key(ch("1")), (OverlayDecision{K::keep, ""}));
        // A key with Super passes on even while the question is open.
        EXPECT_EQ(o.key(ch("1", {false, false, false, true})), (OverlayDecision{K::pass, ""}));
        EXPECT_TRUE(o.confirming());
        // Esc cancels back to the list; asking again and Return runs it.
        EXPECT_EQ(o.key(named(NamedKey::Escape)), (OverlayDecision{K::keep, ""}));
        EXPECT_FALSE(o.confirming());
        EXPECT_TRUE(o.suggestion());
        o.key(ch(digit));
        // Maps '2' to index 1 and '3' to index 2.
        const auto want = sample().actions[static_cast<std::size_t>(digit[0] - '1')].command;
        EXPECT_EQ(o.key(named(NamedKey::Enter)), (OverlayDecision{K::run, want}));
        EXPECT_FALSE(o.suggestion());
    }
    // A low-risk action that the engine marked for confirmation asks too.
    Suggestion s = sample();
    // The flag alone makes the overlay ask, whatever the risk.
    s.actions[0].needs_confirmation = true;
    Overlay o;
    o.show(s);
    EXPECT_EQ(o.key(ch("1")).kind, K::keep);
    EXPECT_TRUE(o.confirming());
}

TEST(AiclientOverlay, ExpiryWaitsForAPendingAnswer) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    Suggestion s = sample();
    s.received_at = t0;
    Overlay o;
    o.show(s);
    // Expiry is strict: a suggestion received at t0 is still live at exactly t0 +
    // kSuggestionLifetime and gone one second later.
    EXPECT_FALSE(o.expired(t0 + kSuggestionLifetime));
    EXPECT_TRUE(o.expired(t0 + kSuggestionLifetime + std::chrono::seconds(1)));
    o.key(ch("2"));
    // An open confirmation holds the overlay long past its lifetime.
    EXPECT_FALSE(o.expired(t0 + std::chrono::hours(1)));
}

// Joins the rows as UTF-8 lines, with the trailing padding spaces trimmed.
std::string text_of(const std::vector<OverlayRow>& rows) {
    std::string out;
    for (const auto& r : rows) {
        std::string line;
        for (char32_t c : r.text)
            append_utf8(line, c);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

TEST(AiclientOverlay, RowsShowEveryCommandWhole) {
    Suggestion s = sample();
    // At 37 + 60 + 3 = 100 characters, this command cannot fit in a 40-column row.
    s.actions[2].command = "git reset --hard origin/main && echo " + std::string(60, 'x') + "END";
    Overlay o;
    o.show(s);
    // Every row is padded to exactly the width asked for.
    const auto rows = o.rows(40);
    for (const auto& r : rows)
        EXPECT_EQ(r.text.size(), 40u);
    const std::string text = text_of(rows);
    EXPECT_NE(text.find("$ git push\n"), std::string::npos) << text;
    EXPECT_NE(text.find("$ git push --force\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HIGH RISK]"), std::string::npos) << text;
    EXPECT_NE(text.find("[medium risk]"), std::string::npos) << text;
    // The long command wraps; every character of it is on screen.
    std::string joined;
    for (const auto& r : rows) {
        std::string line;
        for (char32_t c : r.text)
            append_utf8(line, c);
        // A command's first row starts with "     $ " and its continuation rows with seven spaces.
        // Stripping both prefixes rebuilds each command, and joined ends with the last one in the
        // list, the long one.
        if (line.starts_with("       "))
            joined += line.substr(7);
        else if (line.starts_with("     $ "))
            joined = line.substr(7);
    }
    EXPECT_NE(joined.find(std::string(60, 'x') + "END"), std::string::npos) << text;

    // Digit 2 asks for confirmation of the high-risk action, and the rows turn into the question.
    o.key(ch("2"));
    const std::string confirm = text_of(o.rows(60));
    EXPECT_NE(confirm.find("Run this?  [HIGH RISK]"), std::string::npos) << confirm;
    EXPECT_NE(confirm.find("$ git push --force"), std::string::npos) << confirm;
    EXPECT_NE(confirm.find("Return: run   Esc: cancel"), std::string::npos) << confirm;
}

// suggestion_from drops actions with an empty command, an ESC or a newline, keeping only "ls". The
// title's OSC must not put any control character into the rows.
TEST(AiclientOverlay, AnswersThatCannotBeShownSafely) {
    proto::Answer a;
    a.kind = proto::Answer::Kind::suggestion;
    a.title = "T\x1b]0;pwned\x07";
    a.actions = {{"empty", "", Risk::low, false},
                 {"escape", "echo \x1b[200~x", Risk::low, false},
                 {"newline", "true\nrm -rf ~", Risk::low, false},
                 {"ok", "ls", Risk::low, false}};
    const auto now = std::chrono::steady_clock::now();
    auto s = suggestion_from(9, a, now);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pane, 9u);
    ASSERT_EQ(s->actions.size(), 1u);
    EXPECT_EQ(s->actions[0].command, "ls");
    Overlay o;
    o.show(*s);
    for (const auto& r : o.rows(40))
        for (char32_t c : r.text)
            EXPECT_GE(c, 0x20u) << "a control character reached the screen";

    // Read from output alone (no shell integration): the command line is outside input too, so
    // even a low-risk action waits for Return.
    auto from_output = suggestion_from(9, a, now, true);
    // The fourth argument, true, makes even the low-risk action wait, and confirming() names its
    // index, 0 here.
    ASSERT_TRUE(from_output);
    o.show(*from_output);
    EXPECT_EQ(o.key(ch("1")), (OverlayDecision{OverlayDecision::Kind::keep, ""}));
    EXPECT_EQ(o.confirming(), std::optional<std::size_t>(0));
    EXPECT_EQ(o.key(named(NamedKey::Enter)), (OverlayDecision{OverlayDecision::Kind::run, "ls"}));

    // A default Answer and one of kind nothing_to_fix both give no suggestion.
    proto::Answer none;
    EXPECT_FALSE(suggestion_from(1, none, now));
    none.kind = proto::Answer::Kind::nothing_to_fix;
    EXPECT_FALSE(suggestion_from(1, none, now));
}

}  // namespace
}  // namespace kelvra::assist
