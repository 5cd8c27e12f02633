/*
 * Checks the git part of the assistant prompt. parse_git_branch_line reads the "##
 * branch...upstream [ahead N, behind M]" header, and parse_git_status_output turns the whole
 * status text into a GitStatus. format_git_segment and build_prompt render that status plain or
 * coloured, and Colors::detect decides whether colour is on. The AssistantGitRepo fixture then
 * runs real git in a throwaway directory, so current_git_status is checked end to end: outside a
 * repository, from a subdirectory, and in a repository with no commits. GitStatus is written
 * positionally as branch, dirty flag, ahead count, behind count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ai/assistant/prompt.hpp"

using kelvra::cmd::Colors;
using kelvra::cmd::GitStatus;
namespace fs = std::filesystem;

TEST(AssistantGit, BranchLine) {
    struct Case {
        const char* line;
        GitStatus expected;
    };
    // The branch is the text before "...", with the upstream dropped. "[gone]", "No commits yet
    // on" and "Initial commit on" still yield a branch, and "HEAD (no branch)" yields "HEAD". The
    // last two rows show three things: a count that is not a number reads as 0, a line without "##
    // " still parses, and an unclosed bracket still gives "ahead 7". dirty stays false here, since
    // a branch line alone never marks changes.
    const Case cases[] = {
        {"## main", {"main", false, 0, 0}},
        {"## main...origin/main", {"main", false, 0, 0}},
        {"## main...origin/main [ahead 2]", {"main", false, 2, 0}},
        {"## main...origin/main [behind 3]", {"main", false, 0, 3}},
        {"## main...origin/main [ahead 1, behind 4]", {"main", false, 1, 4}},
        {"## feature/x...origin/feature/x [gone]", {"feature/x", false, 0, 0}},
        {"## HEAD (no branch)", {"HEAD", false, 0, 0}},
        {"## No commits yet on main", {"main", false, 0, 0}},
        {"## Initial commit on master", {"master", false, 0, 0}},
        {"dev...o/dev [ahead 12, behind zz]", {"dev", false, 12, 0}},
        {"## dev...o/dev [ahead 7", {"dev", false, 7, 0}},
    };
    for (const Case& c : cases) {
        // Puts the input line into any failure message, so a failing row can be told apart from
        // the others.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(kelvra::cmd::parse_git_branch_line(c.line), c.expected);
    }
}

TEST(AssistantGit, StatusOutput) {
    struct Case {
        const char* output;
        GitStatus expected;
    };
    const Case cases[] = {
        {"", {"", false, 0, 0}},
        {"  \n\n", {"", false, 0, 0}},
        {"## main...origin/main [ahead 1]\n", {"main", false, 1, 0}},
        {"## main\n M file.txt\n?? new.txt\n", {"main", true, 0, 0}},
        {"\n## topic [behind 2]\n?? x\n", {"topic", true, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(kelvra::cmd::parse_git_status_output(c.output), c.expected);
    }
}

TEST(AssistantGit, SegmentAndPrompt) {
    // Colors is built from its enabled flag alone: false gives plain text, true gives ANSI
    // escapes.
    const Colors plain{false}, colour{true};
    struct Case {
        GitStatus st;
        // Held by reference, which holds up because plain and colour outlive the cases array.
        const Colors& colors;
        const char* segment;
    };
    // An empty branch gives an empty segment even when dirty and counts are set. Otherwise "on
    // BRANCH" gets a bracket only when there is something to show: "!" for dirty, "↑N" for ahead,
    // "↓N" for behind, separated by spaces, with zero counts left out. In colour, "on" is cyan
    // (36), the branch yellow (33), "!" red (31) and the ahead count green (32), each followed by
    // a reset.
    const Case cases[] = {
        {{"", true, 3, 3}, plain, ""},
        {{"main", false, 0, 0}, plain, "on main"},
        {{"main", true, 2, 1}, plain, "on main [! ↑2 ↓1]"},
        {{"dev", false, 0, 5}, plain, "on dev [↓5]"},
        {{"main", true, 1, 0},
         colour,
         "\x1b[36mon\x1b[0m \x1b[33mmain\x1b[0m [\x1b[31m!\x1b[0m \x1b[32m↑1\x1b[0m]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(kelvra::cmd::format_git_segment(c.st, c.colors), c.segment);
    }
    // Without a status the prompt has only the symbol, name and version before "❯ ".
    EXPECT_EQ(kelvra::cmd::build_prompt("1.2.0", std::nullopt, plain), "⚡ Kelvra v1.2.0 ❯ ");
    // An empty GitStatus gives an empty segment but keeps its separating space, hence two spaces
    // before "❯".
    EXPECT_EQ(kelvra::cmd::build_prompt("1.2.0", GitStatus{}, plain), "⚡ Kelvra v1.2.0  ❯ ");
    EXPECT_EQ(kelvra::cmd::build_prompt("1.2.0", GitStatus{"main", true, 0, 0}, plain),
              "⚡ Kelvra v1.2.0 on main [!] ❯ ");
    // The version gets a "v" prefix as it is, so "dev" becomes "vdev". The trailing "❯ " stays
    // uncoloured.
    EXPECT_EQ(kelvra::cmd::build_prompt("dev", std::nullopt, colour),
              "\x1b[36m⚡\x1b[0m \x1b[32mKelvra\x1b[0m \x1b[33mvdev\x1b[0m ❯ ");
}

TEST(AssistantGit, ColourOnlyForATerminalWithoutOptOut) {
    struct Case {
        bool terminal;
        const char* term;
        const char* no_color;
        bool enabled;
    };
    // Colour is on only for a terminal whose term value is not exactly "dumb" and whose no_color
    // value is unset or empty. A missing term or "dumb-ish" still allows colour, while a no_color
    // of "1" turns it off.
    const Case cases[] = {
        {true, "xterm-256color", nullptr, true},
        {true, nullptr, nullptr, true},
        {true, "xterm", "", true},
        {false, "xterm", nullptr, false},
        {true, "dumb", nullptr, false},
        {true, "dumb-ish", nullptr, true},
        {true, "xterm", "1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Colors::detect(c.terminal, c.term, c.no_color).enabled, c.enabled)
            << c.terminal << " " << (c.term ? c.term : "-") << " "
            << (c.no_color ? c.no_color : "-");
    }
}

class AssistantGitRepo : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/kelvra-git-XXXXXX";
        root = mkdtemp(tmpl);
        // Ignoring the system and global git config keeps local settings from changing branch
        // names or status output. The ceiling at root's parent stops git from finding a repository
        // above root, which the outside-a-repository test needs.
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        setenv("GIT_CEILING_DIRECTORIES", root.parent_path().c_str(), 1);
        // Saved because tests change into the repository, and TearDown must leave it before
        // removing root.
        previous = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(root);
    }
    void sh(const std::string& script) {
        // Runs the script from root with all its output discarded; a nonzero exit fails the test
        // and prints the script.
        std::string cmd = "cd '" + root.string() + "' && (" + script + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
    }
    fs::path root, previous;
};

TEST_F(AssistantGitRepo, OutsideARepositoryThePromptHasThreeParts) {
    fs::current_path(root);
    // root holds no repository and git may not search above it, so no status is found.
    EXPECT_EQ(kelvra::cmd::current_git_status(), std::nullopt);
    EXPECT_EQ(kelvra::cmd::build_prompt("1.2.0", kelvra::cmd::current_git_status(), Colors{false}),
              "⚡ Kelvra v1.2.0 ❯ ");
}

TEST_F(AssistantGitRepo, CleanRepositoryOneCommitAhead) {
    // The first commit is pushed to a bare upstream on main, and the second stays unpushed, so the
    // clone is one commit ahead with no file changes. The empty sub directory does not count as
    // untracked, because git does not track empty directories.
    sh("git init -q --bare -b main up.git && git clone -q up.git work && cd work && "
       "git config user.name Tester && git config user.email tester@example.com && "
       "git commit -q --allow-empty -m one && git push -q -u origin main && "
       "git commit -q --allow-empty -m two && mkdir sub");
    fs::current_path(root / "work");
    EXPECT_EQ(kelvra::cmd::current_git_status(), (GitStatus{"main", false, 1, 0}));
    EXPECT_EQ(kelvra::cmd::build_prompt("1.2.0", kelvra::cmd::current_git_status(), Colors{false}),
              "⚡ Kelvra v1.2.0 on main [↑1] ❯ ");

    // Found from a subdirectory too, and a new file makes it dirty.
    sh("touch work/sub/new.txt");
    fs::current_path(root / "work" / "sub");
    // new.txt is untracked, so dirty turns true while the ahead count stays 1, even when asked
    // from sub.
    EXPECT_EQ(kelvra::cmd::current_git_status(), (GitStatus{"main", true, 1, 0}));
}

TEST_F(AssistantGitRepo, RepositoryWithoutCommits) {
    // A repository with no commits still reports the branch chosen with -b, clean and with no
    // counts.
    sh("git init -q -b trunk fresh");
    fs::current_path(root / "fresh");
    EXPECT_EQ(kelvra::cmd::current_git_status(), (GitStatus{"trunk", false, 0, 0}));
}
