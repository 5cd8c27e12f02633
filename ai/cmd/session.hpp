// The interactive assistant, run when kelvra-ai gets no subcommand.
#pragma once

namespace kelvra::cmd {

// Runs the assistant until "exit" or end of input; returns the process exit status.
int runSession();

}  // namespace kelvra::cmd
