// How dangerous a command line is, judged from its words alone.
#pragma once

#include <string_view>

#include "ai/analyzer/suggestion.hpp"

namespace kelvra::analyzer {

// The least risk a command carries whoever proposed it: high for destructive or remote-code
// forms (recursive removal of broad paths, dd, mkfs, chmod -R 777, piping into a shell, sudo of
// anything destructive, writes to /etc, forced history rewrites, killing processes), medium for
// installs, sudo and other changes, low otherwise.
Risk minimum_risk(std::string_view command);

// The action with its risk raised to minimum_risk and confirmation asked for above low.
Action enforce_risk(Action action);

// True when the command still holds something to fill in by hand (<PID>, PORTA, ...).
bool has_placeholder(std::string_view command);

}  // namespace kelvra::analyzer
