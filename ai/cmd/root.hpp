// The kelvra-ai command line.
#pragma once

namespace kelvra::cmd {

// Parses the arguments and runs the chosen command; returns the process exit status.
int runRoot(int argc, char** argv);

}  // namespace kelvra::cmd
