// The assistance layer's logger.
#pragma once

#include "app/config/logging.hpp"

namespace kelvra::assist {

inline spdlog::logger& log() {
    return logger("kelvra::ai");
}

}  // namespace kelvra::assist
