// How the assistant reads lines: a line editor with history.
#pragma once

#include <memory>
#include <string>

namespace kelvra::cmd {

struct ReadResult {
    enum class Status { Line, EndOfInput, Error };
    Status status = Status::Line;
    std::string line;   // trimmed; empty after Control-C
    std::string error;  // for Status::Error
};

class LineReader {
  public:
    virtual ~LineReader() = default;
    // Shows the prompt and reads one line.
    virtual ReadResult read_line(const std::string& prompt) = 0;
    // Keeps a line in the history, also for later runs.
    virtual void add_history_line(const std::string& line) = 0;
    virtual void close() = 0;
};

// ~/.kelvra_history; without a home directory, in TMPDIR, or /tmp when that is empty.
std::string history_file_path();

// The line editor on standard input and output, or nullptr with the reason in error.
std::unique_ptr<LineReader> new_line_reader(const std::string& history_file, std::string& error);

// From here on SIGINT never ends the process: it is noted, and the next read drops its line.
// Scopes that catch it for a while (reading, running a command) come back to this.
void hold_interrupts_for_session();

// Marks the colour sequences of a prompt as invisible, so the editor measures its width right.
std::string mark_invisible(const std::string& prompt);

}  // namespace kelvra::cmd
