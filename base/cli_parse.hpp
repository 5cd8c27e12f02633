// Command-line parsing with the statuses every program here exits with.
#pragma once

#include <optional>

#include <CLI/CLI.hpp>

namespace kelvra {

// Parses argv into `app`. Empty: go on. Otherwise the status to exit with: 0 once help or the
// version was printed, 2 after a usage error (CLI11's report on standard error), as shells
// expect of a usage error rather than CLI11's own codes.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    return std::nullopt;
}

}  // namespace kelvra
