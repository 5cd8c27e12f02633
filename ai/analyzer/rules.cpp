/*
 * Turns a failed shell command and its output into a ranked Suggestion of commands to try next.
 * analyze trims the command, strips escape sequences from the output, keeps a lower-cased copy and
 * the word offsets in a Context, then runs every function in kRules in order. Each rule matches
 * phrases in the output and words in the command, then appends scored Candidates through
 * Context::add. analyze stable-sorts them by score, takes the title and description from the top
 * one, and keeps up to kMaxActions distinct actions, each passed through enforce_risk. The is_*
 * validators check any text lifted from the output before it is spliced into a command line.
 */
#include "ai/analyzer/rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include "ai/analyzer/risk.hpp"
#include "ai/analyzer/text.hpp"

namespace kelvra::analyzer {

namespace {

// Returns true when each character is a lower-case letter, a digit, an upper-case letter (unless
// upper is false) or one of extra. An empty string passes, so callers pair this with alnum_start
// or an emptiness check. Example: all_chars("Foo-1", "-", false) is false because 'F' is upper
// case and not in extra.
bool all_chars(std::string_view s, std::string_view extra, bool upper = true) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::islower(u) || std::isdigit(u) || (upper && std::isupper(u))) continue;
        if (extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Also rejects an empty string, which is why most validators below need no separate emptiness
// test.
bool alnum_start(std::string_view s) {
    return !s.empty() && std::isalnum(static_cast<unsigned char>(s[0]));
}

}  // namespace

// General gate for names spliced into suggested commands: at most 64 characters, starting with a
// letter or digit, with only letters, digits and "._+-" after that. Spaces, quotes, ';', '$' and
// '/' all fail. Example: "g++" passes and "a b" fails.
bool is_word(std::string_view s) {
    return s.size() <= 64 && alnum_start(s) && all_chars(s, "._+-");
}
// Debian package names take lower case only (upper=false) and need 2 to 64 characters. Example:
// "libc6-dev" passes, while "Foo" and "x" fail.
bool is_deb_package(std::string_view s) {
    return s.size() >= 2 && s.size() <= 64 && alnum_start(s) && all_chars(s, ".+-", false);
}
// Letters of either case are allowed, and both the first and last characters must be alphanumeric.
// Example: "python-dateutil" passes and "foo-" fails on its last character.
bool is_pip_package(std::string_view s) {
    return s.size() <= 100 && alnum_start(s) && all_chars(s, "._-") &&
           std::isalnum(static_cast<unsigned char>(s.back()));
}
// Accepts a dotted import path of letters, digits and '_' that does not start with a digit, has no
// leading or trailing dot and no empty segment (".."). Example: "google.protobuf" passes and
// "a..b" fails.
bool is_python_module(std::string_view s) {
    if (s.empty() || s.size() > 100 || s.front() == '.' || s.back() == '.') return false;
    if (std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return all_chars(s, "_.") && s.find("..") == std::string_view::npos;
}
// An optional "@scope/" prefix is split off at the first '/', and scope and name are checked
// separately, lower case only. Because '/' is not allowed in the name part, "@a/b/c" fails, so
// deep imports must be trimmed before this check. Example: "@types/node" gives scope "types" and
// name "node"; "@scope" with no slash fails.
bool is_npm_package(std::string_view s) {
    if (s.empty() || s.size() > 214) return false;
    std::string_view name = s;
    if (s[0] == '@') {
        const auto slash = s.find('/');
        if (slash == std::string_view::npos) return false;
        const auto scope = s.substr(1, slash - 1);
        if (!alnum_start(scope) || !all_chars(scope, "._~-", false)) return false;
        name = s.substr(slash + 1);
    }
    return alnum_start(name) && all_chars(name, "._~-", false);
}
// Crate names must start with a letter, not a digit, and allow only letters, digits, '_' and '-'.
bool is_crate_name(std::string_view s) {
    return !s.empty() && s.size() <= 64 && std::isalpha(static_cast<unsigned char>(s[0])) &&
           all_chars(s, "_-");
}
// The part before the first '/' must look like a host: it needs a dot and takes only lower case,
// digits, '.' and '-'. The rest is a path without ".." and without a trailing '/'. Example:
// "github.com/x/y" gives host "github.com" and path "x/y"; "fmt" fails because it has no slash.
bool is_go_package(std::string_view s) {
    const auto slash = s.find('/');
    if (slash == std::string_view::npos || s.size() > 256) return false;
    const auto host = s.substr(0, slash);
    if (host.find('.') == std::string_view::npos || !alnum_start(host) ||
        !all_chars(host, ".-", false))
        return false;
    const auto path = s.substr(slash + 1);
    return alnum_start(path) && all_chars(path, "._~/-") &&
           path.find("..") == std::string_view::npos && path.back() != '/';
}
// Accepts "lts/<word>", four keywords, or an optional 'v' followed by digits and dots, of at most
// 20 characters, with a digit at each end and no "..". all_chars still lets lower-case letters
// through, so none_of rejects them. Example: "v18.17.0" passes, "18.x" fails on its last character
// and "1a2" fails in none_of.
bool is_version(std::string_view s) {
    if (starts_with(s, "lts/")) return is_word(s.substr(4));
    if (s == "node" || s == "stable" || s == "lts" || s == "system") return true;
    if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
    if (s.empty() || s.size() > 20 || !std::isdigit(static_cast<unsigned char>(s[0])) ||
        !std::isdigit(static_cast<unsigned char>(s.back())))
        return false;
    return all_chars(s, ".", false) && s.find("..") == std::string_view::npos &&
           std::none_of(s.begin(), s.end(),
                        [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}
// Rejects shapes git refuses or that read as options: a leading '-' or '/', a trailing '/' or '.',
// a ".lock" suffix, "..", "//" and the name HEAD. Example: "feature/login" passes and "-D" fails.
bool is_branch_name(std::string_view s) {
    if (s.empty() || s.size() > 200 || s[0] == '-' || s[0] == '/' || s.back() == '/' ||
        s.back() == '.' || ends_with(s, ".lock") || s.find("..") != std::string_view::npos ||
        s.find("//") != std::string_view::npos || s == "HEAD")
        return false;
    return all_chars(s, "._/-");
}
// A leading '-' is refused so that the path cannot be read as an option. Spaces and quotes also
// fail, which lets callers wrap the path in double quotes.
bool is_plain_path(std::string_view s) {
    return !s.empty() && s.size() <= 1024 && s[0] != '-' && all_chars(s, "._/~+-");
}
// ':' and brackets are allowed so that forms such as "[::1]:22" pass, and '_' is allowed as well.
// A leading '-' is refused so the host cannot be read as an ssh-keygen option.
bool is_ssh_host(std::string_view s) {
    if (s.empty() || s.size() > 260 || s[0] == '-') return false;
    return all_chars(s, ".-:[]_");
}
// Only digit strings of one to five characters get as far as stoi. Example: "8080" gives 8080,
// while "70000", "0" and "80a" give nullopt.
std::optional<int> parse_port(std::string_view s) {
    if (s.empty() || s.size() > 5 || !all_chars(s, "", false) ||
        std::any_of(s.begin(), s.end(),
                    [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // Five digits are at most 99999, which fits in an int, so stoi cannot throw here.
    const int v = std::stoi(std::string(s));
    if (v < 1 || v > 65535) return std::nullopt;
    return v;
}

// binary_search needs executables to be sorted in plain string order; with an unsorted list the
// answer cannot be relied on.
bool Environment::has_executable(std::string_view name) const {
    return std::binary_search(
        executables.begin(), executables.end(), name,
        [](const auto& a, const auto& b) { return std::string_view(a) < std::string_view(b); });
}

// branches is searched linearly, so unlike executables it needs no ordering.
bool Environment::has_branch(std::string_view name) const {
    return std::find(branches.begin(), branches.end(), name) != branches.end();
}

namespace {

// A word of Context::command. text views into that string and pos is its offset there, so the
// command must not change once the words have been split.
struct Word {
    std::string_view text;
    std::size_t pos;
};

// score orders candidates across all rules, and the highest-scoring one supplies the Suggestion's
// title and description.
struct Candidate {
    int score;
    std::string title;
    std::string description;
    Action action;
};

// What every rule reads.
struct Context {
    // failure and env are borrowed for the one analyze call. found points at analyze's local
    // vector so that add can append through the const Context that every rule receives.
    const Failure& failure;
    const Environment& env;
    std::string command;  // trimmed
    std::string out;      // escape sequences removed
    std::string low;      // out in lower case
    // Filled by analyze after command is final. replaced and rest use these offsets to edit
    // command in place.
    std::vector<Word> words;
    std::vector<Candidate>* found;

    // An index past the end gives an empty view, which lets rules write word(2) == "add" without
    // first checking words.size().
    std::string_view word(std::size_t i) const { return i < words.size() ? words[i].text : ""; }

    // The command with word i replaced.
    std::string replaced(std::size_t i, std::string_view with) const {
        // Splices with the word's own offset and length, so the spacing and quoting of the other
        // words stay as typed. i must be less than words.size(), because words[i] is not
        // bounds-checked. Example: "git comit -m x" with replaced(1, "commit") gives "git commit
        // -m x".
        std::string s = command;
        s.replace(words[i].pos, words[i].text.size(), with);
        return s;
    }
    // Everything from word i on, as typed.
    std::string rest(std::size_t i) const {
        // Example: for "mkdir a/b c", rest(1) gives "a/b c", with its original spacing kept. An
        // index past the end gives an empty string.
        return i < words.size() ? command.substr(words[i].pos) : std::string();
    }
    // Searches the lower-cased output, so every needle must be written in lower case. Example:
    // "could not find `cargo.toml`" matches cargo's "Cargo.toml".
    bool has(std::string_view needle) const { return low.find(needle) != std::string::npos; }

    // detail becomes the action's own description, while title and description belong to the
    // candidate. Confirmation is asked for whenever the risk is not low. env is set only where the
    // action changes the running shell's environment. Candidates are kept in call order, which
    // breaks ties after the stable sort.
    void add(int score, std::string title, std::string description, std::string label,
             std::string command_line, Risk risk, std::string detail = {}, bool env = false) const {
        Action a;
        a.label = std::move(label);
        a.command = std::move(command_line);
        a.description = std::move(detail);
        a.risk = risk;
        a.requires_confirmation = risk != Risk::low;
        a.updates_session_env = env;
        found->push_back({score, std::move(title), std::move(description), std::move(a)});
    }
};

// The offset is the pointer difference to s, which holds only because fields returns views into s
// itself.
std::vector<Word> split_words(std::string_view s) {
    std::vector<Word> out;
    for (const auto w : fields(s))
        out.push_back({w, static_cast<std::size_t>(w.data() - s.data())});
    return out;
}

// Text between the first `open` after `from` and the next `close`.
std::optional<std::string> between(std::string_view text, std::string_view from,
                                   std::string_view open, std::string_view close) {
    // Only the first occurrence of from is used. Example: between("merge: foo - not something",
    // "merge: ", "", " - not something") finds "merge: " at 0; the empty open leaves at at 7;
    // close is found at 10, giving "foo". A match that crosses a line break gives nullopt.
    auto at = text.find(from);
    if (at == std::string_view::npos) return std::nullopt;
    at = text.find(open, at + from.size());
    if (at == std::string_view::npos) return std::nullopt;
    at += open.size();
    const auto end = text.find(close, at);
    if (end == std::string_view::npos ||
        text.substr(at, end - at).find('\n') != std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(at, end - at));
}

// The first non-empty line after the line holding `marker`, trimmed, with npm's prefix removed.
std::optional<std::string> line_after(std::string_view text, std::string_view marker) {
    // Each line holding the marker is tried in turn, and the first non-empty line after one of
    // them wins. Example: "The most similar command is" followed by "\tcommit" gives "commit". The
    // two npm prefixes are stripped before trimming, so "npm ERR!   run build" gives "run build".
    const auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(marker) == std::string_view::npos) continue;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            std::string_view l = lines[j];
            if (starts_with(l, "npm ERR!")) l.remove_prefix(8);
            if (starts_with(l, "npm error")) l.remove_prefix(9);
            l = trim_space(l);
            if (!l.empty()) return std::string(l);
        }
    }
    return std::nullopt;
}

// Shared by every candidate that corrects a mistyped word, so typo fixes from different rules
// share one heading.
const char* const kTypoTitle = "Comando digitado errado";

// Subcommands of tools whose own messages do not always name the right one.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& subcommand_table() {
    // Built once on first use. The views refer to string literals, so they stay valid for the
    // whole program.
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> t = {
        {"git",
         {"add",      "am",          "archive",      "bisect", "blame",  "branch",   "bundle",
          "checkout", "cherry-pick", "clean",        "clone",  "commit", "config",   "describe",
          "diff",     "fetch",       "format-patch", "gc",     "grep",   "init",     "log",
          "merge",    "mv",          "notes",        "pull",   "push",   "rebase",   "reflog",
          "remote",   "reset",       "restore",      "revert", "rm",     "shortlog", "show",
          "stash",    "status",      "submodule",    "switch", "tag",    "worktree"}},
        {"npm",
         {"access", "adduser",  "audit", "cache",     "ci",      "config",  "dedupe", "doctor",
          "exec",   "explain",  "help",  "init",      "install", "link",    "login",  "logout",
          "ls",     "outdated", "pack",  "prune",     "publish", "rebuild", "run",    "search",
          "start",  "stop",     "test",  "uninstall", "update",  "version", "view",   "whoami"}},
        {"pnpm", {"add",   "install", "update", "remove", "link",  "unlink",   "import", "rebuild",
                  "prune", "fetch",   "patch",  "audit",  "list",  "outdated", "why",    "run",
                  "test",  "exec",    "dlx",    "create", "start", "publish",  "init",   "store"}},
        {"cargo", {"add",     "bench",     "build",  "check", "clean",   "clippy",   "doc",
                   "fetch",   "fix",       "fmt",    "init",  "install", "metadata", "new",
                   "package", "publish",   "remove", "run",   "rustc",   "search",   "test",
                   "tree",    "uninstall", "update", "vendor"}},
        {"apt",
         {"autoclean",    "autoremove", "build-dep", "changelog", "clean",  "depends",   "download",
          "full-upgrade", "install",    "list",      "policy",    "purge",  "reinstall", "remove",
          "search",       "show",       "showsrc",   "source",    "update", "upgrade"}},
        {"apt-get",
         {"update", "upgrade", "install", "remove", "purge", "autoremove", "dist-upgrade",
          "build-dep", "clean", "autoclean", "check", "source", "download", "changelog"}},
        {"go",
         {"bug", "build", "clean", "doc", "env", "fix", "fmt", "generate", "get", "install", "list",
          "mod", "work", "run", "test", "tool", "version", "vet"}},
        {"docker",
         {"attach",  "build", "buildx",  "commit",  "compose", "container", "context", "cp",
          "create",  "diff",  "events",  "exec",    "export",  "history",   "image",   "images",
          "import",  "info",  "inspect", "kill",    "load",    "login",     "logout",  "logs",
          "network", "pause", "port",    "ps",      "pull",    "push",      "rename",  "restart",
          "rm",      "rmi",   "run",     "save",    "search",  "start",     "stats",   "stop",
          "system",  "tag",   "top",     "unpause", "update",  "version",   "volume",  "wait"}},
        {"pip",
         {"install", "download", "uninstall", "freeze", "inspect", "list", "show", "check",
          "config", "search", "cache", "index", "wheel", "hash", "completion", "debug", "help"}},
    };
    return t;
}

// pip3 reuses pip's list. nullptr means the tool is not listed, and subcommand_typo then stays
// silent.
const std::vector<std::string_view>* subcommands_of(std::string_view tool) {
    if (tool == "pip3") tool = "pip";
    for (const auto& [name, subs] : subcommand_table()) {
        if (name == tool) return &subs;
    }
    return nullptr;
}

// Names people type most; ties in typo distance go to them.
constexpr std::array<std::string_view, 40> kCommon = {
    "git",  "ls",    "cd",   "grep",   "make",  "python3", "python", "pip",  "pip3",  "npm",
    "node", "cargo", "go",   "docker", "cmake", "ssh",     "cat",    "less", "vim",   "nano",
    "sudo", "apt",   "curl", "wget",   "tar",   "find",    "sed",    "awk",  "mkdir", "rm",
    "cp",   "mv",    "echo", "pnpm",   "yarn",  "rustc",   "gcc",    "code", "tmux",  "kubectl"};

// Linear lookup in kCommon, used only to break ties in closest.
bool is_common(std::string_view name) {
    return std::find(kCommon.begin(), kCommon.end(), name) != kCommon.end();
}

// Closest names within a small distance, best first.
std::vector<std::string> closest(std::string_view typo, const std::vector<std::string_view>& names,
                                 std::size_t max_results) {
    // Names of up to four characters allow one edit, longer names two. Example: "cargoo" has six
    // characters, so the limit is 2 and "cargo", at distance 1, is a hit.
    const std::size_t limit = typo.size() <= 4 ? 1 : 2;
    struct Hit {
        std::size_t dist;
        bool common;
        std::string_view name;
    };
    std::vector<Hit> hits;
    for (const auto name : names) {
        // The typed name itself is skipped, so the user is never offered the exact word that
        // failed.
        if (name == typo || name.empty()) continue;
        const std::size_t d = edit_distance(typo, name, limit);
        if (d <= limit) hits.push_back({d, is_common(name), name});
    }
    // Orders by distance, then puts kCommon names first, then sorts alphabetically, so the result
    // is the same whatever order names arrives in.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.dist != b.dist) return a.dist < b.dist;
        if (a.common != b.common) return a.common;
        return a.name < b.name;
    });
    std::vector<std::string> out;
    for (const auto& h : hits) {
        // With max_results 0 this stops at once and returns an empty list.
        if (out.size() == max_results) break;
        out.emplace_back(h.name);
    }
    return out;
}

// Debian packages for commands people often miss.
std::optional<std::string_view> package_for(std::string_view command) {
    // Maps a command name to the Debian package that provides it. Names not in the table give
    // nullopt, and missing_command then offers no install for them.
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"ag", "silversearcher-ag"},
        {"bat", "bat"},
        {"btop", "btop"},
        {"clang", "clang"},
        {"cmake", "cmake"},
        {"convert", "imagemagick"},
        {"cowsay", "cowsay"},
        {"curl", "curl"},
        {"dig", "dnsutils"},
        {"docker", "docker.io"},
        {"fd", "fd-find"},
        {"ffmpeg", "ffmpeg"},
        {"figlet", "figlet"},
        {"fish", "fish"},
        {"g++", "g++"},
        {"gcc", "gcc"},
        {"gdb", "gdb"},
        {"git", "git"},
        {"go", "golang-go"},
        {"htop", "htop"},
        {"ifconfig", "net-tools"},
        {"jq", "jq"},
        {"lsof", "lsof"},
        {"make", "make"},
        {"mc", "mc"},
        {"nc", "netcat-openbsd"},
        {"ncdu", "ncdu"},
        {"neofetch", "neofetch"},
        {"netstat", "net-tools"},
        {"ninja", "ninja-build"},
        {"nmap", "nmap"},
        {"node", "nodejs"},
        {"npm", "npm"},
        {"nslookup", "dnsutils"},
        {"nvim", "neovim"},
        {"ping", "iputils-ping"},
        {"pip", "python3-pip"},
        {"pip3", "python3-pip"},
        {"python", "python-is-python3"},
        {"python3", "python3"},
        {"rg", "ripgrep"},
        {"rustc", "rustc"},
        {"cargo", "cargo"},
        {"shellcheck", "shellcheck"},
        {"sl", "sl"},
        {"ssh", "openssh-client"},
        {"strace", "strace"},
        {"telnet", "telnet"},
        {"tig", "tig"},
        {"tmux", "tmux"},
        {"tree", "tree"},
        {"unzip", "unzip"},
        {"valgrind", "valgrind"},
        {"vim", "vim"},
        {"wget", "wget"},
        {"xclip", "xclip"},
        {"zip", "zip"},
        {"zsh", "zsh"}};
    for (const auto& [cmd, pkg] : table) {
        if (cmd == command) return pkg;
    }
    return std::nullopt;
}

