/*
 * Runs the analysis engine's socket server and turns requests into answers. run_server binds an
 * owner-only Unix socket, then one thread polls the wake pipe, the listener and every connection;
 * complete request lines are queued per connection and handed, one at a time per connection, to a
 * Pool of worker threads that call answer. Each worker appends its encoded answer to a shared done
 * list and writes a byte to the wake pipe, so the polling thread collects the answers and writes
 * them out in request order. A separate thread takes SIGINT and SIGTERM, removes the socket file
 * and ends the process.
 */
#include "ai/engine/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ai/analyzer/risk.hpp"
#include "ai/analyzer/rules.hpp"
#include "base/unique_fd.hpp"

namespace kelvra::server {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) {
    std::string s = std::strerror(err);
    // Lowercases the first letter of the strerror text so it reads well after "bind: " and the
    // like, but leaves it when the second letter is also uppercase, as in an acronym.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' &&
        (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
        s[0] = static_cast<char>(s[0] + 32);
    }
    return s;
}

// Only the user who runs the engine may talk to it: it hands out commands that the terminal
// types into a shell.
bool peer_is_same_user(int fd) {
#if defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A failed credential query counts as a different user, so the connection is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
#else
    uid_t uid;
    gid_t gid;
    // Same check where SO_PEERCRED is not defined: the peer's effective user id must equal ours.
    if (getpeereid(fd, &uid, &gid) != 0) return false;
    return uid == geteuid();
#endif
}

// Non-blocking so that no read, write or accept can stall the single polling thread; close-on-exec
// so the descriptor does not pass into programs started with exec.
void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The socket file this process created, so that it is only removed while it is still ours
// (a newer engine may have taken the path over).
struct SocketFile {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;

    void remove() const {
        struct stat st {};
        // Unlinks only when the path still names the same device and inode recorded after bind; a
        // missing or replaced file is left alone.
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            ::unlink(path.c_str());
        }
    }
};

// A request on its way to a worker, tagged with the id of the connection it came from.
struct Job {
    std::uint64_t conn;
    proto::Request request;
};

// A finished answer, already encoded as one wire line, for the connection with id conn.
struct Done {
    std::uint64_t conn;
    std::string line;
};

struct Connection {
    // Erasing a Connection from the map releases this UniqueFd.
    UniqueFd fd;
    // Bytes read but not yet ending in a newline; only a partial last line stays here between
    // reads.
    std::string in;
    // Encoded answers not yet accepted by send; partial sends leave the rest at the front.
    std::string out;
    std::deque<proto::Request> waiting;  // behind the one being analysed, in order
    // True while one of this connection's requests is with the pool; only one at a time, which
    // keeps answers in request order.
    bool busy = false;
    bool closing = false;  // write what is left, then close
    Clock::time_point last_activity;
};

// Workers and the watching thread meet here.
class Pool {
  public:
    // Threads start at once and wait on cv_; wake_fd is only written to, never closed, by the
    // pool.
    Pool(std::shared_ptr<const llm::Client> client, std::size_t workers, int wake_fd)
        : client_(std::move(client)), wake_fd_(wake_fd) {
        for (std::size_t i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
    }
    // Setting stop_ under the lock and waking every thread lets each worker return; join waits for
    // any answer call still in progress, and jobs still queued are dropped.
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Counts jobs not yet taken by a worker; those being analysed are not included.
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    void submit(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }
    // Swapping empties done_ and hands its contents over while the lock is held only briefly.
    std::vector<Done> take_done() {
        std::lock_guard lock(mutex_);
        std::vector<Done> out;
        out.swap(done_);
        return out;
    }

  private:
    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                // The predicate guards against spurious wakeups; stop_ is checked first, so queued
                // jobs are abandoned once stopping.
                cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The answer is computed outside the lock, so other workers and the polling thread are
            // not held up by a slow model call.
            std::string line = proto::encode(answer(client_.get(), job.request));
            {
                std::lock_guard lock(mutex_);
                done_.push_back({job.conn, std::move(line)});
            }
            const char c = 1;
            // The wake pipe is non-blocking: when it is full the byte is lost, but the pipe is
            // then already readable and the polling thread drains all of done_ on any wakeup.
            ssize_t ignored = ::write(wake_fd_, &c, 1);
            (void)ignored;
        }
    }

    std::shared_ptr<const llm::Client> client_;
    int wake_fd_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::vector<Done> done_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

