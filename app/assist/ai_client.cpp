/*
 * Connects the terminal to a local AI engine over a Unix stream socket, starting the engine first
 * when one of the configured candidates or a PATH lookup finds it. `create` fills an `Impl` and
 * calls `start`, which either spawns the engine (its standard error drained into the log by a
 * thread) and polls the socket until `connect_wait` runs out, or makes one attempt at an already
 * running engine. Each `analyze` duplicates the connected descriptor and hands it to a detached
 * worker that writes one JSON request line, reads one answer line, parses it and pushes the
 * message into a shared `Channel`. `try_recv` pops those messages on the caller's thread in
 * arrival order. The channel is held by shared pointer so late workers can still reach it after
 * the client is gone; the destructor marks it dead so their answers are dropped.
 */
#include "app/assist/ai_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/config/logging.hpp"
#include "core/unicode.hpp"

// Passed to every `posix_spawnp` call so the spawned programs get this process's environment.
extern char** environ;

namespace kelvra {

namespace {

constexpr const char* kEngineName = "kelvra-ai";
constexpr std::size_t kReadChunk = 8192;

spdlog::logger& ai_log() {
    return logger("kelvra::ai");
}

std::string os_error_text(int err) {
    return std::error_code(err, std::generic_category()).message() + " (os error " +
           std::to_string(err) + ")";
}

// ---- UTF-8 ----

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the string
    // is invalid rather than read past the end.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return len;
}

// An empty string is valid; one bad sequence anywhere makes the whole string invalid.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Four hexadecimal digits at s[i..i+4), or -1.
long hex4(std::string_view s, std::size_t i) {
    if (i + 4 > s.size()) return -1;
    long v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        char c = s[k];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return -1;
        }
        v = v * 16 + d;
    }
    return v;
}

// ---- sockets and processes ----

struct ConnectResult {
    int fd = -1;
    bool foreign = false;  // a server of another user answered
    long foreign_uid = -1;
};

// Uid of the process at the other end, or -1 when it cannot be told.
long peer_uid(int fd) {
#ifdef __linux__
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return static_cast<long>(cred.uid);
#else
    uid_t uid;
    gid_t gid;
    if (getpeereid(fd, &uid, &gid) != 0) return -1;
    return static_cast<long>(uid);
#endif
}

ConnectResult connect_socket(const std::string& path) {
    ConnectResult r;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `sun_path` must hold the path plus its terminator; a longer path yields fd -1 with `foreign`
    // false, the same as an absent server.
    if (path.size() >= sizeof addr.sun_path) return r;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
#ifdef SOCK_CLOEXEC
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    if (fd < 0) return r;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return r;
    }
    // Whoever answers on this path can put commands on the user's keys: only our own uid.
    long uid = peer_uid(fd);
    // A peer whose uid cannot be read (-1) also fails this test, so it is closed and reported as
    // foreign with uid -1.
    if (uid != static_cast<long>(geteuid())) {
        close(fd);
        r.foreign = true;
        r.foreign_uid = uid;
        return r;
    }
    r.fd = fd;
    return r;
}

void warn_foreign(const std::string& path, long uid) {
    ai_log().warn("AI engine socket {} belongs to another user (uid {}), not using it", path, uid);
}

// Example: 2500 ms becomes 2 s and 500000 µs. With these set, a stalled send or recv fails with an
// error instead of blocking forever.
void set_timeout(int fd, int opt, std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);  // failure ignored
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef MSG_NOSIGNAL
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; the call then fails with EPIPE
        // instead.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#else
        ssize_t n = write(fd, bytes.data(), bytes.size());
#endif
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin; a send timeout arrives here
        // as a negative result with EAGAIN.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Bytes up to and including the first line feed, or to the end of the stream; nothing on a
// read error or timeout.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char buf[kReadChunk];
    for (;;) {
        // A receive timeout set with SO_RCVTIMEO surfaces as n < 0, so it yields nullopt rather
        // than a partial line.
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // End of stream returns whatever arrived, possibly empty; `parse_answer` rejects an empty
        // line.
        if (n == 0) return line;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        auto lf = chunk.find('\n');
        if (lf != std::string_view::npos) {
            // Bytes after the line feed in the same chunk are discarded; one line per connection
            // use is all a worker reads.
            line.append(chunk.substr(0, lf + 1));
            return line;
        }
        line.append(chunk);
    }
}

