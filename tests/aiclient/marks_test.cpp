// Reading the shell integration's marks out of a pane's output.
#include "app/assist/marks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::assist {
namespace {

// Genuine marks carry this value in their k= field. Marks without it, with another value or with
// an empty one are not treated as marks.
const std::string kToken = "0123abcd";

// Wraps a body into an OSC 133 mark that carries the token. The mark ends with BEL unless the
// caller passes ESC backslash, as session() does for D.
std::string mark(const std::string& body, const char* end = "\x07") {
    return "\x1b]133;" + body + ";k=" + kToken + end;
}

// A, an OSC 7 directory, a coloured prompt, the typed line, the command in E, then C and output
// mixed with OSC, SGR and DCS strings, then D with status 2 and the next A.
std::string session() {
    return mark("A") + "\x1b]7;file://host/home/u/my%20dir\x07" + "\x1b[1;32mu@host\x1b[0m$ " +
           "ls /nope | grep x" + "\r\n" + mark("E;ls%20%2Fnope%20%7C%20grep%20x%3B%C3%A9") +
           mark("C") + "\x1b]0;title\x07\x1b[31mls: cannot access '/nope'\x1b[0m\r\n" +
           "\x1bPq#0\x1b\\" + "progress 50%\rprogress 99%\r\nlast\tline\r\n" +
           mark("D;2", "\x1b\\") + mark("A") + "$ ";
}

TEST(AiclientMarks, CommandWithItsOutputStatusAndDirectoryInAnyChunking) {
    const std::string bytes = session();
    // Steps of 1, 3 and 7 bytes split marks, escapes and the two-byte é across feed calls, and
    // every chunking must give the same one command.
    for (std::size_t step : {bytes.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
        CommandTracker t(kToken);
        std::vector<FinishedCommand> done;
        for (std::size_t i = 0; i < bytes.size(); i += step)
            t.feed(std::string_view(bytes).substr(i, step), done);
        ASSERT_EQ(done.size(), 1u) << "step " << step;
        // The command is taken from the decoded E body (%3B to ';', %C3%A9 to é), not from the
        // echoed line, which lacks ";é".
        EXPECT_EQ(done[0].command, "ls /nope | grep x;\u00e9");
        // Escapes leave nothing, CR LF becomes LF and a lone CR is dropped, so both progress texts
        // end up on one line.
        EXPECT_EQ(done[0].output,
                  "ls: cannot access '/nope'\nprogress 50%progress 99%\nlast\tline\n");
        EXPECT_EQ(done[0].exit_code, 2);
        EXPECT_EQ(done[0].cwd, "/home/u/my dir");
        EXPECT_TRUE(t.integrated());
        EXPECT_FALSE(t.running());
    }
}

// A file that holds mark-like bytes cannot end, start or rename a command.
TEST(AiclientMarks, MarksWithoutTheTokenAreText) {
    CommandTracker t(kToken);
    std::vector<FinishedCommand> done;
    t.feed(mark("A") + mark("E;cat%20f") + mark("C"), done);
    t.feed("\x1b]133;D;1\x07\x1b]133;D;1;k=wrong\x07\x1b]133;E;rm%20-rf;k=\x07", done);
    t.feed("\x1b]7;file://h/etc\x07visible\n", done);
    EXPECT_TRUE(done.empty());
    t.feed(mark("D;0"), done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].command, "cat f");
    EXPECT_EQ(done[0].output, "visible\n");
    // An OSC 7 seen after C, while the command runs, is not recorded.
    EXPECT_EQ(done[0].cwd, "") << "a running program moved the directory";

    // A tracker with an empty token takes even marks with an empty k= as text: it never becomes
    // integrated, and done keeps only its one earlier entry.
    CommandTracker no_token("");
    no_token.feed("\x1b]133;C;k=\x07\x1b]133;D;1;k=\x07", done);
    EXPECT_FALSE(no_token.integrated());
    EXPECT_EQ(done.size(), 1u);
}

TEST(AiclientMarks, LongOutputIsCutInTheMiddle) {
    // Keeps 10 head and 20 tail bytes: "HEAD-12345" is 10 bytes, and the tail is the last middle
    // chunk's space plus the 19-byte ending.
    CommandTracker t(kToken, {10, 20});
    std::vector<FinishedCommand> done;
    t.feed(mark("C"), done);
    t.feed("HEAD-12345", done);
    for (int i = 0; i < 1000; ++i)
        t.feed("middle \u00e9\u00e9\u00e9 ", done);
    t.feed("...the tail is here", done);
    t.feed(mark("D;1"), done);
    ASSERT_EQ(done.size(), 1u);
    const std::string& out = done[0].output;
    EXPECT_TRUE(out.starts_with("HEAD-12345\n[... ")) << out;
    EXPECT_TRUE(out.ends_with(" bytes cut ...]\n ...the tail is here")) << out;

    // Short output is kept whole; a command without output has none.
    t.feed(mark("C") + "short" + mark("D;1") + mark("C") + mark("D;3"), done);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[1].output, "short");
    EXPECT_EQ(done[2].output, "");
}

TEST(AiclientMarks, InterruptedCommandAndOversizedStrings) {
    CommandTracker t(kToken);
    std::vector<FinishedCommand> done;
    // Prompt again without an end: the interrupted command is dropped, the next one counts.
    t.feed(mark("C") + "partial" + mark("A") + mark("E;x") + mark("C") + "y\n" + mark("D;4"), done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].command, "x");
    EXPECT_EQ(done[0].output, "y\n");
    // An endless OSC string is dropped whole, and the marks after it still work.
    t.feed(mark("C") + "\x1b]133;" + std::string(200000, 'z') + "\x07" + "after" + mark("D;1"),
           done);
    // The 200000-byte OSC leaves no trace, yet the D after "after" still closes the command.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].output, "after");
}

TEST(AiclientMarks, PercentDecodeAndStrip) {
    // Valid escapes decode in either letter case (%2f). %zz and the cut-off %4 stay as written,
    // and %00 yields a real NUL byte.
    EXPECT_EQ(percent_decode("a%20b%2fc%zz%4"), "a b/c%zz%4");
    EXPECT_EQ(percent_decode("%0A%00"), std::string("\n\0", 2));
    EXPECT_EQ(
        strip_escapes("\x1b[1mbold\x1b[0m \x1b(Bx\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\\r\n"),
        "bold xlink\n");
}

}  // namespace
}  // namespace kelvra::assist
