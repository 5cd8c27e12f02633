// Round trips against the real kelvra-ai program, answering from the rules only.
//   RulesRoundTrip: one connection, one request at a time; reports p50/p99 latency.
//   RulesRate: 16 connections at once, one request at a time each; reports answers per second.
//   RulesRatePipelined: 16 connections, 64 requests written before their answers are read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every benchmark writes this same request. Its trailing line feed ends the request, and
// Conn::receive counts one line feed per answer.
const std::string kRequest =
    R"({"type":"analyze","command":"nvm use 18","output":"bash: nvm: command not found","exit_code":127})"
    "\n";

// One engine for the whole run.
class EngineProcess {
  public:
    // Forks the engine and then polls for the socket file every 10 ms, up to 3000 times (30 s). It
    // returns even if the file never appears, in which case Conn's connect fails and aborts the
    // run.
    EngineProcess() {
        // The process id in the directory name keeps two runs on one machine from sharing a
        // socket.
        dir_ =
            std::filesystem::temp_directory_path() / ("kelvra-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "ai.sock").string();
        pid_ = ::fork();
        // In the child, both API keys are removed from the environment, and stdout and stderr are
        // sent to /dev/null. The _exit(127) is reached only if execl fails.
        if (pid_ == 0) {
            ::unsetenv("ANTHROPIC_API_KEY");
            ::unsetenv("OPENAI_API_KEY");
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(KELVRA_AI_BIN, KELVRA_AI_BIN, "serve", "--socket", path_.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 3000 && !std::filesystem::exists(path_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // waitpid reaps the engine before its directory and socket file are deleted.
    ~EngineProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
    }
    const std::string& path() const { return path_; }

  private:
    std::filesystem::path dir_;
    std::string path_;
    pid_t pid_ = -1;
};

// The function-local static is built on the first call only and destroyed after main returns, so
// one engine serves every benchmark and thread.
EngineProcess& engine() {
    static EngineProcess e;
    return e;
}

// Holds one blocking stream connection to the engine, plus a 64 KiB read buffer whose unread bytes
// carry over between receive calls.
class Conn {
  public:
    Conn() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The size minus one keeps the last byte that addr{} zeroed, so sun_path stays terminated;
        // a longer path is cut short.
        std::strncpy(addr.sun_path, engine().path().c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    }
    ~Conn() { ::close(fd_); }
    // write may take fewer bytes than asked, as can happen with the 64 joined requests, so it
    // loops until all are written; an error or a zero return aborts.
    void send(const std::string& data) {
        for (std::size_t off = 0; off < data.size();) {
            const ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
            if (n <= 0) std::abort();
            off += static_cast<std::size_t>(n);
        }
    }
    // Reads until `lines` line feeds have arrived.
    void receive(int lines) {
        while (lines > 0) {
            if (pos_ == len_) {
                const ssize_t n = ::read(fd_, buf_, sizeof buf_);
                if (n <= 0) std::abort();
                pos_ = 0;
                len_ = static_cast<std::size_t>(n);
            }
            const void* nl = std::memchr(buf_ + pos_, '\n', len_ - pos_);
            // A stretch with no line feed is only part of an answer; answers are counted, never
            // parsed.
            if (!nl) {
                pos_ = len_;
                continue;
            }
            pos_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_) + 1;
            --lines;
        }
    }

  private:
    int fd_ = -1;
    char buf_[65536];
    std::size_t pos_ = 0, len_ = 0;
};

void RulesRoundTrip(benchmark::State& state) {
    Conn conn;
    std::vector<double> micros;
    // Reserving 1<<20 samples keeps the timed loop from reallocating for up to a million
    // iterations.
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        conn.send(kRequest);
        conn.receive(1);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    // The index is p times (n − 1), truncated. With 1000 samples, p99 is index 989 (0.99 × 999 =
    // 989.01).
    auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (micros.size() - 1))]; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = micros.back();
}
BENCHMARK(RulesRoundTrip)->MinTime(3.0)->UseRealTime();

void RulesRate(benchmark::State& state) {
    Conn conn;
    for (auto _ : state) {
        conn.send(kRequest);
        conn.receive(1);
    }
    // kIsRate divides by elapsed time, and with Threads(16) the threads' counters are summed,
    // giving answers per second across all connections.
    state.counters["answers_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RulesRate)->Threads(16)->MinTime(3.0)->UseRealTime();

void RulesRatePipelined(benchmark::State& state) {
    // All 64 requests go out in one send before any answer is read, and receive then waits for 64
    // line feeds.
    constexpr int kDepth = 64;
    std::string batch;
    for (int i = 0; i < kDepth; ++i)
        batch += kRequest;
    Conn conn;
    for (auto _ : state) {
        conn.send(batch);
        conn.receive(kDepth);
    }
    // One iteration yields kDepth answers, hence the multiplication.
    state.counters["answers_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kDepth, benchmark::Counter::kIsRate);
}
BENCHMARK(RulesRatePipelined)->Threads(16)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    engine();  // started before any benchmark thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
