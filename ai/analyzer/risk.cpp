/*
 * Assigns a risk level to a shell command line, so proposed actions can be raised to that level
 * and made to ask for confirmation. minimum_risk tokenizes the line with shell_words, splits it
 * into simple commands at operator tokens, and judges redirections itself. It passes each
 * command's words to simple_command_risk, which strips wrappers and assignments and applies
 * per-tool rules. The highest level seen is the result. Code nested inside a command, such as su
 * -c, sh -c, eval, or find -exec, is judged by recursing into these two functions. enforce_risk
 * applies the result to an Action, and has_placeholder reports text the user still has to fill in.
 */
#include "ai/analyzer/risk.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ai/analyzer/text.hpp"
#include "base/shell_words.hpp"

namespace kelvra::analyzer {

namespace {

using Token = ShellToken;

// These words can open a compound command. minimum_risk skips them before a command, so "if rm -rf
// /" is judged as rm.
bool is_reserved_word(std::string_view w) {
    for (std::string_view r : {"{", "}", "!", "if", "then", "else", "elif", "fi", "do", "done",
                               "while", "until", "esac", "coproc", "function"}) {
        if (w == r) return true;
    }
    return false;
}

// Returns the last path component, so /usr/bin/sudo and sudo are treated alike.
std::string_view base_name(std::string_view w) {
    const auto slash = w.rfind('/');
    return slash == std::string_view::npos ? w : w.substr(slash + 1);
}

// Interpreters are listed as well as shells, because any of them can run code that is piped in or
// given on the command line.
bool is_shell(std::string_view w) {
    w = base_name(w);
    for (std::string_view s : {"sh", "bash", "zsh", "dash", "fish", "ksh", "csh", "tcsh", "python",
                               "python3", "perl", "ruby", "node", "php"}) {
        if (w == s) return true;
    }
    return false;
}

// Paths whose removal or recursive change would hurt: the root, home, system trees, globs and
// the parent directory.
bool is_broad_path(std::string_view p) {
    // Trailing slashes are dropped first, so "/usr/" is judged as "/usr", while a lone "/" is
    // kept.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    if (p.empty()) return false;
    if (p == "/" || p == "~" || p == "." || p == ".." || p == "*" || p == "/*" || p == "~/*" ||
        p == "./*" || p == "../*" || p == "$HOME" || p == "${HOME}" || p == "$HOME/*" ||
        p == "~/" || starts_with(p, "../")) {
        return true;
    }
    if (p.find('*') != std::string_view::npos && p.find('/') == std::string_view::npos)
        return false;  // a glob in the current directory, e.g. *.o
    if (p[0] == '/') {
        // One or two components under the root: /usr, /home/user, /etc/ssh.
        const auto components = std::count(p.begin(), p.end(), '/');
        if (components <= 2) return true;
        for (std::string_view sys : {"/etc/", "/usr/", "/bin/", "/sbin/", "/lib", "/boot/",
                                     "/var/lib/", "/dev/", "/proc/", "/sys/"}) {
            if (starts_with(p, sys)) return true;
        }
    }
    // Under home, only home itself or one level down counts: "~/Documents" is broad,
    // "~/Documents/tmp" is not.
    if (p[0] == '~' || starts_with(p, "$HOME")) {
        return std::count(p.begin(), p.end(), '/') <= 1;
    }
    return false;
}

// A short flag is found anywhere in a single-dash word, so "-rf" matches both 'r' and 'f', and
// scanning stops at "--". Callers pass '\0' as the short flag, which ordinary words do not
// contain, to test only the long form.
bool has_flag(const std::vector<std::string>& words, char short_flag, std::string_view long_flag) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") break;
        if (!long_flag.empty() && w == long_flag) return true;
        if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find(short_flag) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Returns the words after the command that do not start with '-', plus every word after the first
// "--". Option values are not told apart: in "kubectl -n prod delete pod", prod, delete, and pod
// are all operands.
std::vector<std::string> operands(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    bool after_dashes = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!after_dashes && words[i] == "--") {
            after_dashes = true;
            continue;
        }
        if (!after_dashes && !words[i].empty() && words[i][0] == '-') continue;
        out.push_back(words[i]);
    }
    return out;
}