// PyPI projects whose import name differs.
std::string pip_project_for(std::string_view module) {
    // Most projects share their import name, so an unlisted module falls back to its own name.
    // Example: "cv2" gives "opencv-python" and "requests" gives "requests".
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"yaml", "pyyaml"},
        {"cv2", "opencv-python"},
        {"sklearn", "scikit-learn"},
        {"PIL", "pillow"},
        {"bs4", "beautifulsoup4"},
        {"dateutil", "python-dateutil"},
        {"dotenv", "python-dotenv"},
        {"serial", "pyserial"},
        {"Crypto", "pycryptodome"},
        {"jwt", "pyjwt"},
        {"magic", "python-magic"},
        {"attr", "attrs"},
        {"google.protobuf", "protobuf"},
        {"skimage", "scikit-image"},
        {"docx", "python-docx"},
        {"OpenSSL", "pyopenssl"},
        {"gi", "pygobject"},
        {"usb", "pyusb"}};
    for (const auto& [mod, project] : table) {
        if (mod == module) return std::string(project);
    }
    return std::string(module);
}

// ---- missing commands ----------------------------------------------------------------------

// The name a shell says it could not find, in bash, zsh, fish and dash forms.
std::optional<std::string> missing_command_name(const Context& c) {
    // Lines are tried in order and the first matching form wins, so a later line never overrides
    // an earlier one.
    for (const auto line : split_lines(c.out)) {
        std::string_view l = trim_space(line);
        // bash: x: command not found / bash: line 1: x: command not found
        if (ends_with(l, ": command not found")) {
            l.remove_suffix(19);
            const auto colon = l.rfind(": ");
            return std::string(colon == std::string_view::npos ? l : l.substr(colon + 2));
        }
        // zsh: command not found: x / zsh:1: command not found: x
        if (auto at = l.find("command not found: ");
            at != std::string_view::npos && starts_with(l, "zsh")) {
            // 19 is the length of "command not found: ", so "zsh:1: command not found: gti" gives
            // "gti".
            return std::string(l.substr(at + 19));
        }
        // fish: Unknown command: x
        if (starts_with(l, "fish: Unknown command: ")) return std::string(l.substr(23));
        // sh: 1: x: not found (dash)
        if (ends_with(l, ": not found") &&
            (starts_with(l, "sh: ") || starts_with(l, "dash: ") || starts_with(l, "/bin/sh: "))) {
            // 11 is the length of ": not found". Example: "sh: 1: foo: not found" becomes "sh: 1:
            // foo" and then "foo". With no ": " left, the line falls through to the next form.
            l.remove_suffix(11);
            const auto colon = l.rfind(": ");
            if (colon != std::string_view::npos) return std::string(l.substr(colon + 2));
        }
        // Debian's command-not-found: Command 'x' not found, ...
        if (starts_with(l, "Command '")) {
            const auto end = l.find("' not found");
            if (end != std::string_view::npos) return std::string(l.substr(9, end - 9));
        }
    }
    return std::nullopt;
}

