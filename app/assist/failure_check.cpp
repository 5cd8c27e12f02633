#include "app/assist/failure_check.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "base/shell_words.hpp"

namespace kelvra::assist {

namespace {

// Statuses with which these commands answer a question (no match, files differ, false, ...) rather
// than fail: grep's 1 is "no match", its 2 a real error. Shells and pagers pass on the status of
// what ran inside them; timeout's 124 is the limit the user set.
struct Answering {
    std::string_view name;
    int low, high;
};
constexpr Answering kAnswering[] = {
    {"grep", 1, 1},
    {"egrep", 1, 1},
    {"fgrep", 1, 1},
    {"zgrep", 1, 1},
    {"rg", 1, 1},
    {"ag", 1, 1},
    {"ack", 1, 1},
    {"pgrep", 1, 1},
    {"pidof", 1, 1},
    {"diff", 1, 1},
    {"cmp", 1, 1},
    {"colordiff", 1, 1},
    {"test", 1, 1},
    {"[", 1, 1},
    {"[[", 1, 1},
    {"which", 1, 1},
    {"type", 1, 1},
    {"false", 1, 255},
    {"read", 1, 255},
    {"wait", 1, 255},
    {"jobs", 1, 255},
    {"fg", 1, 255},
    {"bg", 1, 255},
    {"exit", 1, 255},
    {"return", 1, 255},
    {"bash", 1, 255},
    {"zsh", 1, 255},
    {"fish", 1, 255},
    {"sh", 1, 255},
    {"dash", 1, 255},
    {"less", 1, 255},
    {"more", 1, 255},
    {"man", 1, 255},
    {"timeout", 124, 124},
    // git's answering subcommands; 128 is git's own failure.
    {"git diff", 1, 1},
    {"git grep", 1, 1},
    {"git merge-base", 1, 1},
    {"git show-ref", 1, 1},
    {"git rev-parse", 1, 1},
    {"git ls-remote", 2, 2},
};

// Signals the user sends on purpose: Ctrl-C, Ctrl-\, a closed pipe (yes | head), TERM, Ctrl-Z.
constexpr int kUserStatuses[] = {130, 131, 141, 143, 146, 147, 148};

// Wrappers run the command that follows them; the options listed take a value.
struct Wrapper {
    std::string_view name;
    std::string_view valued_options;  // space separated
    bool operand = false;             // a fixed argument before the command (timeout's duration)
};
constexpr Wrapper kWrappers[] = {
    {"sudo", "-u -g -h -p -C -D -r -t -U"},
    {"doas", "-u -C"},
    {"env", "-u -C -S"},
    {"nice", "-n"},
    {"timeout", "-s -k", true},
    {"time", "-f -o"},
    {"command", ""},
    {"exec", "-a"},
    {"nohup", ""},
    {"builtin", ""},
};

using Word = ShellToken;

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

const Wrapper* wrapper_named(const std::string& w) {
    for (const auto& wr : kWrappers)
        if (wr.name == w) return &wr;
    return nullptr;
}

bool takes_value(const Wrapper& w, const std::string& option) {
    std::string_view list = w.valued_options;
    while (!list.empty()) {
        const auto sp = list.find(' ');
        if (list.substr(0, sp) == option) return true;
        if (sp == std::string_view::npos) break;
        list.remove_prefix(sp + 1);
    }
    return false;
}

// The commands of one simple command whose status may be the line's: the command itself ("git
// diff" for git's answering subcommands) and a timeout wrapping it.
void command_names(const std::vector<Word>& ws, std::size_t begin, std::size_t end,
                   std::vector<std::string>& out) {
    std::size_t i = begin;
    bool timed = false;
    while (i < end && is_assignment(ws[i].text))
        ++i;
    while (i < end) {
        const Wrapper* w = wrapper_named(ws[i].text);
        if (!w) break;
        timed = timed || w->name == "timeout";
        ++i;
        while (i < end && (ws[i].text.starts_with("-") || is_assignment(ws[i].text))) {
            const bool value = takes_value(*w, ws[i].text);
            ++i;
            if (value) ++i;
        }
        if (w->operand && i < end) ++i;
    }
    if (i >= end) return;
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
            name = "git " + w;
            break;
        }
    }
    out.push_back(std::move(name));
    if (timed) out.emplace_back("timeout");
}

}  // namespace

std::vector<std::string> status_commands(std::string_view line) {
    std::vector<Word> ws;
    const auto all = shell_words(line);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Word& w = all[i];
        // A redirection and its target are no part of the command's name.
        if (w.kind == Word::Kind::Redirect) {
            if (i + 1 < all.size() && all[i + 1].word()) ++i;
            continue;
        }
        // Subshells and substitutions group but do not change whose status it is.
        if (!w.word() && (w.text == "(" || w.text == ")" || w.text == "`")) continue;
        ws.push_back(w);
    }
    // Simple commands and the operator that follows each.
    struct Cmd {
        std::size_t begin, end;
        std::string after;
    };
    std::vector<Cmd> cmds;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= ws.size(); ++i) {
        if (i == ws.size() || !ws[i].word()) {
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
        command_names(ws, cmds[k].begin, cmds[k].end, out);
    }
    return out;
}

