// The interactive assistant, run when kelvra-ai gets no subcommand.
#pragma once

#include <cstdio>
#include <string>

#include "ai/analyzer/analyzer.hpp"
#include "ai/cmd/input.hpp"
#include "ai/cmd/prompt.hpp"
#include "ai/executor/executor.hpp"

namespace kelvra::cmd {

// Runs the assistant until "exit" or end of input; returns the process exit status.
int runSession();

// What the steps below talk to: where lines come from, where text goes, and how commands get
// the user's keys.
struct Console {
    LineReader& reader;
    std::FILE* out;
    Colors colors;
    executor::Interaction io;
};

// The main loop: banner, then prompt, read and handle until "exit" or end of input.
int run(Console& console, const std::string& version);

// Runs a command line, shows its result and, after a failure, the suggestion to choose from.
void handleCommand(Console& console, const std::string& line);

// " [risco: alto]" for risky actions, empty for "low".
std::string riskSuffix(const std::string& risk, const Colors& colors);

// A command still holding a placeholder such as <PID> or PORTA cannot run as it stands.
bool hasPlaceholder(const std::string& command);

// Asks before a risky action; only s, sim, y and yes confirm.
bool confirmAction(Console& console, const std::string& risk);

void printActionGuidance(Console& console, const analyzer::Action& action);

void runAction(Console& console, const analyzer::Action& action);

}  // namespace kelvra::cmd