void missing_command(const Context& c) {
    const auto name = missing_command_name(c);
    // The missing name must be the first word the user typed. A name missing inside a script or
    // alias would otherwise rewrite the wrong word.
    if (!name || c.words.empty() || c.word(0) != *name) return;
    const std::string title = "Comando não encontrado";
    const std::string desc = "O comando '" + *name + "' não existe neste sistema";

    // "cd.." and friends: the space was forgotten.
    if (starts_with(*name, "cd") && name->size() > 2 &&
        (name->substr(2) == ".." || name->substr(2) == "../.." || name->substr(2) == "/" ||
         name->substr(2) == "~" || name->substr(2) == "-")) {
        c.add(98, kTypoTitle, "Falta um espaço depois de cd", "Executar cd " + name->substr(2),
              c.replaced(0, "cd " + name->substr(2)), Risk::low);
        return;
    }
    // Every use of the name below, in commands, table lookups and distances, relies on this gate.
    if (!is_word(*name)) return;

    // Debian's own hints: "command 'git' from deb git", "apt install foo".
    for (const auto line : split_lines(c.out)) {
        std::string_view l = trim_space(line);
        // The lower-case "command '" form is the per-candidate hint line. The capitalised "Command
        // '" is the heading already handled by missing_command_name. Example: "command 'ls' from
        // deb coreutils" gives other "ls" and pkg "coreutils". An installed other is treated as a
        // typo (96), and a missing one leads to an install (70) except on macOS.
        if (starts_with(l, "command '")) {
            const auto end = l.find("' from deb ");
            if (end == std::string_view::npos) continue;
            // 9 is the length of "command '" and 11 is the length of "' from deb ". Cutting pkg at
            // its first space drops whatever follows the package name.
            const auto other = l.substr(9, end - 9);
            auto pkg = l.substr(end + 11);
            pkg = pkg.substr(0, pkg.find(' '));
            if (!is_word(other)) continue;
            if (c.env.has_executable(other)) {
                c.add(96, kTypoTitle, "Você quis dizer '" + std::string(other) + "'?",
                      "Executar com " + std::string(other), c.replaced(0, other), Risk::low);
            } else if (is_deb_package(pkg) && !c.env.macos) {
                c.add(70, title, desc,
                      "Instalar " + std::string(pkg) + " (" + std::string(other) + ")",
                      "sudo apt install " + std::string(pkg), Risk::medium);
            }
        }
        // The package is the whole rest of the line, so a hint naming more than one package
        // contains a space, fails is_deb_package and adds nothing. At 94, this outranks the typo
        // guesses made below.
        for (std::string_view prefix : {"sudo apt install ", "apt install "}) {
            if (starts_with(l, prefix)) {
                const auto pkg = l.substr(prefix.size());
                if (is_deb_package(pkg) && !c.env.macos) {
                    c.add(94, title, desc, "Instalar o pacote " + std::string(pkg),
                          "sudo apt install " + std::string(pkg), Risk::medium);
                }
                break;
            }
        }
    }

    // nvm lives in a shell function that this shell did not load.
    if (*name == "nvm" && c.env.file_exists && !c.env.home.empty() &&
        c.env.file_exists(c.env.home + "/.nvm/nvm.sh") && c.word(1) == "use" &&
        is_version(c.word(2)) && c.words.size() == 3) {
        c.add(95, "NVM não carregado", "O nvm é uma função do shell e não foi carregado aqui",
              "Carregar o nvm e usar " + std::string(c.word(2)),
              ". \"$HOME/.nvm/nvm.sh\" && nvm use " + std::string(c.word(2)), Risk::low,
              "Carrega ~/.nvm/nvm.sh no mesmo comando", true);
    }

    // A typo of something on PATH; a name we know as a package of its own is no typo, and
    // nvm is never npm.
    const auto pkg = package_for(*name);
    std::vector<std::string_view> names(c.env.executables.begin(), c.env.executables.end());
    int score = pkg ? 70 : 90;
    // nvm is left out because it is one edit away from npm. Each hit scores the base minus 4 per
    // edit, and the base falls by 6 per hit. Example: "pythn" gives python at distance 1 with 86,
    // then python3 at distance 2 with 84 - 8 = 76.
    for (const auto& hit : *name == "nvm" ? std::vector<std::string>{} : closest(*name, names, 2)) {
        c.add(score - 4 * static_cast<int>(edit_distance(*name, hit, 2)), kTypoTitle,
              "Você quis dizer '" + hit + "'?", "Executar com " + hit, c.replaced(0, hit),
              Risk::low);
        score -= 6;
    }

    // A tool that is simply not installed.
    if (*name == "pnpm" || *name == "yarn") {
        c.add(80, title, desc, "Instalar " + *name + " com o npm", "npm install -g " + *name,
              Risk::medium);
        c.add(72, title, desc, "Ativar " + *name + " pelo corepack", "corepack enable",
              Risk::medium);
    } else if (pkg && !c.env.has_executable(*name)) {
        if (c.env.macos) {
            c.add(88, title, desc, "Instalar " + std::string(*pkg) + " com o Homebrew",
                  "brew install " + std::string(*name), Risk::medium);
        } else {
            c.add(88, title, desc, "Instalar o pacote " + std::string(*pkg),
                  "sudo apt install " + std::string(*pkg), Risk::medium);
        }
    }
}

