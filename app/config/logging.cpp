/*
 * Sets up spdlog once per process, errors only unless KELVRA_LOG names levels, and hands out named
 * loggers on standard error, each created on its first request.
 */
#include "app/config/logging.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>

namespace kelvra {

namespace {
std::once_flag g_init;

void init_once() {
    spdlog::set_level(spdlog::level::err);
    if (const char* env = std::getenv("KELVRA_LOG"); env && *env) {
        spdlog::cfg::helpers::load_levels(env);
    }
}
}  // namespace

void init_logging() {
    std::call_once(g_init, init_once);
}

spdlog::logger& logger(const std::string& name) {
    init_logging();
    static std::mutex mu;
    // The lookup and creation share one lock, so two first callers of a name cannot both register
    // it.
    std::lock_guard lock(mu);
    auto existing = spdlog::get(name);
    if (existing) return *existing;
    // stderr_color_sink is thread safe; created loggers pick up the levels loaded above.
    auto created = spdlog::stderr_logger_mt(name);
    return *created;
}

}  // namespace kelvra
