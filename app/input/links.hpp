// Links in the terminal: which ones may be opened, plain URLs found in a row of text, and the
// working directory a shell reports (OSC 7). Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::input {

// Only http, https, file and mailto links are handed to the desktop's opener, and only when
// they contain no spaces or control characters (which an opener could read as arguments).
bool is_openable_link(std::string_view uri);

struct UrlSpan {
    std::size_t start = 0;  // index of the first cell
    std::size_t end = 0;    // one past the last cell
    std::string url;        // UTF-8
};

// Plain URLs (http, https, file, mailto) in a row given as one code point per cell (0 for
// the second half of a wide character, which is skipped). Trailing punctuation that usually
// ends a sentence is not part of the URL; a closing bracket is when the URL opened it.
std::vector<UrlSpan> find_urls(std::u32string_view cells);

// The local directory of an OSC 7 report (file://host/path, percent-encoded), or nothing when
// it names another host or is not a file URI. An empty host, "localhost" and `hostname` are
// this machine.
std::optional<std::string> local_path_from_file_uri(std::string_view uri,
                                                    std::string_view hostname);

}  // namespace kelvra::input
