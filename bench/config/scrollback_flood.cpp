// A settings file asking for 10^9 lines of scrollback, then a flood of full-width lines far
// past the clamp: the lines kept stop at the documented maximum, and so does memory. Prints the
// figures; peak memory is read by the caller.
// Usage: scrollback_flood [lines, default 400000] [columns, default 142]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/config/config.hpp"
#include "bench/proc_status.hpp"
#include "core/terminal.hpp"

using kelvra::bench::status_kb;

int main(int argc, char** argv) {
    using namespace kelvra;
    const long lines = argc > 1 ? std::atol(argv[1]) : 400000;
    const long cols = argc > 2 ? std::atol(argv[2]) : 142;
    if (lines <= 0 || cols <= 0) {
        std::fprintf(stderr, "usage: scrollback_flood [lines] [columns]\n");
        return 2;
    }
    const ConfigRead r = parse_config_text("[terminal]\nscrollback_lines = 1e9\n", "flood.toml");
    if (r.error) {
        std::fprintf(stderr, "scrollback_flood: %s\n", r.error->text().c_str());
        return 1;
    }
    const std::size_t limit = static_cast<std::size_t>(r.config.terminal.scrollback_lines);
    Terminal term(static_cast<std::size_t>(cols), 50);
    term.set_scrollback_limit(limit);

    // Every cell of every line holds a character, so trimming blanks saves nothing.
    std::string line;
    for (long c = 0; c < cols; ++c)
        line += static_cast<char>('a' + c % 26);
    line += "\r\n";
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += line;
    for (long fed = 0; fed < lines; fed += 1000)
        term.feed(chunk);

    const double bytes_per_line =
        static_cast<double>(status_kb("VmHWM:")) * 1024.0 / static_cast<double>(limit);
    std::printf(
        "scrollback_flood: %ld lines of %ld columns fed; setting read as %zu lines; "
        "%zu kept; peak RSS %ld kB (%.0f bytes per kept line)\n",
        lines, cols, limit, term.scrollback_size(), status_kb("VmHWM:"), bytes_per_line);
    return term.scrollback_size() <= limit ? 0 : 1;
}
