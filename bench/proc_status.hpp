// The benchmarks' reading of their own memory figures.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace kelvra::bench {

// A "kB" field of /proc/self/status (VmRSS:, VmHWM:, ...); -1 where there is none.
inline long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

}  // namespace kelvra::bench
