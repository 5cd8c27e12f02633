/*
 * Runs a background thread that finds and starts the engine executable as a child process, opens
 * one non-blocking Unix socket per pane request, writes the encoded request and reads back one
 * newline-ended answer. The main thread and that thread share only the mutex-guarded fields of
 * Impl: submit and forget push commands into the inbox and write a byte to a wake pipe, the thread
 * swaps the inbox out and drives all I/O from a single poll loop, and answers go into the outbox,
 * which poll() filters against the latest id per pane. A dead engine is reaped and started again
 * after a pause that doubles on quick deaths. The destructor sets the stop flag and joins the
 * thread, which stops the engine on its way out, and then removes the socket.
 */
#include "app/assist/engine_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "app/assist/log.hpp"
#include "app/assist/socket_dir.hpp"
#include "base/forked_child.hpp"
#include "base/unique_fd.hpp"

// The child passes the terminal's own environment on to the engine through exec.
extern char** environ;

namespace kelvra::assist {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kEngineName = "kelvra-ai";
// An engine that ran this long before dying starts again without the grown pause.
constexpr auto kStableRun = std::chrono::seconds(30);

// stat follows symlinks, so a symlink to an executable regular file counts, while a directory with
// its execute bit set is rejected by S_ISREG.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// /proc/self/exe is the Linux link to the running binary. If it cannot be read, defaults() simply
// adds no candidate.
std::optional<std::string> own_executable_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !p.has_parent_path()) return std::nullopt;
    return p.parent_path().string();
}

// Read-modify-write keeps the flags already set. A zero argument skips that pair of fcntl calls.
void set_flags(int fd, int fd_flags, int fl_flags) {
    if (fd_flags) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | fd_flags);
    if (fl_flags) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | fl_flags);
}

// The -1 defaults mean unknown. A failed lookup therefore never equals geteuid(), and
// connect_engine treats it as foreign.
struct Peer {
    long uid = -1;
    long pid = -1;
};

Peer peer_of(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return {};
    return {static_cast<long>(cred.uid), static_cast<long>(cred.pid)};
}

// try_connect singles out only foreign, to warn about it once. Absent and busy both just retry
// after connect_retry.
enum class ConnectError { none, absent, busy, foreign };

// A connected, non-blocking stream to `path` whose peer is this user (and `pid` when known).
UniqueFd connect_engine(const std::string& path, long pid, ConnectError& err) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    err = ConnectError::absent;
    // sun_path must also hold the terminating NUL, hence >=. With Linux's 108-byte sun_path, the
    // longest usable path is 107 characters.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        err = (errno == EAGAIN || errno == EINTR) ? ConnectError::busy : ConnectError::absent;
        return {};
    }
    // Whoever answers here puts commands on the user's keys.
    const Peer peer = peer_of(fd.get());
    // When this client spawns, pid is its own child's pid, so only that child is accepted. With
    // pid -1 (spawn off, or no engine running) only the user is checked.
    if (peer.uid != static_cast<long>(::geteuid()) || (pid > 0 && peer.pid != pid)) {
        err = ConnectError::foreign;
        return {};
    }
    err = ConnectError::none;
    return fd;
}

// One request's whole life. fd is empty while unconnected. out and sent track how much of the
// encoded request has gone out, and in gathers bytes until a newline. deadline is fixed at submit
// and also bounds every reconnect.
struct Flight {
    std::uint64_t id = 0;
    proto::Request request;
    UniqueFd fd;
    std::string out;
    std::size_t sent = 0;
    std::string in;
    Clock::time_point deadline;
    Clock::time_point next_connect;
    bool resent = false;  // already sent again once after losing the engine
};

// Commands from the main thread travel through the inbox, so flights is only ever touched by the
// client thread.
struct Submit {
    std::uint64_t pane;
    Flight flight;
};
struct Forget {
    std::uint64_t pane;
};
using Command = std::variant<Submit, Forget>;

}  // namespace

struct EngineClient::Impl {
    EngineOptions options;
    // Set only when socket_path was empty. The destructor unlinks the socket only in that case.
    std::optional<SocketDir> dir;
    std::string socket;
    std::optional<std::string> engine_path;

    // Shared with the main thread.
    mutable std::mutex mu;
    std::deque<Command> inbox;
    std::deque<Delivery> outbox;
    Stats stats;
    bool stop = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::uint64_t> latest;  // by pane: the id its answer must carry
    // Self-pipe: the main thread writes to it, and its read end is always the first entry of the
    // poll set, so poll returns at once for new commands or stop.
    UniqueFd wake_read, wake_write;

