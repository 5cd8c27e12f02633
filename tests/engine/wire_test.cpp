/*
 * Drives a running kelvra-ai serve process over its Unix socket with newline-ended JSON requests
 * and checks the answer lines, then tests version-string resolution and the generated shell
 * completion scripts. The Wire fixture starts one engine for the whole suite, and each case opens
 * its own connection. A case writes raw bytes with write_all and reads answers through LineReader,
 * whose timeouts tell a silent engine from one that closed the connection. Each ConnCase row gives
 * the input, the expected answer pieces and whether the engine should hang up, so a new wire
 * behaviour is one more row.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "ai/cli/root.hpp"
#include "ai/cli/version.hpp"
#include "ai/engine/json.hpp"
#include "ai/engine/server.hpp"
#include "support.hpp"

using namespace kelvra;
using namespace enginetest;

namespace {

// The exact line expected when analysis finds nothing; rows marked "-" compare against it in full
// rather than by substring.
const std::string kNoSuggestion =
    R"({"type":"no_suggestion","title":"","description":"","actions":null})";
// Analyze requests reused across cases; the cases expect the not-found one to be answered with
// command git and the permission one with chmod +x ./x.
const std::string kNotFound =
    R"({"type":"analyze","command":"gti","output":"bash: gti: command not found","exit_code":127})";
const std::string kPerm =
    R"({"type":"analyze","command":"./x","output":"bash: ./x: Permission denied","exit_code":126})";

// One engine for the suite; each case on its own connection.
class Wire : public testing::Test {
  protected:
    // Started once for all cases; the engine counts as ready only when its listening line for this
    // socket shows up in the err file.
    static void SetUpTestSuite() {
        dir = new TempDir;
        engine = new Engine({"serve", "--socket", *dir / "ai.sock"}, {}, *dir / "err");
        ASSERT_TRUE(engine->listening(*dir / "ai.sock"));
    }
    // The engine is deleted first, so the process is killed and reaped before its socket and
    // stderr file are removed with the directory.
    static void TearDownTestSuite() {
        delete engine;
        delete dir;
    }
    // A new connection per call; -1 when connect fails, which each test asserts against before
    // writing.
    int open() { return connect_unix(*dir / "ai.sock"); }
    static inline TempDir* dir = nullptr;
    static inline Engine* engine = nullptr;
};

struct ConnCase {
    const char* name;
    std::string input;
    std::vector<std::string> answers;  // a piece of each answer in order; "-" = no_suggestion
    bool closes;                       // the engine ends the connection by itself
};

// Lets gtest print a failing parameter by its name alone instead of dumping its bytes.
void PrintTo(const ConnCase& c, std::ostream* os) {
    *os << c.name;
}

class WireCases : public Wire, public testing::WithParamInterface<ConnCase> {};

// Each expected piece is matched against the next line in order. Afterwards a connection that
// should stay open must give no further line within 200 ms and show no closure, and in every case
// no partial line may be left buffered.
TEST_P(WireCases, AnswersInOrder) {
    const auto& c = GetParam();
    const int fd = open();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(fd, c.input));
    LineReader lines(fd);
    for (const auto& expected : c.answers) {
        const auto line = lines.next();
        ASSERT_TRUE(line.has_value()) << "missing answer " << expected;
        if (expected == "-") {
            EXPECT_EQ(*line, kNoSuggestion);
        } else {
            EXPECT_NE(line->find(expected), std::string::npos) << *line;
        }
    }
    if (c.closes) {
        EXPECT_TRUE(lines.closed_within());
    } else {
        EXPECT_FALSE(lines.next(200ms).has_value());
        EXPECT_FALSE(lines.closed_within(0ms)) << "closed";
    }
    EXPECT_EQ(lines.pending(), "");
    ::close(fd);
}

// A ping line gets no answer while the line after it still does, and so does a type that differs
// only in case. A line without a final line feed is not answered and leaves the connection open.
// After a malformed line the engine answers the earlier lines and then closes, so later lines are
// never answered. The last argument turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Lines, WireCases,
    testing::Values(
        ConnCase{"OtherTypeThenAnalyze",
                 R"({"type":"ping"})"
                 "\n" +
                     kNotFound + "\n",
                 {"\"command\":\"git\""},
                 false},
        ConnCase{"TwoInOneWrite",
                 kNotFound + "\n" + kPerm + "\n",
                 {"\"command\":\"git\"", "chmod +x ./x"},
                 false},
        ConnCase{"BlankLinesSkipped", "\n  \n" + kPerm + "\r\n", {"chmod +x ./x"}, false},
        ConnCase{"MissingOutputNoFix",
                 R"({"type":"analyze","command":"zz","exit_code":1})"
                 "\n",
                 {"-"},
                 false},
        ConnCase{"IdEchoed",
                 R"({"type":"analyze","command":"x","output":"","exit_code":1,"id":77})"
                 "\n",
                 {"\"id\":77"},
                 false},
        ConnCase{
            "UnknownKeysIgnored",
            R"({"type":"analyze","extra":{"deep":[1,{"x":null}]},"command":"cp a b","output":"ENOSPC","exit_code":1})"
            "\n",
            {"\"command\":\"df -h\""},
            false},
        ConnCase{"CaseOfTypeMatters",
                 R"({"type":"Analyze","output":"ENOSPC","exit_code":1})"
                 "\n",
                 {},
                 false},
        ConnCase{"InvalidUtf8Accepted",
                 "{\"type\":\"analyze\",\"command\":\"./x\",\"output\":\"bash: ./x: Permission "
                 "denied \xc3\",\"exit_code\":126}\n",
                 {"chmod +x ./x"},
                 false},
        ConnCase{"UnterminatedLineWaits", kPerm, {}, false},
        ConnCase{"MalformedCloses",
                 kPerm + "\n{\"type\":analyze}\n" + kNotFound + "\n",
                 {"chmod +x ./x"},
                 true},
        ConnCase{"WrongFieldTypeCloses",
                 R"({"type":"analyze","output":5})"
                 "\n",
                 {},
                 true},
        ConnCase{"FractionalExitCodeCloses",
                 R"({"type":"analyze","output":"x","exit_code":1.5})"
                 "\n",
                 {},
                 true},
        ConnCase{"TopLevelArrayCloses", "[" + kPerm + "]\n", {}, true},
        ConnCase{"GarbageCloses", "hello\n", {}, true}),
    [](const testing::TestParamInfo<ConnCase>& info) { return info.param.name; });

// Half-closing the write side must not cut answers short: both queued requests are answered before
// the engine closes its end.
TEST_F(Wire, AnswersStillComeAfterThePeerStopsWriting) {
    const int fd = open();
    ASSERT_TRUE(write_all(fd, kNotFound + "\n" + kPerm + "\n"));
    ::shutdown(fd, SHUT_WR);
    LineReader lines(fd);
    EXPECT_TRUE(lines.next().has_value());
    EXPECT_TRUE(lines.next().has_value());
    EXPECT_TRUE(lines.closed_within());
    ::close(fd);
}

// Each byte goes out in its own send, so the engine must join the fragments into lines; the first
// answer must belong to the first request.
TEST_F(Wire, BytesArrivingOneByOne) {
    const int fd = open();
    const std::string input = kPerm + "\n" + kNotFound + "\n";
    for (char ch : input)
        ASSERT_TRUE(write_all(fd, std::string(1, ch)));
    LineReader lines(fd);
    const auto first = lines.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("chmod +x ./x"), std::string::npos);
    ASSERT_TRUE(lines.next().has_value());
    ::close(fd);
}

// The rows expect a trimmed explicit text to win unless it is empty or dev, then a trimmed module
// version unless it is empty or (devel). Otherwise the result is dev plus the first 7 characters
// of the revision, with -dirty when modified: abcdef0123 gives dev-abcdef0, abc gives dev-abc, and
// a blank revision leaves plain dev.
TEST(Version, Resolution) {
    const struct {
        std::string text, module, revision;
        bool modified;
        std::string expected;
    } cases[] = {
        {"dev", "(devel)", "abcdef0123", true, "dev-abcdef0-dirty"},
        {"dev", "(devel)", "abcdef0123", false, "dev-abcdef0"},
        {"", "", "abc", true, "dev-abc-dirty"},
        {" 1.2.0 ", "0.1.0", "abcdef0123", true, "1.2.0"},
        {"dev", " 0.1.0\n", "abcdef0123", true, "0.1.0"},
        {"dev", "", "", true, "dev"},
        {"", "(devel)", "  ", false, "dev"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd::resolve_version(c.text, {c.module, c.revision, c.modified}), c.expected)
            << c.text << "|" << c.module << "|" << c.revision;
    }
}

// What bash offers for a partial command line, using the generated script.
std::string bash_completions(const std::string& words, int cword) {
    // The script goes to a temp file that the inner braces close before bash sources it;
    // completion_script is dereferenced, so a bash script must exist.
    TempDir dir;
    { std::ofstream(dir / "c.bash") << *cmd::completion_script("bash"); }
    // Calls the generated _kelvra_ai function the way bash completion would, with COMP_WORDS and
    // COMP_CWORD set by hand, and echoes COMPREPLY space-joined. The script is wrapped in single
    // quotes, so words must not contain a single quote.
    const std::string script = "source " + (dir / "c.bash") + "; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(cword) +
                               "; _kelvra_ai; echo \"${COMPREPLY[*]}\"";
    const std::string out = dir / "out";
    // stderr goes to the same file, so a bash error shows up in the compared text, and a non-zero
    // exit fails the calling test.
    const std::string command = "bash -c '" + script + "' > " + out + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string text = read_file(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(Completion, BashOffersCommandsFlagsAndShells) {
    // Index 1 with an empty word asks for every top-level choice; the expected strings also fix
    // the order of COMPREPLY.
    EXPECT_EQ(bash_completions("kelvra-ai \"\"", 1), "serve help completion --help --version");
    EXPECT_EQ(bash_completions("kelvra-ai se", 1), "serve");
    EXPECT_EQ(bash_completions("kelvra-ai serve --", 2),
              "--socket --parent-pid --idle-timeout --provider --model --help");
    EXPECT_EQ(bash_completions("kelvra-ai completion \"\"", 2), "bash zsh fish");
    EXPECT_EQ(bash_completions("kelvra-ai help c", 2), "completion");
    // The zsh and fish scripts are only checked to exist and to name the program; an unknown shell
    // yields no script.
    for (const char* shell : {"zsh", "fish"}) {
        const auto s = cmd::completion_script(shell);
        ASSERT_TRUE(s.has_value());
        EXPECT_NE(s->find("kelvra-ai"), std::string::npos);
    }
    EXPECT_FALSE(cmd::completion_script("powershell").has_value());
}

}  // namespace
