/*
 * Checks links for opening, finds plain URLs in a row of cells, and turns an OSC 7 file URI into a
 * local path. All three match schemes from one lower-case table, ignoring case. find_urls scans
 * the row once: it matches a scheme only at a word boundary, extends over URL characters, then
 * trims trailing punctuation and unbalanced closing brackets. local_path_from_file_uri accepts
 * only this machine's host and percent-decodes the rest.
 */
#include "app/input/links.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/unicode.hpp"

namespace kelvra::input {

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"http://", "https://", "file://", "mailto:"};

// Only `s` is folded to lower case, so `prefix` must already be lower case, as every entry of
// kSchemes is.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// Characters that cannot be part of a URL in running text.
bool url_char(char32_t c) {
    // Space, C0 controls, DEL and C1 controls end a URL; the zero of a wide character's second
    // half is let through by the caller, not here.
    if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    switch (c) {
        case '<':
        case '>':
        case '"':
        case '`':
        case '{':
        case '}':
        case '|':
        case '\\':
        case '^':
            return false;
        default:
            return true;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_openable_link(std::string_view uri) {
    const bool known = std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) {
        // A scheme with nothing after it, such as a bare "mailto:", is not openable.
        return starts_with_nocase(uri, s) && uri.size() > s.size();
    });
    if (!known) return false;
    // Only raw bytes are checked: a percent-encoded space such as "%20" passes.
    return std::none_of(uri.begin(), uri.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

std::vector<UrlSpan> find_urls(std::u32string_view cells) {
    std::vector<UrlSpan> found;
    std::size_t i = 0;
    while (i < cells.size()) {
        // A scheme starts a URL only at a word boundary.
        const bool boundary =
            i == 0 || !(cells[i - 1] < 0x80 && std::isalnum(static_cast<int>(cells[i - 1])));
        std::size_t scheme_len = 0;
        if (boundary) {
            for (std::string_view s : kSchemes) {
                if (i + s.size() > cells.size()) continue;
                bool match = true;
                for (std::size_t k = 0; k < s.size() && match; ++k) {
                    const char32_t c = cells[i + k];
                    match = c < 0x80 && std::tolower(static_cast<int>(c)) == s[k];
                }
                if (match) {
                    scheme_len = s.size();
                    break;
                }
            }
        }
        if (!scheme_len) {
            ++i;
            continue;
        }
        std::size_t end = i + scheme_len;
        // Zero cells inside the URL are kept in the span and skipped when the text is built.
        while (end < cells.size() && (cells[end] == 0 || url_char(cells[end])))
            ++end;
        // Trailing sentence punctuation and unbalanced closing brackets are not the URL's.
        while (end > i + scheme_len) {
            const char32_t last = cells[end - 1];
            if (last == 0) {
                --end;
                continue;
            }
            if (last == '.' || last == ',' || last == ';' || last == ':' || last == '!' ||
                last == '?' || last == '\'') {
                --end;
                continue;
            }
            if (last == ')' || last == ']') {
                const char32_t open = last == ')' ? U'(' : U'[';
                const auto opens =
                    std::count(cells.begin() + static_cast<std::ptrdiff_t>(i),
                               cells.begin() + static_cast<std::ptrdiff_t>(end), open);
                const auto closes =
                    std::count(cells.begin() + static_cast<std::ptrdiff_t>(i),
                               cells.begin() + static_cast<std::ptrdiff_t>(end), last);
                if (closes > opens) {
                    --end;
                    continue;
                }
            }
            break;
        }
        if (end > i + scheme_len) {
            UrlSpan span{i, end, {}};
            for (std::size_t k = i; k < end; ++k) {
                if (cells[k] != 0) append_utf8(span.url, cells[k]);
            }
            found.push_back(std::move(span));
        }
        // Scanning resumes after the URL, or after the scheme when nothing followed it, so the
        // loop always moves forward.
        i = std::max(end, i + scheme_len);
    }
    return found;
}

std::optional<std::string> local_path_from_file_uri(std::string_view uri,
                                                    std::string_view hostname) {
    if (!starts_with_nocase(uri, "file://")) return std::nullopt;
    std::string_view rest = uri.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // The host must equal `hostname` exactly; case is not folded here.
    if (!host.empty() && host != "localhost" && host != hostname) return std::nullopt;
    std::string path;
    const std::string_view encoded = rest.substr(slash);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // A '%' needs two more characters: "%4" at the end makes the whole URI fail rather
            // than be decoded in part.
            if (i + 2 >= encoded.size()) return std::nullopt;
            const int hi = hex_value(encoded[i + 1]);
            const int lo = hex_value(encoded[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, a '/'.
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;  // no path has one
        path += c;
    }
    return path;
}

}  // namespace kelvra::input
