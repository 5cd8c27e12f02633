/*
 * Entry point: passes the command line to run_root and returns its status.
 */
#include "ai/cli/root.hpp"

int main(int argc, char** argv) {
    return kelvra::cmd::run_root(argc, argv);
}
