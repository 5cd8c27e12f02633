// A stand-in for the engine with scripted behaviour, for the client tests.
// Usage: aiclient_fake_engine [options] serve --socket PATH
//   --listen-delay-ms N   wait before listening
//   --never-listen        never listen (sleeps until killed)
//   --answer TEXT         bytes written (plus a line feed) for every request line
//   --answer-delay-ms N   wait before each answer
//   --record FILE         append every request line received to FILE
//   --stderr-bytes N      write N bytes of lines to standard error before listening
//   --uid N               switch to this user before listening
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

struct Options {
    long listen_delay_ms = 0;
    bool never_listen = false;
    std::string answer =
        R"({"type":"suggestion","title":"fake","description":"d","actions":[{"label":"l","command":"true","risk":"low"}]})";
    long answer_delay_ms = 0;
    std::string record;
    long stderr_bytes = 0;
    long uid = -1;
    std::string socket = "/tmp/kelvra-ai.sock";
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
            std::this_thread::sleep_for(std::chrono::milliseconds(o.answer_delay_ms));
            std::string out = o.answer + "\n";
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
        if (a == "--listen-delay-ms")
            o.listen_delay_ms = std::atol(next().c_str());
        else if (a == "--never-listen")
            o.never_listen = true;
        else if (a == "--answer")
            o.answer = next();
        else if (a == "--answer-delay-ms")
            o.answer_delay_ms = std::atol(next().c_str());
        else if (a == "--record")
            o.record = next();
        else if (a == "--stderr-bytes")
            o.stderr_bytes = std::atol(next().c_str());
        else if (a == "--uid")
            o.uid = std::atol(next().c_str());
        else if (a == "--socket")
            o.socket = next();
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::string line(99, 'x');
    line += '\n';
    for (long written = 0; written < o.stderr_bytes; written += 100) {
        if (write(2, line.data(), line.size()) < 0) return 3;
    }
    if (o.uid >= 0 && setuid(static_cast<uid_t>(o.uid)) != 0) return 4;
    if (o.never_listen) {
        for (;;)
            pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(o.listen_delay_ms));
    unlink(o.socket.c_str());
    int srv = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, o.socket.c_str(), sizeof addr.sun_path - 1);
    if (bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 5;
    if (listen(srv, 8) != 0) return 6;
    for (;;) {
        int fd = accept(srv, nullptr, nullptr);
        if (fd < 0) return 0;
        std::thread(serve, fd, o).detach();
    }
}