// Runs `which kelvra-ai` with its output discarded; true on exit status 0.
bool which_finds_engine() {
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return false;
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "which";
    char arg1[] = "kelvra-ai";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "which", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    // Reaped in every case so no zombie is left; an interrupted wait is retried.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> own_executable_dir() {
#ifdef __APPLE__
    char buf[4096];
    uint32_t size = sizeof buf;
    // Fails when the path does not fit the 4096-byte buffer; `canonical` then resolves symlinks so
    // the directory is the real one.
    if (_NSGetExecutablePath(buf, &size) != 0) return std::nullopt;
    std::error_code ec;
    auto p = std::filesystem::canonical(buf, ec);
    if (ec) return std::nullopt;
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
#endif
    if (!p.has_parent_path()) return std::nullopt;
    return p.parent_path().string();
}

// ---- channel shared with the workers ----

struct Channel {
    // Guards `queue` and `receiver_alive`, which worker threads and the client's thread both
    // touch.
    std::mutex mu;
    std::deque<AiMessage> queue;
    // Cleared by `~Impl`; from then on `send` discards messages from workers still running.
    bool receiver_alive = true;

    void send(AiMessage msg) {
        std::lock_guard lock(mu);
        if (receiver_alive) queue.push_back(std::move(msg));
    }
};

// Owns `fd` and closes it on every path; a failed write, read, timeout or unparsable answer ends
// the worker without any message, so the caller simply sees nothing.
void run_request(int fd, std::string request, std::shared_ptr<Channel> channel) {
    bool ok = write_all(fd, request) && write_all(fd, "\n");
    std::optional<std::string> line;
    if (ok) line = read_line(fd);
    close(fd);
    if (!line) return;
    auto msg = parse_answer(*line);
    if (!msg) return;
    if (msg->kind == AiMessage::Kind::Suggested) {
        // `parse_answer` leaves this unset, so arrival time is stamped here on the worker's clock.
        msg->suggestion.received_at = std::chrono::steady_clock::now();
    }
    channel->send(std::move(*msg));
}

}  // namespace

// ---- pure wire helpers ----

std::string json_escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Two extra bytes for the surrounding quotes; escapes can still make the result grow past
    // this.
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Invalid bytes would make the engine drop the one connection: send U+FFFD instead.
            std::size_t n = utf8_sequence_len(text, i);
            // Only the single offending byte is replaced, so scanning resumes at the next byte; a
            // valid multi-byte sequence is copied whole.
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Example: command `ls`, output `x` plus a line feed and exit code 2 give
// {"type":"analyze","command":"ls","output":"x\n","exit_code":2}. Negative exit codes are written
// with their minus sign.
std::string build_request(std::string_view command, std::string_view output,
                          std::int32_t exit_code) {
    std::string r = R"({"type":"analyze","command":)";
    r += json_escape(command);
    r += R"(,"output":)";
    r += json_escape(output);
    r += R"(,"exit_code":)";
    r += std::to_string(exit_code);
    r += '}';
    return r;
}

std::optional<std::string> extract_json_string(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    auto pos = text.find(quoted);
    if (pos == std::string_view::npos) return std::nullopt;
    std::size_t i = pos + quoted.size();
    const std::size_t n = text.size();
    while (i < n && is_space(text[i]))
        ++i;
    // The key must be followed, after optional whitespace, by a colon and an opening quote;
    // otherwise the lookup fails instead of trying a later occurrence of the key.
    if (i >= n || text[i] != ':') return std::nullopt;
    ++i;
    while (i < n && is_space(text[i]))
        ++i;
    if (i >= n || text[i] != '"') return std::nullopt;
    ++i;

    std::string out;
    while (i < n) {
        char c = text[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A backslash as the last byte leaves the string unterminated, which is a failure like a
        // missing closing quote.
        if (i + 1 >= n) return std::nullopt;
        char e = text[i + 1];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                long cp = hex4(text, i + 2);
                if (cp < 0) {
                    // The following `i += 2` skips only the backslash and `u`, so the characters
                    // after them are copied literally on the next passes.
                    out += "\\u";  // not an escape after all: kept as written
                    break;
                }
                i += 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    long low = (i + 1 < n && text[i] == '\\' && text[i + 1] == 'u')
                                   ? hex4(text, i + 2)
                                   : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    } else {
                        // The text after an unpaired high half is left unconsumed and decoded
                        // normally on the next pass.
                        cp = 0xFFFD;  // a lone half of a pair is no character
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                append_utf8(out, static_cast<char32_t>(cp));
                continue;
            }
            default:
                out += '\\';
                out += e;
        }
        i += 2;
    }
    // Reached when no closing quote follows, so an unterminated value is treated as absent.
    return std::nullopt;
}

