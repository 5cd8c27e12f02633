// The assistant's prompt: colours, and the git state of the working directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvra::cmd {

// Wraps texts in ANSI colours, or leaves them plain when colour is off.
struct Colors {
    bool enabled = false;

    // Colour is on only for a terminal, with TERM other than "dumb" and NO_COLOR empty or unset.
    static Colors detect();
    static Colors detect(bool terminal, const char* term, const char* no_color);

    std::string cyan(std::string_view text) const { return wrap(36, text); }
    std::string red(std::string_view text) const { return wrap(31, text); }
    std::string green(std::string_view text) const { return wrap(32, text); }
    std::string yellow(std::string_view text) const { return wrap(33, text); }

  private:
    std::string wrap(int sgr, std::string_view text) const;
};

struct GitStatus {
    std::string branch;
    bool dirty = false;
    int ahead = 0;
    int behind = 0;

    bool operator==(const GitStatus&) const = default;
};

// The branch line of `git status --porcelain --branch`, e.g. "## main...origin/main [ahead 1]".
GitStatus parse_git_branch_line(std::string_view line);

// The whole output of `git status --porcelain --branch`.
GitStatus parse_git_status_output(std::string_view output);

// The state of the working directory's repository, or nothing outside one or when git fails.
std::optional<GitStatus> current_git_status();

// "on <branch> [! ↑n ↓m]", empty without a branch.
std::string format_git_segment(const GitStatus& status, const Colors& colors);

std::string build_prompt(std::string_view version, const std::optional<GitStatus>& git,
                         const Colors& colors);

}  // namespace kelvra::cmd
