/*
 * Starts a shell on a new pseudo-terminal and carries bytes and window sizes between the caller
 * and that shell. spawn prepares everything that allocates (shell name, resolved path,
 * environment, argv, working directory) before fork; the child then runs exec_child, and a
 * close-on-exec pipe tells the parent whether exec succeeded. The master and a duplicate used for
 * reading share one non-blocking file description, so read and write wait in poll to act as
 * blocking calls. The reading side is handed out once through take_reader, while the write, resize
 * and size calls act on master_.
 */
#include "pty/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/forked_child.hpp"

extern char** environ;

namespace kelvra {
namespace {

// Reads errno at the moment of the call, so it must directly follow the failing call.
std::error_code last_error() {
    return {errno, std::system_category()};
}

#ifndef __linux__
bool set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}
#endif

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // Only the lead byte's bit pattern and the continuation marker of each following byte are
        // checked. Example: C3 A9 passes with len 2, while a lone C3 fails because i + len exceeds
        // the size.
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

std::string choose_shell(const std::optional<std::string>& preferred) {
    // A non-empty preference wins. SHELL is used only when it is set, non-empty and accepted by
    // valid_utf8, and /bin/sh is the last resort.
    if (preferred && !preferred->empty()) return *preferred;
    const char* env = std::getenv("SHELL");
    if (env != nullptr && *env != '\0' && valid_utf8(env)) return env;
    return "/bin/sh";
}

// The file to execute: a name with a slash as given, otherwise the first executable match on
// PATH. Resolved before forking, where allocation is still allowed.
std::string resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs =
        path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty PATH entry, as in a leading colon or "::", stands for the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        // The candidate must be a regular file that access() finds executable, so a directory of
        // the same name is passed over.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return name;
}

std::string_view env_name(std::string_view kv) {
    return kv.substr(0, kv.find('='));
}

std::vector<std::string> shell_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        // Inherited TERM and COLORTERM are always dropped; fixed values for both are appended at
        // the end.
        if (kv.starts_with("TERM=") || kv.starts_with("COLORTERM=")) continue;
        // An inherited variable that is named in extra is dropped here, so the value from extra
        // replaces it.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return env_name(x) == env_name(kv);
        });
        if (!replaced) env.emplace_back(kv);
    }
    for (const std::string& x : extra) {
        const std::string_view name = env_name(x);
        // Skipped: entries with an empty name ("=x"), entries without '=' (the name is the whole
        // string), and attempts to set TERM or COLORTERM.
        if (name.empty() || name.size() == x.size() || name == "TERM" || name == "COLORTERM")
            continue;
        // A later entry for the same name wins.
        std::erase_if(env, [&](const std::string& e) { return env_name(e) == name; });
        // Example: extra {"A=1", "A=2"} leaves only A=2, whatever the parent had.
        env.push_back(x);
    }
    env.emplace_back("TERM=xterm-256color");
    env.emplace_back("COLORTERM=truecolor");
    return env;
}

std::string working_directory() {
    std::vector<char> buf(PATH_MAX + 1);
    if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
    return "/";
}

winsize make_winsize(std::size_t cols, std::size_t rows) {
    winsize ws{};
    // Values above 65535 wrap, so 65536 columns become 0; pixel sizes stay zero.
    ws.ws_col = static_cast<unsigned short>(cols & 0xFFFF);
    ws.ws_row = static_cast<unsigned short>(rows & 0xFFFF);
    return ws;
}

