// Built-in rules for everyday failures: a table of small matchers, each proposing candidate
// fixes; the best are ranked, duplicates removed and risky ones marked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/analyzer/suggestion.hpp"

namespace kelvra::analyzer {

struct PortOwner {
    int pid = 0;
    std::string name;
};

// What the rules may know about the machine besides the failure itself.
struct Environment {
    std::vector<std::string> executables;  // names on PATH, sorted, unique
    std::vector<std::string> branches;     // local branches of the repository at the cwd
    std::string home;
    bool macos = false;
    std::function<std::optional<PortOwner>(int port)> port_owner;
    std::function<bool(const std::string& path)> file_exists;

    bool has_executable(std::string_view name) const;
    bool has_branch(std::string_view name) const;
};

// The real machine's view for this failure: PATH, the branches under cwd, listening sockets.
Environment system_environment(const Failure& failure);
// Reads what system_environment caches, so that the first request does not pay for it.
void warm_environment();

// Ranked fixes for a failure, or nothing when no rule knows it. A known exit status of 0 (or 130,
// an interrupt) is nothing to fix. Every action's command is runnable as it stands.
std::optional<Suggestion> analyze(const Failure& failure, const Environment& env);

// The most actions a suggestion carries.
inline constexpr std::size_t kMaxActions = 4;

// Strict shapes for text taken from output before it may enter a command.
bool is_word(std::string_view s);           // a command or subcommand name
bool is_deb_package(std::string_view s);    // Debian package name
bool is_pip_package(std::string_view s);    // PyPI project name
bool is_python_module(std::string_view s);  // dotted module path
bool is_npm_package(std::string_view s);    // npm name, scoped or not
bool is_crate_name(std::string_view s);
bool is_go_package(std::string_view s);  // host.tld/path
bool is_version(std::string_view s);     // 18, v18.2.0, lts/hydrogen
bool is_branch_name(std::string_view s);
bool is_plain_path(std::string_view s);  // letters, digits and ._/~+- only, not an option
bool is_ssh_host(std::string_view s);    // host, [host]:port
std::optional<int> parse_port(std::string_view s);

}  // namespace kelvra::analyzer
