#include "app/assist/failure_check.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace kelvra::assist {

namespace {

// A non-zero status from these answers a question (no match, files differ, false, ...), or the
// command is a session whose status is that of something run inside it.
constexpr std::string_view kAnswering[] = {
    "grep", "egrep", "fgrep",     "zgrep", "rg",   "ag",   "ack",     "pgrep", "pidof",
    "diff", "cmp",   "colordiff", "test",  "[",    "[[",   "false",   "which", "type",
    "read", "wait",  "jobs",      "fg",    "bg",   "exit", "return",  "bash",  "zsh",
    "fish", "sh",    "dash",      "less",  "more", "man",  "timeout",
};

// Signals the user sends on purpose: Ctrl-C, Ctrl-\, a closed pipe (yes | head), TERM, Ctrl-Z.
constexpr int kUserStatuses[] = {130, 131, 141, 143, 146, 147, 148};

constexpr std::string_view kWrappers[] = {"sudo", "env",   "time",    "command", "nice",
                                          "exec", "nohup", "builtin", "doas"};

// git subcommands whose status is an answer.
constexpr std::string_view kGitAnswering[] = {"diff",     "grep",      "merge-base",
                                              "show-ref", "rev-parse", "ls-remote"};

struct Word {
    std::string text;
    bool op = false;  // an operator: | || && ; & ( )
};

// Shell words, roughly: quotes and backslashes respected, operators split out.
std::vector<Word> words(std::string_view s) {
    std::vector<Word> out;
    std::string cur;
    bool have = false;
    auto flush = [&] {
        if (have) out.push_back({cur, false});
        cur.clear();
        have = false;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'') {
            const auto end = s.find('\'', i + 1);
            cur.append(s.substr(i + 1, end == std::string_view::npos ? s.npos : end - i - 1));
            have = true;
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                cur += s[i++];
            }
            have = true;
        } else if (c == '\\' && i + 1 < s.size()) {
            cur += s[++i];
            have = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            flush();
        } else if (c == '|' || c == '&' || c == ';' || c == '(' || c == ')') {
            flush();
            std::string op(1, c);
            if ((c == '|' || c == '&') && i + 1 < s.size() && s[i + 1] == c) op += s[++i];
            out.push_back({op, true});
        } else {
            cur += c;
            have = true;
        }
    }
    flush();
    return out;
}

bool is_assignment(const std::string& w) {
    const auto eq = w.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    return std::all_of(w.begin(), w.begin() + static_cast<long>(eq), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

std::string basename_of(const std::string& w) {
    const auto slash = w.rfind('/');
    return slash == std::string::npos ? w : w.substr(slash + 1);
}

// The command of one simple command: "git diff" for git's answering subcommands.
std::string command_name(const std::vector<Word>& ws, std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    while (i < end && (is_assignment(ws[i].text) ||
                       std::find(std::begin(kWrappers), std::end(kWrappers), ws[i].text) !=
                           std::end(kWrappers) ||
                       (i > begin && ws[i].text.starts_with("-"))))
        ++i;
    if (i >= end) return {};
    std::string name = basename_of(ws[i].text);
    if (name == "git") {
        // The first word that is not an option (or an option's value) is the subcommand.
        for (std::size_t j = i + 1; j < end; ++j) {
            const std::string& w = ws[j].text;
            if (w == "-C" || w == "-c") {
                ++j;
                continue;
            }
            if (w.starts_with("-")) continue;
            return "git " + w;
        }
    }
    return name;
}

}  // namespace

std::vector<std::string> status_commands(std::string_view line) {
    auto ws = words(line);
    // Subshell parentheses group but do not change whose status it is.
    std::erase_if(ws, [](const Word& w) { return w.op && (w.text == "(" || w.text == ")"); });
    // Simple commands and the operator that follows each.
    struct Cmd {
        std::size_t begin, end;
        std::string after;
    };
    std::vector<Cmd> cmds;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= ws.size(); ++i) {
        if (i == ws.size() || ws[i].op) {
            const std::string op = i == ws.size() ? "" : ws[i].text;
            if (i > start) cmds.push_back({start, i, op});
            start = i + 1;
        }
    }
    // A trailing "&" runs in the background; ";" ends the line like nothing.
    while (!cmds.empty() && cmds.back().after == "&")
        cmds.pop_back();
    std::vector<std::string> out;
    for (std::size_t k = cmds.size(); k-- > 0;) {
        const bool last = k + 1 == cmds.size();
        // In a pipeline only the last stage's status counts.
        if (!last && cmds[k].after == "|") continue;
        if (!last && cmds[k].after != "&&") break;
        if (auto name = command_name(ws, cmds[k].begin, cmds[k].end); !name.empty())
            out.push_back(std::move(name));
    }
    return out;
}