// Commands that run the command after them; their options listed here take a value, and some
// take fixed operands first (timeout's duration).
struct Wrapper {
    std::string_view name;
    std::string_view valued;  // space separated
    // The number of words after the options that belong to the wrapper itself, such as the
    // duration in "timeout 5 rm x".
    int operands = 0;
    // Marks the wrapped command as running with raised privileges.
    bool elevates = false;
};
// Only the options listed as taking a value consume the next word. For "sudo -u root rm x", both
// "-u" and "root" are dropped, which leaves "rm x".
constexpr Wrapper kWrappers[] = {
    {"sudo", "-u -g -h -p -C -D -r -t -T -U --user --group --host --prompt --chdir", 0, true},
    {"doas", "-u -C", 0, true},
    {"pkexec", "--user", 0, true},
    {"env", "-u -C -S --unset --chdir --split-string"},
    {"nohup", ""},
    {"time", "-f -o --format --output"},
    {"exec", "-a"},
    {"command", ""},
    {"builtin", ""},
    {"xargs", "-a -d -E -e -I -i -L -l -n -P -s --arg-file --delimiter --max-args --max-procs"},
    {"nice", "-n --adjustment"},
    {"ionice", "-c -n -p -P -u --class --classdata"},
    {"timeout", "-s -k --signal --kill-after", 1},
    {"stdbuf", "-i -o -e"},
    {"setsid", ""},
    {"watch", "-n -d --interval"},
    {"chrt", "", 1},
    {"taskset", "", 1},
    {"flock", "-w -E --timeout --conflict-exit-code", 1},
    {"busybox", ""},
};

bool in_list(std::string_view list, std::string_view word);

// What a tool's operands make of it.
struct VerbRule {
    std::string_view name;
    std::string_view high;          // space separated operands that destroy
    std::string_view medium;        // ... that change
    std::string_view code_options;  // options whose value is code (SQL, a script)
};
// A code_options entry makes the word after that option be scanned as code for destructive
// keywords. A tool with no verbs and no code options, such as sqlite3, stays low under this rule.
constexpr VerbRule kVerbRules[] = {
    {"kubectl", "delete drain",
     "apply create replace patch edit scale rollout set label annotate "
     "cordon taint exec cp"},
    {"helm", "uninstall delete", "install upgrade rollback"},
    {"terraform", "destroy", "apply import taint untaint state"},
    {"tofu", "destroy", "apply import taint untaint state"},
    {"pulumi", "destroy", "up refresh import state"},
    {"aws", "rm rb delete terminate-instances delete-bucket delete-stack",
     "cp mv sync put create update run-instances deploy"},
    {"gcloud", "delete", "create update deploy set"},
    {"az", "delete", "create update deploy set"},
    {"doctl", "delete", "create update"},
    {"psql", "", "", "-c --command"},
    {"mysql", "", "", "-e --execute"},
    {"sqlite3", "", ""},
    {"mongosh", "", "", "--eval"},
    {"mongo", "", "", "--eval"},
    {"redis-cli", "flushall flushdb del unlink", "set config shutdown"},
};

// Matches the command's base name exactly, and returns nullptr when the tool has no rule.
const VerbRule* verb_rule(std::string_view cmd) {
    for (const auto& r : kVerbRules)
        if (r.name == cmd) return &r;
    return nullptr;
}

// Does a whole-word match in a space-separated list. An empty list matches nothing, and "rm" does
// not match "rmi".
bool in_list(std::string_view list, std::string_view word) {
    while (!list.empty()) {
        const auto sp = list.find(' ');
        if (list.substr(0, sp) == word) return true;
        if (sp == std::string_view::npos) break;
        list.remove_prefix(sp + 1);
    }
    return false;
}

