/*
 * Checks encode_paste and paste_runs_commands on the same table. Unbracketed text has each LF,
 * CRLF or CR turned into one CR, and counts as running commands once it holds a line break.
 * Bracketed text is wrapped in start and end markers, with every end marker inside it removed
 * until none remains, so a removal can never join the pieces around it into a new marker.
 */
#include "app/input/paste.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::input {
namespace {

struct Case {
    const char* what;
    std::string text;
    bool bracketed;
    std::string bytes;
    bool runs_commands;
};

TEST(PasteEncoder, BracketsOrTurnsLineBreaksIntoReturns) {
    const std::string end = "\x1b[201~";
    const std::vector<Case> cases = {
        {"plain", "ls -l", false, "ls -l", false},
        {"lines", "a\nb\r\nc\rd", false, "a\rb\rc\rd", true},
        {"trailing newline", "make\n", false, "make\r", true},
        {"empty", "", false, "", false},
        {"bracketed", "a\nb", true, "\x1b[200~a\nb\x1b[201~", false},
        {"bracketed empty", "", true, "\x1b[200~\x1b[201~", false},
        // An end marker inside the text can never end the paste early.
        {"embedded end", "a" + end + "rm -rf ~\n", true, "\x1b[200~arm -rf ~\n" + end, false},
        {"two ends", end + end, true, "\x1b[200~" + end, false},
        // Removing one marker must not leave another behind: ESC[20 + ESC[201~ + 1~.
        {"nested end", "x\x1b[20" + end + "1~y", true, "\x1b[200~xy" + end, false},
        {"nested twice", "\x1b[2\x1b[20" + end + "1~01~", true, "\x1b[200~" + end, false},
        {"start marker kept", "\x1b[200~", true, "\x1b[200~\x1b[200~" + end, false},
        {"binary", std::string("a\0b", 3), false, std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_paste(c.text, c.bracketed), c.bytes) << c.what;
        // No bracketed case counts as running commands, not even "a\nb" with its line break.
        EXPECT_EQ(paste_runs_commands(c.text, c.bracketed), c.runs_commands) << c.what;
    }
}

}  // namespace
}  // namespace kelvra::input
