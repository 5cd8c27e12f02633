#include "ai/engine/server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ai/engine/json.hpp"

namespace kelvra::server {

namespace {

std::string errnoText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' &&
        (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
        s[0] = static_cast<char>(s[0] + 32);
    }
    return s;
}

void sendAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
#ifdef MSG_NOSIGNAL
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
#else
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, 0);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the peer is gone; the next read ends the connection
        off += static_cast<std::size_t>(n);
    }
}

// Only the user who runs the engine may talk to it: it hands out commands that the terminal
// types into a shell.
bool peerIsSameUser(int fd) {
#if defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
#else
    uid_t uid;
    gid_t gid;
    if (getpeereid(fd, &uid, &gid) != 0) return false;
    return uid == geteuid();
#endif
}

// Decodes the next request. False ends the connection (end of input, malformed or
// wrongly-typed JSON). A null value decodes to an empty request.
bool nextRequest(json::Reader& reader, AnalyzeRequest& req) {
    const auto v = reader.next();
    if (!v) return false;
    std::string err;
    req = AnalyzeRequest{};
    return json::expect_object(*v, "request", err) && json::get_string(*v, "type", req.type, err) &&
           json::get_string(*v, "command", req.command, err) &&
           json::get_string(*v, "output", req.output, err) &&
           json::get_int64(*v, "exit_code", req.exit_code, err);
}

// The socket file this process created, so that it is only removed while it is still ours
// (a newer engine may have taken the path over).
struct SocketFile {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;

    void remove() const {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            ::unlink(path.c_str());
        }
    }
};

}  // namespace

std::string encode_response(const std::optional<analyzer::Suggestion>& suggestion) {
    if (!suggestion) {
        return "{\"type\":\"no_suggestion\",\"title\":\"\",\"description\":\"\",\"actions\":null}"
               "\n";
    }
    std::string out = "{\"type\":\"suggestion\",\"title\":";
    json::append_string(out, suggestion->title);
    out += ",\"description\":";
    json::append_string(out, suggestion->description);
    out += ",\"actions\":[";
    bool first = true;
    for (const auto& a : suggestion->actions) {
        if (a.command.empty()) continue;  // advice only: nothing for the terminal to run
        if (!first) out += ',';
        first = false;
        out += "{\"label\":";
        json::append_string(out, a.label);
        out += ",\"command\":";
        json::append_string(out, a.command);
        out += ",\"risk\":";
        json::append_string(out, a.risk);
        out += '}';
    }
    out += "]}\n";
    return out;
}

std::string answer(const llm::Client* client, const AnalyzeRequest& request) {
    std::optional<analyzer::Suggestion> suggestion;
    if (client) {
        auto result = client->analyze(request.command, request.output);
        if (result.ok()) {
            suggestion = std::move(result.value);
        } else {
            std::fprintf(stderr, "LLM error: %s\n", result.error.c_str());
        }
    }
    if (!suggestion) suggestion = analyzer::analyze_command(request.command, request.output);
    return encode_response(suggestion);
}

void handle_connection(int fd, std::shared_ptr<const llm::Client> client) {
    json::Reader reader([fd](std::string& buf) {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    });
    AnalyzeRequest req;
    while (nextRequest(reader, req)) {
        if (req.type != "analyze") continue;
        sendAll(fd, answer(client.get(), req));
    }
    ::close(fd);
}

std::optional<std::string> run_server(const std::string& socketPath) {
    std::shared_ptr<const llm::Client> client;
    if (auto c = llm::Client::from_environment()) {
        client = std::make_shared<const llm::Client>(std::move(*c));
        std::fprintf(stderr, "LLM enabled (provider: %s)\n", client->provider_name().c_str());
    } else {
        std::fprintf(stderr, "LLM disabled (set ANTHROPIC_API_KEY or OPENAI_API_KEY to enable)\n");
    }

    ::unlink(socketPath.c_str());  // a stale socket of an earlier run

    auto listenError = [&](const std::string& why) {
        return "failed to listen on " + socketPath + ": " + why;
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
        return listenError("bind: socket path too long");
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

    const int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (lfd < 0) return listenError("socket: " + errnoText(errno));
    ::fcntl(lfd, F_SETFD, FD_CLOEXEC);
    // Created owner-only from the start: no window in which another user could connect.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(lfd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bindErr = errno;
    ::umask(oldMask);
    if (bound != 0) {
        ::close(lfd);
        return listenError("bind: " + errnoText(bindErr));
    }
    SocketFile file{socketPath};
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        file.dev = st.st_dev;
        file.ino = st.st_ino;
    }
    ::chmod(socketPath.c_str(), 0600);
    if (::listen(lfd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(lfd);
        file.remove();
        return listenError("listen: " + errnoText(err));
    }

    ::signal(SIGPIPE, SIG_IGN);
    // Termination signals are taken by one waiting thread; every other thread (started after
    // this) inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t oldSignals;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &oldSignals);
    std::thread([stopSignals, file] {
        int sig = 0;
        while (sigwait(&stopSignals, &sig) != 0) {
        }
        // Leaving the process closes the listener and cuts off open connections.
        file.remove();
        std::_Exit(0);
    }).detach();

    std::fprintf(stderr, "kelvra-ai server listening on %s\n", socketPath.c_str());

    for (;;) {
        const int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory for now: wait for connections to end rather than
                // stopping the service.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            break;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (!peerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
#ifdef SO_NOSIGPIPE
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
        try {
            std::thread(handle_connection, fd, client).detach();
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
    ::close(lfd);
    file.remove();
    pthread_sigmask(SIG_SETMASK, &oldSignals, nullptr);
    return std::nullopt;
}

}  // namespace kelvra::server