    // The client thread's own.
    std::map<std::uint64_t, Flight> flights;  // by pane: one request in flight per pane
    // -1 when no child is running. stats.engine_pid mirrors it under the lock for the main thread.
    pid_t engine = -1;
    UniqueFd engine_err;
    std::string err_pending;
    Clock::time_point engine_started;
    Clock::time_point next_spawn;
    // Zero means the next failure starts from backoff_min.
    milliseconds backoff{0};
    bool warned_missing = false;
    bool warned_foreign = false;
    std::thread thread;

    // Retries only on EINTR. The pipe is non-blocking, so a full pipe just returns EAGAIN, and a
    // full pipe already wakes poll anyway.
    void wake() {
        char b = 1;
        while (::write(wake_write.get(), &b, 1) < 0 && errno == EINTR) {
        }
    }

    // A pointer to member lets one locked helper bump any counter, e.g. count(&Stats::dropped).
    void count(unsigned Stats::*field) {
        std::lock_guard lock(mu);
        ++(stats.*field);
    }

    // ---- the engine process ----

    void spawn(Clock::time_point now) {
        if (!engine_path) {
            if (!warned_missing)
                log().info("AI engine {} not found; assistance is off", kEngineName);
            warned_missing = true;
            return;
        }
        // The read end lets the thread copy the engine's stderr into the debug log, line by line.
        int err_pipe[2];
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            log().warn("AI engine not started: pipe: {}", std::strerror(errno));
            schedule_restart(now);
            return;
        }
        UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
        UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
        // Taken before fork: if the child later sees another parent, the terminal exited before
        // the death signal was armed, and the child quits.
        const pid_t parent = ::getpid();
        // The engine also watches its parent itself, for exits that the signal does not cover.
        // Arguments, never a shell line: the settings' values reach the engine as they are.
        std::vector<std::string> args{*engine_path, "serve",        "--socket",
                                      socket,       "--parent-pid", std::to_string(parent)};
        if (!options.provider.empty()) args.insert(args.end(), {"--provider", options.provider});
        if (!options.model.empty()) args.insert(args.end(), {"--model", options.model});
        // argv points into the strings held by args, so args must stay alive until exec; data()
        // gives the mutable char* that exec takes.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            log().warn("AI engine not started: fork: {}", std::strerror(errno));
            schedule_restart(now);
            return;
        }
        if (pid == 0) {
            // Only the calls of base/forked_child.hpp from here to exec.
            forked::reset_signals();
            // Ends with the terminal even when the terminal is killed outright.
            forked::signal_at_parent_death(SIGTERM);
            if (::getppid() != parent) forked::exit_now(0);
            forked::new_session();
            if (devnull) {
                forked::move_fd(devnull.get(), 0);
                forked::move_fd(devnull.get(), 1);
            }
            forked::move_fd(err_w.get(), 2);
            forked::close_others_at_exec();
            forked::exec(argv[0], argv.data(), environ);
            // Reached only when exec returned, so reap logs status 127 for an engine that could
            // not be run.
            forked::exit_now(127);
        }
        // Closing the parent's copy of the write end lets read_engine_stderr see end-of-file once
        // the engine's side closes. O_NONBLOCK lets its loop stop at EAGAIN.
        err_w.reset();
        set_flags(err_r.get(), 0, O_NONBLOCK);
        engine = pid;
        engine_err = std::move(err_r);
        err_pending.clear();
        engine_started = now;
        {
            std::lock_guard lock(mu);
            stats.engine_pid = pid;
            ++stats.engine_starts;
        }
        log().debug("AI engine started: {} (pid {}) on {}", *engine_path, pid, socket);
    }

    // With the defaults, successive failures wait 250, 500, 1000, 2000, 4000 and then 8000 ms each
    // time.
    void schedule_restart(Clock::time_point now) {
        backoff =
            backoff.count() == 0 ? options.backoff_min : std::min(backoff * 2, options.backoff_max);
        next_spawn = now + backoff;
    }

    // WNOHANG: r == 0 means the engine still runs. Any other outcome except EINTR counts as the
    // engine being gone.
    void reap(Clock::time_point now) {
        if (engine <= 0) return;
        int status = 0;
        const pid_t r = ::waitpid(engine, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return;
        if (WIFSIGNALED(status)) {
            log().warn("AI engine (pid {}) killed by signal {}; restarting", engine,
                       WTERMSIG(status));
        } else {
            log().warn("AI engine (pid {}) exited with status {}; restarting", engine,
                       WEXITSTATUS(status));
        }
        engine = -1;
        engine_err.reset();
        {
            std::lock_guard lock(mu);
            stats.engine_pid = -1;
        }
        // An engine that lived at least 30 s resets the pause, so its restart waits only
        // backoff_min. A quicker death keeps doubling.
        if (now - engine_started >= kStableRun) backoff = milliseconds(0);
        schedule_restart(now);
    }

    // Drains the pipe until EAGAIN. End-of-file usually means the engine is exiting, so reap is
    // tried at once.
    void read_engine_stderr(Clock::time_point now) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(engine_err.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                engine_err.reset();
                reap(now);
                return;
            }
            err_pending.append(buf, static_cast<std::size_t>(n));
            std::size_t lf;
            while ((lf = err_pending.find('\n')) != std::string::npos) {
                log().debug("engine: {}", err_pending.substr(0, lf));
                err_pending.erase(0, lf + 1);
            }
            // 4096 bytes with no newline are discarded rather than kept growing.
            if (err_pending.size() > 4096) err_pending.clear();  // no line: not worth keeping
        }
    }

    // Polls 50 times at 10 ms, about half a second, before SIGKILL and a blocking wait.
    void stop_engine() {
        if (engine <= 0) return;
        ::kill(engine, SIGTERM);
        // A short grace for the engine to remove its socket, then no mercy.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(engine, nullptr, WNOHANG) != 0) {
                engine = -1;
                return;
            }
            ::poll(nullptr, 0, 10);
        }
        ::kill(engine, SIGKILL);
        ::waitpid(engine, nullptr, 0);
        engine = -1;
    }

    // ---- requests ----

    void drop(Flight& f, const char* why) {
        log().debug("analysis request {} dropped: {}", f.id, why);
        count(&Stats::dropped);
        if (options.notify) options.notify();
    }

    // Swapping keeps the lock only for a moment. Commands are then applied in the order they were
    // pushed.
    void take_commands() {
        std::deque<Command> cmds;
        {
            std::lock_guard lock(mu);
            cmds.swap(inbox);
        }
        for (auto& c : cmds) {
            if (auto* s = std::get_if<Submit>(&c)) {
                // The older failure's answer would only be dropped: stop waiting for it now.
                if (auto it = flights.find(s->pane); it != flights.end()) {
                    drop(it->second, "replaced by a newer failure");
                    flights.erase(it);
                }
                flights.emplace(s->pane, std::move(s->flight));
            } else if (auto it = flights.find(std::get<Forget>(c).pane); it != flights.end()) {
                drop(it->second, "forgotten");
                flights.erase(it);
            }
        }
    }

    // On success the request is encoded again and sent and in are reset, so a reconnect after
    // on_lost sends the whole request from its first byte.
    void try_connect(Flight& f, Clock::time_point now) {
        ConnectError err;
        f.fd = connect_engine(socket, options.spawn ? engine : -1, err);
        if (f.fd) {
            f.out = proto::encode(f.request);
            f.sent = 0;
            f.in.clear();
            return;
        }
        if (err == ConnectError::foreign && !warned_foreign) {
            log().warn("AI engine socket {} is answered by another process; not using it", socket);
            warned_foreign = true;
        }
        f.next_connect = now + options.connect_retry;
    }

    // The answer's id is not checked here. poll() later discards it if the pane has been submitted
    // again or forgotten.
    void deliver(std::uint64_t pane, Flight& f, proto::Answer answer) {
        {
            std::lock_guard lock(mu);
            outbox.push_back({pane, f.id, std::move(answer)});
            ++stats.answers;
        }
        if (options.notify) options.notify();
    }

    // True when the flight is over (answered or failed for good).
    bool on_readable(std::uint64_t pane, Flight& f, Clock::time_point now) {
        char buf[8192];
        for (;;) {
            const ssize_t n = ::recv(f.fd.get(), buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return false;
            if (n <= 0) return on_lost(f, now);
            f.in.append(buf, static_cast<std::size_t>(n));
            const auto lf = f.in.find('\n');
            if (lf == std::string::npos) {
                if (f.in.size() > proto::kMaxLineBytes) {
                    drop(f, "answer too long");
                    return true;
                }
                continue;
            }
            std::string error;
            auto answer = proto::decode_answer(std::string_view(f.in).substr(0, lf), &error);
            if (!answer) {
                log().warn("unreadable answer from the AI engine: {}", error);
                drop(f, "unreadable");
            } else if (answer->id != 0 && answer->id != f.id) {
                drop(f, "answer for another request");
            } else {
                deliver(pane, f, std::move(*answer));
            }
            return true;
        }
    }

    // The engine went away mid-request: once more after it is back, within the deadline.
    bool on_lost(Flight& f, Clock::time_point now) {
        f.fd.reset();
        reap(now);
        if (f.resent) {
            drop(f, "connection lost twice");
            return true;
        }
        f.resent = true;
        f.next_connect = now + options.connect_retry;
        return false;
    }

    // MSG_NOSIGNAL keeps a closed engine socket from raising SIGPIPE. After EAGAIN, run asks poll
    // for POLLOUT again while sent < out.size().
    void on_writable(Flight& f, Clock::time_point now) {
        while (f.sent < f.out.size()) {
            const ssize_t n =
                ::send(f.fd.get(), f.out.data() + f.sent, f.out.size() - f.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                on_lost(f, now);
                return;
            }
            f.sent += static_cast<std::size_t>(n);
        }
    }

    // Each pass takes commands, reaps and spawns, expires or connects flights, then waits in poll
    // until the nearest deadline, reconnect or spawn time.
    void run() {
        next_spawn = Clock::now();
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (stop) break;
            }
            auto now = Clock::now();
            take_commands();
            reap(now);
            if (options.spawn && engine <= 0 && engine_path && now >= next_spawn) spawn(now);
            // Spawning is on but no executable was found, so answers can never come and every
            // waiting flight is dropped.
            if (options.spawn && !engine_path) {
                // Nobody to ask: answers can never come.
                for (auto& [pane, f] : flights)
                    drop(f, "no engine");
                flights.clear();
            }

            std::vector<pollfd> fds;
            std::vector<std::uint64_t> fd_pane;
            fds.push_back({wake_read.get(), POLLIN, 0});
            if (engine_err) fds.push_back({engine_err.get(), POLLIN, 0});
            const std::size_t first_flight = fds.size();
            auto wake_at = Clock::time_point::max();
            if (options.spawn && engine <= 0 && engine_path) wake_at = next_spawn;
            for (auto it = flights.begin(); it != flights.end();) {
                Flight& f = it->second;
                if (now >= f.deadline) {
                    drop(f, "no answer in time");
                    it = flights.erase(it);
                    continue;
                }
                if (!f.fd && now >= f.next_connect) try_connect(f, now);
                wake_at = std::min(wake_at, f.deadline);
                if (f.fd) {
                    short ev = POLLIN;
                    if (f.sent < f.out.size()) ev |= POLLOUT;
                    fds.push_back({f.fd.get(), ev, 0});
                    fd_pane.push_back(it->first);
                } else {
                    wake_at = std::min(wake_at, f.next_connect);
                }
                ++it;
            }
            int timeout = -1;
            if (wake_at != Clock::time_point::max()) {
                // ceil keeps poll from waking a fraction early and spinning: 1.2 ms left becomes 2
                // ms. The wait is clamped to between 0 and 60 s.
                auto ms = std::chrono::ceil<milliseconds>(wake_at - now).count();
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
            }
            const int rc = ::poll(fds.data(), fds.size(), timeout);
            if (rc < 0 && errno != EINTR) {
                log().error("AI client poll: {}", std::strerror(errno));
                break;
            }
            // A timeout or EINTR goes straight back to the top, where deadlines and spawn times
            // are checked again.
            if (rc <= 0) continue;
            now = Clock::now();
            if (fds[0].revents) {
                char buf[64];
                while (::read(wake_read.get(), buf, sizeof buf) > 0) {
                }
            }
            // first_flight is 2 only when engine_err was added as entry 1.
            if (first_flight == 2 && fds[1].revents) read_engine_stderr(now);
            for (std::size_t i = first_flight; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto it = flights.find(fd_pane[i - first_flight]);
                // Skips an entry whose flight is gone or whose socket is no longer the one that
                // was polled.
                if (it == flights.end() || it->second.fd.get() != fds[i].fd) continue;
                Flight& f = it->second;
                bool done = false;
                if (fds[i].revents & POLLOUT) on_writable(f, now);
                // Writing comes first. A loss during on_writable clears f.fd, so reading is then
                // skipped.
                if (f.fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    done = on_readable(it->first, f, now);
                }
                if (done) flights.erase(it);
            }
        }
        // On stop, pending flights go without being counted as dropped. stop_engine runs on this
        // thread before join returns.
        flights.clear();
        stop_engine();
    }
};

