#include "ai/cmd/root.hpp"

int main(int argc, char** argv) {
    return kelvra::cmd::runRoot(argc, argv);
}
