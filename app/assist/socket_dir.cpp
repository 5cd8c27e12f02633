/*
 * Chooses a directory for the engine socket that only the current user can reach, and names the
 * socket in it. private_socket_dir tries the runtime directory, then a per-uid directory under the
 * temporary directory, then a fresh mkdtemp name. Each candidate must pass private_dir_ok, and
 * failure reasons travel back through `why`. engine_socket_name makes one socket name per process.
 */
#include "app/assist/socket_dir.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvra::assist {

namespace {

// Returns false so that callers can write `return set_why(...)`. A null `why` means the caller
// does not want the reason.
bool set_why(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Room for "/engine-<pid>.sock" in a socket address.
bool short_enough(const std::string& dir) {
    // The 32 bytes leave room for "/engine-", the pid digits, ".sock" and the terminating NUL.
    return dir.size() + 32 < sizeof(sockaddr_un{}.sun_path);
}

// `path` made 0700 when absent, then verified; an existing directory is never changed.
bool make_private_dir(const std::string& path, std::string* why) {
    // EEXIST is accepted, but the existing path must still pass the check below; it is never
    // chmod'ed into shape.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return set_why(why, path + ": " + std::strerror(errno));
    }
    return private_dir_ok(path, ::geteuid(), why);
}

}  // namespace

bool private_dir_ok(const std::string& path, uid_t uid, std::string* why) {
    struct stat st {};
    // lstat does not follow links, so a symlink reports as a link and fails the directory check.
    if (::lstat(path.c_str(), &st) != 0) return set_why(why, path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return set_why(why, path + ": not a directory");
    if (st.st_uid != uid) {
        return set_why(why, path + ": owned by uid " + std::to_string(st.st_uid));
    }
    // Any group or other permission bit fails, not just write access.
    if ((st.st_mode & 077) != 0) return set_why(why, path + ": open to other users");
    return true;
}

std::optional<SocketDir> private_socket_dir(const std::string& runtime_dir,
                                            const std::string& tmp_dir, std::string* why) {
    const uid_t uid = ::geteuid();
    std::string reason;
    // A relative or non-private runtime directory is skipped without a reason, and the temporary
    // directory is tried next.
    if (!runtime_dir.empty() && runtime_dir[0] == '/' && private_dir_ok(runtime_dir, uid)) {
        const std::string dir = runtime_dir + "/kelvra";
        if (short_enough(dir) && make_private_dir(dir, &reason)) return SocketDir{dir, false};
    }
    std::string base = (!tmp_dir.empty() && tmp_dir[0] == '/') ? tmp_dir : "/tmp";
    // Trailing slashes are trimmed so the name has no double slash; "/" alone stays.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // Measured with the "-XXXXXX" suffix so that the mkdtemp fallback fits as well; a base too
    // long for it falls back to /tmp.
    if (!short_enough(base + "/kelvra-" + std::to_string(uid) + "-XXXXXX")) base = "/tmp";
    const std::string dir = base + "/kelvra-" + std::to_string(uid);
    if (make_private_dir(dir, &reason)) return SocketDir{dir, false};
    // Taken by someone else (or not private): a name nobody could have guessed in advance.
    std::string tmpl = dir + "-XXXXXX";
    // mkdtemp creates the directory 0700 and writes the random characters into `tmpl` in place, so
    // `tmpl` then holds the real path.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        // The reason from the fixed name is kept in front, so `why` tells both attempts.
        set_why(why, reason + "; " + tmpl + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (!private_dir_ok(tmpl, uid, why)) return std::nullopt;
    return SocketDir{tmpl, true};
}

std::optional<SocketDir> private_socket_dir(std::string* why) {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    // Unset and empty variables both become "", which the other overload treats alike.
    return private_socket_dir(env("XDG_RUNTIME_DIR"), env("TMPDIR"), why);
}

std::string engine_socket_name() {
    // The pid makes the name unique among running terminals sharing the directory.
    return "engine-" + std::to_string(::getpid()) + ".sock";
}

}  // namespace kelvra::assist