std::optional<AiMessage> parse_answer(std::string_view raw) {
    auto lf = raw.find('\n');
    // Only the first line counts; the line feed is kept here and removed by `trim`.
    if (lf != std::string_view::npos) raw = raw.substr(0, lf + 1);
    // Validity is checked on the raw bytes before trimming, so any invalid byte rejects the whole
    // answer.
    if (!valid_utf8(raw)) return std::nullopt;
    std::string_view text = trim(raw);
    if (text.empty()) return std::nullopt;

    auto type = extract_json_string(text, "type");
    if (!type) return std::nullopt;
    AiMessage msg;
    if (*type == "no_suggestion") {
        msg.kind = AiMessage::Kind::NoSuggestion;
        // A no-suggestion message carries an empty suggestion; nothing else in the line is read.
        return msg;
    }
    if (*type != "suggestion") return std::nullopt;
    msg.kind = AiMessage::Kind::Suggested;
    AiSuggestion& s = msg.suggestion;
    // Missing or malformed title and description become empty strings rather than rejecting the
    // answer.
    s.title = extract_json_string(text, "title").value_or("");
    s.description = extract_json_string(text, "description").value_or("");

    auto key = text.find("\"actions\"");
    if (key == std::string_view::npos) return msg;
    // 9 is the length of "\"actions\"", so `i` starts right after the quoted key.
    std::size_t i = key + 9;
    while (i < text.size() && is_space(text[i]))
        ++i;
    if (i >= text.size() || text[i] != ':') return msg;
    // The bracket is searched anywhere after the colon, not required to come next.
    auto open = text.find('[', i + 1);
    if (open == std::string_view::npos) return msg;

    // Braces are counted without regard to quoting, as the engine never nests objects here.
    long depth = 0;
    std::size_t start = 0;
    for (std::size_t j = open + 1; j < text.size(); ++j) {
        char c = text[j];
        if (c == '{') {
            // Each top-level object is remembered from its opening brace so that its fields are
            // read from that slice alone. Example: [{"label":"a"},{"label":"b"}] yields two
            // actions; fields an object lacks become empty strings.
            if (depth == 0) start = j;
            ++depth;
        } else if (c == '}') {
            if (depth == 1) {
                std::string_view obj = text.substr(start, j - start + 1);
                s.actions.push_back({extract_json_string(obj, "label").value_or(""),
                                     extract_json_string(obj, "command").value_or(""),
                                     extract_json_string(obj, "risk").value_or("")});
            }
            --depth;
        } else if (c == ']' && depth == 0) {
            // Without a closing bracket the scan runs to the end of the text, keeping every object
            // that was closed.
            break;
        }
    }
    return msg;
}

std::optional<std::string> find_engine(const std::vector<std::string>& candidates, bool try_which) {
    for (const auto& c : candidates) {
        struct stat st {};
        // `stat` accepts any kind of file; relative candidates are resolved against the current
        // directory, and the candidate is returned as written.
        if (stat(c.c_str(), &st) == 0) return c;
    }
    // The bare name is returned so `posix_spawnp` resolves it through PATH, matching what `which`
    // found.
    if (try_which && which_finds_engine()) return std::string(kEngineName);
    return std::nullopt;
}

AiClientOptions AiClientOptions::defaults() {
    AiClientOptions o;
    // Order sets priority: the executable's own directory first, then `ai/` and `../ai/` relative
    // to the current directory.
    if (auto dir = own_executable_dir()) o.candidates.push_back(*dir + "/" + kEngineName);
    o.candidates.push_back(std::string("ai/") + kEngineName);
    o.candidates.push_back(std::string("../ai/") + kEngineName);
    return o;
}

