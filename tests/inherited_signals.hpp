// For tests that a started program does not inherit this process's signal state: ignored
// signals and the blocked mask survive exec.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace kelvra::testing {

// While alive, SIGUSR2 is ignored and SIGUSR1 blocked in the calling thread (and in threads it
// starts meanwhile).
class InheritableSignals {
  public:
    InheritableSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        if (::sigaction(SIGUSR2, &ignore, &old_usr2_) != 0 ||
            ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_) != 0)
            std::abort();
    }
    ~InheritableSignals() {
        ::sigaction(SIGUSR2, &old_usr2_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    InheritableSignals(const InheritableSignals&) = delete;
    InheritableSignals& operator=(const InheritableSignals&) = delete;

  private:
    struct sigaction old_usr2_ {};
    sigset_t old_mask_{};
};

// The SigBlk and SigIgn sets of a /proc/<pid>/status text; a set that is missing reads as all
// set, so that a failed read never passes.
struct SignalSets {
    unsigned long long blocked = ~0ull, ignored = ~0ull;

    bool inherited() const {
        return (blocked & (1ull << (SIGUSR1 - 1))) != 0 || (ignored & (1ull << (SIGUSR2 - 1))) != 0;
    }
};

inline SignalSets signal_sets(const std::string& status) {
    SignalSets s;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SigBlk:")) s.blocked = std::stoull(line.substr(7), nullptr, 16);
        if (line.starts_with("SigIgn:")) s.ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    return s;
}

}  // namespace kelvra::testing
