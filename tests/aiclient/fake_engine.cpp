// A stand-in for the engine with scripted behaviour, for the client tests.
// Usage: aiclient_fake_engine [options] serve --socket PATH
//   --listen-delay-ms N  wait before listening
//   --old                answer as an older engine does: no id
//   --record FILE        append every request line received to FILE
//   --exit-code N        exit at once with this status (an engine that cannot start)
//   --uid N              switch to this user before listening
//   --touch-dir DIR      a command "kelvra_<name>..." gets the action "touch DIR/<name>", high
//                        risk when the name starts with "risky"
// Each request is answered after the delay its command asks for ("delay=N ..." in ms); the
// answer's title is "answer: " and the request's command, so a test can tell whose it is.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "proto/wire.hpp"

namespace {

struct Options {
    long listen_delay_ms = 0;
    bool old = false;
    std::string record;
    std::string socket;
    long uid = -1;
    std::string touch_dir;
};

void serve(int fd, const Options& o) {
    std::string buf;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, lf);
            buf.erase(0, lf + 1);
            if (!o.record.empty()) {
                std::ofstream(o.record, std::ios::app | std::ios::binary) << line << '\n';
            }
            auto req = kelvra::proto::decode_request(line);
            if (!req) break;
            if (req->command.rfind("delay=", 0) == 0) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::atol(req->command.c_str() + 6)));
            }
            kelvra::proto::Answer a;
            a.kind = kelvra::proto::Answer::Kind::suggestion;
            a.id = o.old ? 0 : req->id;
            a.title = "answer: " + req->command;
            a.actions = {{"fix", "echo fixed", kelvra::proto::Risk::low, false}};
            if (!o.touch_dir.empty() && req->command.rfind("kelvra_", 0) == 0) {
                const std::string name = req->command.substr(7, req->command.find(' ') - 7);
                const bool risky = name.rfind("risky", 0) == 0;
                a.actions = {{"create " + name, "touch " + o.touch_dir + "/" + name,
                              risky ? kelvra::proto::Risk::high : kelvra::proto::Risk::low, risky}};
            }
            const std::string out = kelvra::proto::encode(a);
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
        }
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--listen-delay-ms") {
            o.listen_delay_ms = std::atol(next().c_str());
        } else if (a == "--old") {
            o.old = true;
        } else if (a == "--record") {
            o.record = next();
        } else if (a == "--exit-code") {
            return std::atoi(next().c_str());
        } else if (a == "--touch-dir") {
            o.touch_dir = next();
        } else if (a == "--uid") {
            o.uid = std::atol(next().c_str());
        } else if (a == "--socket") {
            o.socket = next();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (o.uid >= 0 && setuid(static_cast<uid_t>(o.uid)) != 0) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(o.listen_delay_ms));
    unlink(o.socket.c_str());
    int srv = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, o.socket.c_str(), sizeof addr.sun_path - 1);
    if (bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 5;
    if (listen(srv, 16) != 0) return 6;
    for (;;) {
        int fd = accept(srv, nullptr, nullptr);
        if (fd < 0) return 0;
        std::thread(serve, fd, o).detach();
    }
}