// ---- the client ----

struct AiClient::Impl {
    AiClientOptions options;
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    // Stays -1 when this client connected to an engine it did not start, so the destructor kills
    // only its own child.
    pid_t engine = -1;
    int stream = -1;
    int engine_stderr = -1;
    // Read end is polled by the drain thread; one byte on the write end tells it to stop.
    int stop_pipe[2] = {-1, -1};
    std::thread drain;

    ~Impl() {
        if (engine > 0) kill(engine, SIGKILL);  // not waited for
        // The socket path is unlinked whether or not this client started the engine.
        unlink(options.socket_path.c_str());
        // Stopping the reader before closing `engine_stderr` keeps the thread from reading a
        // descriptor that was closed under it.
        if (drain.joinable() && stop_pipe[1] >= 0) {
            char b = 0;
            while (write(stop_pipe[1], &b, 1) < 0 && errno == EINTR) {
            }
            drain.join();
        } else if (drain.joinable()) {
            drain.detach();
            engine_stderr = -1;  // still the reader's
        }
        // After a detach `engine_stderr` is -1 here, so only descriptors this object still owns
        // are closed.
        for (int fd : {engine_stderr, stop_pipe[0], stop_pipe[1], stream}) {
            if (fd >= 0) close(fd);
        }
        // Done last and under the lock: workers holding their own channel pointer then drop their
        // answers, and anything already queued is discarded.
        std::lock_guard lock(channel->mu);
        channel->receiver_alive = false;
        channel->queue.clear();
    }