bool wait_fd(int fd, short events) {
    pollfd p{fd, events, 0};
    // No timeout, and EINTR retries. Any reported event, including error or hangup, returns true,
    // so the caller's retried read or write reports the actual failure.
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Runs in the forked child: only the calls of base/forked_child.hpp from here on.
[[noreturn]] void exec_child(int slave, int err_fd, const char* program, char* const* argv,
                             char* const* envp, const char* cwd) {
    // Order matters: first a new session, then the subordinate becomes its controlling terminal,
    // then it is copied onto descriptors 0, 1 and 2.
    forked::reset_signals();
    int err = forked::new_session();
    if (err == 0) err = forked::make_controlling(slave);
    for (int target = 0; err == 0 && target < 3; ++target)
        err = forked::move_fd(slave, target);
    if (err == 0) {
        // When the subordinate already is 0, 1 or 2, it must stay open as a standard descriptor.
        if (slave > 2) forked::close_fd(slave);
#ifdef __linux__
        // Elsewhere every descriptor is opened close-on-exec (set_cloexec).
        forked::close_others_at_exec();
#endif
        if (forked::change_dir(cwd) != 0) (void)forked::change_dir("/");
        err = forked::exec(program, argv, envp);
    }
    // Reached only when a step or the exec failed. The error goes to the parent through the pipe,
    // and the child exits with status 127.
    forked::report(err_fd, err);
    forked::exit_now(127);
}

}  // namespace

PtyResult<std::size_t> PtyReader::read(std::span<char> buffer) {
    while (true) {
        ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // The description is non-blocking, so with no input the call waits in poll and reads
        // again, giving blocking behaviour; a return of 0 bytes is passed on as it is.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_fd(fd_.get(), POLLIN)) return last_error();
            continue;
        }
        return last_error();
    }
}

PtySession::PtySession(UniqueFd master, UniqueFd reader, pid_t child)
    : master_(std::move(master)), reader_(PtyReader(std::move(reader))), child_(child) {}

PtySession::PtySession(PtySession&& o) noexcept
    : master_(std::move(o.master_)),
      reader_(std::exchange(o.reader_, std::nullopt)),
      child_(std::exchange(o.child_, -1)),
      shell_(std::move(o.shell_)) {}

PtySession& PtySession::operator=(PtySession&& o) noexcept {
    if (this != &o) {
        master_ = std::move(o.master_);
        reader_ = std::exchange(o.reader_, std::nullopt);
        child_ = std::exchange(o.child_, -1);
        shell_ = std::move(o.shell_);
    }
    return *this;
}

PtyResult<PtySession> PtySession::spawn(std::size_t cols, std::size_t rows,
                                        const std::optional<std::string>& shell,
                                        const std::optional<std::string>& start_dir,
                                        const ShellLaunchHook& launch) {
    SpawnOptions options;
    options.program = shell;
    options.working_directory = start_dir;
    options.launch = launch;
    return spawn(cols, rows, options);
}

PtyResult<PtySession> PtySession::spawn(std::size_t cols, std::size_t rows,
                                        const SpawnOptions& options) {
    // Every descriptor is close-on-exec from birth, so shells started later by other panes
    // never hold this terminal open.
#ifdef __linux__
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0) return last_error();
#else
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (master.get() < 0 || !set_cloexec(master.get())) return last_error();
#endif
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return last_error();
    std::string slave_name;
#ifdef __linux__
    char name_buf[128];
    if (int rc = ::ptsname_r(master.get(), name_buf, sizeof name_buf); rc != 0) {
        return std::error_code(rc, std::system_category());
    }
    slave_name = name_buf;
#else
    const char* name = ::ptsname(master.get());
    if (name == nullptr) return last_error();
    slave_name = name;
