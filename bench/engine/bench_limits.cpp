// The engine under abuse: many idle connections and one endless request line. Prints the
// engine's resident memory and thread count before and after; both should stay flat.
//
// Usage: bench_limits [connections]   (default 19900; the descriptor limit must allow them)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Figures read from /proc: resident memory in kB and a thread count. Both stay 0 when the field is
// absent.
struct Usage {
    long rss_kb = 0;
    long threads = 0;
};

// Reads the status file word by word and takes the token that follows each matching key.
Usage usage_of(pid_t pid) {
    Usage u;
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") f >> u.rss_kb;
        if (key == "Threads:") f >> u.threads;
    }
    return u;
}

// Returns -1 instead of aborting, so main can count how many connections the descriptor limit or
// the engine allowed.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Succeeds only if a probe gets at least one byte back within 10 s; what the answer says is not
// checked.
bool answered(const std::string& path) {
    const int fd = connect_to(path);
    if (fd < 0) return false;
    const std::string req =
        R"({"type":"analyze","command":"gti","output":"bash: gti: command not found","exit_code":127})"
        "\n";
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return false;
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    const bool ok = ::poll(&p, 1, 10000) == 1 && ::read(fd, buf, sizeof buf) > 0;
    ::close(fd);
    return ok;
}

void report(const char* when, const Usage& u) {
    std::printf("%-38s rss %7.1f MiB  threads %ld\n", when, u.rss_kb / 1024.0, u.threads);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for a non-number, which opens no idle connections.
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 19900;
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    // Raises the soft descriptor limit to the hard one so the thousands of connections can open;
    // the results of both calls are ignored.
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    ::signal(SIGPIPE, SIG_IGN);

    // mkdtemp fills in the XXXXXX in place and creates the directory.
    char tmpl[] = "/tmp/kelvra-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string sock = dir + "/ai.sock";
    const pid_t engine = ::fork();
    if (engine == 0) {
        ::unsetenv("ANTHROPIC_API_KEY");
        ::unsetenv("OPENAI_API_KEY");
        // The engine's stderr goes to a file in the temporary directory, while its stdout stays
        // shared with this program.
        const int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::execl(KELVRA_AI_BIN, KELVRA_AI_BIN, "serve", "--socket", sock.c_str(), nullptr);
        ::_exit(127);
    }
    // Readiness needs a real answer, not just the socket file: up to 500 probes 20 ms apart, each
    // waiting up to 10 s.
    for (int i = 0; i < 500 && !answered(sock); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    report("started", usage_of(engine));

    std::vector<int> fds;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < wanted; ++i) {
        const int fd = connect_to(sock);
        // Failed connects are skipped, so fds.size() reports only those that were opened.
        if (fd < 0) continue;
        fds.push_back(fd);
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The one-second pause gives the engine time to take in the connections before it is measured.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("opened %zu idle connections in %.2f s\n", fds.size(), secs);
    report("with the idle connections", usage_of(engine));
    std::printf("engine still answers: %s\n", answered(sock) ? "yes" : "NO");
    for (int fd : fds)
        ::close(fd);
    fds.clear();

    // One line of 100 MB, never ended.
    const int big = connect_to(sock);
    const std::string chunk(1 << 16, 'x');
    long sent = 0, peak = 0;
    // 1600 chunks of 64 KiB make 104,857,600 bytes. A blocking send stops at the first failure
    // once the engine closes the line, so sent counts what was accepted. Memory is sampled every
    // 16 chunks, that is, every MiB.
    for (int i = 0; i < 1600; ++i) {
        const ssize_t n = ::send(big, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
        if (i % 16 == 0) peak = std::max(peak, usage_of(engine).rss_kb);
    }
    std::printf("100 MB line: %.1f MiB accepted before the engine closed it\n", sent / 1048576.0);
    ::close(big);
    // Gives the engine 300 ms to drop the connection's memory before the "after" figures.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("%-38s rss %7.1f MiB\n", "peak while the line was sent", peak / 1024.0);
    report("after", usage_of(engine));
    std::printf("engine still answers: %s\n", answered(sock) ? "yes" : "NO");

    ::kill(engine, SIGTERM);
    ::waitpid(engine, nullptr, 0);
    // Removes the directory along with the socket and the engine's err file.
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
