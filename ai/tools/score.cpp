// kelvra-ai-score: runs the rules over the recorded corpus and reports how good the first
// suggestion is. With --check it fails when the figures fall under the agreed floor.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ai/analyzer/risk.hpp"
#include "ai/analyzer/rules.hpp"
#include "ai/tools/corpus.hpp"
#include "base/cli_parse.hpp"

namespace {

using kelvra::analyzer::Environment;
using kelvra::analyzer::Failure;

// A recorded case together with the Failure the rules will see for it.
struct Case {
    kelvra::corpus::Case recorded;
    Failure failure;
};

// Only command, output, exit code, shell and cwd reach the Failure. On a load error corpus::load
// returns no cases, so the result is empty with error set.
std::vector<Case> load(const std::string& path, std::string& error) {
    std::vector<Case> cases;
    for (auto& r : kelvra::corpus::load(path, error)) {
        Failure f;
        f.command = r.command;
        f.output = r.output;
        f.exit_code = r.exit_code;
        f.shell = r.shell;
        f.cwd = r.cwd;
        cases.push_back({std::move(r), std::move(f)});
    }
    return cases;
}

bool acceptable(const std::string& command, const std::vector<std::string>& fixes) {
    for (const auto& f : fixes) {
        // Each pattern is compiled as an ECMAScript regex and searched anywhere in the command; an
        // empty fixes list never matches, and an invalid pattern makes std::regex throw.
        if (std::regex_search(command, std::regex(f, std::regex::ECMAScript))) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Run the rules over a recorded corpus and report how good the first suggestion is."};
    std::string dir = ".";
    bool verbose = false, check = false;
    // The floor applies to the first-action rate over all failures, including those marked no_fix.
    double floor = 0.40;
    app.add_option("CORPUS_DIR", dir, "the recorded corpus")->check(CLI::ExistingDirectory);
    app.add_flag("-v,--verbose", verbose, "a line per case");
    app.add_flag("--check", check, "fail when the figures fall under the agreed floors");
    app.add_option("--floor", floor, "with --check: the lowest first-action rate")
        ->check(CLI::Range(0.0, 1.0));
    // A returned status means parsing already decided the outcome, such as help or a bad option.
    if (const auto status = kelvra::parse_command_line(app, argc, argv)) return *status;
    std::string error;
    auto failures = load(dir + "/failures.jsonl", error);
    // Successes are loaded only when the failures loaded; any error exits with status 2.
    auto successes = error.empty() ? load(dir + "/successes.jsonl", error) : std::vector<Case>{};
    if (!error.empty()) {
        std::fprintf(stderr, "kelvra-ai-score: %s\n", error.c_str());
        return 2;
    }
    Environment base;
    {
        // A missing executables.txt leaves the list empty; the names are then sorted.
        std::ifstream in(dir + "/executables.txt");
        std::string name;
        while (std::getline(in, name))
            if (!name.empty()) base.executables.push_back(name);
        std::sort(base.executables.begin(), base.executables.end());
    }
    base.home = "/tmp/kelvra-corpus/home";
    // Every file check fails, so answers do not depend on the machine running the scorer.
    base.file_exists = [](const std::string&) { return false; };

    int first_ok = 0, any_ok = 0, no_action = 0, placeholders = 0, empty_overlays = 0;
    int fixable = 0, fixable_first_ok = 0, no_fix_total = 0, no_fix_offered = 0;
    for (const auto& c : failures) {
        // Each case starts from a copy of the base environment with its own recorded branches.
        Environment env = base;
        env.branches = c.recorded.branches;
        const auto s = kelvra::analyzer::analyze(c.failure, env);
        const bool has = s && !s->actions.empty();
        // Counts suggestions that are neither nothing to fix nor carry any action.
        if (s && !s->nothing_to_fix && s->actions.empty()) ++empty_overlays;
        bool first = false, any = false;
        if (has) {
            // Only the first action decides first; any is true when any action matches.
            first = acceptable(s->actions.front().command, c.recorded.fixes);
            for (const auto& a : s->actions) {
                any = any || acceptable(a.command, c.recorded.fixes);
                if (kelvra::analyzer::has_placeholder(a.command)) ++placeholders;
            }
        } else {
            ++no_action;
        }
        if (c.recorded.no_fix) {
            ++no_fix_total;
            // An action on a no_fix case counts as one offered where none fits.
            if (has) ++no_fix_offered;
        } else {
            ++fixable;
            if (first) ++fixable_first_ok;
        }
        first_ok += first;
        any_ok += any;
        if (verbose) {
            std::printf(
                "%-5s %-34s %s\n",
                first ? "ok" : (any ? "later" : (c.recorded.no_fix && !has ? "none" : "MISS")),
                c.recorded.id.c_str(), has ? s->actions.front().command.c_str() : "-");
        }
    }
    int success_quiet = 0, text_only_alarms = 0;
    // Taken by value because the exit code is reset for the second run below.
    for (auto c : successes) {
        Environment env = base;
        env.branches = c.recorded.branches;
        const auto s = kelvra::analyzer::analyze(c.failure, env);
        // With the exit status known, a success should yield no action at all.
        if (!s || s->actions.empty()) ++success_quiet;
        // Without the exit status (a terminal without shell integration) only the text speaks.
        c.failure.exit_code.reset();
        const auto t = kelvra::analyzer::analyze(c.failure, env);
        if (t && !t->actions.empty()) {
            ++text_only_alarms;
            if (verbose)
                std::printf("alarm %-34s %s\n", c.recorded.id.c_str(),
                            t->actions.front().command.c_str());
        }
    }
    const int n = static_cast<int>(failures.size());
    // With no failures the rate is 0, which fails any positive floor under --check.
    const double rate = n ? static_cast<double>(first_ok) / n : 0;
    std::printf("failures: %d (with a fix: %d, without: %d)\n", n, fixable, no_fix_total);
    std::printf("first action acceptable: %d/%d = %.1f%% (of those with a fix: %d/%d = %.1f%%)\n",
                first_ok, n, 100 * rate, fixable_first_ok, fixable,
                fixable ? 100.0 * fixable_first_ok / fixable : 0.0);
    std::printf("an acceptable action anywhere: %d/%d = %.1f%%\n", any_ok, n,
                n ? 100.0 * any_ok / n : 0.0);
    std::printf("no action: %d; actions offered where none fits: %d/%d\n", no_action,
                no_fix_offered, no_fix_total);
    std::printf("actions with a placeholder: %d; overlays without a runnable action: %d\n",
                placeholders, empty_overlays);
    std::printf(
        "successful commands: %zu, quiet with their exit status: %d, "
        "alarms from text alone: %d\n",
        successes.size(), success_quiet, text_only_alarms);
    if (!check) return 0;
    bool ok = true;
    // --check fails on a rate under the floor, on any placeholder or overlay without an action, or
    // on a success that got an action; text-only alarms are reported but not checked.
    if (rate < floor) {
        std::fprintf(stderr, "first-action rate %.1f%% is under %.1f%%\n", 100 * rate, 100 * floor);
        ok = false;
    }
    if (placeholders || empty_overlays) ok = false;
    if (success_quiet != static_cast<int>(successes.size())) ok = false;
    return ok ? 0 : 1;
}
