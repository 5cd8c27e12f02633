// Shared helpers for the engine tests: temp dirs, Unix sockets, the kelvra-ai process and a
// loopback HTTP server that stands in for the model providers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machine is small and everything runs under sanitizers.
inline constexpr auto kPatience = 30s;

// Polls cond every 10 ms until it holds or limit passes, then checks it once more, so a condition
// that turns true right at the deadline still counts.
inline bool wait_for(const std::function<bool()>& cond,
                     std::chrono::milliseconds limit = kPatience) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// Owns a fresh directory made by mkdtemp, which replaces the XXXXXX with a unique suffix, and
// removes it with all its contents on destruction. Removal errors go into the error_code, so the
// destructor never throws.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "kelvra-engine-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Joins a file name onto the directory as a plain string, so dir / "ai.sock" gives the
    // socket's full path.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Whole file as bytes, read in binary mode so no line ending is altered; rereading it on each poll
// is how the engine's stderr is watched.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A connected stream socket to the Unix socket at path, or -1 when connect fails. The path is cut
// to fit sun_path, which leaves room for the terminating zero byte already present in the
// value-initialised address.
inline int connect_unix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops over partial sends and retries on EINTR; any other error or a zero-byte send gives false.
// MSG_NOSIGNAL makes a closed peer show up as an error instead of raising SIGPIPE in the test
// process.
inline bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads answer lines from a connection, waiting at most `limit` for each.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its line feed; nothing on end of stream or timeout.
    std::optional<std::string> next(std::chrono::milliseconds limit = kPatience) {
        const auto end = Clock::now() + limit;
        for (;;) {
            // Buffered full lines are handed out before any new read, so several lines arriving in
            // one chunk come back one per call.
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            // The time left is recomputed on each pass, so limit bounds the whole call rather than
            // each poll; a poll that times out loops back and ends here.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            // A read of zero bytes at end of stream, or a failed read, marks the stream closed;
            // any unterminated tail stays in buf_.
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // True when the peer closed the stream (after draining any full lines).
    bool closed_within(std::chrono::milliseconds limit = kPatience) {
        // Keeps taking lines until next returns nothing, then reports whether that was end of
        // stream (true) or a timeout (false). With 0 ms and no full line buffered, next returns at
        // once, so the call reports only a closure already seen.
        while (!closed_) {
            if (!next(limit)) return closed_;
        }
        return true;
    }
    const std::string& pending() const { return buf_; }

  private:
    int fd_;
    // Bytes read but not yet returned as a line; pending() shows what is left after the last line
    // feed.
    std::string buf_;
    bool closed_ = false;
};

// kelvra-ai run as a child process with its standard error in a file.
class Engine {
  public:
    Engine(std::vector<std::string> args, std::map<std::string, std::string> env,
           const std::string& stderr_path, const std::string& stdout_path = "/dev/null")
        : stderrPath_(stderr_path) {
        // In the child, the provider key and base-URL variables are cleared so only those passed
        // in env reach the engine. Its stderr and stdout go to the given files, truncated and made
        // with mode 0600, and it then execs KELVRA_AI_BIN with args after it; _exit(127) runs only
        // if exec returns.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::unsetenv("ANTHROPIC_API_KEY");
            ::unsetenv("OPENAI_API_KEY");
            ::unsetenv("ANTHROPIC_BASE_URL");
            ::unsetenv("OPENAI_BASE_URL");
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            // argv points into args and the static bin string, which stay alive until execv
            // replaces the process image.
            std::vector<char*> argv;
            static std::string bin = KELVRA_AI_BIN;
            argv.push_back(bin.data());
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // A child not yet reaped by wait() is killed and reaped here, so no test leaves a running
    // engine or a zombie behind.
    ~Engine() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Started and listening on `path` (its start-up line printed).
    bool listening(const std::string& path) {
        return wait_for(
            [&] { return stderr_text().find("listening on " + path) != std::string::npos; });
    }
    std::string stderr_text() const { return read_file(stderrPath_); }
    void signal(int sig) { ::kill(pid_, sig); }
    // The exit status, or nothing if it has not ended in time (or died by a signal: -signal).
    std::optional<int> wait(std::chrono::milliseconds limit = kPatience) {
        std::optional<int> result;
        wait_for(
            [&] {
                int st = 0;
                // WNOHANG keeps each poll from blocking, and once the child is reaped exited_
                // keeps the destructor from signalling it. For example, exit(3) gives 3, while a
                // death by SIGKILL gives -9.
                if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
                exited_ = true;
                result = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
                return true;
            },
            limit);
        return result;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string stderrPath_;
};

// A loopback HTTP/1.1 server that records each request and answers from a script.
class MockProvider {
  public:
    struct Request {
        std::string method, path, body;
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string raw;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
    };

    MockProvider() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 64);
        thread_ = std::thread([this] { loop(); });
    }
    // Shutting down the listening socket wakes the blocked accept, which then sees stop_ and
    // returns. The accept thread is joined before the workers, so no worker is added while they
    // are being joined.
    ~MockProvider() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : workers_)
            t.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The reply used for every request when no responder is set.
    void reply(Reply r) {
        std::lock_guard lock(mu_);
        reply_ = std::move(r);
    }
    // Chooses each reply from its request instead (set before the first request).
    void respond(std::function<Reply(const Request&)> f) {
        std::lock_guard lock(mu_);
        respond_ = std::move(f);
    }
    // Replies written so far.
    int served() const { return served_; }
    std::vector<Request> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

  private:
    // Each accepted connection gets its own worker thread, so a delayed reply does not hold up
    // other connections; a failed accept is retried unless stopping.
    void loop() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) {
                if (stop_) return;
                continue;
            }
            std::lock_guard lock(mu_);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }
    // Reads until the blank line that ends the headers, then until Content-Length body bytes are
    // in. For example, headers ending at offset 100 with Content-Length 20 need 100 + 4 + 20 = 124
    // bytes. A connection closed before that is dropped without being recorded.
    void serve(int c) {
        std::string data;
        char chunk[8192];
        std::size_t header_end = std::string::npos;
        std::size_t need = 0;
        for (;;) {
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    need = header_end + 4 + content_length(data.substr(0, header_end));
                }
            }
            if (header_end != std::string::npos && data.size() >= need) break;
            const ssize_t n = ::read(c, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(c);
                return;
            }
            data.append(chunk, static_cast<std::size_t>(n));
        }
        Request req = parse(data, header_end);
        Reply r;
        std::function<Reply(const Request&)> respond;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(req);
            r = reply_;
            respond = respond_;
        }
        // Outside the lock: a responder may wait for the test.
        if (respond) r = respond(req);
        // The wait wakes every 10 ms and ends early once the server is stopping, so the destructor
        // does not wait out a long delay.
        const auto end = Clock::now() + r.delay;
        while (Clock::now() < end && !stop_)
            std::this_thread::sleep_for(10ms);
        // The reply is always JSON with an exact Content-Length and Connection: close, so each
        // connection carries one request and one reply; the reason phrase is a fixed X.
        const std::string out = "HTTP/1.1 " + std::to_string(r.status) +
                                " X\r\nContent-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(r.body.size()) +
                                "\r\nConnection: close\r\n\r\n" + r.body;
        write_all(c, out);
        ::close(c);
        ++served_;
    }
    // Case-insensitive search for the header, where 17 is the length of the searched text and
    // stoul skips the spaces after the colon. Because the match starts at a CRLF, the request line
    // is never taken for the header, and a request without it has no body.
    static std::size_t content_length(const std::string& head) {
        std::string lower = head;
        for (auto& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto p = lower.find("\r\ncontent-length:");
        return p == std::string::npos ? 0 : std::stoul(lower.substr(p + 17));
    }
    // Method and path are the first two words of the request line. Each later line is split at its
    // first colon, its name lower-cased and leading spaces dropped from its value. A repeated
    // header keeps its last value, and lines without a colon are skipped.
    static Request parse(const std::string& data, std::size_t header_end) {
        Request r;
        r.raw = data;
        r.body = data.substr(header_end + 4);
        std::istringstream head(data.substr(0, header_end));
        std::string line;
        std::getline(head, line);
        std::istringstream first(line);
        first >> r.method >> r.path;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (auto& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            r.headers[name] = value;
        }
        return r;
    }

    int fd_ = -1;
    int port_ = 0;
    // Atomic because the test thread, the accept thread and the workers read or change these
    // without holding mu_.
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
    // Mutable so const requests() can lock it; it guards workers_, requests_, reply_ and respond_.
    mutable std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<Request> requests_;
    Reply reply_;
    std::function<Reply(const Request&)> respond_;
};

}  // namespace enginetest
