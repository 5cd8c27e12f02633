/*
 * Builds the assistant's prompt text: a coloured banner with the version and, inside a git work
 * tree, the branch with dirty, ahead and behind marks. current_git_status runs git with fsmonitor,
 * hooks and optional locks turned off, and hands the porcelain output to parse_git_status_output,
 * which reads the branch line through parse_git_branch_line and counts any further line as a
 * change. format_git_segment and build_prompt then turn that GitStatus into text, each colour
 * going through Colors::wrap, which returns the text unchanged when colour is off.
 */
#include "ai/assistant/prompt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "ai/assistant/executor.hpp"

namespace kelvra::cmd {
namespace {

// Returns a view into s, not a copy; an empty or all-blank input gives an empty view.
std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr clamps to the size of s, so a prefix longer than s compares unequal instead of
    // throwing.
    return s.substr(0, prefix.size()) == prefix;
}

// The whole text must be a decimal int: "3" gives 3, while "3x", "" or a value out of int range
// give 0.
int count_or_zero(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

executor::Result run_git(const std::vector<std::string>& args) {
    // The repository's own fsmonitor command or hooks must not run just to draw a prompt.
    std::vector<std::string> argv = {"git", "-c", "core.fsmonitor=false", "-c",
                                     "core.hooksPath=/dev/null"};
    // The -c settings stay ahead of args, since git reads them only before the subcommand name.
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = executor::merged_env();
    // The prompt only looks; it must not take the index lock from the user's own git.
    env.emplace_back("GIT_OPTIONAL_LOCKS=0");
    return executor::run_program(argv, env);
}

}  // namespace

Colors Colors::detect() {
    return detect(isatty(STDOUT_FILENO), std::getenv("TERM"), std::getenv("NO_COLOR"));
}

// TERM unset counts as not "dumb"; NO_COLOR="" keeps colour on, NO_COLOR="1" turns it off.
Colors Colors::detect(bool terminal, const char* term, const char* no_color) {
    return Colors{terminal && !(term && std::string_view(term) == "dumb") &&
                  !(no_color && *no_color)};
}

std::string Colors::wrap(int sgr, std::string_view text) const {
    if (!enabled) return std::string(text);
    // With sgr 33 and "main" this gives ESC[33m main ESC[0m; the reset after each piece keeps one
    // colour from running into the next text.
    return "\x1b[" + std::to_string(sgr) + "m" + std::string(text) + "\x1b[0m";
}

// Example: "## main...origin/main [ahead 2, behind 1]" drops the prefix, takes head
// "main...origin/main", keeps branch "main", and reads ahead 2 and behind 1 from the brackets.
GitStatus parse_git_branch_line(std::string_view line) {
    GitStatus st;
    if (starts_with(line, "## ")) line.remove_prefix(3);
    std::string_view head = line.substr(0, line.find(' '));
    // A repository without commits names its branch after these words.
    for (std::string_view unborn : {"No commits yet on ", "Initial commit on "}) {
        if (starts_with(line, unborn)) {
            std::string_view rest = line.substr(unborn.size());
            head = rest.substr(0, rest.find(' '));
            break;
        }
    }
    // The part after "..." names the upstream, which the prompt does not show.
    size_t dots = head.find("...");
    st.branch = std::string(dots == std::string_view::npos ? head : head.substr(0, dots));

    size_t open = line.find('[');
    if (open == std::string_view::npos) return st;
    // Without a closing bracket after the opening one, everything after '[' is read.
    size_t close = line.rfind(']');
    std::string_view inside = close != std::string_view::npos && close > open
                                  ? line.substr(open + 1, close - open - 1)
                                  : line.substr(open + 1);
    // Each comma-separated piece is trimmed; pieces other than ahead and behind leave the counts
    // at 0.
    while (true) {
        size_t comma = inside.find(',');
        std::string_view piece = trim(inside.substr(0, comma));
        if (starts_with(piece, "ahead ")) st.ahead = count_or_zero(piece.substr(6));
        if (starts_with(piece, "behind ")) st.behind = count_or_zero(piece.substr(7));
        if (comma == std::string_view::npos) break;
        inside.remove_prefix(comma + 1);
    }
    return st;
}

GitStatus parse_git_status_output(std::string_view output) {
    // Trimming first keeps a trailing newline from counting as a second line; empty output gives
    // an empty branch, which format_git_segment turns into no segment.
    output = trim(output);
    size_t nl = output.find('\n');
    std::string_view first = output.substr(0, nl);
    if (first.empty()) return {};
    GitStatus st = parse_git_branch_line(first);
    st.dirty = nl != std::string_view::npos;
    return st;
}

std::optional<GitStatus> current_git_status() {
    struct stat sb;
    // A .git entry in the working directory answers without starting git; elsewhere, such as in a
    // subdirectory, git is asked whether this is a work tree.
    if (stat(".git", &sb) != 0) {
        auto inside = run_git({"rev-parse", "--is-inside-work-tree"});
        if (inside.exit_code != 0 || trim(inside.output) != "true") return std::nullopt;
    }
    auto status = run_git({"status", "--porcelain", "--branch"});
    if (status.exit_code != 0) return std::nullopt;
    return parse_git_status_output(status.output);
}

// Example: branch "dev", dirty, ahead 2 gives "on dev [! ↑2]", each piece coloured.
std::string format_git_segment(const GitStatus& st, const Colors& c) {
    if (st.branch.empty()) return {};
    std::string seg = c.cyan("on") + " " + c.yellow(st.branch);
    std::vector<std::string> marks;
    if (st.dirty) marks.push_back(c.red("!"));
    if (st.ahead > 0) marks.push_back(c.green("↑" + std::to_string(st.ahead)));
    if (st.behind > 0) marks.push_back(c.yellow("↓" + std::to_string(st.behind)));
    if (!marks.empty()) {
        seg += " [";
        for (size_t i = 0; i < marks.size(); ++i)
            seg += (i ? " " : "") + marks[i];
        seg += "]";
    }
    return seg;
}

// Gives "⚡ Kelvra v<version> ❯ ", with the git segment before the arrow when git has a value.
std::string build_prompt(std::string_view version, const std::optional<GitStatus>& git,
                         const Colors& c) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive) on chained `+`.
    std::string prompt = c.cyan("⚡");
    prompt.append(" ").append(c.green("Kelvra")).append(" ");
    std::string v = "v";
    v.append(version);
    prompt.append(c.yellow(v));
    if (git) prompt.append(" ").append(format_git_segment(*git, c));
    prompt.append(" ❯ ");
    return prompt;
}

}  // namespace kelvra::cmd
