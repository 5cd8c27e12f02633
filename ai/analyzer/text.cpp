/*
 * Gives the analyzer's rules UTF-8 aware text helpers: trimming, lower-casing and splitting on
 * Unicode white space, removing terminal escape sequences, a bounded edit distance, and line and
 * prefix tests. The decoding helpers step through input with utf8::next, and a sequence that fails
 * to decode is never taken as white space, so it stays inside a word or at a trimmed edge.
 * Lower-casing folds ASCII by hand and hands other code points to towlower_l on a private locale
 * built on first use. trim_space, fields and split_lines return views into their input, so the
 * caller's string must outlive the result.
 */
#include "ai/analyzer/text.hpp"

#include <algorithm>
#include <cwctype>

#if defined(__APPLE__)
#include <xlocale.h>
#endif
#include <locale.h>

#include "base/utf8.hpp"

namespace kelvra::analyzer {

namespace {

// A private UTF-8 character-type locale, so lower-casing never depends on (or changes) the
// process locale.
locale_t utf8Locale() {
    // Built once, as a function-local static; the first name newlocale accepts is kept, and when
    // none is accepted the null locale is cached and lower_rune leaves every non-ASCII code point
    // unchanged.
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
        }
        return static_cast<locale_t>(0);
    }();
    return loc;
}

char32_t lower_rune(char32_t c) {
    // ASCII is folded without the locale; e.g. 'Q' (0x51) plus 32 gives 'q' (0x71).
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    locale_t loc = utf8Locale();
    if (!loc) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace

bool is_space(char32_t c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The eleven code points U+2000 through U+200A count as space; U+200B lies outside the
            // range and stays part of a word.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const utf8::Step step = utf8::next(s.substr(begin));
        // An undecodable sequence stops the trim, so invalid bytes at the edge are kept rather
        // than removed.
        if (!step.ok() || !is_space(step.cp)) break;
        begin += step.size;
    }
    // From the end, step back over whole code points.
    std::size_t end = s.size();
    while (end > begin) {
        // Walks back over at most three continuation bytes to where the last code point starts,
        // since a UTF-8 sequence is at most four bytes long.
        std::size_t start = end - 1;
        while (start > begin && utf8::is_continuation(static_cast<unsigned char>(s[start])) &&
               end - start < 4) {
            --start;
        }
        const utf8::Step step = utf8::next(s.substr(start, end - start));
        // The decode must use exactly the bytes back to end, or the tail is a broken sequence and
        // trimming stops there. Example: "a\xC2\xA0" stops start at the C2 byte, which decodes to
        // U+00A0 of size 2, a space, so end moves back to 1 and the result is "a".
        if (!step.ok() || step.size != end - start || !is_space(step.cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
            ++i;
            continue;
        }
        const utf8::Step step = utf8::next(s.substr(i));
        // An invalid sequence becomes the replacement character and is skipped by the size
        // utf8::next reports, so output length can differ from input length.
        utf8::append(out, step.ok() ? lower_rune(step.cp) : utf8::kReplacement);
        i += step.size;
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, word_start = std::string_view::npos;
    while (i < s.size()) {
        const utf8::Step step = utf8::next(s.substr(i));
        // Invalid bytes count as word characters, so they never split a word.
        if (step.ok() && is_space(step.cp)) {
            if (word_start != std::string_view::npos) {
                words.push_back(s.substr(word_start, i - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = i;
        }
        i += step.size;
    }
    if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
    return words;
}

}  // namespace kelvra::analyzer

namespace kelvra::analyzer {

std::string strip_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\x1b' && i + 1 < s.size()) {
            const char k = s[i + 1];
            if (k == '[') {
                std::size_t j = i + 2;
                // A CSI sequence runs through bytes outside 0x40..0x7E up to a final byte inside
                // it; i lands on that final byte and the loop's ++i drops it, so ESC [ 3 1 m
                // vanishes whole.
                while (j < s.size() && (static_cast<unsigned char>(s[j]) < 0x40 ||
                                        static_cast<unsigned char>(s[j]) > 0x7e))
                    ++j;
                i = j;
            } else if (k == ']' || k == 'P' || k == '_' || k == '^') {
                // Strings end at BEL or ST.
                std::size_t j = i + 2;
                while (j < s.size() && s[j] != '\x07' &&
                       !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\'))
                    ++j;
                // On ST, i is left on its backslash and on BEL on the BEL itself, so the ++i steps
                // past the terminator; an unterminated string swallows the rest of the input.
                i = (j < s.size() && s[j] == '\x1b') ? j + 1 : j;
            } else if (k == '(' || k == ')' || k == '#' || k == '%') {
                // These escapes take one following byte, so ESC, the marker and that byte are
                // dropped with the ++i.
                i += 2;
            } else {
                i += 1;
            }
            continue;
        }
        // A CR followed by LF or another CR is dropped, so CRLF becomes one LF; a lone CR becomes
        // a line feed, e.g. "50%\r100%" reads as two lines.
        if (c == '\r') {
            if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) continue;
            out += '\n';
            continue;
        }
        // Other C0 controls, a trailing lone ESC included, are dropped; bytes at or above 0x20,
        // UTF-8 included, pass through.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') continue;
        out += c;
    }
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = a.size(), m = b.size();
    // The length difference is a lower bound on the distance, so a larger gap answers at once
    // without building rows.
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    // Three rolling rows keep memory at O(m); prev2, two rows back, serves the swap step.
    std::vector<std::size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
    for (std::size_t j = 0; j <= m; ++j)
        prev[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        std::size_t row_min = cur[0];
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            // A neighbour swap costs 1 instead of two substitutions: "status" against "stauts"
            // gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, prev2[j - 2] + 1);
            cur[j] = v;
            row_min = std::min(row_min, v);
        }
        // No row's minimum is below the one before it, so once a whole row exceeds limit the final
        // distance must too.
        if (row_min > limit) return limit + 1;
        prev2.swap(prev);
        prev.swap(cur);
    }
    // Clamps so every distance above limit reads as limit + 1.
    return std::min(prev[m], limit + 1);
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t end = s.find('\n', start);
        // A trailing newline adds no empty last line, while blank lines in between do: "a\n\nb\n"
        // gives "a", "", "b". A CR before the newline stays in the line.
        if (end == std::string_view::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr clamps to s's size, so a prefix longer than s just compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace kelvra::analyzer