// ---- the tools' own hints ------------------------------------------------------------------

// Replaces the subcommand (word 1) with a hinted one, keeping the rest of the line.
void hinted_subcommand(const Context& c, std::string_view hint, int score) {
    // Needs a word 1 to replace. Example: "git comit -m x" with the hint "commit" gives "git
    // commit -m x".
    if (!is_word(hint) || c.words.size() < 2) return;
    c.add(score, kTypoTitle, "Você quis dizer '" + std::string(hint) + "'?",
          "Executar " + std::string(c.word(0)) + " " + std::string(hint), c.replaced(1, hint),
          Risk::low);
}

// A hinted command line such as "npm run build": every word checked; the user's words after
// the hinted ones are kept.
void hinted_line(const Context& c, std::string_view line, int score) {
    // The hint must start with the same tool and have at most four words, each passing is_word.
    // The user's words beyond the hint's word count are appended. Example: "npm run biuld --watch"
    // with the hint "npm run build" (three words) gives "npm run build --watch".
    const auto hint = split_words(line);
    if (hint.empty() || hint.size() > 4 || hint[0].text != c.word(0)) return;
    std::string cmd;
    for (const auto& w : hint) {
        if (!is_word(w.text)) return;
        if (!cmd.empty()) cmd += ' ';
        cmd += w.text;
    }
    const std::string rest = c.rest(hint.size());
    if (!rest.empty()) cmd += " " + rest;
    c.add(score, kTypoTitle, "Você quis dizer '" + std::string(line) + "'?", "Executar " + cmd, cmd,
          Risk::low);
}