    // The engine writes a line at start and one per failed model call; a full pipe would stall
    // it, so its standard error is read to the end and forwarded to the log.
    void start_drain() {
        if (pipe(stop_pipe) == 0) {
            fcntl(stop_pipe[0], F_SETFD, FD_CLOEXEC);
            fcntl(stop_pipe[1], F_SETFD, FD_CLOEXEC);
        } else {
            // With -1 the stop entry is ignored by `poll`, so the reader ends only when the engine
            // closes its standard error.
            stop_pipe[0] = stop_pipe[1] = -1;  // poll skips it; the reader is left to end at EOF
        }
        int in = engine_stderr;
        int stop = stop_pipe[0];
        try {
            drain = std::thread([in, stop] {
                auto& log = ai_log();
                std::string pending;
                char buf[4096];
                for (;;) {
                    pollfd fds[2] = {{in, POLLIN, 0}, {stop, POLLIN, 0}};
                    int rc = poll(fds, 2, -1);
                    if (rc < 0 && errno == EINTR) continue;
                    // Any event on the stop pipe, including hang-up, ends the loop even if stderr
                    // still has data.
                    if (rc < 0 || (fds[1].revents != 0)) break;
                    ssize_t n = read(in, buf, sizeof buf);
                    if (n < 0 && errno == EINTR) continue;
                    // End of file, meaning the engine closed its standard error or exited, ends
                    // the reader.
                    if (n <= 0) break;
                    pending.append(buf, static_cast<std::size_t>(n));
                    std::size_t lf;
                    while ((lf = pending.find('\n')) != std::string::npos) {
                        // Each complete line is logged without its line feed; a partial line waits
                        // in `pending` for the rest.
                        log.debug("engine: {}", pending.substr(0, lf));
                        pending.erase(0, lf + 1);
                    }
                }
                // A final line without a line feed is still logged once the stream ends.
                if (!pending.empty()) log.debug("engine: {}", pending);
            });
        } catch (const std::system_error&) {
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
    }

    bool spawn(const std::string& path) {
        int err_pipe[2];
        if (pipe(err_pipe) != 0) {
            ai_log().warn("Failed to spawn AI engine: {}", os_error_text(errno));
            return false;
        }
        fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // The duplicated descriptor 2 in the child does not inherit close-on-exec, so the engine
        // keeps its stderr while both original pipe ends close at exec.
        posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // The engine must not hold the panes' terminals or anything else of ours open.
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
        // Copied into owned strings because `argv` needs mutable `char*`; the engine is run as
        // `<path> serve --socket <socket_path>`.
        std::string arg0 = path, arg1 = "serve", arg2 = "--socket", arg3 = options.socket_path;
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
        pid_t pid;
        int rc = posix_spawnp(&pid, path.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent's write end is closed at once so the drain thread sees end of file once the
        // engine's copies are gone.
        close(err_pipe[1]);
        if (rc != 0) {
            close(err_pipe[0]);
            // `posix_spawnp` returns the error number itself rather than setting errno, hence `rc`
            // here.
            ai_log().warn("Failed to spawn AI engine: {}", os_error_text(rc));
            return false;
        }
        engine = pid;
        engine_stderr = err_pipe[0];
        start_drain();
        return true;
    }

    // With the defaults, 5000 ms of waiting and 100 ms pauses, that is about fifty attempts while
    // the engine creates its socket.
    void wait_for_socket() {
        auto begin = std::chrono::steady_clock::now();
        bool warned_foreign = false;
        for (;;) {
            auto r = connect_socket(options.socket_path);
            if (r.fd >= 0) {
                stream = r.fd;
                return;
            }
            // A foreign server is warned about once, yet polling goes on in case the path changes
            // owner before the deadline.
            if (r.foreign && !warned_foreign) {
                warn_foreign(options.socket_path, r.foreign_uid);
                warned_foreign = true;
            }
            if (std::chrono::steady_clock::now() - begin > options.connect_wait) {
                ai_log().warn("Timeout waiting for AI engine socket");
                // On timeout `stream` stays -1 and the started engine keeps running until the
                // destructor kills it.
                return;
            }
            std::this_thread::sleep_for(options.connect_pause);
        }
    }

    void start() {
        auto found = find_engine(options.candidates, options.try_which);
        // With no binary there is a single connection attempt to an engine that may already be
        // running; a spawn that fails makes no such attempt and leaves `stream` at -1.
        if (!found) {
            ai_log().info("AI engine binary not found, trying to connect to existing socket");
            auto r = connect_socket(options.socket_path);
            if (r.foreign) warn_foreign(options.socket_path, r.foreign_uid);
            stream = r.fd;
        } else if (spawn(*found)) {
            wait_for_socket();
        }
        if (stream >= 0) {
            // Socket options belong to the socket, so every descriptor later duplicated for a
            // worker gets these timeouts too.
            set_timeout(stream, SO_RCVTIMEO, options.read_timeout);
            set_timeout(stream, SO_SNDTIMEO, options.write_timeout);
            ai_log().debug("connected to AI engine at {}", options.socket_path);
        }
    }
};

AiClient::AiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AiClient::AiClient(AiClient&&) noexcept = default;
AiClient& AiClient::operator=(AiClient&&) noexcept = default;
AiClient::~AiClient() = default;

AiClient AiClient::create() {
    return create(AiClientOptions::defaults());
}

// Neither a missing engine nor a failed connection is reported to the caller; `connected()` is how
// to tell.
AiClient AiClient::create(const AiClientOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->start();
    return AiClient(std::move(impl));
}

void AiClient::analyze(const std::string& command, const std::string& output,
                       std::int32_t exit_code) {
    // `impl_` is null after a move; a client without a stream drops the request silently.
    if (!impl_ || impl_->stream < 0) return;
    // The worker gets its own descriptor so closing it leaves `stream` open; all workers still
    // share the one connection.
    int dup_fd = fcntl(impl_->stream, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return;
    std::string request = build_request(command, output, exit_code);
    try {
        // The thread holds its own channel pointer, so it may outlive this client safely with
        // respect to the queue.
        std::thread(run_request, dup_fd, std::move(request), impl_->channel).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

std::optional<AiMessage> AiClient::try_recv() {
    if (!impl_) return std::nullopt;
    std::lock_guard lock(impl_->channel->mu);
    auto& q = impl_->channel->queue;
    if (q.empty()) return std::nullopt;
    // Messages come out in the order workers pushed them, which can differ from the order of the
    // requests.
    AiMessage m = std::move(q.front());
    q.pop_front();
    return m;
}

bool AiClient::connected() const {
    return impl_ && impl_->stream >= 0;
}

int AiClient::engine_pid() const {
    // -1 for a moved-from client and for one that joined an engine it did not start.
    return impl_ ? static_cast<int>(impl_->engine) : -1;
}

}  // namespace kelvra
