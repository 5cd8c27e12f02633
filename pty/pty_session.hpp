// The user's shell on a pseudo-terminal: spawn it, write to it, read its output, resize it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/unique_fd.hpp"

namespace kelvra {

// A value or the system's error; error().message() is the system's description.
template <class T>
class PtyResult {
  public:
    PtyResult(T value) : v_(std::move(value)) {}
    PtyResult(std::error_code error) : v_(error) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    std::error_code error() const { return ok() ? std::error_code{} : std::get<1>(v_); }

  private:
    std::variant<T, std::error_code> v_;
};

// The output side of a session: its own handle on the controlling side, movable to another
// thread. Closing it is one of the two things that must happen before the shell hangs up.
class PtyReader {
  public:
    explicit PtyReader(UniqueFd fd) : fd_(std::move(fd)) {}

    // Blocks until output is available; 0 means end of output. Interrupted reads are retried.
    PtyResult<std::size_t> read(std::span<char> buffer);
    // For waiting on it together with other descriptors.
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

// What a program around the session adds to the shell's start (shell integration): arguments
// after argument zero, and "NAME=value" entries that replace NAME in the environment.
struct ShellLaunch {
    std::vector<std::string> args;
    std::vector<std::string> env;
};
// Given the shell's name as it will be started.
using ShellLaunchHook = std::function<ShellLaunch(const std::string& shell)>;

// What to start and how; every field is optional.
struct SpawnOptions {
    std::optional<std::string> program;  // as `shell` below
    std::vector<std::string> args;       // after argument zero (and after the hook's)
    std::vector<std::string> env;        // "NAME=value", added to or replacing the program's own
    std::optional<std::string> working_directory;  // else the program's working directory
    ShellLaunchHook launch{};                      // its arguments come first, its env last
};

class PtySession {
  public:
    // Opens a pseudo-terminal of cols x rows (each cut to 16 bits) and starts the shell on it:
    // `shell` if given and not empty, else SHELL, else "/bin/sh"; no arguments besides argument
    // zero; a new session with the terminal as its controlling terminal; the program's
    // environment with TERM=xterm-256color and COLORTERM=truecolor; the program's working
    // directory (else "/"), or `cwd` when given. Errors, including a shell that cannot be
    // executed, are returned.
    static PtyResult<PtySession> spawn(std::size_t cols, std::size_t rows,
                                       const std::optional<std::string>& shell = std::nullopt,
                                       const std::optional<std::string>& cwd = std::nullopt,
                                       const ShellLaunchHook& launch = {});
    // The same with arguments, extra environment and a working directory. TERM and COLORTERM
    // stay ours; a working directory that cannot be entered falls back to "/".
    static PtyResult<PtySession> spawn(std::size_t cols, std::size_t rows,
                                       const SpawnOptions& options);

    PtySession(PtySession&& o) noexcept;
    PtySession& operator=(PtySession&& o) noexcept;
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Hands the output stream over; a second call stops the program ("Reader already taken").
    PtyReader take_reader();
    // Writes every byte (waiting while the terminal's input buffer is full).
    std::error_code write(std::string_view bytes);
    // Writes what fits without waiting; returns how many bytes went out.
    PtyResult<std::size_t> write_some(std::string_view bytes);
    // Tells the terminal its new size; the kernel then signals the foreground job.
    std::error_code resize(std::size_t cols, std::size_t rows);
    // The terminal's size as the kernel holds it (what the shell's `stty size` reads), as
    // (cols, rows); nothing when it cannot be read.
    std::optional<std::pair<std::size_t, std::size_t>> size() const;

    // The shell's process id. The session never waits for it; whoever reaps it uses this.
    pid_t child_pid() const { return child_; }
    // The shell's name as started ("bash", "/usr/bin/zsh", ...).
    const std::string& shell() const { return shell_; }

  private:
    PtySession(UniqueFd master, UniqueFd reader, pid_t child);

    UniqueFd master_;  // writer and size changes
    std::optional<PtyReader> reader_;
    pid_t child_ = -1;
    std::string shell_;
};

}  // namespace kelvra
