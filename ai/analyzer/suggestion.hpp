// The records the rules, the model client and both front ends share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/wire.hpp"

namespace kelvra::analyzer {

// The wire's risk levels; unknown or missing text reads as high: nobody vouched for it.
using proto::parse_risk;
using proto::Risk;
using proto::risk_name;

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