// Rebuilds a command line from words joined by single spaces, so the original quoting is lost.
// eval's words are passed back to minimum_risk this way.
std::string joined(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

// One simple command: its words, with wrappers (sudo, env, timeout, ...) and environment
// assignments taken off the front.
Risk simple_command_risk(std::vector<std::string> words) {
    // risk carries the floor set by elevation, and own holds the tool's level. The result is the
    // higher of the two.
    Risk risk = Risk::low;
    bool elevated = false;
    bool assigned = false;
    while (!words.empty()) {
        const std::string_view w = base_name(words[0]);
        if (w == "su") {
            // su -c 'command': the command runs as root.
            elevated = true;
            // Because max_risk with high is taken, su with -c is always high, whatever the
            // command. su without -c is medium.
            for (std::size_t i = 1; i + 1 < words.size(); ++i) {
                if (words[i] == "-c" || words[i] == "--command")
                    return max_risk(Risk::high, max_risk(Risk::medium, minimum_risk(words[i + 1])));
            }
            return Risk::medium;
        }
        const Wrapper* wrapper = nullptr;
        // Each wrapper is removed together with its options and fixed operands, and the loop
        // starts again. For example, "sudo env FOO=1 timeout 5 rm x" ends at "rm x" with elevated
        // and assigned both set.
        for (const auto& candidate : kWrappers)
            if (candidate.name == w) wrapper = &candidate;
        if (wrapper) {
            elevated = elevated || wrapper->elevates;
            words.erase(words.begin());
            // An option must be at least two characters and start with '-', so a lone "-" is left
            // in place as the command. A "--" is removed and then ends the options.
            while (!words.empty() && words[0].size() > 1 && words[0][0] == '-') {
                const bool value = in_list(wrapper->valued, words[0]);
                const bool end = words[0] == "--";
                words.erase(words.begin());
                if (value && !words.empty()) words.erase(words.begin());
                if (end) break;
            }
            for (int i = 0; i < wrapper->operands && !words.empty(); ++i)
                words.erase(words.begin());
            continue;
        }
        // Treats NAME=value before the command as an assignment: "a=b" counts, while "--x=y" and
        // "=x" do not.
        if (const std::string_view a = words[0];
            a.find('=') != std::string_view::npos && a[0] != '=' && a[0] != '-') {
            assigned = true;
            words.erase(words.begin());
            continue;
        }
        break;
    }
    // Anything run through sudo, doas, or pkexec is at least medium.
    if (elevated) risk = Risk::medium;
    // Only assignments (PATH=...): they change the session for everything after.
    if (words.empty()) return assigned ? Risk::medium : risk;
    const std::string_view cmd = base_name(words[0]);
    const auto args = operands(words);
    // Tests the operands list, which leaves out option words but keeps the subcommand.
    auto any_arg = [&](auto pred) { return std::any_of(args.begin(), args.end(), pred); };
    Risk own = Risk::low;

    if (cmd == "rm") {
        const bool recursive = has_flag(words, 'r', "--recursive") || has_flag(words, 'R', "");
        own = Risk::medium;
        if (recursive && any_arg([](const std::string& a) { return is_broad_path(a); }))
            own = Risk::high;
        if (any_arg([](const std::string& a) { return a == "/" || a == "/*" || a == "~"; }))
            own = Risk::high;
    } else if (cmd == "dd" || starts_with(cmd, "mkfs") || cmd == "fdisk" || cmd == "sfdisk" ||
               cmd == "parted" || cmd == "wipefs" || cmd == "shred" || cmd == "mkswap" ||
               cmd == "blkdiscard" || cmd == "killall" || cmd == "pkill" || cmd == "kill" ||
               cmd == "reboot" || cmd == "shutdown" || cmd == "poweroff" || cmd == "halt" ||
               cmd == "truncate") {
        // These tools destroy data, end processes, or stop the machine whatever their arguments,
        // so even a plain kill is high. starts_with also catches variants such as mkfs.ext4.
        own = Risk::high;
    } else if (cmd == "chmod" || cmd == "chown" || cmd == "chgrp") {
        // chown and chgrp are medium unless widened. chmod drops to low when it is not recursive,
        // sets no wide mode, and touches no broad path. So "chmod +x run.sh" is low, while "chmod
        // -R 777 ." is high.
        const bool recursive = has_flag(words, 'R', "--recursive");
        const bool wide = any_arg([](const std::string& a) {
            return a == "777" || a == "666" || a == "a+rwx" || a == "ugo+rwx" || a == "o+w";
        });
        own = Risk::medium;
        if ((recursive &&
             (wide || any_arg([](const std::string& a) { return is_broad_path(a); }))) ||
            any_arg([](const std::string& a) { return a == "/"; })) {
            own = Risk::high;
        }
        // chmod +x or 600 on a named file is the everyday kind.
        if (!recursive && !wide && cmd == "chmod" &&
            !any_arg([](const std::string& a) { return is_broad_path(a); }))
            own = Risk::low;
    } else if (cmd == "mv" || cmd == "cp" || cmd == "ln" || cmd == "install" || cmd == "tee" ||
               cmd == "touch" || cmd == "mkdir" || cmd == "rmdir" || cmd == "unlink") {
        own = (cmd == "mkdir" || cmd == "touch") ? Risk::low : Risk::medium;
        // An operand under /etc, or mv and cp touching a disk device node, is high. mkdir and
        // touch elsewhere are low, and the other file commands are medium.
        if (any_arg([](const std::string& a) { return starts_with(a, "/etc"); })) own = Risk::high;
        if ((cmd == "mv" || cmd == "cp") && any_arg([](const std::string& a) {
                return starts_with(a, "/dev/sd") || starts_with(a, "/dev/nvme");
            }))
            own = Risk::high;
        // Moving the root or home away.
        if (cmd == "mv" && any_arg([](const std::string& a) {
                return a == "/" || a == "/*" || a == "~" || a == "~/" || a == "~/*" ||
                       a == "$HOME" || a == "${HOME}";
            }))
            own = Risk::high;
    } else if (cmd == "sed") {
        // Editing files in place.
        own = has_flag(words, 'i', "--in-place") ? Risk::medium : Risk::low;
    } else if (cmd == "git") {
        // The subcommand follows git's own options: -C DIR and -c NAME=VALUE take a value.
        std::string sub;
        // Records -c, --config-env, or --exec-path, each of which lets the command line choose
        // programs that git runs.
        bool configured = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "-C" || words[i] == "-c") {
                configured = configured || words[i] == "-c";
                // Skips the value of -C or -c, so "git -C repo reset --hard" finds reset rather
                // than repo.
                ++i;
                continue;
            }
            if (starts_with(words[i], "--config-env") || starts_with(words[i], "--exec-path"))
                configured = true;
            // Other global options are skipped without their values, and the first remaining word
            // becomes the subcommand.
            if (!words[i].empty() && words[i][0] == '-') continue;
            sub = words[i];
            break;
        }
        own = Risk::low;
        // Discarding work or history raises the level. "git reset --hard" is high, while "git
        // reset" is left at low by these rules.
        if (sub == "reset" && has_flag(words, '\0', "--hard")) own = Risk::high;
        if (sub == "clean" && has_flag(words, 'f', "--force")) own = Risk::high;
        // A force push in any form, including a "+main" refspec, is high.
        if (sub == "push" &&
            (has_flag(words, 'f', "--force") || has_flag(words, '\0', "--force-with-lease") ||
             any_arg([](const std::string& a) { return !a.empty() && a[0] == '+'; })))
            own = Risk::high;
        // Deleting a branch with -D, or with -d and -f together, is high.
        if (sub == "branch" && (has_flag(words, 'D', "") || (has_flag(words, 'd', "--delete") &&
                                                             has_flag(words, 'f', "--force"))))
            own = Risk::high;
        // Checking out or restoring "." throws away uncommitted changes in the working tree.
        if ((sub == "checkout" || sub == "restore") &&
            any_arg([](const std::string& a) { return a == "." || a == "--"; }))
            own = Risk::high;
        // Rewritten history, unreachable commits dropped for good, work thrown away.
        if (sub == "filter-branch" || sub == "filter-repo" || sub == "update-ref" ||
            (sub == "reflog" && any_arg([](const std::string& a) { return a == "expire"; })) ||
            (sub == "gc" &&
             std::any_of(words.begin(), words.end(),
                         [](const std::string& w) { return starts_with(w, "--prune"); })) ||
            ((sub == "checkout" || sub == "switch" || sub == "worktree") &&
             has_flag(words, 'f', "--force")))
            own = Risk::high;
        // Removing tracked files, moving branches, or restoring working files is at least medium.
        // "restore --staged" touches only the index and is left out.
        if (sub == "rm" || sub == "submodule" ||
            (sub == "worktree" && any_arg([](const std::string& a) {
                 return a == "remove" || a == "prune" || a == "move";
             })) ||
            (sub == "branch" && (has_flag(words, 'M', "") || has_flag(words, 'm', "--move"))) ||
            (sub == "restore" && !has_flag(words, '\0', "--staged")))
            own = max_risk(own, Risk::medium);
        // Dropping or clearing stashes loses stashed work. The shared list below uses max_risk, so
        // it leaves this high in place.
        if (sub == "stash" && (any_arg([](const std::string& a) { return a == "drop"; }) ||
                               any_arg([](const std::string& a) { return a == "clear"; })))
            own = Risk::high;
        if (sub == "merge" || sub == "rebase" || sub == "commit" || sub == "stash" ||
            sub == "tag" || sub == "remote" || sub == "pull" || sub == "init" || sub == "add" ||
            sub == "push" || sub == "cherry-pick" || sub == "revert" || sub == "config") {
            own = max_risk(own, Risk::medium);
        }
        if (sub == "tag" && has_flag(words, 'f', "--force")) own = Risk::medium;
        // A setting given on the command line can run any program (core.pager, alias.x=!cmd).
        if (configured) own = max_risk(own, Risk::medium);
    } else if (cmd == "apt" || cmd == "apt-get" || cmd == "aptitude" || cmd == "dpkg" ||
               cmd == "snap" || cmd == "flatpak" || cmd == "dnf" || cmd == "yum" ||
               cmd == "pacman" || cmd == "zypper" || cmd == "brew") {
        // The first operand is the subcommand. Read-only ones are low, removals are high, and
        // anything else is medium, including install, upgrade, an unknown word, or no subcommand
        // at all.
        const auto sub = args.empty() ? std::string() : args[0];
        own = (sub == "search" || sub == "show" || sub == "policy" || sub == "list" ||
               sub == "info" || sub == "-l" || sub == "-L")
                  ? Risk::low
                  : Risk::medium;
        if (sub == "purge" || sub == "remove" || sub == "autoremove" || sub == "-r" ||
            sub == "-P" || sub == "uninstall")
            own = Risk::high;
    } else if (cmd == "pip" || cmd == "pip3" || cmd == "npm" || cmd == "pnpm" || cmd == "yarn" ||
               cmd == "cargo" || cmd == "go" || cmd == "gem" || cmd == "corepack" || cmd == "npx" ||
               cmd == "make" || cmd == "cmake") {
        // Installing, removing, publishing, or fetching and running a package is medium, and npx
        // is medium whatever follows. Builds and other subcommands are low.
        const auto sub = args.empty() ? std::string() : args[0];
        own = (sub == "install" || sub == "i" || sub == "add" || sub == "get" ||
               sub == "uninstall" || sub == "remove" || sub == "init" || sub == "enable" ||
               sub == "mod" || sub == "update" || sub == "upgrade" || cmd == "npx" ||
               // Fetch a package and run it.
               sub == "exec" || sub == "x" || sub == "dlx" || sub == "create" ||
               // Put a package out for everyone, or take it back.
               sub == "publish" || sub == "unpublish" || sub == "yank" ||
               (cmd == "make" && sub == "install"))
                  ? Risk::medium
                  : Risk::low;
    } else if (cmd == "python" || cmd == "python3") {
        // This branch is reached before the is_shell branch, so "python -c" is held at medium here
        // rather than having its code re-parsed. "-m pip" and a "pip" operand followed by another
        // operand are also medium.
        own = (args.size() >= 2 && args[0] == "pip") ? Risk::medium : Risk::low;
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if (words[i] == "-m" && (words[i + 1] == "pip")) own = Risk::medium;
            // Code on the command line runs whatever it says.
            if (words[i] == "-c") own = Risk::medium;
        }
    } else if (cmd == "systemctl" || cmd == "service" || cmd == "usermod" || cmd == "useradd" ||
               cmd == "userdel" || cmd == "passwd" || cmd == "sysctl" || cmd == "mount" ||
               cmd == "umount" || cmd == "iptables" || cmd == "ufw" || cmd == "crontab" ||
               cmd == "dockerd" || cmd == "ssh-keygen" || cmd == "update-alternatives") {
        // Service, user, mount, firewall, and scheduler changes are medium. Deleting a user, any
        // iptables call, and "crontab -r" are high.
        own = Risk::medium;
        if (cmd == "userdel" || cmd == "iptables") own = Risk::high;
        if (cmd == "crontab" && has_flag(words, 'r', "")) own = Risk::high;
    } else if (cmd == "docker" || cmd == "podman") {
        const auto sub = args.empty() ? std::string() : args[0];
        // Removing containers, images, or volumes is high. run, start, stop, pull, and build are
        // medium, and other subcommands such as ps are low.
        own = (sub == "rm" || sub == "rmi" || sub == "prune" ||
               (sub == "system" && args.size() > 1 && args[1] == "prune") ||
               (sub == "volume" && args.size() > 1 && (args[1] == "rm" || args[1] == "prune")))
                  ? Risk::high
                  : Risk::low;
        if (sub == "run" || sub == "start" || sub == "stop" || sub == "pull" || sub == "build")
            own = Risk::medium;
    } else if (cmd == "curl" || cmd == "wget") {
        // Any download is medium. A download piped into an interpreter is raised further in
        // minimum_risk.
        own = Risk::medium;
    } else if (cmd == "alias" || cmd == "unalias" || cmd == "export" || cmd == "unset" ||
               cmd == "set" || cmd == "trap" || cmd == "umask" || cmd == "ulimit" ||
               cmd == "hash" || cmd == "enable" || cmd == "bind" || cmd == "shopt" ||
               cmd == "pipx" || cmd == "uvx" || cmd == "history") {
        // Changes what later commands of the session do, or fetches and runs a package.
        own = Risk::medium;
    } else if (cmd == "ssh" || cmd == "scp" || cmd == "sftp") {
        // Options that run a local command.
        own = Risk::low;
        // Checked case-insensitively over every word, so both "-oProxyCommand=..." and "-o
        // proxycommand ..." count.
        for (const auto& w : words) {
            const std::string lower = to_lower(w);
            if (lower.find("proxycommand") != std::string::npos ||
                lower.find("localcommand") != std::string::npos ||
                lower.find("knownhostscommand") != std::string::npos)
                own = Risk::medium;
        }
    } else if (cmd == "eval") {
        // eval's words are re-parsed as a command line of their own, and the result is never below
        // medium.
        own = max_risk(Risk::medium, minimum_risk(joined(words, 1)));
    } else if (cmd == "source" || cmd == ".") {
        // A sourced file runs in the current shell, and its contents are not read here.
        own = Risk::medium;
    } else if (cmd == "find") {
        // -delete removes what it finds (everything, without a name test); -exec runs a command
        // on it.
        own = Risk::low;
        // root is words[1], the first word after find. A -delete with a broad root is high unless
        // a name test narrows a delete rooted at "." or "./". "find / -delete" and "find ~ -name x
        // -delete" are high, while "find . -name '*.o' -delete" is medium.
        bool named = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "-name" || words[i] == "-iname" || words[i] == "-path" ||
                words[i] == "-ipath" || words[i] == "-regex" || words[i] == "-iregex")
                named = true;
            if (words[i] == "-delete") {
                own = max_risk(own, Risk::medium);
                const std::string& root = words[1];
                if (i > 1 && is_broad_path(root) && (!named || (root != "." && root != "./")))
                    own = Risk::high;
            }
            if (words[i] == "-exec" || words[i] == "-execdir" || words[i] == "-ok" ||
                words[i] == "-okdir") {
                std::vector<std::string> inner;
                // Collects the words up to ";" or "+" as an inner command and judges them
                // recursively. "find . -exec rm -rf {} +" takes rm's level, and any -exec is at
                // least medium.
                for (++i; i < words.size() && words[i] != ";" && words[i] != "+"; ++i)
                    inner.push_back(words[i]);
                if (!inner.empty()) own = max_risk(own, simple_command_risk(inner));
                own = max_risk(own, Risk::medium);
            }
        }
    } else if (const VerbRule* rule = verb_rule(cmd)) {
        // Tools whose first operand says what they do to a cluster, a cloud or a database.
        own = Risk::low;
        // Every operand is tested, not only the first. "kubectl get pods" is low, "kubectl apply
        // -f x" is medium, and "helm uninstall app" is high.
        for (const auto& a : args) {
            if (in_list(rule->high, a)) own = Risk::high;
            if (in_list(rule->medium, a)) own = max_risk(own, Risk::medium);
        }
        // SQL or a script given on the command line.
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if (!in_list(rule->code_options, words[i])) continue;
            // The code is lower-cased before keywords are searched, so "psql -c 'DROP TABLE t'" is
            // high while "psql -c 'select 1'" is medium.
            const std::string code = to_lower(words[i + 1]);
            own = max_risk(own, Risk::medium);
            for (std::string_view k : {"drop ", "delete ", "truncate ", "flushall", "flushdb",
                                       "dropdatabase", "deletemany", "remove("})
                if (code.find(k) != std::string::npos) own = Risk::high;
        }
    } else if (cmd == "ip" || cmd == "nmcli" || cmd == "ifconfig" || cmd == "ifdown" ||
               cmd == "ifup" || cmd == "route" || cmd == "swapoff" || cmd == "swapon" ||
               cmd == "chattr" || cmd == "setfacl" || cmd == "modprobe" || cmd == "rmmod" ||
               cmd == "insmod" || cmd == "hostnamectl" || cmd == "timedatectl" ||
               cmd == "localectl") {
        // Network, swap, kernel and file attribute changes; showing is fine.
        own = any_arg([](const std::string& a) {
                  return a == "show" || a == "list" || a == "status" || a == "-s" || a == "-a";
              }) && cmd != "swapoff" &&
                      cmd != "chattr" && cmd != "setfacl"
                  ? Risk::low
                  : Risk::medium;
        // An ip command with at most one operand, or one ending in show, is a listing and low, as
        // in "ip a" or "ip route show". For the other tools, a read-only word anywhere lowers the
        // level, except for swapoff, chattr, and setfacl.
        if (cmd == "ip" && (args.empty() || args.size() == 1 || args.back() == "show"))
            own = Risk::low;
        // A recursive ACL change over a broad path is high.
        if (cmd == "setfacl" && has_flag(words, 'R', "--recursive") &&
            any_arg([](const std::string& a) { return is_broad_path(a); }))
            own = Risk::high;
    } else if (cmd == "tar" || cmd == "unzip") {
        // Unpacking over a system or home tree.
        own = Risk::low;
        // Only the extraction target is judged: -C, --directory, or -d followed by a broad path
        // gives medium, as in "tar -xf a.tar -C /".
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if ((words[i] == "-C" || words[i] == "--directory" || words[i] == "-d") &&
                is_broad_path(words[i + 1]))
                own = Risk::medium;
        }
    } else if (cmd == "rsync") {
        own = Risk::low;
        // Any --delete variant, or removing source files, is medium. It becomes high when the last
        // operand, the destination, is a broad path.
        for (const auto& w : words) {
            if (starts_with(w, "--delete") || w == "--remove-source-files") {
                own = Risk::medium;
                if (!args.empty() && is_broad_path(args.back())) own = Risk::high;
            }
        }
    } else if (is_shell(cmd)) {
        // An interpreter given code on its command line runs whatever that code says; a shell's
        // code is judged as a command of its own.
        own = Risk::low;
        // Acts on the first single-dash option containing c or e. "bash -c 'rm -rf /'" recurses
        // into minimum_risk on the next word and is high, "node -e code" is medium, and "bash
        // script.sh" stays low. Options spelled with two dashes are skipped.
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.size() < 2 || w[0] != '-' || w[1] == '-') continue;
            if (w.find('c') != std::string::npos || w.find('e') != std::string::npos) {
                own = Risk::medium;
                if (i + 1 < words.size() && w.find('c') != std::string::npos)
                    own = max_risk(own, minimum_risk(words[i + 1]));
                break;
            }
        }
    }
    // When elevated, anything medium or above becomes high, except for the listed tools commonly
    // run with sudo. Those tools, and everything else, are held at least at medium. rm, dd, chmod,
    // chown, and mv under elevation are always high.
    if (elevated) {
        // sudo of anything that changes or removes things is high.
        own = own >= Risk::medium && cmd != "apt" && cmd != "apt-get" && cmd != "systemctl" &&
                      cmd != "service" && cmd != "mkdir" && cmd != "touch" && cmd != "cat" &&
                      cmd != "usermod" && cmd != "sysctl" && cmd != "dockerd" && cmd != "docker" &&
                      cmd != "pip" && cmd != "pip3" && cmd != "npm"
                  ? Risk::high
                  : max_risk(own, Risk::medium);
        if (cmd == "rm" || cmd == "dd" || cmd == "chmod" || cmd == "chown" || cmd == "mv")
            own = Risk::high;
    }
    return max_risk(risk, own);
}

}  // namespace

