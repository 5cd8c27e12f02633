// The kelvra-ai command line.
#pragma once

#include <optional>
#include <string>

namespace kelvra::cmd {

// Parses the arguments and runs the chosen command; returns the process exit status.
int run_root(int argc, char** argv);

// The completion script for "bash", "zsh" or "fish"; nothing for another shell.
std::optional<std::string> completion_script(const std::string& shell);

}  // namespace kelvra::cmd
