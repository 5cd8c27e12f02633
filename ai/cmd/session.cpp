#include "ai/cmd/session.hpp"

#include <cstdio>

namespace kelvra::cmd {

int runSession() {
    std::puts("interactive assistant not available yet");
    return 1;
}

}  // namespace kelvra::cmd