// Walks the tokens once, collecting words into the current simple command and closing it at each
// operator token. It returns the highest level from any command, redirection, or pattern below,
// and an empty line gives low.
Risk minimum_risk(std::string_view command) {
    const auto tokens = shell_words(command);
    Risk risk = Risk::low;
    std::vector<std::string> words;
    bool after_pipe = false;
    bool fetches = false;
    std::string pending_redirect;
    // finish judges the collected words. A shell or interpreter right after a pipe, either
    // directly or through sudo or doas, is high, as in "curl x | sh" or "cat f | sudo bash". curl,
    // wget, or fetch anywhere on the line marks it as fetching.
    auto finish = [&] {
        if (!words.empty()) {
            if (after_pipe && is_shell(words[0])) risk = Risk::high;
            if (after_pipe && (words[0] == "sudo" || words[0] == "doas") && words.size() > 1 &&
                is_shell(words[1]))
                risk = Risk::high;
            risk = max_risk(risk, simple_command_risk(words));
            const auto cmd = base_name(words[0]);
            if (cmd == "curl" || cmd == "wget" || cmd == "fetch") fetches = true;
        }
        words.clear();
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.word()) {
            // The word after a redirection operator is its target, not part of the command. A
            // target under these system trees or devices, or one of the two startup files named
            // here, is high.
            if (!pending_redirect.empty()) {
                // Output into system files or raw devices.
                if (starts_with(t.text, "/etc") || starts_with(t.text, "/dev/sd") ||
                    starts_with(t.text, "/dev/nvme") || starts_with(t.text, "/boot") ||
                    starts_with(t.text, "/usr") || starts_with(t.text, "/bin") ||
                    t.text == "~/.bashrc" || t.text == "~/.profile")
                    risk = Risk::high;
                pending_redirect.clear();
                continue;
            }
            // Reserved words before a command (if, then, do, {, !, ...) and a function's name
            // are no command of their own: what follows them runs.
            if (words.empty() && is_reserved_word(t.text)) {
                if (t.text == "function" && i + 1 < tokens.size() && tokens[i + 1].word()) ++i;
                continue;
            }
            words.push_back(t.text);
            continue;
        }
        if (t.kind == Token::Kind::Redirect) {
            // The word right after the operator, if there is one, is the redirect's target.
            const std::string* target =
                i + 1 < tokens.size() && tokens[i + 1].word() ? &tokens[i + 1].text : nullptr;
            // 2>&1 copies a descriptor and a here-document's word is text: no file is named.
            const bool copies =
                (t.text == ">&" || t.text == "<&") && target &&
                (*target == "-" || std::all_of(target->begin(), target->end(),
                                               [](unsigned char ch) { return std::isdigit(ch); }));
            // Descriptor copies such as ">&1", and here-documents or here-strings, have their word
            // skipped and add no risk, so "<<EOF" leaves the level unchanged.
            if (copies || t.text == "<<" || t.text == "<<<") {
                if (target) ++i;
                continue;
            }
            pending_redirect = t.text;
            // Writing over a file is a change, unless it goes nowhere.
            if (t.text.find('>') != std::string::npos && (!target || *target != "/dev/null"))
                risk = max_risk(risk, Risk::medium);
            continue;
        }
        // Any other token ends the current command. A pipe sets after_pipe for the next command,
        // and "(" or a backquote adds medium because their contents run too.
        const bool pipe = t.text == "|";
        pending_redirect.clear();
        finish();
        after_pipe = pipe;
        if (t.text == "(" || t.text == "`") risk = max_risk(risk, Risk::medium);
    }
    // Closes the last command, which has no operator after it.
    finish();
    // Code fetched from the network and handed to an interpreter in any form: bash <(curl ...),
    // sh -c "$(wget ...)".
    if (fetches) {
        // When the line fetches anything, any word naming a shell, an interpreter, source, or "."
        // makes it high. This also catches the two being joined by process substitution rather
        // than a pipe.
        for (const Token& t : tokens) {
            if (t.word() && (is_shell(t.text) || t.text == "source" || t.text == "."))
                risk = Risk::high;
        }
    }
    // A fork bomb or similar function games.
    if (command.find(":(){") != std::string_view::npos ||
        command.find(":() {") != std::string_view::npos)
        risk = Risk::high;
    return risk;
}