void tool_hints(const Context& c) {
    // Dispatches on word 0. A command may match more than one branch below, and all matches add
    // candidates.
    const auto tool = c.word(0);
    if (tool == "git") {
        if (c.has("is not a git command")) {
            // git lists its nearest subcommand on the line after this marker, and line_after takes
            // the first one. A score of 100 puts the tool's own suggestion above the table guesses
            // in subcommand_typo.
            if (auto h = line_after(c.out, "The most similar command"))
                hinted_subcommand(c, *h, 100);
        }
        // git merge's "Did you mean this?" names a branch.
        if (c.has("not something we can merge")) {
            // bad is the name git refused and h is git's suggestion. h must be a valid, existing
            // local branch. Every word from index 2 equal to bad is replaced. The risk is medium
            // because a merge changes the current branch.
            const auto bad = between(c.out, "merge: ", "", " - not something");
            const auto h = line_after(c.out, "Did you mean");
            if (bad && h && is_branch_name(*h) && c.env.has_branch(*h)) {
                for (std::size_t i = 2; i < c.words.size(); ++i) {
                    if (c.word(i) == *bad) {
                        c.add(98, "Branch inexistente", "Você quis dizer '" + *h + "'?",
                              "Mesclar " + *h, c.replaced(i, *h), Risk::medium);
                    }
                }
            }
        }
        // "git push --set-upstream origin topic"
        for (const auto line : split_lines(c.out)) {
            const auto w = split_words(trim_space(line));
            if (w.size() == 4 && w[0].text == "git" && w[1].text == "push" &&
                (w[2].text == "--set-upstream" || w[2].text == "-u")) {
                const auto remote = w[3].text;
                (void)remote;
            }
            // Exactly "git push --set-upstream <remote> <branch>". When the branch list is empty
            // the existence check is skipped; otherwise the branch must exist locally.
            if (w.size() == 5 && w[0].text == "git" && w[1].text == "push" &&
                w[2].text == "--set-upstream" && is_word(w[3].text) && is_branch_name(w[4].text) &&
                (c.env.branches.empty() || c.env.has_branch(w[4].text))) {
                c.add(
                    100, "Branch sem upstream", "A branch ainda não existe no repositório remoto",
                    "Publicar a branch " + std::string(w[4].text) + " em " + std::string(w[3].text),
                    "git push --set-upstream " + std::string(w[3].text) + " " +
                        std::string(w[4].text),
                    Risk::medium);
            }
        }
        // "If you are sure you want to delete it, run 'git branch -D x'."
        if (auto b = between(c.out, "run 'git branch -D ", "", "'");
            b && is_branch_name(*b) && (c.env.branches.empty() || c.env.has_branch(*b))) {
            // High risk because "branch -D" drops commits that no other branch holds. The branch
            // is checked against the local list in the same way as the push hint above.
            c.add(90, "Branch não mesclada", "A branch tem commits que não estão em nenhuma outra",
                  "Apagar a branch " + *b + " mesmo assim", "git branch -D " + *b, Risk::high,
                  "Os commits só nessa branch deixam de ter nome");
        }
    }
    // pip quotes its suggestion in double quotes after "maybe you meant".
    if ((tool == "pip" || tool == "pip3") && c.has("unknown command")) {
        if (auto h = between(c.out, "maybe you meant", "\"", "\"")) hinted_subcommand(c, *h, 100);
    }
    if (tool == "npm") {
        if (c.has("unknown command") || c.has("missing script")) {
            if (auto h = line_after(c.out, "Did you mean this?")) {
                std::string_view l = *h;
                // Anything after '#' is dropped, so a hint such as "npm run build # ..." becomes
                // "npm run build" before hinted_line checks each word.
                l = trim_space(l.substr(0, l.find('#')));
                hinted_line(c, l, 100);
            }
        }
        // has() works on lower case, so this matches ENOENT in npm's message.
        if (c.has("enoent") && c.has("package.json")) {
            c.add(70, "Sem package.json", "Esta pasta não é um projeto Node",
                  "Criar um package.json", "npm init -y", Risk::medium);
        }
    }
    if (tool == "pnpm") {
        // pnpm quotes a whole suggested command line, so hinted_line is used rather than
        // hinted_subcommand.
        if (auto h = between(c.out, "Did you mean", "\"", "\"")) hinted_line(c, *h, 100);
        if (c.has("err_pnpm_no_importer_manifest_found") || c.has("no package.json")) {
            c.add(70, "Sem package.json", "Esta pasta não é um projeto Node",
                  "Criar um package.json", "pnpm init", Risk::medium);
        }
    }
    if (tool == "cargo") {
        if (c.has("no such command")) {
            // cargo wraps its suggestion in backticks under one of two phrasings; the second is
            // tried only when the first finds nothing.
            auto h = between(c.out, "Did you mean", "`", "`");
            if (!h) h = between(c.out, "similar name exists", "`", "`");
            if (h) hinted_subcommand(c, *h, 100);
        }
        if (c.has("could not find `cargo.toml`")) {
            c.add(65, "Sem Cargo.toml", "Esta pasta não é um projeto Rust",
                  "Criar um projeto Rust aqui", "cargo init", Risk::medium);
        }
        for (std::string_view marker :
             {"use of undeclared crate or module `", "unresolved import `",
              "use of unresolved module or unlinked crate `"}) {
            // Each marker ends in a backtick. Dropping it from the search text and passing "`" as
            // open lets between read the name inside the backticks. Example: "unresolved import
            // `serde::Deserialize`" gives "serde::Deserialize", and the cut at "::" gives "serde".
            // The built-in roots are excluded because cargo add cannot add them.
            if (auto name = between(c.out, marker.substr(0, marker.size() - 1), "`", "`")) {
                std::string crate = name->substr(0, name->find("::"));
                if (is_crate_name(crate) && crate != "std" && crate != "core" && crate != "alloc" &&
                    crate != "crate" && crate != "self" && crate != "super") {
                    c.add(92, "Dependência ausente",
                          "A crate '" + crate + "' não está no Cargo.toml",
                          "Adicionar a crate " + crate, "cargo add " + crate, Risk::medium);
                }
            }
        }
    }
    if (tool == "go") {
        // "no required module provides package P; to add it:\n\tgo get P"
        if (auto p = between(c.out, "no required module provides package ", "", ";");
            p && is_go_package(*p)) {
            // Example: "no required module provides package github.com/x/y; to add it:" gives
            // "github.com/x/y", which is then checked with is_go_package.
            c.add(100, "Módulo Go ausente", "O pacote '" + *p + "' não está no go.mod",
                  "Adicionar " + *p, "go get " + *p, Risk::medium);
        }
        // go mod tidy rewrites go.mod as well as go.sum, so the risk is medium.
        if (c.has("missing go.sum entry")) {
            c.add(95, "go.sum incompleto", "Faltam entradas no go.sum", "Atualizar go.mod e go.sum",
                  "go mod tidy", Risk::medium);
        }
        if (c.has("go.mod file not found") || c.has("does not contain main module")) {
            // The module is named after the working folder. Trailing slashes are trimmed, the last
            // component is taken and lower-cased, and it must pass is_word. Example: "/src/MyApp/"
            // gives "go mod init example.com/myapp". For "/" the name is empty, fails is_word and
            // adds nothing.
            std::string_view base = c.failure.cwd;
            while (base.size() > 1 && base.back() == '/')
                base.remove_suffix(1);
            base = base.substr(base.rfind('/') == std::string_view::npos ? 0 : base.rfind('/') + 1);
            std::string name(base);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            if (is_word(name)) {
                c.add(75, "Sem go.mod", "Esta pasta não é um módulo Go", "Criar o módulo " + name,
                      "go mod init example.com/" + name, Risk::medium);
            }
        }
    }
    if (tool == "ssh" || tool == "scp" || tool == "sftp" || tool == "ssh-keygen" ||
        tool == "ssh-add") {
        // remove with:\n  ssh-keygen -f "/home/u/.ssh/known_hosts" -R "host"
        if (c.has("remote host identification has changed")) {
            // ssh prints the exact ssh-keygen line to run. The file and host are read from its
            // double quotes and validated before being quoted again in the suggestion.
            for (const auto line : split_lines(c.out)) {
                const auto l = trim_space(line);
                if (!starts_with(l, "ssh-keygen -f ")) continue;
                const auto file = between(l, "-f ", "\"", "\"");
                const auto host = between(l, " -R ", "\"", "\"");
                if (file && host && is_plain_path(*file) && is_ssh_host(*host)) {
                    c.add(100, "Chave do servidor mudou",
                          "A identidade do servidor mudou: pode ser reinstalação ou um ataque",
                          "Esquecer a chave antiga de " + *host,
                          "ssh-keygen -f \"" + *file + "\" -R \"" + *host + "\"", Risk::medium,
                          "Confirme com o administrador que a chave nova é legítima antes");
                }
            }
        }
        if (auto file = between(c.out, "Permissions ", "for '", "' are too open");
            file && is_plain_path(*file)) {
            // A server's banner can print this line too: a key the user named or one in their
            // ~/.ssh is the everyday case, any other path asks first.
            bool known = starts_with(*file, "~/.ssh/") ||
                         (!c.env.home.empty() && starts_with(*file, c.env.home + "/.ssh/"));
            for (const auto& w : c.words)
                known = known || w.text == *file;
            // The risk is low only for a key under ~/.ssh or home's .ssh, or one that appears
            // verbatim as a word of the command; any other path needs confirmation.
            c.add(98, "Chave privada exposta", "O ssh recusa chaves que outros usuários podem ler",
                  "Restringir a chave a você", "chmod 600 " + *file,
                  known ? Risk::low : Risk::medium);
        }
    }
    if ((tool == "apt" || tool == "apt-get" || tool == "apt-cache")) {
        // The package runs to the end of its line and is trimmed; without a following newline
        // between gives nullopt. Searching sits at low risk and refreshing the package lists at
        // medium risk.
        if (auto pkg = between(c.out, "Unable to locate package ", "", "\n")) {
            const std::string p = std::string(trim_space(*pkg));
            if (is_deb_package(p)) {
                c.add(60, "Pacote não encontrado", "O apt não conhece o pacote '" + p + "'",
                      "Procurar pacotes parecidos", "apt-cache search " + p, Risk::low);
                c.add(55, "Pacote não encontrado", "A lista de pacotes pode estar desatualizada",
                      "Atualizar a lista de pacotes", "sudo apt update", Risk::medium);
            }
        }
        // apt show reports the miss without naming the package, so the package is taken from word
        // 2 of the command.
        if (c.has("no packages found") && c.word(1) == "show" && is_deb_package(c.word(2))) {
            c.add(60, "Pacote não encontrado", "O apt não conhece esse pacote",
                  "Procurar pacotes parecidos", "apt-cache search " + std::string(c.word(2)),
                  Risk::low);
        }
    }
    if (tool == "cmake" && (c.has("could not load cache") || c.has("is not a directory"))) {
        // Looks for "--build <dir>". i + 1 < size guarantees that the directory word exists.
        // Configuring "." into that directory prepares it for the same --build call.
        for (std::size_t i = 1; i + 1 < c.words.size(); ++i) {
            if (c.word(i) == "--build" && is_plain_path(c.word(i + 1))) {
                c.add(90, "Build não configurado", "A pasta de build ainda não foi configurada",
                      "Configurar " + std::string(c.word(i + 1)),
                      "cmake -S . -B " + std::string(c.word(i + 1)), Risk::low);
            }
        }
    }
}

