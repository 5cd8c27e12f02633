// The recorded failure corpus (tests/corpus/*.jsonl): one JSON object per line, read by the rules'
// scorer and by the terminal's detection scorer.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvra::corpus {

struct Case {
    std::string id;
    std::string command;
    std::string output;
    int exit_code = 0;
    std::string shell;
    std::string cwd;
    std::vector<std::string> fixes;     // patterns an acceptable suggestion matches
    std::vector<std::string> branches;  // the repository's branches when the case was recorded
    bool no_fix = false;                // nothing the user typed can be fixed
};

// The cases of one file, blank lines skipped. On a missing file or a line that is not a JSON
// object, sets `error` ("PATH:LINE: ...") and returns nothing.
inline std::vector<Case> load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return {};
    }
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            error = path + ":" + std::to_string(number) + ": not a JSON object";
            return {};
        }
        try {
            cases.push_back({j.value("id", ""), j.value("command", ""), j.value("output", ""),
                             j.value("exit_code", 0), j.value("shell", ""), j.value("cwd", ""),
                             j.value("fixes", std::vector<std::string>{}),
                             j.value("branches", std::vector<std::string>{}),
                             j.value("no_fix", false)});
        } catch (const nlohmann::json::exception& e) {
            error = path + ":" + std::to_string(number) + ": " + e.what();
            return {};
        }
    }
    return cases;
}

}  // namespace kelvra::corpus