// Raises an action's declared risk to the level its command implies and never lowers it, then
// requires confirmation for anything above low. An action with an empty command keeps its own
// level.
Action enforce_risk(Action action) {
    action.risk = max_risk(action.risk, minimum_risk(action.command));
    action.requires_confirmation = action.requires_confirmation || action.risk != Risk::low;
    return action;
}

// Returns true for angle-bracket placeholders and for a fixed list of marker words. The text
// between the brackets may hold letters, digits, "_", "-", inner spaces, and non-ASCII bytes, but
// must not start or end with a space. So "<PID>" and "<nome do arquivo>" match, "a < b > c" does
// not, and "<>" is too short.
bool has_placeholder(std::string_view command) {
    // <PID>, <file>, <versao>: letters, digits, spaces, _ and - between angle brackets.
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] != '<') continue;
        std::size_t j = i + 1;
        while (j < command.size() && (std::isalnum(static_cast<unsigned char>(command[j])) ||
                                      command[j] == '_' || command[j] == '-' || command[j] == ' ' ||
                                      static_cast<unsigned char>(command[j]) >= 0x80))
            ++j;
        if (j > i + 1 && j < command.size() && command[j] == '>' && command[i + 1] != ' ' &&
            command[j - 1] != ' ')
            return true;
    }
    // Marker words match as case-sensitive substrings anywhere: "lsof -i :PORTA" matches, "porta"
    // does not.
    for (std::string_view word :
         {"PORTA", "PORT_NUMBER", "YOUR_", "SEU_", "SUA_", "[options]", "{version}"}) {
        if (command.find(word) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace kelvra::analyzer
