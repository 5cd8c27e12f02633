// Runs command lines for the interactive assistant through the system shell, and keeps the
// environment overlay that carried actions build up for later commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::executor {

// What one run gives: output (or standard output), error text (or standard error) and exit
// code: 0 success, the exit status, -1 when ended by a signal, 1 when it could not run.
struct Result {
    std::string output;
    std::string error;
    int exitCode = 0;
};

// Separates a carried action's own output from its environment dump.
inline constexpr std::string_view envMarker = "\n__KELVRA_ENV_START__\n";
inline constexpr std::string_view defaultTerm = "TERM=xterm-256color";

// Where the keystrokes for a command on a pseudo-terminal come from. With inputFd at -1 the
// command gets no input at all. A terminal given as inputFd is switched to raw mode for the run
// so that every key, Control-C included, reaches the command's own terminal. With
// forwardInterrupts, a SIGINT sent to this process during the run is passed on to the command
// as its interrupt character instead of ending this process.
struct Interaction {
    int inputFd = -1;
    bool forwardInterrupts = false;
};

// `sh -c command` on a fresh pseudo-terminal in a new session, environment interactiveEnv();
// the output is everything the terminal showed, control sequences included.
Result RunWithPTY(const std::string& command, const Interaction& io = {});

// `sh -c command` with standard input on the null device and both streams captured apart.
// The command shares this process's terminal, so it gets the user's Control-C from there;
// with io.forwardInterrupts this process only survives it. io.inputFd is not used.
Result runCommand(const std::string& command, const Interaction& io = {});

// runCommand with a trailer that dumps the environment; on success the dump is carried into
// the session environment. The returned output never includes the dump.
Result RunAndUpdateSession(const std::string& command, const Interaction& io = {});

// The process environment with the session environment laid over it, as NAME=value entries.
std::vector<std::string> mergedEnv();

// mergedEnv() plus a terminal type when none is set.
std::vector<std::string> interactiveEnv();

// Stores a NUL-separated NAME=value dump; entries are only added or overwritten.
void updateSessionEnv(std::string_view dump);

// The text before the first marker, or all of it when there is none.
std::string stripEnvPayload(std::string_view text, std::string_view marker);

// Runs argv[0] (looked up in the PATH of env when it has no slash) with the given environment,
// standard input on the null device and both streams captured apart.
Result runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);

}  // namespace kelvra::executor
