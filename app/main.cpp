// kelvra: the terminal program. No arguments are read.
#include <cstdio>

#include "app/config/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/window.hpp"

int main() {
    using namespace kelvra;
    init_logging();
    Config config = Config::load();
    try {
        auto loop = EventLoop::create();
        App app(std::move(config));
        app.clipboard = loop->open_clipboard();
        // Runs to its end (engine found, started or given up on) before any window shows.
        // In the background: the window never waits for the engine.
        auto engine = assist::EngineOptions::defaults();
        engine.notify = [] { EventLoop::wake(); };
        app.start_assist(std::move(engine));
        loop->run(app);
    } catch (const FatalError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
