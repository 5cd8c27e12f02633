// The engine socket's wire format, for both ends.
//
// Framing: each message is one JSON object on one line, ended by a line feed. The terminal sends
// requests, the engine answers each "analyze" request with exactly one line, in order.
//
// Request (terminal -> engine):
//   type       string  only "analyze" is answered
//   command    string  the exact command line that failed (may be empty)
//   output     string  the command's output, escape sequences removed
//   exit_code  integer the command's exit status
//   optional, sent only when known (older engines ignore them):
//   id         integer >0, echoed in the answer so that a late answer can be told apart
//   shell      string  "bash", "zsh", "fish", ...
//   cwd        string  working directory of the command
//   os         string  operating system and distribution, e.g. "Debian GNU/Linux 12"
//   git        object  {"branch": string, "state": string} of the working directory
//   history    array of strings, the recent command lines, oldest first
//
// Answer (engine -> terminal):
//   type        "suggestion" or "no_suggestion"
//   title       string ("" for no_suggestion)
//   description string ("" for no_suggestion)
//   actions     array of {label, command, risk, needs_confirmation}; null for no_suggestion
//   optional: id (echo of the request's), nothing_to_fix (true when the output shows no fault
//   at all, as opposed to a fault without a known fix)
//
// Old peers keep working: old keys keep their names and meaning, new keys are optional and come
// after them. A risk that is missing or unknown is high; medium and high risk always need
// confirmation (an older engine does not send the flag).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::proto {

// Longest line either side accepts; the engine closes a connection that sends more.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

inline constexpr std::string_view kAnalyze = "analyze";

struct GitState {
    std::string branch;
    std::string state;  // "clean", "dirty", "merging", "rebasing", "detached", ...
    friend bool operator==(const GitState&, const GitState&) = default;
};

struct Request {
    std::string type{kAnalyze};
    std::string command;
    std::string output;
    std::int64_t exit_code = 0;
    std::uint64_t id = 0;  // 0: none
    std::string shell;
    std::string cwd;
    std::string os;
    std::optional<GitState> git;
    std::vector<std::string> history;
    friend bool operator==(const Request&, const Request&) = default;
};

enum class Risk { low, medium, high };

std::string_view risk_name(Risk r);
// Unknown or empty text is high: a value nobody vouched for is not safe to run on one key.
Risk parse_risk(std::string_view text);

struct Action {
    std::string label;
    std::string command;
    Risk risk = Risk::high;
    bool needs_confirmation = true;
    friend bool operator==(const Action&, const Action&) = default;
};

struct Answer {
    enum class Kind { suggestion, no_suggestion, nothing_to_fix };
    Kind kind = Kind::no_suggestion;
    std::uint64_t id = 0;  // 0: the request had none (or an older engine answered)
    std::string title;
    std::string description;
    std::vector<Action> actions;
    friend bool operator==(const Answer&, const Answer&) = default;
};

// One line, line feed included. Invalid UTF-8 travels as U+FFFD; '<', '>', '&', U+2028 and
// U+2029 are escaped so the text is safe to embed anywhere.
std::string encode(const Request& request);
std::string encode(const Answer& answer);

// One line (a trailing line feed and surrounding whitespace allowed). Nothing when it is not a
// valid message; `error` then says why. Unknown keys are ignored, missing ones keep defaults;
// invalid UTF-8 inside strings reads as U+FFFD.
std::optional<Request> decode_request(std::string_view line, std::string* error = nullptr);
std::optional<Answer> decode_answer(std::string_view line, std::string* error = nullptr);

// For readers that already hold a parsed value (e.g. the engine's stream reader). A null value
// reads as an empty request.
std::optional<Request> request_from_json(const nlohmann::json& value, std::string* error = nullptr);
std::optional<Answer> answer_from_json(const nlohmann::json& value, std::string* error = nullptr);

}  // namespace kelvra::proto
