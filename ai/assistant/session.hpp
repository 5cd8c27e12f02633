// The interactive assistant, run when kelvra-ai gets no subcommand.
#pragma once

#include <cstdio>
#include <string>

#include <functional>
#include <optional>

#include "ai/analyzer/suggestion.hpp"
#include "ai/assistant/executor.hpp"
#include "ai/assistant/line_reader.hpp"
#include "ai/assistant/prompt.hpp"

namespace kelvra::cmd {

using ModelAdvisor = std::function<std::optional<analyzer::Suggestion>(const analyzer::Failure&)>;

// Runs the assistant until "exit" or end of input; returns the process exit status.
int run_session(const std::string& version, ModelAdvisor ask_model = {});

// What the steps below talk to: where lines come from, where text goes, and how commands get
// the user's keys.
struct Console {
    LineReader& reader;
    std::FILE* out;
    Colors colors;
    executor::Interaction io;
    // The model service, when a key is set; the rules answer when it has nothing.
    ModelAdvisor ask_model;
};

// The main loop: banner, then prompt, read and handle until "exit" or end of input.
int run(Console& console, const std::string& version);

// Runs a command line, shows its result and, after a failure, the suggestion to choose from.
void handle_command(Console& console, const std::string& line);

// " [risco: alto]" for risky actions, empty for "low".
std::string risk_suffix(analyzer::Risk risk, const Colors& colors);

// Asks before a risky action; only s, sim, y and yes confirm.
bool confirm_action(Console& console, analyzer::Risk risk);

void print_action_guidance(Console& console, const analyzer::Action& action);

void run_action(Console& console, const analyzer::Action& action);

}  // namespace kelvra::cmd
