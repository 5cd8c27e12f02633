// The records the rules, the model client and both front ends share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::analyzer {

enum class Risk { low, medium, high };

std::string_view risk_name(Risk risk);
// Unknown or missing is high: nobody vouched for it.
Risk parse_risk(std::string_view text);
inline Risk max_risk(Risk a, Risk b) {
    return a > b ? a : b;
}

struct Action {
    std::string label;
    std::string command;  // empty: advice only
    std::string description;
    Risk risk = Risk::high;
    bool requires_confirmation = true;
    bool updates_session_env = false;
};

struct Suggestion {
    std::string title;
    std::string description;
    std::vector<Action> actions;
    bool nothing_to_fix = false;  // the command did not fail, or failed on purpose
};

// What is known about a failed command. Everything but the command and output may be empty.
struct Failure {
    std::string command;
    std::string output;
    std::optional<std::int64_t> exit_code;
    std::string shell;
    std::string cwd;
    std::string os;
    std::string git_branch;
    std::string git_state;
    std::vector<std::string> history;
};

}  // namespace kelvra::analyzer
