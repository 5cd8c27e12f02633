// kelvra: the terminal program.
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/config/command_line.hpp"
#include "app/config/logging.hpp"
#include "app/config/watch.hpp"
#include "app/ui/app.hpp"
#include "app/ui/window.hpp"

#ifndef KELVRA_VERSION
#define KELVRA_VERSION "dev"
#endif

namespace {

// A TOML basic string holding `s` exactly.
std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The command line's own settings, as overrides so that they outlive every reload.
std::vector<std::string> command_line_settings(const kelvra::CommandLine& cl) {
    std::vector<std::string> o = cl.overrides;
    if (cl.title) o.push_back("window.title=" + toml_string(*cl.title));
    if (cl.window_class) o.push_back("window.class=" + toml_string(*cl.window_class));
    if (cl.working_directory)
        o.push_back("terminal.working_directory=" + toml_string(*cl.working_directory));
    if (cl.hold) o.push_back("terminal.hold=true");
    return o;
}

}  // namespace

namespace {

// Frames come and go by the tens a second, and each one's buffers (ours, and the software GL
// driver's) are megabytes: left to itself, the allocator gives such blocks back to the system
// when they are freed and takes them again for the next frame, which costs a page fault per
// page touched, tens of milliseconds a frame under a virtual machine. Freed memory is kept for
// reuse instead, up to kKeptFree at the top of the heap.
void keep_freed_memory() {
#if defined(__GLIBC__)
    constexpr int kLargestFromHeap = 32 << 20;
    constexpr int kKeptFree = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
    mallopt(M_TRIM_THRESHOLD, kKeptFree);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvra;
    keep_freed_memory();
    try {
        const ParsedCommandLine parsed =
            parse_command_line(std::vector<std::string>(argv, argv + argc), KELVRA_VERSION);
        if (!parsed.options) {
            std::fputs(parsed.text.c_str(), parsed.exit_code == 0 ? stdout : stderr);
            return parsed.exit_code;
        }
        const CommandLine& cl = *parsed.options;
        if (auto bad = check_overrides(cl.overrides)) {
            std::fprintf(stderr, "kelvra: -o: %s\n", bad->c_str());
            return 2;
        }
        init_logging();
        logger("kelvra").debug("start-up: process started");
        auto live = std::make_unique<LiveConfig>(cl.config_file
                                                     ? std::filesystem::path(*cl.config_file)
                                                     : config_file_path(ConfigEnv::from_process()),
                                                 command_line_settings(cl));
        auto loop = EventLoop::create();
        App app(live->config(), App::FirstTab::AtResume);
        app.config_banner = live->banner();
        app.live_config = std::move(live);
        app.first_command = cl.command;
        app.clipboard = loop->open_clipboard();
        if (app.config.assist.failure_check) {
            // In the background: the window never waits for the engine.
            auto engine = assist::EngineOptions::defaults();
            engine.provider = app.config.assist.provider;
            engine.model = app.config.assist.model;
            engine.notify = [] { EventLoop::wake(); };
            app.start_assist(std::move(engine));
        }
        loop->run(app);
    } catch (const FatalError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fputs("kelvra: out of memory while starting\n", stderr);
        return 1;
    }
    return 0;
}