// Tools that said the subcommand is unknown without naming a better one.
void subcommand_typo(const Context& c) {
    // Only tools in subcommand_table are covered, and only when the output has one of the phrases
    // below. If word 1 is already a listed subcommand, the error lies elsewhere and nothing is
    // added.
    const auto* subs = subcommands_of(c.word(0));
    if (!subs || c.words.size() < 2) return;
    if (!(c.has("is not a") || c.has("unknown command") || c.has("invalid operation") ||
          c.has("no such command") || c.has("unknown subcommand") ||
          c.has("unrecognized command") || (c.has("command \"") && c.has("\" not found"))))
        return;
    const auto typo = c.word(1);
    if (std::find(subs->begin(), subs->end(), typo) != subs->end()) return;
    // Up to two guesses at 88 and then 82. When a tool names its own suggestion in tool_hints at
    // 100, that suggestion ranks above these.
    int score = 88;
    for (const auto& hit : closest(typo, *subs, 2)) {
        hinted_subcommand(c, hit, score);
        score -= 6;
    }
}

// ---- files, permissions ---------------------------------------------------------------------

void file_mistakes(const Context& c) {
    // Each fix reruns with all the original arguments through rest(1). Example: "mkdir a/b/c"
    // becomes "mkdir -p a/b/c". cp needs at least a source and a target, hence three words.
    const auto tool = c.word(0);
    if (tool == "mkdir" && c.has("no such file or directory") && c.has("cannot create directory") &&
        c.words.size() >= 2) {
        c.add(95, "Pasta pai inexistente", "As pastas intermediárias não existem",
              "Criar também as pastas intermediárias", "mkdir -p " + c.rest(1), Risk::low);
    }
    if (tool == "cp" && c.has("-r not specified") && c.words.size() >= 3) {
        c.add(95, "Cópia de pasta", "Copiar uma pasta pede a opção -r", "Copiar a pasta inteira",
              "cp -r " + c.rest(1), Risk::low);
    }
    if (tool == "rm" && c.has("is a directory") && c.words.size() >= 2) {
        // rm -r deletes contents and asks for confirmation. rmdir removes only empty folders and
        // stays at low risk.
        c.add(85, "Remoção de pasta", "rm sozinho não remove pastas",
              "Remover a pasta e o conteúdo", "rm -r " + c.rest(1), Risk::medium);
        c.add(80, "Remoção de pasta", "rmdir remove apenas pastas vazias",
              "Remover se estiver vazia", "rmdir " + c.rest(1), Risk::low);
    }
}

// Word 0 must contain a '/', as in "./run.sh", and be a plain path. The exact path must then
// appear in one of four shells' messages, such as "bash: ./run.sh: Permission denied".
bool script_not_executable(const Context& c) {
    const auto path = c.word(0);
    if (path.find('/') == std::string_view::npos || !is_plain_path(path)) return false;
    const std::string p(path);
    return c.out.find(p + ": Permission denied") != std::string::npos ||
           c.out.find("'" + p + "' exists but is not an executable") != std::string::npos ||
           c.out.find("permission denied: " + p) != std::string::npos ||
           c.out.find("The file '" + p + "' is not executable") != std::string::npos;
}

void permissions(const Context& c) {
    if (c.words.empty()) return;
    // The first candidate marks the file and reruns the whole command. The second only marks it.
    // The third runs the command through sh, which needs no execute bit.
    if (script_not_executable(c)) {
        const std::string path(c.word(0));
        c.add(97, "Arquivo sem permissão de execução", "O arquivo não está marcado como executável",
              "Tornar " + path + " executável", "chmod +x " + path + " && " + c.command, Risk::low);
        c.add(90, "Arquivo sem permissão de execução", "O arquivo não está marcado como executável",
              "Marcar " + path + " como executável", "chmod +x " + path, Risk::low);
        c.add(70, "Arquivo sem permissão de execução",
              "Rodar o script pelo shell não pede a permissão", "Rodar com sh", "sh " + c.command,
              Risk::low);
        return;
    }
    // Phrases from several tools and errno names, matched in lower case.
    const bool denied = c.has("permission denied") || c.has("are you root") ||
                        c.has("operation not permitted") || c.has("must be run as root") ||
                        c.has("must be root") || c.has("requires superuser") ||
                        c.has("superuser privilege") || c.has("eacces");
    if (!denied) return;
    // Not a matter of privilege: keys, remote access, the docker socket.
    if (c.has("publickey") || c.has("(publickey") || c.has("docker daemon socket") ||
        c.has("docker.sock"))
        return;
    const auto tool = c.word(0);
    // Commands already run through sudo or doas gain nothing from another sudo. A denial from ssh
    // or git is not a local root matter. cd is a shell builtin, so "sudo cd" cannot change this
    // shell's folder.
    if (tool == "sudo" || tool == "doas" || tool == "ssh" || tool == "git" || tool == "cd") return;
    c.add(85, "Permissão negada", "O comando precisa de privilégios de administrador",
          "Executar de novo com sudo", "sudo " + c.command, Risk::medium);
}

// ---- git state -------------------------------------------------------------------------------

