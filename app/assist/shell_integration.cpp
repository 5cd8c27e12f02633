/*
 * Works out how to start bash, zsh or fish with the integration scripts. shell_kind reduces a
 * shell path to its kind, and integration_launch checks that the matching script exists before
 * building extra arguments and environment entries. find_integration_dir locates the scripts
 * beside the executable. random_token makes the value passed to the shell as KELVRA_SHELL_TOKEN.
 */
#include "app/assist/shell_integration.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace kelvra::assist {

namespace {

// stat follows symlinks, so a link to a regular file counts, while a directory or a missing path
// does not.
bool readable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string shell_kind(std::string_view shell) {
    const auto slash = shell.rfind('/');
    // The directory is cut first, then a login shell's leading '-'. For example, "/usr/bin/zsh"
    // becomes "zsh" and "-bash" becomes "bash". Names must match exactly, so "bash5" gives "".
    if (slash != std::string_view::npos) shell.remove_prefix(slash + 1);
    if (shell.starts_with("-")) shell.remove_prefix(1);
    for (std::string_view k : {"bash", "zsh", "fish"}) {
        if (shell == k) return std::string(k);
    }
    return {};
}

std::optional<ShellLaunch> integration_launch(const std::string& shell, const std::string& dir,
                                              const std::string& token, const EnvLookup& env) {
    const std::string kind = shell_kind(shell);
    ShellLaunch l;
    if (kind == "bash") {
        const std::string rc = dir + "/bash/kelvra.bash";
        if (!readable_file(rc)) return std::nullopt;
        l.args = {"--rcfile", rc};
    } else if (kind == "zsh") {
        if (!readable_file(dir + "/zsh/.zshenv")) return std::nullopt;
        // The user's ZDOTDIR is passed on only when it is set, so the script can tell set from
        // unset.
        if (auto z = env("ZDOTDIR")) l.env.push_back("KELVRA_ZDOTDIR=" + *z);
        l.env.push_back("ZDOTDIR=" + dir + "/zsh");
    } else if (kind == "fish") {
        if (!readable_file(dir + "/fish/vendor_conf.d/kelvra.fish")) return std::nullopt;
        const auto old = env("XDG_DATA_DIRS");
        // The old value is saved even when it is empty, but an empty value is replaced by the
        // default list in the new one.
        if (old) l.env.push_back("KELVRA_XDG_DATA_DIRS=" + *old);
        // Without the variable fish uses these; they stay after ours.
        l.env.push_back("XDG_DATA_DIRS=" + dir + ":" +
                        (old && !old->empty() ? *old : "/usr/local/share:/usr/share"));
    } else {
        return std::nullopt;
    }
    // Added for every supported shell, after the shell-specific entries.
    l.env.push_back("KELVRA_SHELL_TOKEN=" + token);
    return l;
}

std::optional<std::string> find_integration_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // Two levels up from the executable: for example, /opt/k/bin/kelvra leads to
    // /opt/k/share/kelvra/shell-integration.
    const auto dir = exe.parent_path().parent_path() / "share" / "kelvra" / "shell-integration";
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return std::filesystem::weakly_canonical(dir, ec).string();
}

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so reads accumulate until 16 bytes are in
    // or a call fails.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // On a short read the whole buffer is refilled from random_device, not just the missing tail.
    if (got < sizeof bytes) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    std::string out;
    char hex[3];
    // Two lowercase hex digits per byte give 32 characters; `hex` holds two digits plus the
    // terminating NUL.
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

}  // namespace kelvra::assist