#endif
    UniqueFd slave(::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.get() < 0) return last_error();
    winsize ws = make_winsize(cols, rows);
    // Set before the shell starts, so its first size query sees cols by rows.
    if (::ioctl(master.get(), TIOCSWINSZ, &ws) < 0) return last_error();

    // Reader and writer share one open file description, so non-blocking mode covers both:
    // writes can then stop where the shell's input buffer is full instead of hanging.
    int fl = ::fcntl(master.get(), F_GETFL);
    if (fl < 0 || ::fcntl(master.get(), F_SETFL, fl | O_NONBLOCK) < 0) return last_error();
    UniqueFd reader(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
    if (reader.get() < 0) return last_error();

    const std::string shell_name = choose_shell(options.program);
    const std::string program = resolve_program(shell_name);
    const std::string cwd = options.working_directory && !options.working_directory->empty()
                                ? *options.working_directory
                                : working_directory();
    const ShellLaunch extra = options.launch ? options.launch(shell_name) : ShellLaunch{};
    // options.env comes first and hook entries after it, so under the later-entry rule of
    // shell_environment the hook's value for a name wins.
    std::vector<std::string> wanted = options.env;
    wanted.insert(wanted.end(), extra.env.begin(), extra.env.end());
    std::vector<std::string> env = shell_environment(wanted);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args;
    args.reserve(extra.args.size() + options.args.size() + 1);
    // argv[0] is the name as chosen, while program holds the resolved path; hook arguments precede
    // the caller's.
    args.push_back(shell_name);
    args.insert(args.end(), extra.args.begin(), extra.args.end());
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int err_pipe[2];
#ifdef __linux__
    // Both ends are close-on-exec, so a successful exec closes the child's write end, and the
    // parent reads that as end of file.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return last_error();
#else
    if (::pipe(err_pipe) != 0) return last_error();
    set_cloexec(err_pipe[0]);
    set_cloexec(err_pipe[1]);
#endif
    UniqueFd err_read(err_pipe[0]);
    UniqueFd err_write(err_pipe[1]);

    pid_t pid = ::fork();
    if (pid < 0) return last_error();
    if (pid == 0) {
        exec_child(slave.get(), err_write.get(), program.c_str(), argv.data(), envp.data(),
                   cwd.c_str());
    }
    // Only the shell holds the subordinate side from here on.
    slave.reset();
    // The parent must drop its own write end too; otherwise the read below would never see end of
    // file.
    err_write.reset();

    // The pipe closes on a successful exec; otherwise it carries the child's errno.
    int child_err = 0;
    std::size_t got = 0;
    // Collects sizeof(int) bytes across partial reads; end of file before any byte means exec
    // succeeded.
    while (got < sizeof child_err) {
        ssize_t n = ::read(err_read.get(), reinterpret_cast<char*>(&child_err) + got,
                           sizeof child_err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A full error value means the child failed. It is reaped here so no zombie remains, and a
    // reported 0 becomes ECHILD.
    if (got == sizeof child_err) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::error_code(child_err != 0 ? child_err : ECHILD, std::system_category());
    }
    PtySession session(std::move(master), std::move(reader), pid);
    session.shell_ = shell_name;
    return session;
}

PtyReader PtySession::take_reader() {
    // A second call aborts, because the reader can be taken only once.
    if (!reader_) {
        std::fputs("Reader already taken\n", stderr);
        std::abort();
    }
    PtyReader r = std::move(*reader_);
    reader_.reset();
    return r;
}

std::error_code PtySession::write(std::string_view bytes) {
    // Loops until every byte is written or an error occurs. Example: with 10000 bytes, the first
    // write takes 4096 and then hits EAGAIN; the loop polls for POLLOUT and continues with the
    // remaining 5904.
    while (!bytes.empty()) {
        ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_fd(master_.get(), POLLOUT)) return last_error();
            continue;
        }
        return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    }
    // A pseudo-terminal has no user-space buffer to flush.
    return {};
}

PtyResult<std::size_t> PtySession::write_some(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full input buffer ends the call without waiting, and the returned count may be 0.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // An error after some progress returns the count so far and leaves the error unreported.
        // Example: with 100 bytes, 60 are accepted and then EIO occurs, so the call returns 60.
        if (done > 0) break;
        return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    }
    return done;
}

std::error_code PtySession::resize(std::size_t cols, std::size_t rows) {
    winsize ws = make_winsize(cols, rows);
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) < 0) return last_error();
    return {};
}

std::optional<std::pair<std::size_t, std::size_t>> PtySession::size() const {
    struct winsize ws {};
    if (::ioctl(master_.get(), TIOCGWINSZ, &ws) < 0) return std::nullopt;
    return std::pair<std::size_t, std::size_t>{ws.ws_col, ws.ws_row};
}

}  // namespace kelvra
