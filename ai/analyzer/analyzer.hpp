// Built-in rules for common failures, and the suggestion records the engine works with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvra::analyzer {

// One of "low", "medium", "high".
using RiskLevel = std::string;
inline const RiskLevel RiskLow = "low";
inline const RiskLevel RiskMedium = "medium";
inline const RiskLevel RiskHigh = "high";

struct Action {
    std::string Label;
    std::string Command;
    std::string Description;
    RiskLevel Risk = RiskLow;
    bool RequiresConfirmation = false;
    bool UpdatesSessionEnv = false;
};

struct Suggestion {
    std::string Title;
    std::string Description;
    std::vector<Action> Actions;
};

// The first rule that matches, or nothing.
std::optional<Suggestion> AnalyzeCommand(const std::string& command, const std::string& output);

// Third word of a trimmed, lower-cased "nvm use X" line, else "".
std::string nvmVersion(const std::string& command);

}  // namespace kelvra::analyzer
