/*
 * Gathers facts about the local machine for the rules: the executables on PATH, the local git
 * branches of the failure's cwd, HOME, whether this is macOS, and on Linux a lookup of the process
 * listening on a TCP port. The PATH scan is cached in function-local statics behind a mutex. It is
 * rebuilt only when PATH itself or the modification time of one of its directories changes, and
 * warm_environment fills that cache ahead of time. Branches come from reading the repository's
 * files directly, and the port lookup reads the /proc tables.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ai/analyzer/rules.hpp"
#include "ai/analyzer/text.hpp"

namespace kelvra::analyzer {

namespace {

// Collects the name of every entry that access reports as executable in each absolute PATH
// directory, then sorts and deduplicates them, so a program found in two directories appears once.
// When PATH is unset, a fixed default list of directories is scanned instead.
std::vector<std::string> path_executables() {
    std::vector<std::string> names;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        // After the last segment, rest becomes empty and the loop ends. An empty segment, as in
        // "a::b", yields an empty dir, which is skipped on the next line.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir[0] != '/') continue;  // relative entries follow the cwd; skip
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            // Skips ".", "..", and hidden entries.
            if (e->d_name[0] == '.') continue;
            const std::string full = dir + "/" + e->d_name;
            if (::access(full.c_str(), X_OK) == 0) names.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The repository's git directory for cwd, found by walking up; read as files, no git process
// (so no hooks or fsmonitor of the repository run).
std::string git_dir_for(std::string dir) {
    // Gives up after 64 levels. At each level, a .git directory is the answer. A .git file names
    // the real directory on a "gitdir: " line, and a relative path there is taken from the
    // directory holding the file. A .git file without that line ends the search with nothing.
    for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
        const std::string dot = dir + "/.git";
        struct stat st {};
        if (::stat(dot.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return dot;
            std::ifstream f(dot);
            std::string line;
            if (std::getline(f, line) && starts_with(line, "gitdir: ")) {
                // 8 is the length of "gitdir: ".
                std::string g = line.substr(8);
                return g.empty() || g[0] == '/' ? g : dir + "/" + g;
            }
            return {};
        }
        const auto slash = dir.rfind('/');
        if (slash == std::string::npos || dir == "/") break;
        // Going up from "/a" yields "/", which is then cleared, so the walk-up ends without
        // checking the root itself.
        dir = slash == 0 ? "/" : dir.substr(0, slash);
        if (dir == "/") dir.clear();
    }
    return {};
}

void walk_refs(const std::string& root, const std::string& prefix, std::vector<std::string>& out,
               int depth) {
    // Stops recursing below depth 8 and opens no more directories once over 5000 names are
    // collected. Names are relative to root, so refs/heads/feature/x is listed as feature/x.
    if (depth > 8 || out.size() > 5000) return;
    DIR* d = ::opendir((root + "/" + prefix).c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string name = prefix.empty() ? e->d_name : prefix + "/" + e->d_name;
        struct stat st {};
        if (::stat((root + "/" + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk_refs(root, name, out, depth + 1);
        } else {
            out.push_back(name);
        }
    }
    ::closedir(d);
}

std::vector<std::string> local_branches(const std::string& cwd) {
    std::vector<std::string> out;
    // Only an absolute cwd is looked up, because a relative one would be resolved against this
    // process's own working directory.
    if (cwd.empty() || cwd[0] != '/') return out;
    std::string gd = git_dir_for(cwd);
    if (gd.empty()) return out;
    // A linked worktree keeps its refs in the common directory.
    if (std::ifstream common(gd + "/commondir"); common) {
        std::string c;
        std::getline(common, c);
        // A relative commondir path is resolved against the worktree's own git directory.
        if (!c.empty()) gd = c[0] == '/' ? c : gd + "/" + c;
    }
    walk_refs(gd + "/refs/heads", "", out, 0);
    std::ifstream packed(gd + "/packed-refs");
    std::string line;
    // Branch lines in packed-refs read "<hash> refs/heads/<name>", and the 12 skipped characters
    // are " refs/heads/". Header and peeled "^" lines lack that text and are ignored.
    while (std::getline(packed, line)) {
        const auto at = line.find(" refs/heads/");
        if (at != std::string::npos) out.push_back(line.substr(at + 12));
    }
    // A branch that exists both as a loose file and in packed-refs is listed once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

#if defined(__linux__)
// The listening socket's inode for a TCP port, then the process holding it.
std::optional<PortOwner> linux_port_owner(int port) {
    std::vector<std::string> inodes;
    // Reads both the IPv4 and IPv6 tables. The first getline drops each table's header line.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(table);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
                inode;
            if (state != "0A") continue;  // LISTEN
            const auto colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            // The local address ends in ":PORT" written in hexadecimal, so port 3000 appears as
            // "0BB8" and strtol with base 16 reads it back.
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
                inodes.push_back(inode);
        }
    }
    // Every listening inode for the port is kept. Each numeric /proc entry's fd links are then
    // scanned for "socket:[inode]", and the first process found wins, named by its comm file.
    // Processes whose fd directory cannot be opened are skipped, so the result can be empty even
    // though the port is held.
    if (inodes.empty()) return std::nullopt;
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<PortOwner> found;
    while (const dirent* e = ::readdir(proc)) {
        if (found) break;
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (!fds) continue;
        while (const dirent* fe = ::readdir(fds)) {
            char target[128];
            const std::string link = fd_dir + "/" + fe->d_name;
            // readlink does not add a terminator, so one byte of the buffer is kept for it. Longer
            // targets are cut at 127 bytes.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            const std::string t(target);
            for (const auto& inode : inodes) {
                if (t == "socket:[" + inode + "]") {
                    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
                    std::string name;
                    std::getline(comm, name);
                    found = PortOwner{pid, name};
                }
            }
            if (found) break;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}
#endif

// Reading every PATH directory costs a lot more than a request may wait; a directory's
// mtime changes whenever a program is added or removed, so a stat per directory tells
// whether the list is still true.
std::vector<struct timespec> path_mtimes(const std::string& path) {
    // Keeps one entry per PATH segment, in order, and uses {-1, 0} where stat fails. A directory
    // that appears, vanishes, or changes therefore changes the vector.
    std::vector<struct timespec> times;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        struct stat st {};
#if defined(__APPLE__)
        times.push_back(::stat(dir.c_str(), &st) == 0 ? st.st_mtimespec : timespec{-1, 0});
#else
        times.push_back(::stat(dir.c_str(), &st) == 0 ? st.st_mtim : timespec{-1, 0});
#endif
    }
    return times;
}

bool same_times(const std::vector<struct timespec>& a, const std::vector<struct timespec>& b) {
    // The lengths must match as well, so a PATH with a segment added compares unequal even before
    // any times are checked.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    });
}

// Returns a copy of the cached list. The stats run before the lock is taken, and the full rescan
// runs under it, so one thread rebuilds at a time while the others wait. An unset PATH is recorded
// as "", which gives an empty times vector, while path_executables scans its default directories.
std::vector<std::string> cached_path_executables() {
    static std::mutex mutex;
    static bool filled = false;
    static std::string path;
    static std::vector<struct timespec> times;
    static std::vector<std::string> names;
    const char* now_path = std::getenv("PATH");
    const std::string current = now_path ? now_path : "";
    auto now_times = path_mtimes(current);
    std::lock_guard lock(mutex);
    if (!filled || current != path || !same_times(now_times, times)) {
        names = path_executables();
        path = current;
        times = std::move(now_times);
        filled = true;
    }
    return names;
}

}  // namespace

// Pays for the first PATH scan ahead of time, so a later system_environment call can usually reuse
// the cache.
void warm_environment() {
    (void)cached_path_executables();
}

// Builds a fresh Environment for one failure. Only the PATH list comes from the cache; branches
// and HOME are read again on each call. port_owner is set only on Linux, and file_exists checks
// for existence alone.
Environment system_environment(const Failure& failure) {
    Environment env;
    env.executables = cached_path_executables();
    env.branches = local_branches(failure.cwd);
    if (const char* home = std::getenv("HOME")) env.home = home;
#if defined(__APPLE__)
    env.macos = true;
#endif
#if defined(__linux__)
    env.port_owner = linux_port_owner;
#endif
    env.file_exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
    return env;
}

}  // namespace kelvra::analyzer
