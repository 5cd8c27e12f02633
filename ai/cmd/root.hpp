// The kelvra-ai command line.
#pragma once

#include <optional>
#include <string>

namespace kelvra::cmd {

// Parses the arguments and runs the chosen command; returns the process exit status.
int runRoot(int argc, char** argv);

// The completion script for "bash", "zsh" or "fish"; nothing for another shell.
std::optional<std::string> completionScript(const std::string& shell);

}  // namespace kelvra::cmd
