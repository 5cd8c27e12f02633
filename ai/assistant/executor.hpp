// Runs command lines for the interactive assistant through the system shell, and keeps the
// environment overlay that carried actions build up for later commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::executor {

// What one run gives: output (or standard output), error text (or standard error) and exit
// code: 0 success, the exit status, -1 when ended by a signal, 1 when it could not run.
struct Result {
    std::string output;
    std::string error;
    int exit_code = 0;
};

// Separates a carried action's own output from its environment dump.
inline constexpr std::string_view kEnvMarker = "\n__KELVRA_ENV_START__\n";
inline constexpr std::string_view kDefaultTerm = "TERM=xterm-256color";

// Where the keystrokes for a command on a pseudo-terminal come from. With input_fd at -1 the
// command gets no input at all. A terminal given as input_fd is switched to raw mode for the run
// so that every key, Control-C included, reaches the command's own terminal. With
// forward_interrupts, a SIGINT sent to this process during the run is passed on to the command
// as its interrupt character instead of ending this process.
struct Interaction {
    int input_fd = -1;
    bool forward_interrupts = false;
    // When set, a pseudo-terminal command's output is handed over as it comes, and the result
    // keeps only the last tail_limit bytes of it (for the failure analysis).
    std::function<void(std::string_view)> on_output;
    std::size_t tail_limit = 64 * 1024;
};

// `sh -c command` on a fresh pseudo-terminal in a new session, environment interactive_env();
// the output is everything the terminal showed, control sequences included.
Result run_with_pty(const std::string& command, const Interaction& io = {});

// `sh -c command` with standard input on the null device and both streams captured apart.
// The command shares this process's terminal, so it gets the user's Control-C from there;
// with io.forward_interrupts this process only survives it. io.input_fd is not used.
Result run_command(const std::string& command, const Interaction& io = {});

// run_command with a trailer that dumps the environment; on success the dump is carried into
// the session environment. The returned output never includes the dump.
Result run_and_update_session(const std::string& command, const Interaction& io = {});

// The process environment with the session environment laid over it, as NAME=value entries.
std::vector<std::string> merged_env();

// merged_env() plus a terminal type when none is set.
std::vector<std::string> interactive_env();

// Stores a NUL-separated NAME=value dump; entries are only added or overwritten.
void update_session_env(std::string_view dump);

// The text before the first marker, or all of it when there is none.
std::string strip_env_payload(std::string_view text, std::string_view marker);

// Runs argv[0] (looked up in the PATH of env when it has no slash) with the given environment,
// standard input on the null device and both streams captured apart.
Result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env);

}  // namespace kelvra::executor