bool parent_gone(pid_t parent) {
    // A parent_pid of 0 or less means no parent is watched; once the parent ends, getppid returns
    // another process, so the ids differ.
    return parent > 0 && ::getppid() != parent;
}

void log_line(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

analyzer::Failure failure_from(const proto::Request& r) {
    analyzer::Failure f;
    f.command = r.command;
    f.output = r.output;
    f.exit_code = r.exit_code;
    f.shell = r.shell;
    f.cwd = r.cwd;
    f.os = r.os;
    // Branch and state are copied only when the request carries git details; otherwise the Failure
    // keeps its defaults.
    if (r.git) {
        f.git_branch = r.git->branch;
        f.git_state = r.git->state;
    }
    f.history = r.history;
    return f;
}

proto::Answer to_answer(const std::optional<analyzer::Suggestion>& suggestion, std::uint64_t id) {
    proto::Answer a;
    a.id = id;
    // No suggestion gives an answer with only the id set and the default kind.
    if (!suggestion) return a;
    if (suggestion->nothing_to_fix) {
        a.kind = proto::Answer::Kind::nothing_to_fix;
        return a;
    }
    a.kind = proto::Answer::Kind::suggestion;
    a.title = suggestion->title;
    a.description = suggestion->description;
    for (const auto& act : suggestion->actions) {
        // Actions with an empty command or a placeholder are skipped; a suggestion whose actions
        // are all skipped still goes out as a suggestion with no actions.
        if (act.command.empty() || analyzer::has_placeholder(act.command)) continue;
        // Each kept action passes through enforce_risk, and the label, command, risk and
        // confirmation flag come from its result.
        const auto safe = analyzer::enforce_risk(act);
        a.actions.push_back({safe.label, safe.command, safe.risk, safe.requires_confirmation});
    }
    return a;
}

proto::Answer answer(const llm::Client* client, const proto::Request& request) {
    const auto failure = failure_from(request);
    // A success or an interrupt is nothing to fix, and not worth a model call.
    if (failure.exit_code && (*failure.exit_code == 0 || *failure.exit_code == 130)) {
        proto::Answer a;
        a.id = request.id;
        a.kind = proto::Answer::Kind::nothing_to_fix;
        return a;
    }
    std::optional<analyzer::Suggestion> suggestion;
    if (client) {
        auto result = client->analyze(failure);
        if (result.ok()) {
            suggestion = std::move(result.value);
            // A model answer that neither says nothing to fix nor offers an action is dropped, so
            // the rules get their turn.
            if (!suggestion->nothing_to_fix && suggestion->actions.empty()) suggestion.reset();
        } else {
            log_line("LLM error: " + result.error);
        }
    }
    // The rules answer whenever there is no client, the model call failed or its answer was
    // dropped.
    if (!suggestion) suggestion = analyzer::analyze(failure, analyzer::system_environment(failure));
    return to_answer(suggestion, request.id);
}

std::optional<std::string> run_server(const Options& options) {
    const std::string& socket_path = options.socket_path;
    const Limits& limits = options.limits;
#if defined(__linux__)
    if (options.parent_pid > 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the call above took effect.
        if (parent_gone(options.parent_pid)) return std::nullopt;
    }
#endif
    // Names only: the key never reaches the log.
    std::shared_ptr<const llm::Client> client;
    // The client is shared with the pool's workers; when for_provider gives nothing, only the
    // rules answer.
    if (auto c = llm::Client::for_provider(options.provider, options.model)) {
        client = std::make_shared<const llm::Client>(std::move(*c));
        if (client->model().empty())
            std::fprintf(stderr, "LLM enabled (provider: %s)\n", client->provider_name().c_str());
        else
            std::fprintf(stderr, "LLM enabled (provider: %s, model: %s)\n",
                         client->provider_name().c_str(), client->model().c_str());
    } else if (options.provider == "rules") {
        std::fprintf(stderr, "LLM disabled (provider: rules)\n");
    } else if (options.provider == "auto") {
        std::fprintf(stderr, "LLM disabled (set ANTHROPIC_API_KEY or OPENAI_API_KEY to enable)\n");
    } else {
        std::fprintf(
            stderr, "LLM disabled (provider %s: set %s to enable)\n", options.provider.c_str(),
            options.provider == llm::kProviderAnthropic ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY");
    }

    ::unlink(socket_path.c_str());  // a stale socket of an earlier run

    auto listen_error = [&](const std::string& why) {
        return "failed to listen on " + socket_path + ": " + why;
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the array is refused, as
    // is an empty path.
    if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) {
        return listen_error("bind: socket path too long");
    }
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!listener) return listen_error("socket: " + errno_text(errno));
    set_nonblocking(listener.get());
    // Created owner-only from the start: no window in which another user could connect.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // errno is saved before umask is restored so the bind error is the one reported.
    const int bind_err = errno;
    ::umask(old_mask);
    if (bound != 0) return listen_error("bind: " + errno_text(bind_err));
    // Device and inode of the new socket are recorded so that later removal deletes only this
    // file.
    SocketFile file{socket_path};
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) {
        file.dev = st.st_dev;
        file.ino = st.st_ino;
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), SOMAXCONN) != 0) {
        const int err = errno;
        // The socket file just created is removed before the error is returned.
        file.remove();
        return listen_error("listen: " + errno_text(err));
    }

    ::signal(SIGPIPE, SIG_IGN);
    // Termination signals are taken by one waiting thread; every other thread (started after
    // this) inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigset_t old_signals;
    pthread_sigmask(SIG_BLOCK, &stop_signals, &old_signals);
    // The thread gets its own copy of the socket file record; a sigwait error just waits again.
    std::thread([stop_signals, file] {
        int sig = 0;
        while (sigwait(&stop_signals, &sig) != 0) {
        }
        // Leaving the process closes the listener and cuts off open connections.
        file.remove();
        // _Exit ends the process at once, without destructors or waiting for workers.
        std::_Exit(0);
    }).detach();

    std::fprintf(stderr, "kelvra-ai server listening on %s\n", socket_path.c_str());
    // Runs detached, so the server does not wait for it before serving.
    std::thread(analyzer::warm_environment).detach();

    int wake[2];
    // Workers write to this pipe, and the polling thread reads from it to learn that answers are
    // ready.
    if (::pipe(wake) != 0) {
        file.remove();
        return listen_error("pipe: " + errno_text(errno));
    }
    UniqueFd wake_read(wake[0]), wake_write(wake[1]);
    set_nonblocking(wake_read.get());
    set_nonblocking(wake_write.get());

    // At least one worker, even when limits.workers is 0, so submitted jobs are always answered.
    Pool pool(client, std::max<std::size_t>(1, limits.workers), wake_write.get());
    std::map<std::uint64_t, Connection> conns;
    // Ids only grow, so a late answer for an erased connection can never be matched to a newer
    // one.
    std::uint64_t next_id = 1;
    // Set on an accept error outside the known temporary ones; the listener is then left out of
    // poll and the loop ends once no connections remain.
    bool accept_failed = false;
    // Out of descriptors: the listener stays readable, so it is left alone for a moment.
    Clock::time_point accept_paused_until{};

    // Moves waiting requests to the pool until one is in flight; requests of other types are
    // dropped without an answer. When the pool already holds max_queued jobs (256 by default), the
    // rules answer on this thread and the loop goes on to the next request, since busy stays
    // false.
    auto dispatch = [&](std::uint64_t id, Connection& c) {
        while (!c.busy && !c.waiting.empty()) {
            proto::Request req = std::move(c.waiting.front());
            c.waiting.pop_front();
            if (req.type != proto::kAnalyze) continue;  // no answer, the connection stays
            if (pool.queued() >= limits.max_queued) {
                // Too much waiting for the model: the rules answer at once.
                const auto failure = failure_from(req);
                c.out += proto::encode(to_answer(
                    analyzer::analyze(failure, analyzer::system_environment(failure)), req.id));
                continue;
            }
            c.busy = true;
            pool.submit({id, std::move(req)});
        }
    };

    // Takes complete lines off the input. After a bad line the connection ends, but the answers
    // to the good lines before it are still written.
    auto read_lines = [&](std::uint64_t id, Connection& c) {
        // start marks the bytes already consumed, so the input is erased once after the loop
        // rather than line by line.
        std::size_t start = 0;
        for (;;) {
            const auto lf = c.in.find('\n', start);
            if (lf == std::string::npos) break;
            std::string_view line(c.in.data() + start, lf - start);
            start = lf + 1;
            // Lines of only spaces, tabs or carriage returns are skipped without an answer.
            if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
            std::string why;
            auto req = proto::decode_request(line, &why);
            if (!req) {
                log_line("closing a connection: bad request (" + why + ")");
                c.closing = true;
                break;
            }
            // At most 64 requests wait per connection; the polling loop also stops reading once
            // that many wait.
            if (c.waiting.size() >= 64) {
                log_line("closing a connection: too many requests waiting");
                c.closing = true;
                break;
            }
            c.waiting.push_back(std::move(*req));
        }
        if (c.closing) {
            c.in.clear();
        } else {
            c.in.erase(0, start);
        }
        // What is left is a line without its newline; with max_line at 1000, 1500 such bytes close
        // the connection.
        if (c.in.size() > limits.max_line) {
            log_line("closing a connection: request line longer than " +
                     std::to_string(limits.max_line) + " bytes");
            c.in.clear();
            c.closing = true;
        }
        dispatch(id, c);
    };

    for (;;) {
        // Checked on every pass; with a parent set, poll waits at most one second, so the check
        // runs at least that often.
        if (parent_gone(options.parent_pid)) {
            log_line("parent process ended; stopping");
            break;
        }
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        fds.reserve(conns.size() + 2);
        // Slot 0 is the wake pipe, slot 1 the listener; connection ids[i] sits at fds[i + 2].
        fds.push_back({wake_read.get(), POLLIN, 0});
        const bool paused = Clock::now() < accept_paused_until;
        // poll ignores a negative descriptor, which keeps the listener out while accepting is
        // stopped or paused.
        fds.push_back({accept_failed || paused ? -1 : listener.get(), POLLIN, 0});
        for (auto& [id, c] : conns) {
            short events = 0;
            // Without POLLIN, unread data stays in the kernel until the connection has fewer than
            // 64 waiting requests.
            if (!c.closing && c.waiting.size() < 64) events |= POLLIN;
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back({c.fd.get(), events, 0});
            ids.push_back(id);
        }
        const auto now = Clock::now();
        auto wait = limits.idle_timeout;
        if (options.parent_pid > 0) wait = std::min(wait, std::chrono::milliseconds(1000));
        if (paused) wait = std::min(wait, std::chrono::milliseconds(50));
        // The timeout is in milliseconds; with no events before it, the pass still runs the idle
        // checks below.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        // On EINTR every revents is still 0 from construction, so the pass handles nothing and
        // loops.
        if (ready < 0 && errno != EINTR) break;
        // One timestamp for the whole pass, used for every activity update.
        const auto after = Clock::now();

        if (fds[0].revents) {
            char buf[256];
            // The pipe is drained completely, since bytes and answers need not match one to one.
            while (::read(wake_read.get(), buf, sizeof buf) > 0) {
            }
            for (auto& d : pool.take_done()) {
                auto it = conns.find(d.conn);
                if (it == conns.end()) continue;  // gone meanwhile; the answer has nowhere to go
                it->second.out += d.line;
                it->second.busy = false;
                // Idleness counts from the answer: a slow analysis must not lose it.
                it->second.last_activity = after;
                dispatch(d.conn, it->second);
            }
        }
        // Connections are looked up by id again because the loop erases entries as it goes.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto it = conns.find(ids[i]);
            if (it == conns.end()) continue;
            Connection& c = it->second;
            const short rev = fds[i + 2].revents;
            bool drop = false;
            if (rev & POLLIN) {
                char chunk[65536];
                // One read per pass; poll reports readiness again while data remains.
                const ssize_t n = ::read(c.fd.get(), chunk, sizeof chunk);
                if (n > 0) {
                    c.in.append(chunk, static_cast<std::size_t>(n));
                    c.last_activity = after;
                    read_lines(ids[i], c);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The peer stopped sending; answers still owed are written first.
                    c.closing = true;
                }
            } else if (rev & (POLLHUP | POLLERR)) {
                c.closing = true;
            }
            if (!drop && !c.out.empty() && (rev & POLLOUT)) {
#ifdef MSG_NOSIGNAL
                // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE for this call.
                const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
#else
                const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), 0);