void git_state(const Context& c) {
    if (c.word(0) != "git") return;
    const auto sub = c.word(1);
    // Recognised from git's messages or from failure.git_state, so the hints also appear when the
    // command failed for some other reason while a merge was in progress.
    const bool merging =
        c.has("you have not concluded your merge") || c.has("because you have unmerged files") ||
        c.has("cannot switch branch while merging") ||
        c.has("committing is not possible because you have unmerged files") ||
        c.has("you need to resolve your current index first") || c.failure.git_state == "merging";
    if (c.has("automatic merge failed") || merging) {
        const std::string t = "Merge com conflitos";
        c.add(90, t, "Há arquivos em conflito a resolver", "Ver os arquivos em conflito",
              "git status", Risk::low);
        c.add(86, t, "Desiste do merge e volta ao estado anterior", "Cancelar o merge",
              "git merge --abort", Risk::medium);
    }
    if (c.has("git rebase --abort") || c.has("you are currently rebasing") ||
        c.failure.git_state == "rebasing") {
        const std::string t = "Rebase com conflitos";
        c.add(90, t, "Há arquivos em conflito a resolver", "Ver os arquivos em conflito",
              "git status", Risk::low);
        c.add(86, t, "Desiste do rebase e volta ao estado anterior", "Cancelar o rebase",
              "git rebase --abort", Risk::medium);
    }
    if (c.has("you are not currently on a branch") || c.failure.git_state == "detached") {
        // Offers the first of main and master that exists locally, and stops there so that only
        // one is offered.
        for (const char* b : {"main", "master"}) {
            if (c.env.has_branch(b)) {
                c.add(85, "HEAD desanexado", "Você não está em nenhuma branch",
                      std::string("Voltar para ") + b, std::string("git switch ") + b, Risk::low);
                break;
            }
        }
    }
    // "behind" or "remote contains work" tells this rejection apart from others, such as a
    // protected branch.
    if (c.has("updates were rejected") && (c.has("behind") || c.has("remote contains work"))) {
        c.add(90, "Push rejeitado", "O remoto tem commits que você ainda não tem",
              "Trazer os commits remotos e reaplicar os seus", "git pull --rebase", Risk::medium);
    }
    if (c.has("there is no tracking information for the current branch")) {
        for (const char* b : {"main", "master"}) {
            // The current branch is skipped, since pulling it from origin gives nothing new.
            if (c.env.has_branch(b) && c.failure.git_branch != b) {
                c.add(70, "Branch sem upstream", "A branch não acompanha nenhuma branch remota",
                      std::string("Trazer as mudanças de origin/") + b,
                      std::string("git pull origin ") + b, Risk::medium);
                break;
            }
        }
    }
    if (c.has("would be overwritten by checkout") || c.has("would be overwritten by merge") ||
        c.has("would be overwritten by switch")) {
        // The first candidate stashes and reruns the failed command; the second only stashes.
        c.add(88, "Mudanças locais", "Há mudanças não salvas que seriam perdidas",
              "Guardar as mudanças (stash) e tentar de novo", "git stash && " + c.command,
              Risk::medium);
        c.add(84, "Mudanças locais", "Há mudanças não salvas que seriam perdidas",
              "Guardar as mudanças (stash)", "git stash", Risk::medium);
    }
    // Applies only to exactly "git checkout <x>" or "git switch <x>". Example: with branches main
    // and develop, "git switch devlop" gives "develop" at 92, and creating "devlop" falls to 60.
    // With no close branch, creation scores 80.
    if ((sub == "checkout" || sub == "switch") && c.words.size() == 3 &&
        (c.has("did not match any file(s) known to git") || c.has("invalid reference"))) {
        const auto target = c.word(2);
        std::vector<std::string_view> names(c.env.branches.begin(), c.env.branches.end());
        const auto hits = closest(target, names, 1);
        if (!hits.empty()) {
            c.add(92, "Branch inexistente", "Você quis dizer '" + hits[0] + "'?",
                  "Ir para " + hits[0], c.replaced(2, hits[0]), Risk::low);
        }
        if (is_branch_name(target)) {
            const std::string create = sub == "switch" ? "git switch -c " : "git checkout -b ";
            c.add(hits.empty() ? 80 : 60, "Branch inexistente", "Essa branch ainda não existe",
                  "Criar a branch " + std::string(target), create + std::string(target), Risk::low);
        }
    }
    // For each non-option word that git names as unmergeable, the closest local branch is offered.
    // Duplicates of tool_hints' version are removed in analyze, which keeps the higher score.
    if (sub == "merge" && c.has("not something we can merge")) {
        std::vector<std::string_view> names(c.env.branches.begin(), c.env.branches.end());
        for (std::size_t i = 2; i < c.words.size(); ++i) {
            if (c.word(i)[0] == '-' || !c.has(std::string(c.word(i)) + " - not something"))
                continue;
            for (const auto& hit : closest(c.word(i), names, 1)) {
                c.add(92, "Branch inexistente", "Você quis dizer '" + hit + "'?", "Mesclar " + hit,
                      c.replaced(i, hit), Risk::medium);
            }
        }
    }
    // clone is excluded because it normally runs outside any repository.
    if (c.has("not a git repository") && sub != "clone") {
        c.add(60, "Fora de um repositório", "Esta pasta não é um repositório git",
              "Criar um repositório aqui", "git init", Risk::medium);
    }
    if (c.has("nothing added to commit but untracked files present") && sub == "commit") {
        c.add(80, "Nada para commit", "Os arquivos novos ainda não foram adicionados",
              "Adicionar tudo e fazer o commit", "git add -A && " + c.command, Risk::medium);
    }
    // Exactly "git remote add <name> <url>". rest(3) carries the name and URL over as typed.
    // Example: "git remote add origin URL" becomes "git remote set-url origin URL".
    if (sub == "remote" && c.word(2) == "add" && c.words.size() == 5 && c.has("already exists")) {
        c.add(90, "Remoto já existe", "Já existe um remoto com esse nome",
              "Trocar o endereço de " + std::string(c.word(3)), "git remote set-url " + c.rest(3),
              Risk::medium);
    }
    // tag -f moves an existing tag, so the risk is medium.
    if (sub == "tag" && c.words.size() == 3 && c.has("already exists") && is_word(c.word(2))) {
        c.add(80, "Tag já existe", "Já existe uma tag com esse nome",
              "Mover a tag para o commit atual", "git tag -f " + std::string(c.word(2)),
              Risk::medium);
    }
}

// ---- languages' missing modules -------------------------------------------------------------

void missing_modules(const Context& c) {
    // Debian's system Python refuses pip; a virtual environment of the project's own takes it.
    if (c.has("externally-managed-environment") && (c.word(0) == "pip" || c.word(0) == "pip3") &&
        c.word(1) == "install") {
        // Options are dropped, and any other argument that fails is_pip_package drops the whole
        // suggestion. Example: "pip install -U requests flask" gives "python3 -m venv .venv &&
        // .venv/bin/pip install requests flask".
        std::string pkgs;
        for (std::size_t i = 2; i < c.words.size(); ++i) {
            const auto w = c.word(i);
            if (w[0] == '-') continue;
            if (!is_pip_package(w)) return;
            pkgs += " " + std::string(w);
        }
        if (!pkgs.empty()) {
            c.add(90, "Python do sistema protegido", "O pip não instala no Python do sistema",
                  "Instalar num ambiente virtual .venv",
                  "python3 -m venv .venv && .venv/bin/pip install" + pkgs, Risk::medium);
        }
    }
    if (auto mod = between(c.out, "No module named ", "'", "'")) {
        // Only the top-level package is installed, except for google.protobuf, which the table
        // maps as a whole. Example: "No module named 'yaml.loader'" gives top "yaml" and the
        // project "pyyaml".
        std::string top = mod->substr(0, mod->find('.'));
        std::string project = pip_project_for(*mod == "google.protobuf" ? *mod : top);
        if (is_python_module(top) && is_pip_package(project)) {
            std::string python = "python3";
            // The user's own interpreter, such as python3.11, is kept so that pip installs into
            // the same Python that failed.
            if (c.word(0) == "python" || c.word(0) == "python3" ||
                (starts_with(c.word(0), "python3.") && is_word(c.word(0))))
                python = c.word(0);
            c.add(95, "Módulo Python ausente", "O módulo '" + top + "' não está instalado",
                  "Instalar " + project, python + " -m pip install " + project, Risk::medium);
        }
    }
    std::optional<std::string> js = between(c.out, "Cannot find module ", "'", "'");
    if (!js) js = between(c.out, "Cannot find package ", "'", "'");
    // Relative paths, absolute paths and node: built-ins are skipped because no package provides
    // them.
    if (js && !js->empty() && (*js)[0] != '.' && (*js)[0] != '/' && !starts_with(*js, "node:")) {
        std::string pkg = *js;
        // Deep imports name their package first: lodash/fp, @scope/name/sub.
        const auto first = pkg.find('/');
        if (pkg[0] == '@') {
            // A scoped name keeps its first two segments. If it has no second slash, npos keeps
            // the whole string. Example: "@scope/name/sub" gives "@scope/name" and "lodash/fp"
            // gives "lodash".
            const auto second = first == std::string::npos ? first : pkg.find('/', first + 1);
            pkg = pkg.substr(0, second);
        } else {
            pkg = pkg.substr(0, first);
        }
        if (is_npm_package(pkg)) {
            // Only a pnpm command gets pnpm add; every other command gets npm install.
            const bool pnpm = c.word(0) == "pnpm";
            c.add(95, "Módulo Node ausente", "O pacote '" + pkg + "' não está instalado",
                  "Instalar " + pkg, (pnpm ? "pnpm add " : "npm install ") + pkg, Risk::medium);
        }
    }
}

