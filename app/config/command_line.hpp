// The kelvra command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvra {

struct CommandLine {
    std::vector<std::string> command;  // -e PROGRAM ARGS...; empty: the configured shell
    bool hold = false;                 // keep the window after the program exits
    std::optional<std::string> working_directory;
    std::optional<std::string> config_file;
    std::optional<std::string> title;
    std::optional<std::string> window_class;
    std::vector<std::string> overrides;  // "key=value" for -o, in order
    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// What to do after reading the arguments: run with `options`, or print `text` (to standard output
// when `exit_code` is 0, else to standard error) and exit with `exit_code` (2 for a bad command
// line).
struct ParsedCommandLine {
    std::optional<CommandLine> options;
    int exit_code = 0;
    std::string text;
};

// args[0] is the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args,
                                     std::string_view version);

}  // namespace kelvra