bool is_failure(const FinishedCommand& c) {
    if (c.exit_code == 0) return false;
    if (std::find(std::begin(kUserStatuses), std::end(kUserStatuses), c.exit_code) !=
        std::end(kUserStatuses))
        return false;
    for (const auto& name : status_commands(c.command)) {
        if (std::find(std::begin(kAnswering), std::end(kAnswering), name) != std::end(kAnswering))
            return false;
        if (name.starts_with("git ") &&
            std::find(std::begin(kGitAnswering), std::end(kGitAnswering), name.substr(4)) !=
                std::end(kGitAnswering))
            return false;
        // ssh passes on the remote command's status; only its own 255 is a fault of ssh.
        if (name == "ssh" && c.exit_code != 255) return false;
    }
    return true;
}

proto::Request make_request(const FinishedCommand& c, const RequestContext& context) {
    proto::Request r;
    r.command = c.command;
    r.output = c.output;
    r.exit_code = c.exit_code;
    r.shell = context.shell;
    r.cwd = c.cwd;
    r.os = context.os;
    r.git = context.git;
    r.history = context.history;
    return r;
}

std::optional<proto::GitState> git_state(const std::string& cwd) {
    namespace fs = std::filesystem;
    if (cwd.empty() || cwd[0] != '/') return std::nullopt;
    std::error_code ec;
    fs::path dir(cwd);
    for (int depth = 0; depth < 64; ++depth) {
        fs::path git = dir / ".git";
        if (fs::is_regular_file(git, ec)) {
            // A worktree or submodule: "gitdir: <path>".
            std::ifstream in(git);
            std::string line;
            std::getline(in, line);
            if (!line.starts_with("gitdir: ")) return std::nullopt;
            fs::path target = line.substr(8);
            git = target.is_absolute() ? target : dir / target;
        }
        if (fs::is_directory(git, ec)) {
            proto::GitState g;
            std::ifstream head(git / "HEAD");
            std::string line;
            std::getline(head, line);
            if (line.starts_with("ref: refs/heads/")) {
                g.branch = line.substr(16);
            } else if (!line.empty()) {
                g.state = "detached";
            }
            auto has = [&](const char* name) { return fs::exists(git / name, ec); };
            if (has("MERGE_HEAD")) {
                g.state = "merging";
            } else if (has("rebase-merge") || has("rebase-apply")) {
                g.state = "rebasing";
            } else if (has("CHERRY_PICK_HEAD")) {
                g.state = "cherry-picking";
            } else if (has("BISECT_LOG")) {
                g.state = "bisecting";
            }
            return g;
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

std::string describe_os(const std::string& os_release_path) {
    std::ifstream in(os_release_path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (!v.empty()) return v;
    }
    utsname u{};
    if (::uname(&u) == 0) return u.sysname;
    return "Linux";
}

// ---- the text fallback ----

namespace {

struct Pattern {
    std::regex re;
    int command_group;  // the group naming the failed command, or 0
};

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = [] {
        const std::pair<const char*, int> src[] = {
            // Shells that cannot find a command.
            {R"(^-?(?:bash|sh|zsh|ksh|dash)(?:: line \d+)?: ([^\s:]+): command not found$)", 1},
            {R"(^zsh: command not found: (\S+)$)", 1},
            {R"(^fish: Unknown command:? '?([^'\s]+)'?)", 1},
            {R"(^(?:/bin/)?(?:sh|dash): \d+: ([^\s:]+): not found$)", 1},
            {R"(^sudo: ([^\s:]+): command not found$)", 1},
            // Debian's command-not-found handler.
            {R"(^Command '([^']+)' not found\b)", 1},
            // A program's "program: object: reason" form of the errors that matter.
            {R"(^[\w./+-]+: .*: (?:No such file or directory|Permission denied|Not a directory|Is a directory|Read-only file system|Operation not permitted)$)",
             0},
            {R"(No space left on device$)", 0},
            {R"(\bEADDRINUSE\b|\[Errno 98\] Address already in use|: Address already in use$)", 0},
            // Tools with a fixed error prefix at the start of a line.
            {R"(^(?:fatal|error(?:\[E\d+\])?): \S)", 0},
            {R"(^git: '[^']+' is not a git command)", 0},
            {R"(^[^\s:]+:\d+:(?:\d+:)? (?:fatal )?error: )", 0},
            {R"(^E: \S)", 0},
            {R"(^ERROR: \S)", 0},
            {R"(^npm (?:ERR!|error) )", 0},
            {R"(\bERR_PNPM_[A-Z_]+\b)", 0},
            {R"(^make(?:\[\d+\])?: \*\*\* )", 0},
            {R"(^CMake Error\b)", 0},
            {R"(^(?:ModuleNotFoundError|ImportError): )", 0},
            {R"(^ssh: (?:connect to host .*: (?:Connection refused|Connection timed out|No route to host)|Could not resolve hostname .*)$)",
             0},
            {R"(^Host key verification failed\.$)", 0},
            {R"(^\S+@\S+: Permission denied \(publickey)", 0},
            {R"(^docker: Error response from daemon: |^Cannot connect to the Docker daemon )", 0},
            {R"(^Segmentation fault(?: \(core dumped\))?$)", 0},
            {R"(^go: \S)", 0},
        };
        std::vector<Pattern> v;
        for (const auto& [re, group] : src)
            v.push_back({std::regex(re, std::regex::ECMAScript | std::regex::optimize), group});
        return v;
    }();
    return all;
}

const std::regex& python_error() {
    static const std::regex re(R"(^[A-Za-z_][\w.]*(?:Error|Exception): )",
                               std::regex::ECMAScript | std::regex::optimize);
    return re;
}

// Lines this long are not error messages worth reading whole.
constexpr std::size_t kMaxLine = 2048;
constexpr std::size_t kKeepLines = 60;

}  // namespace

LineVerdict check_line(std::string_view line, bool traceback) {
    if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty()) return {};
    const std::string text(line);
    std::smatch m;
    for (const auto& p : patterns()) {
        if (std::regex_search(text, m, p.re)) {
            return {true, p.command_group ? m[p.command_group].str() : std::string()};
        }
    }
    if (traceback && std::regex_search(text, python_error())) return {true, {}};
    return {};
}

void TextCheck::entered() {
    armed_ = true;
    echo_line_ = true;
    traceback_ = false;
    line_.clear();
    lines_.clear();
    command_.reset();
}

void TextCheck::line_done() {
    if (echo_line_) {
        echo_line_ = false;  // the rest of the typed line: never read
        line_.clear();
        return;
    }
    if (line_.starts_with("Traceback (most recent call last):")) traceback_ = true;
    if (!command_) {
        auto v = check_line(line_, traceback_);
        if (v.failure) command_ = v.command;
    }
    lines_.push_back(std::move(line_));
    if (lines_.size() > kKeepLines) lines_.erase(lines_.begin());
    line_.clear();
}

void TextCheck::feed(std::string_view bytes, Clock::time_point now) {
    if (!armed_) return;
    last_ = now;
    stripper_.feed(
        bytes,
        [this](char c) {
            if (c == '\n') {
                line_done();
            } else if (line_.size() < kMaxLine) {
                line_ += c;
            }
        },
        [](std::string_view) {});
}

std::optional<FinishedCommand> TextCheck::take(Clock::time_point now) {
    if (!armed_ || !command_ || now - last_ < kQuiet) return std::nullopt;
    FinishedCommand c;
    c.command = *command_;
    for (const auto& l : lines_) {
        c.output += l;
        c.output += '\n';
    }
    // The exit status is not known; 1 says "failed" without claiming more.
    c.exit_code = 1;
    armed_ = false;
    lines_.clear();
    command_.reset();
    return c;
}

}  // namespace kelvra::assist