bool is_failure(const FinishedCommand& c) {
    if (c.exit_code == 0) return false;
    // Not found and not executable are never an answer.
    if (c.exit_code == 126 || c.exit_code == 127) return true;
    if (std::find(std::begin(kUserStatuses), std::end(kUserStatuses), c.exit_code) !=
        std::end(kUserStatuses))
        return false;
    // When any command that may have set the status could have answered with it, stay quiet.
    for (const auto& name : status_commands(c.command)) {
        for (const auto& a : kAnswering)
            if (a.name == name && c.exit_code >= a.low && c.exit_code <= a.high) return false;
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

// The bytes a text holds, as a set: a line that lacks one of a pattern's bytes cannot hold its
// `must`, which passes most lines over with a few word operations instead of a search each.
struct ByteSet {
    std::uint64_t bits[4] = {};
    explicit ByteSet(std::string_view s) {
        for (const char c : s) {
            const auto u = static_cast<unsigned char>(c);
            bits[u >> 6] |= std::uint64_t{1} << (u & 63);
        }
    }
    bool within(const ByteSet& other) const {
        return ((bits[0] & ~other.bits[0]) | (bits[1] & ~other.bits[1]) |
                (bits[2] & ~other.bits[2]) | (bits[3] & ~other.bits[3])) == 0;
    }
};

struct Pattern {
    std::regex re;
    int command_group;      // the group naming the failed command, or 0
    std::string_view must;  // text every match contains: most lines are passed over by a find()
    ByteSet must_bytes;
};

const std::vector<Pattern>& patterns() {
    struct Source {
        const char* re;
        int group;
        std::string_view must;
    };
    static const std::vector<Pattern> all = [] {
        const Source src[] = {
            // Shells that cannot find a command.
            {R"(^-?(?:bash|sh|zsh|ksh|dash)(?:: line \d+)?: ([^\s:]+): command not found$)", 1,
             ": command not found"},
            {R"(^zsh(?::\d+)?: command not found: (\S+)$)", 1, "command not found: "},
            {R"(^zsh(?::\d+)?: (?:permission denied|no such file or directory): (\S+)$)", 1, "zsh"},
            {R"(^fish: Unknown command:? '?([^'\s]+)'?)", 1, "fish: Unknown command"},
            {R"(^fish: Unknown command\. '([^']+)' exists but is not an executable file\.$)", 1,
             "' exists but is not an executable file."},
            {R"(^-?(?:bash|sh|zsh)(?:: line \d+)?: syntax error near unexpected token )", 0,
             ": syntax error near unexpected token "},
            {R"(^(?:/bin/)?(?:sh|dash): \d+: ([^\s:]+): not found$)", 1, ": not found"},
            {R"(^sudo: ([^\s:]+): command not found$)", 1, "sudo: "},
            // Debian's command-not-found handler.
            {R"(^Command '([^']+)' not found\b)", 1, "Command '"},
            // A program's "program: object: reason" form of the errors that matter.
            {R"(^[\w./+-]+: .*: (?:No such file or directory|Permission denied|Not a directory|Is a directory|Read-only file system|Operation not permitted)$)",
             0, ": "},
            {R"(No space left on device$)", 0, "No space left on device"},
            {R"(\bEADDRINUSE\b)", 0, "EADDRINUSE"},
            {R"(\[Errno 98\] Address already in use|: Address already in use$)", 0,
             "Address already in use"},
            // Tools with a fixed error prefix at the start of a line.
            {R"(^(?:fatal|error(?:\[E\d+\])?): \S)", 0, ": "},
            {R"(^git: '[^']+' is not a git command)", 0, "git: '"},
            {R"(^[^\s:]+:\d+:(?:\d+:)? (?:fatal )?error: )", 0, "error: "},
            {R"(^E: \S)", 0, "E: "},
            {R"(^ERROR: \S)", 0, "ERROR: "},
            {R"(^npm (?:ERR!|error) )", 0, "npm "},
            {R"(\bERR_PNPM_[A-Z_]+\b)", 0, "ERR_PNPM_"},
            {R"(^make(?:\[\d+\])?: \*\*\* )", 0, ": *** "},
            {R"(^CMake Error\b)", 0, "CMake Error"},
            {R"(^(?:ModuleNotFoundError|ImportError): )", 0, "Error: "},
            {R"(^ssh: (?:connect to host .*: (?:Connection refused|Connection timed out|No route to host)|Could not resolve hostname .*)$)",
             0, "ssh: "},
            {R"(^Host key verification failed\.$)", 0, "Host key verification failed."},
            {R"(^\S+@\S+: Permission denied \(publickey)", 0, ": Permission denied (publickey"},
            {R"(^docker: Error response from daemon: )", 0, "docker: Error response from daemon: "},
            {R"(^Cannot connect to the Docker daemon )", 0, "Cannot connect to the Docker daemon "},
            {R"(^Segmentation fault(?: \(core dumped\))?$)", 0, "Segmentation fault"},
            {R"(^go: \S)", 0, "go: "},
            {R"(^go \S+: unknown command$)", 0, ": unknown command"},
            {R"(^[\w./-]+\.go:\d+:\d+: (?:no required module provides package|missing go\.sum entry) )",
             0, ".go:"},
            // GNU getopt's complaint, and fixed sentences of git, cp, npm, node, make, python,
            // ssh-keygen and docker that only a failure prints.
            {R"(^[\w.+-]+: (?:invalid option -- '.'|unrecognized option '[^']+')$)", 0, "option "},
            {R"(^There is no tracking information for the current branch\.$)", 0,
             "There is no tracking information for the current branch."},
            {R"(^You are not currently on a branch\.$)", 0, "You are not currently on a branch."},
            {R"(^merge: \S+ - not something we can merge$)", 0, " - not something we can merge"},
            {R"(^Automatic merge failed; fix conflicts and then commit the result\.$)", 0,
             "Automatic merge failed; "},
            {R"(^No stash entries found\.$)", 0, "No stash entries found."},
            {R"(^cp: -r not specified; omitting directory )", 0,
             "cp: -r not specified; omitting directory "},
            {R"(^Unknown command: "[^"]+"$)", 0, "Unknown command: \""},
            {R"(^Error(?: \[ERR_[A-Z_]+\])?: Cannot find (?:module|package) ')", 0,
             ": Cannot find "},
            {R"(^[\w./-]*(?:[Mm]akefile|\.mk):\d+: \*\*\* )", 0, ": *** "},
            {R"(^python[\d.]*: can't open file '.*': \[Errno \d+\] )", 0, "can't open file '"},
            {R"(^Permissions 0\d+ for '.*' are too open\.$)", 0, "' are too open."},
            {R"(^docker: unknown command: |^docker: '[^']+' is not a docker command)", 0,
             "docker: "},
        };
        std::vector<Pattern> v;
        for (const auto& s : src)
            v.push_back({std::regex(s.re, std::regex::ECMAScript | std::regex::optimize), s.group,
                         s.must, ByteSet(s.must)});
        return v;
    }();
    return all;
}

const std::regex& python_error() {
    static const std::regex re(R"(^[A-Za-z_][\w.]*(?:Error|Exception): )",
                               std::regex::ECMAScript | std::regex::optimize);
    return re;
}

const std::regex& python_location() {
    static const std::regex re(R"(^  File "[^"]+", line \d+$)",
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
    // Shorter than every pattern's text and than a traceback's ": ": nothing to look at.
    static const std::size_t shortest = [] {
        std::size_t n = 2;
        for (const auto& p : patterns())
            n = std::min(n, p.must.size());
        return n;
    }();
    if (line.empty() || line.size() < shortest) return {};
    const std::string text(line);
    const ByteSet present(line);
    std::smatch m;
    for (const auto& p : patterns()) {
        if (p.must.size() > line.size() || !p.must_bytes.within(present)) continue;
        if (line.find(p.must) == std::string_view::npos) continue;
        if (std::regex_search(text, m, p.re)) {
            return {true, p.command_group ? m[p.command_group].str() : std::string()};
        }
    }
    if (traceback && line.find(": ") != std::string_view::npos &&
        std::regex_search(text, python_error()))
        return {true, {}};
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
    // A traceback, or Python's report of a syntax error, ends in the error line.
    if (line_.starts_with("Traceback (most recent call last):") ||
        (line_.starts_with("  File \"") && std::regex_search(line_, python_location())))
        traceback_ = true;
    if (!command_) {
        auto v = check_line(line_, traceback_);
        if (v.failure) command_ = v.command;
    }
    lines_.push_back(std::move(line_));
    if (lines_.size() > kKeepLines) lines_.pop_front();
    line_.clear();
}

void TextCheck::feed(std::string_view bytes, Clock::time_point now) {
    if (!armed_) return;
    last_ = now;
    stripper_.feed(
        bytes,
        [this](std::string_view run) {
            // One pass: line feeds end lines, other controls (and carriage returns) are dropped.
            auto add = [this](std::string_view part) {
                line_.append(part.substr(0, kMaxLine - std::min(kMaxLine, line_.size())));
            };
            std::size_t start = 0;
            for (std::size_t k = 0; k < run.size(); ++k) {
                const auto u = static_cast<unsigned char>(run[k]);
                if (u >= 0x20 ? u != 0x7F : u == '\t') continue;
                add(run.substr(start, k - start));
                start = k + 1;
                if (u == '\n') line_done();
            }
            add(run.substr(start));
        },
        [](std::string_view) {});
}

std::optional<TextCheck::Clock::time_point> TextCheck::due() const {
    if (!armed_ || !command_) return std::nullopt;
    return last_ + kQuiet;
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
