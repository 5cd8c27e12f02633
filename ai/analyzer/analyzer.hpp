// Built-in rules for common failures, and the suggestion records the engine works with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvra::analyzer {

// One of "low", "medium", "high".
using RiskLevel = std::string;
inline const RiskLevel kRiskLow = "low";
inline const RiskLevel kRiskMedium = "medium";
inline const RiskLevel kRiskHigh = "high";

struct Action {
    std::string label;
    std::string command;
    std::string description;
    RiskLevel risk = kRiskLow;
    bool requires_confirmation = false;
    bool updates_session_env = false;
};

struct Suggestion {
    std::string title;
    std::string description;
    std::vector<Action> actions;
};

// The first rule that matches, or nothing.
std::optional<Suggestion> analyze_command(const std::string& command, const std::string& output);

// Third word of a trimmed, lower-cased "nvm use X" line, else "".
std::string nvm_version(const std::string& command);

}  // namespace kelvra::analyzer