// ---- system ----------------------------------------------------------------------------------

std::optional<int> port_in_output(const Context& c) {
    // ":::3000", "0.0.0.0:8080", "127.0.0.1:5432", "localhost:3000", "port 8080"
    for (std::string_view marker : {":::", "0.0.0.0:", "127.0.0.1:", "localhost:", "port "}) {
        // Markers are tried in this order, and at each match the following digits are parsed. If
        // they do not form a valid port (for instance "port " followed by a word, or "port 0"),
        // the search continues. Example: "address already in use :::3000" gives 3000.
        std::size_t at = 0;
        while ((at = c.out.find(marker, at)) != std::string::npos) {
            at += marker.size();
            std::size_t end = at;
            while (end < c.out.size() && std::isdigit(static_cast<unsigned char>(c.out[end])))
                ++end;
            if (auto p = parse_port(std::string_view(c.out).substr(at, end - at))) return p;
        }
    }
    return std::nullopt;
}

void system_failures(const Context& c) {
    if (c.has("address already in use") || c.has("eaddrinuse") || c.has("errno 98")) {
        auto port = port_in_output(c);
        // The user's own command names the port when the message does not.
        for (std::size_t i = c.words.size(); !port && i > 1; --i) {
            std::string_view w = c.word(i - 1);
            if (const auto eq = w.find('='); eq != std::string_view::npos) w = w.substr(eq + 1);
            port = parse_port(w);
        }
        if (port) {
            const std::string p = std::to_string(*port);
            const std::string t = "Porta " + p + " em uso";
            const std::string d = "Outro processo já usa a porta " + p;
            // macOS lists the listener with lsof; elsewhere ss filters on the source port.
            if (c.env.macos) {
                c.add(90, t, d, "Ver quem usa a porta " + p,
                      "lsof -nP -iTCP:" + p + " -sTCP:LISTEN", Risk::low);
            } else {
                c.add(90, t, d, "Ver quem usa a porta " + p, "ss -ltnp 'sport = :" + p + "'",
                      Risk::low);
            }
            if (c.env.port_owner) {
                // port_owner is an optional callback. Process ids 0 and 1 are never offered for
                // kill. The name is shown only when it passes is_word; otherwise only the pid is
                // shown. Kill carries high risk.
                if (auto owner = c.env.port_owner(*port); owner && owner->pid > 1) {
                    const std::string who =
                        is_word(owner->name) ? owner->name + " (" + std::to_string(owner->pid) + ")"
                                             : std::to_string(owner->pid);
                    c.add(86, t, d, "Encerrar " + who, "kill " + std::to_string(owner->pid),
                          Risk::high);
                }
            }
        }
    }
    const bool watchers = c.has("file watchers") || c.has("inotify") || c.has("max_user_watches");
    // ENOSPC here means the inotify watch limit rather than a full disk. The else keeps the
    // disk-full branch, which also matches "enospc", from firing for it.
    if (watchers && (c.has("enospc") || c.has("limit"))) {
        if (!c.env.macos) {
            c.add(92, "Limite de observadores de arquivos", "O limite do inotify foi atingido",
                  "Aumentar o limite do inotify", "sudo sysctl fs.inotify.max_user_watches=524288",
                  Risk::medium);
        }
    } else if (c.has("no space left on device") || c.has("disk full") || c.has("enospc")) {
        const std::string t = "Disco cheio";
        c.add(85, t, "Não há espaço livre no sistema de arquivos", "Ver o espaço livre", "df -h",
              Risk::low);
        c.add(80, t, "Mostra as pastas que mais ocupam aqui", "Ver o que ocupa espaço nesta pasta",
              c.env.macos ? "du -hd1 . | sort -h | tail -n 15"
                          : "du -xh --max-depth=1 . | sort -h | tail -n 15",
              Risk::low);
    }
    if (c.has("cannot connect to the docker daemon")) {
        // On macOS the Docker app is opened; elsewhere the service is started, which needs sudo
        // and medium risk.
        if (c.env.macos) {
            c.add(85, "Docker parado", "O serviço do Docker não está rodando", "Abrir o Docker",
                  "open -a Docker", Risk::low);
        } else {
            c.add(85, "Docker parado", "O serviço do Docker não está rodando",
                  "Iniciar o serviço do Docker", "sudo systemctl start docker", Risk::medium);
        }
    }
    if (c.has("permission denied while trying to connect to the docker")) {
        // The permissions rule skips docker socket denials, leaving them to this rule. Joining the
        // docker group is high risk and only takes effect at the next login.
        c.add(85, "Sem acesso ao Docker", "Seu usuário não está no grupo docker",
              "Executar com sudo", "sudo " + c.command, Risk::medium);
        c.add(75, "Sem acesso ao Docker", "Vale a partir do próximo login",
              "Adicionar você ao grupo docker", "sudo usermod -aG docker \"$USER\"", Risk::high);
    }
}

using Rule = void (*)(const Context&);

// The table: add a rule by writing a function above and listing it here.
constexpr Rule kRules[] = {
    missing_command, tool_hints, subcommand_typo, file_mistakes,
    permissions,     git_state,  missing_modules, system_failures,
};

}  // namespace

std::optional<Suggestion> analyze(const Failure& failure, const Environment& env) {
    // Success or exit status 130 (the shell's code for an interrupt) returns a Suggestion that
    // says nothing needs fixing rather than nullopt.
    if (failure.exit_code && (*failure.exit_code == 0 || *failure.exit_code == 130)) {
        Suggestion s;
        s.nothing_to_fix = true;
        return s;
    }
    std::vector<Candidate> found;
    const std::string out = strip_escapes(failure.output);
    // words is left empty here and filled only after command is final, because the words view into
    // command.
    Context c{failure, env,   std::string(trim_space(failure.command)), out, to_lower(out),
              {},      &found};
    // A command that spans lines is no single thing to correct.
    if (c.command.find('\n') != std::string::npos) c.command.clear();
    // After a multi-line command is cleared, words is empty, so rules that look at word 0 skip it.
    c.words = split_words(c.command);
    for (const Rule rule : kRules)
        rule(c);
    if (found.empty()) return std::nullopt;

    // Sorts by descending score. The stable sort keeps rule order, and add order within a rule,
    // for equal scores.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    Suggestion s;
    // The title and description come from the top candidate even if its action is dropped below.
    s.title = found.front().title;
    s.description = found.front().description;
    for (auto& cand : found) {
        if (s.actions.size() == kMaxActions) break;
        const auto& cmd = cand.action.command;
        // An empty command, a command with a placeholder, or the command that just failed is
        // skipped. A repeated command keeps its first, highest-scored copy.
        if (cmd.empty() || has_placeholder(cmd) || cmd == c.command) continue;
        const bool dup = std::any_of(s.actions.begin(), s.actions.end(),
                                     [&](const Action& a) { return a.command == cmd; });
        if (dup) continue;
        // enforce_risk can raise a rule's risk from the command's words but does not lower it.
        s.actions.push_back(enforce_risk(std::move(cand.action)));
    }
    // If every action was filtered out, there is nothing to offer even though rules matched.
    if (s.actions.empty()) return std::nullopt;
    return s;
}

}  // namespace kelvra::analyzer