#endif
                if (n > 0) {
                    c.out.erase(0, static_cast<std::size_t>(n));
                    c.last_activity = after;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // A send error other than EAGAIN or EINTR drops the connection with its unsent
                    // answers.
                    drop = true;
                }
            }
            // A peer that never reads its answers does not get to grow our memory.
            if (c.out.size() > 4 * limits.max_line) drop = true;
            // A closing connection goes only once nothing is in flight, waiting or unsent.
            if (c.closing && !c.busy && c.waiting.empty() && c.out.empty()) drop = true;
            // Silent, or not reading its answers, for too long.
            if (!drop && !c.busy && after - c.last_activity >= limits.idle_timeout) drop = true;
            if (drop) conns.erase(it);
        }
        if (fds[1].revents & POLLIN) {
            // The listener is non-blocking, so accepting continues until EAGAIN or an error.
            for (;;) {
                UniqueFd fd(::accept(listener.get(), nullptr, nullptr));
                if (!fd) {
                    const int err = errno;
                    // Out of descriptors or memory: accepting pauses for 50 ms while connections
                    // are still served.
                    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                        accept_paused_until = Clock::now() + std::chrono::milliseconds(50);
                        break;
                    }
                    // Temporary errors end this round; the next poll tries again.
                    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR ||
                        err == ECONNABORTED || err == EPROTO)
                        break;
                    accept_failed = true;
                    break;
                }
                set_nonblocking(fd.get());
                // A peer of another user is closed at once when fd goes out of scope.
                if (!peer_is_same_user(fd.get())) continue;
                if (conns.size() >= limits.max_connections) {
                    // Full: the connection silent the longest makes room, so that a crowd of
                    // idle peers cannot lock a new client out.
                    auto oldest = conns.end();
                    for (auto it = conns.begin(); it != conns.end(); ++it) {
                        if (it->second.busy) continue;
                        if (oldest == conns.end() ||
                            it->second.last_activity < oldest->second.last_activity)
                            oldest = it;
                    }
                    // All connections busy: the new one is closed and nothing is evicted.
                    if (oldest == conns.end()) {
                        log_line("closing a connection: " + std::to_string(limits.max_connections) +
                                 " already busy");
                        continue;
                    }
                    // The evicted connection's unsent answers and waiting requests are lost.
                    conns.erase(oldest);
                }
#ifdef SO_NOSIGPIPE
                const int one = 1;
                // SO_NOSIGPIPE suppresses SIGPIPE on platforms that have it, covering the send
                // below.
                setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
                Connection c;
                c.fd = std::move(fd);
                // Idle time counts from the start of this pass.
                c.last_activity = now;
                conns.emplace(next_id++, std::move(c));
            }
        }
        // With accepting stopped for good, the server ends once the last connection is gone.
        if (accept_failed && conns.empty()) break;
    }
    file.remove();
    // Workers may be inside a model call of many seconds; the process ends without them.
    std::fflush(nullptr);
    // The loop's end also ends the process, so run_server returns to its caller only with an
    // error.
    std::_Exit(0);
}

}  // namespace kelvra::server
