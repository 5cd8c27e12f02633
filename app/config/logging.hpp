// Loggers of the terminal program: "kelvra", "kelvra::config", "kelvra::ai".
#pragma once

#include <spdlog/spdlog.h>

#include <string>

namespace kelvra {

// Sets the filter from KELVRA_LOG (spdlog's level syntax, e.g. "info" or "kelvra::config=warn");
// without it only errors are written. Records go to standard error.
void init_logging();

// The named logger, created on first use with the filter in force.
spdlog::logger& logger(const std::string& name);

}  // namespace kelvra
