#include "ai/assistant/executor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/forked_child.hpp"

extern char** environ;

namespace kelvra::executor {
namespace {

std::shared_mutex session_mutex;
std::map<std::string, std::string> session_env;

std::string errno_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

void set_cloexec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}
void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool make_pipe(int fds[2]) {
#if defined(__linux__)
    return pipe2(fds, O_CLOEXEC) == 0;
#else
    if (pipe(fds) != 0) return false;
    set_cloexec(fds[0]);
    set_cloexec(fds[1]);
    return true;
#endif
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// argv/envp arrays built before fork, so the child only makes async-signal-safe calls.
struct CArgs {
    explicit CArgs(const std::vector<std::string>& items) {
        for (const auto& s : items)
            ptrs.push_back(const_cast<char*>(s.c_str()));
        ptrs.push_back(nullptr);
    }
    std::vector<char*> ptrs;
    char** get() { return ptrs.data(); }
};

std::string lookup_program(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/usr/bin:/bin";
    for (const auto& e : env)
        if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

// In the child, with only the calls of base/forked_child.hpp: a parent that ignores or blocks
// signals must not pass that on to the command.
[[noreturn]] void exec_in_child(const char* path, char** argv, char** envp, int err_write) {
    forked::reset_signals();
    forked::report(err_write, forked::exec(path, argv, envp));
    forked::exit_now(127);
}

// Returns 0 when the child's exec succeeded, else its errno.
int read_exec_error(int err_read) {
    int err = 0;
    ssize_t n;
    do {
        n = read(err_read, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int wait_child(pid_t pid, int& status) {
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? errno : 0;
}

// Exit code and error text from a wait status, with the collected output as the error text
// of a failure.
Result from_status(std::string output, int status) {
    Result r;
    r.output = std::move(output);
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else {
        r.exit_code = -1;
    }
    if (r.exit_code != 0) r.error = r.output;
    return r;
}

// While alive, SIGINT no longer ends this process: each one is noted on a pipe that the run
// loops watch, so they can hand it to the command.
class InterruptCatcher {
  public:
    explicit InterruptCatcher(bool active) : active_(active) {
        if (!active_) return;
        if (pipe_fds[0] < 0) {
            int fds[2];
            if (!make_pipe(fds)) {
                active_ = false;
                return;
            }
            set_nonblock(fds[0]);
            set_nonblock(fds[1]);
            pipe_fds[0] = fds[0];
            pipe_fds[1] = fds[1];
        }
        drain();
        struct sigaction sa {};
        sa.sa_handler = &InterruptCatcher::on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &previous_);
    }
    ~InterruptCatcher() {
        if (active_) sigaction(SIGINT, &previous_, nullptr);
    }
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    int fd() const { return active_ ? pipe_fds[0] : -1; }
    // True when at least one interrupt was waiting.
    bool drain() {
        bool any = false;
        char buf[64];
        while (pipe_fds[0] >= 0 && read(pipe_fds[0], buf, sizeof buf) > 0)
            any = true;
        return any;
    }

  private:
    static void on_signal(int) {
        int saved = errno;
        char c = 1;
        ssize_t ignored = write(pipe_fds[1], &c, 1);
        (void)ignored;
        errno = saved;
    }
    static inline int pipe_fds[2] = {-1, -1};
    bool active_;
    struct sigaction previous_ {};
};

// Raw mode on the user's terminal for the run, so keys reach the command unprocessed.
class RawMode {
  public:
    explicit RawMode(int fd) : fd_(fd) {
        if (fd_ < 0 || !isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
        termios raw = saved_;
        // Output processing goes too: what is relayed comes from the command's own terminal,
        // whose line feeds already carry their carriage returns.
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

  private:
    int fd_;
    bool active_ = false;
    termios saved_{};
};

}  // namespace

std::vector<std::string> merged_env() {
    std::shared_lock lock(session_mutex);
    std::map<std::string, std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        merged[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [name, value] : session_env)
        merged[name] = value;
    std::vector<std::string> out;
    out.reserve(merged.size() + 1);
    for (const auto& [name, value] : merged)
        out.push_back(name + "=" + value);
    return out;
}

std::vector<std::string> interactive_env() {
    auto env = merged_env();
    for (const auto& e : env)
        if (e.rfind("TERM=", 0) == 0) return env;
    env.emplace_back(kDefaultTerm);
    return env;
}

void update_session_env(std::string_view dump) {
    std::unique_lock lock(session_mutex);
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\0', start);
        if (end == std::string_view::npos) end = dump.size();
        std::string_view piece = dump.substr(start, end - start);
        start = end + 1;
        size_t eq = piece.find('=');
        if (piece.empty() || eq == std::string_view::npos) continue;
        session_env[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
}

std::string strip_env_payload(std::string_view text, std::string_view marker) {
    size_t at = text.find(marker);
    return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

namespace {

Result run_program_with(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        bool catch_interrupts) {
    if (argv.empty()) return {"", "no program to run", 1};
    std::string path = lookup_program(argv[0], env);
    CArgs cargv(argv), cenv(env);

    int out[2] = {-1, -1}, err[2] = {-1, -1}, exec_err[2] = {-1, -1};
    if (!make_pipe(out) || !make_pipe(err) || !make_pipe(exec_err)) {
        int e = errno;
        for (int* p : {out, err, exec_err})
            close_fd(p[0]), close_fd(p[1]);
        return {"", errno_text("pipe", e), 1};
    }
    InterruptCatcher interrupts(catch_interrupts);
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        for (int* p : {out, err, exec_err})
            close_fd(p[0]), close_fd(p[1]);
        return {"", errno_text("fork", e), 1};
    }
    if (pid == 0) {
        int devnull = forked::open_fd("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devnull >= 0) forked::move_fd(devnull, 0);
        forked::move_fd(out[1], 1);
        forked::move_fd(err[1], 2);
        exec_in_child(path.c_str(), cargv.get(), cenv.get(), exec_err[1]);
    }
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(exec_err[1]);
    int start_err = read_exec_error(exec_err[0]);
    close_fd(exec_err[0]);

    std::string collected[2];
    int fds[2] = {out[0], err[0]};
    char buf[8192];
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            p[n++] = {fds[i], POLLIN, 0};
        p[n++] = {interrupts.fd(), POLLIN, 0};
        if (poll(p, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[2].revents) interrupts.drain();  // the command shares our terminal's signals
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i], buf, sizeof buf);
            if (got > 0) {
                collected[i].append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(fds[i]);
            }
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);

    int status = 0;
    int wait_err = wait_child(pid, status);
    if (start_err != 0) return {"", errno_text(("exec " + path).c_str(), start_err), 1};
    if (wait_err != 0) return {collected[0], collected[1], 1};
    Result r{collected[0], collected[1], WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    return r;
}

}  // namespace

Result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    return run_program_with(argv, env, false);
}

Result run_command(const std::string& command, const Interaction& io) {
    return run_program_with({"/bin/sh", "-c", command}, merged_env(), io.forward_interrupts);
}

Result run_and_update_session(const std::string& command, const Interaction& io) {
    // The marker goes into the line as printf escapes: a real line feed there would end a
    // trailing comment of the command and leave the rest of the trailer as broken shell code.
    std::string full = command +
                       "; __kelvra_exit=$?; printf '\\n__KELVRA_ENV_START__\\n'; env -0; exit "
                       "\"$__kelvra_exit\"";
    Result r = run_command(full, io);
    if (r.exit_code != 0) {
        r.output = strip_env_payload(r.output, kEnvMarker);
        return r;
    }
    size_t at = r.output.find(kEnvMarker);
    if (at != std::string::npos) {
        update_session_env(std::string_view(r.output).substr(at + kEnvMarker.size()));
        r.output.resize(at);
    }
    return r;
}

Result run_with_pty(const std::string& command, const Interaction& io) {
    std::vector<std::string> argv = {"/bin/sh", "-c", command};
    std::vector<std::string> env = interactive_env();
    CArgs cargv(argv), cenv(env);

    int exec_err[2];
    if (!make_pipe(exec_err)) return {"", errno_text("pipe", errno), 1};
    // Caught from before the start, so no interrupt meant for the command can end us.
    InterruptCatcher interrupts(io.forward_interrupts);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        int e = errno;
        close_fd(exec_err[0]);
        close_fd(exec_err[1]);
        return {"", errno_text("forkpty", e), 1};
    }
    if (pid == 0) exec_in_child(argv[0].c_str(), cargv.get(), cenv.get(), exec_err[1]);
    close_fd(exec_err[1]);
    set_cloexec(master);
    int start_err = read_exec_error(exec_err[0]);
    close_fd(exec_err[0]);
    if (start_err != 0) {
        int status;
        close_fd(master);
        wait_child(pid, status);
        return {"", errno_text(("exec " + argv[0]).c_str(), start_err), 1};
    }
    set_nonblock(master);

    RawMode raw(io.input_fd);
    auto interrupt_command = [&] {
        // The terminal's foreground group is the command, or whatever it put in front.
        pid_t group = master >= 0 ? tcgetpgrp(master) : -1;
        kill(group > 0 ? -group : -pid, SIGINT);
    };

    std::string output, pending_input, read_error;
    int input_fd = io.input_fd;
    bool reaped = false;
    int status = 0, wait_err = 0, quiet_ms = 0, closed_tick_ms = 1;
    constexpr int tick_ms = 50;
    // After the shell has gone, output from what it left running in the background is still
    // taken while it keeps coming, but such leftovers never hold the assistant.
    constexpr int leftover_quiet_ms = 200;
    char buf[8192];
    while (true) {
        if (!reaped) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                reaped = true;
            } else if (r < 0 && errno != EINTR) {
                wait_err = errno;
                reaped = true;
            }
        }
        if (master < 0 && reaped) break;

        pollfd p[3];
        int n = 0, master_at = -1, input_at = -1, intr_at = -1;
        if (master >= 0) {
            master_at = n;
            p[n++] = {master, static_cast<short>(POLLIN | (pending_input.empty() ? 0 : POLLOUT)),
                      0};
        }
        if (input_fd >= 0) {
            input_at = n;
            p[n++] = {input_fd, POLLIN, 0};
        }
        if (interrupts.fd() >= 0) {
            intr_at = n;
            p[n++] = {interrupts.fd(), POLLIN, 0};
        }
        // Once the terminal has closed the shell is normally on its way out: look for its end
        // soon, then less and less often if it lingers.
        int wait = tick_ms;
        if (master < 0) wait = closed_tick_ms = std::min(closed_tick_ms * 2, tick_ms);
        int ready = poll(p, n, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            read_error = errno_text("poll", errno);
            break;
        }
        if (ready == 0) {
            if (reaped && master >= 0 && (quiet_ms += tick_ms) >= leftover_quiet_ms) break;
            continue;
        }
        if (intr_at >= 0 && p[intr_at].revents && interrupts.drain()) interrupt_command();
        if (input_at >= 0 && p[input_at].revents) {
            ssize_t got = read(input_fd, buf, sizeof buf);
            if (got > 0) {
                if (master >= 0) {
                    pending_input.append(buf, static_cast<size_t>(got));
                } else if (std::memchr(buf, 0x03, static_cast<size_t>(got))) {
                    interrupt_command();
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                input_fd = -1;  // no more keystrokes; the command keeps running on its own
            }
        }
        if (master_at < 0) continue;
        short rev = p[master_at].revents;
        if ((rev & POLLOUT) && !pending_input.empty()) {
            ssize_t put = write(master, pending_input.data(), pending_input.size());
            if (put > 0) pending_input.erase(0, static_cast<size_t>(put));
        }
        if (rev & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = read(master, buf, sizeof buf);
            if (got > 0) {
                output.append(buf, static_cast<size_t>(got));
                if (io.on_output) {
                    io.on_output(std::string_view(buf, static_cast<size_t>(got)));
                    // Only the tail is kept: a flood must not grow memory.
                    if (output.size() > 2 * io.tail_limit)
                        output.erase(0, output.size() - io.tail_limit);
                }
                quiet_ms = 0;
            } else if (got == 0 || errno == EIO) {
                close_fd(master);  // the command's side has closed: the normal end
            } else if (errno != EINTR && errno != EAGAIN) {
                read_error = errno_text("read", errno);
                break;
            }
        }
    }
    close_fd(master);
    if (!read_error.empty()) {
        if (!reaped) {
            kill(-pid, SIGKILL);
            wait_child(pid, status);
        }
        return {output, read_error, 1};
    }
    if (wait_err != 0) return {output, output, 1};
    return from_status(std::move(output), status);
}

}  // namespace kelvra::executor
