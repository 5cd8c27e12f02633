/*
 * Starts the interactive session; its exit status becomes the program's.
 */
#include "ai/cmd/root.hpp"

#include "ai/cmd/session.hpp"

namespace kelvra::cmd {

int runRoot(int, char**) {
    return runSession();
}

}  // namespace kelvra::cmd
