// Deciding that a command failed and what to tell the engine about it.
//
// With shell integration the shell reports each command's line and exit status: a non-zero status
// is a failure unless the command answers a question with it (grep, diff, test, ...) or the user
// stopped it. Without integration (another shell, a remote host) a text check reads only the
// output that follows a typed Return, line by line, for precise error forms.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assist/marks.hpp"
#include "proto/wire.hpp"

namespace kelvra::assist {

// The command names that may have set the status of `line`: the last command of the last
// pipeline, and the commands before it that are joined by "&&" (a failure there skips the rest).
// Leading assignments and wrappers (sudo, env, time, command, ...) are skipped.
std::vector<std::string> status_commands(std::string_view line);

// Whether a finished command is worth an analysis.
bool is_failure(const FinishedCommand& c);

// What the terminal knows beyond the command itself.
struct RequestContext {
    std::string shell;
    std::string os;
    std::optional<proto::GitState> git;
    std::vector<std::string> history;
};

proto::Request make_request(const FinishedCommand& c, const RequestContext& context);

// Branch and state of the git repository holding `cwd`, read from its files (no git process, no
// hooks): state is "detached", "merging", "rebasing", "cherry-picking", "bisecting" or "".
std::optional<proto::GitState> git_state(const std::string& cwd);

// "Debian GNU/Linux 12 (bookworm)" from /etc/os-release's PRETTY_NAME, else the kernel's name.
std::string describe_os(const std::string& os_release_path = "/etc/os-release");

// The text fallback for panes without integration.
class TextCheck {
  public:
    using Clock = std::chrono::steady_clock;
    // Output that stays quiet this long after an error line counts as finished.
    static constexpr std::chrono::milliseconds kQuiet{300};

    // The user typed Return: what follows is output (after the rest of the echoed line).
    void entered();
    // Raw bytes from the pane.
    void feed(std::string_view bytes, Clock::time_point now);
    // The failure seen since Return, once its output has gone quiet; then it starts over.
    std::optional<FinishedCommand> take(Clock::time_point now);
    // When take() will give the failure seen so far, if nothing more arrives.
    std::optional<Clock::time_point> due() const;

  private:
    void line_done();

    EscapeStripper stripper_;
    bool armed_ = false;
    bool echo_line_ = false;  // still on the line the user typed
    bool traceback_ = false;
    std::string line_;
    std::deque<std::string> lines_;
    std::optional<std::string> command_;  // set once an error line is seen
    Clock::time_point last_;
};

// The text check on one output line: whether it shows a failure, and the command it names when
// it does ("bash: gti: command not found" names gti). `traceback` says a Python traceback began.
struct LineVerdict {
    bool failure = false;
    std::string command;
};
LineVerdict check_line(std::string_view line, bool traceback);

}  // namespace kelvra::assist