EngineOptions EngineOptions::defaults() {
    EngineOptions o;
    if (auto dir = own_executable_dir()) o.candidates.push_back(*dir + "/" + kEngineName);
    return o;
}

// With PATH "/usr/bin::bin" this tries /usr/bin/kelvra-ai and skips the empty and relative
// entries. start <= size also visits the empty entry after a trailing colon.
std::optional<std::string> find_engine(const std::vector<std::string>& candidates, bool search_path,
                                       const std::string& path_env) {
    for (const auto& c : candidates) {
        if (is_executable_file(c)) return c;
    }
    if (!search_path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path_env.size()) {
        auto end = path_env.find(':', start);
        if (end == std::string::npos) end = path_env.size();
        const std::string dir = path_env.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string p = dir + "/" + kEngineName;
            if (is_executable_file(p)) return p;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Order: socket path, then the engine lookup (only when spawning and a socket exists), then the
// wake pipe, then the thread. Without a pipe or a socket no thread starts, and submit only queues.
// The lambda holds a reference to Impl, whose address stays fixed behind impl_.
EngineClient::EngineClient(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.options = std::move(options);
    m.socket = m.options.socket_path;
    if (m.socket.empty()) {
        std::string why;
        m.dir = private_socket_dir(&why);
        if (m.dir) {
            m.socket = m.dir->dir + "/" + engine_socket_name();
        } else {
            log().warn("no private directory for the AI engine socket ({}); assistance is off",
                       why);
        }
    }
    if (m.options.spawn && !m.socket.empty()) {
        const char* path = std::getenv("PATH");
        m.engine_path = find_engine(m.options.candidates, m.options.search_path, path ? path : "");
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        log().error("AI client: pipe: {}", std::strerror(errno));
        return;
    }
    m.wake_read.reset(p[0]);
    m.wake_write.reset(p[1]);
    if (m.socket.empty()) return;
    try {
        m.thread = std::thread([&m] { m.run(); });
    } catch (const std::system_error& e) {
        log().error("AI client thread not started: {}", e.what());
    }
}

// stop is set before the wake so the thread sees it on its next pass. The socket is unlinked only
// if lstat finds a socket there, so another file at that path is left alone.
EngineClient::~EngineClient() {
    Impl& m = *impl_;
    if (m.thread.joinable()) {
        {
            std::lock_guard lock(m.mu);
            m.stop = true;
        }
        m.wake();
        m.thread.join();
    }
    if (m.dir) {
        struct stat st {};
        if (::lstat(m.socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(m.socket.c_str());
        if (m.dir->temporary) ::rmdir(m.dir->dir.c_str());
    }
}

// latest[pane] moves to the new id under the same lock, so poll() drops any answer to this pane's
// older request. The deadline is counted from this moment.
std::uint64_t EngineClient::submit(std::uint64_t pane, proto::Request request) {
    Impl& m = *impl_;
    std::uint64_t id;
    {
        std::lock_guard lock(m.mu);
        id = ++m.next_id;
        request.id = id;
        Flight f;
        f.id = id;
        f.request = std::move(request);
        f.deadline = Clock::now() + m.options.answer_wait;
        m.inbox.push_back(Submit{pane, std::move(f)});
        m.latest[pane] = id;
    }
    if (m.thread.joinable()) m.wake();
    return id;
}

void EngineClient::forget(std::uint64_t pane) {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mu);
        // Answers already waiting for the main thread go too.
        std::erase_if(m.outbox, [&](const Delivery& d) { return d.pane == pane; });
        m.latest.erase(pane);
        m.inbox.push_back(Forget{pane});
    }
    if (m.thread.joinable()) m.wake();
}

// Example: pane 3 submits id 5, then id 7. An answer carrying 5 fails the check and is counted as
// dropped. The answer for 7 is returned and its latest entry erased, so a repeat of 7 would be
// dropped too.
std::optional<Delivery> EngineClient::poll() {
    Impl& m = *impl_;
    std::lock_guard lock(m.mu);
    while (!m.outbox.empty()) {
        Delivery d = std::move(m.outbox.front());
        m.outbox.pop_front();
        // Submitted again since this was sent: it answers a failure the user has moved past.
        auto it = m.latest.find(d.pane);
        if (it == m.latest.end() || it->second != d.id) {
            ++m.stats.dropped;
            continue;
        }
        m.latest.erase(it);
        return d;
    }
    return std::nullopt;
}

EngineClient::Stats EngineClient::stats() const {
    std::lock_guard lock(impl_->mu);
    return impl_->stats;
}

// Read without the lock because only the constructor writes socket.
std::string EngineClient::socket_path() const {
    return impl_->socket;
}

}  // namespace kelvra::assist
