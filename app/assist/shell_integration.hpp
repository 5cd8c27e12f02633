// Starting bash, zsh and fish with our integration script, without touching the user's files:
// bash through --rcfile (the script reads ~/.bashrc first), zsh through ZDOTDIR (the script
// gives it back and reads the user's files), fish through XDG_DATA_DIRS (vendor_conf.d).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pty/pty_session.hpp"

namespace kelvra::assist {

// "bash", "zsh", "fish" or "" from a shell's name or path ("-bash", "/usr/bin/zsh").
std::string shell_kind(std::string_view shell);

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The arguments and environment that start `shell` with the scripts in `dir`, marked with
// `token`; nothing for other shells or when the script is missing.
std::optional<ShellLaunch> integration_launch(const std::string& shell, const std::string& dir,
                                              const std::string& token, const EnvLookup& env);

// Where the scripts are installed: <exe>/../share/kelvra/shell-integration.
std::optional<std::string> find_integration_dir();

// A fresh secret for one terminal's marks: 128 bits from the kernel, in hex.
std::string random_token();

}  // namespace kelvra::assist
