// The one UTF-8 codec of the project. Decoding follows the Unicode "maximal subpart" practice:
// a broken sequence is replaced as one unit, as far as its bytes could still have begun a
// well-formed character, so that both ends of the socket, the core and the config reader agree
// on what a byte string says.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

constexpr bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// One character read from the start of a byte string.
struct Step {
    enum class Status : unsigned char {
        Ok,         // cp is a well-formed character of `size` bytes
        Invalid,    // `size` bytes (at least one) can never begin a character
        Truncated,  // all `size` bytes are a well-formed beginning, but the input ends there
    };
    char32_t cp = kReplacement;  // the character, or U+FFFD
    std::size_t size = 0;        // 0 only for empty input
    Status status = Status::Invalid;

    constexpr bool ok() const { return status == Status::Ok; }
};

constexpr Step next(std::string_view s) {
    if (s.empty()) return {kReplacement, 0, Step::Status::Truncated};
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80) return {lead, 1, Step::Status::Ok};
    std::size_t need = 0;
    char32_t cp = 0;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {kReplacement, 1, Step::Status::Invalid};
    }
    std::size_t i = 1;
    for (; i < need; ++i) {
        if (i == s.size()) return {kReplacement, i, Step::Status::Truncated};
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < lo || c > hi) return {kReplacement, i, Step::Status::Invalid};
        cp = (cp << 6) | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, need, Step::Status::Ok};
}

// Appends ch; anything that is not a Unicode scalar value becomes U+FFFD.
inline void append(std::string& out, char32_t ch) {
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = kReplacement;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// Decodes the whole string; each broken sequence becomes one U+FFFD.
inline std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Step step = next(s);
        out.push_back(step.cp);
        s.remove_prefix(step.size);
    }
    return out;
}

// Appends `in` as well-formed UTF-8: each broken sequence becomes one U+FFFD.
inline void append_lossy(std::string& out, std::string_view in) {
    while (!in.empty()) {
        std::size_t plain = 0;
        while (plain < in.size() && static_cast<unsigned char>(in[plain]) < 0x80)
            ++plain;
        out.append(in.data(), plain);
        in.remove_prefix(plain);
        if (in.empty()) break;
        const Step step = next(in);
        if (step.ok())
            out.append(in.data(), step.size);
        else
            append(out, kReplacement);
        in.remove_prefix(step.size);
    }
}

// Where the first byte that does not belong to a well-formed character is, or nothing.
constexpr std::optional<std::size_t> first_invalid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Step step = next(s.substr(i));
        if (!step.ok()) return i;
        i += step.size;
    }
    return std::nullopt;
}

// Bytes at the end of `s` that begin a well-formed character but stop before its end: what a
// reader keeps back until the rest arrives.
constexpr std::size_t incomplete_tail(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        if (is_continuation(static_cast<unsigned char>(s[s.size() - back]))) continue;
        const Step step = next(s.substr(s.size() - back));
        return step.status == Step::Status::Truncated ? back : 0;
    }
    return 0;
}

}  // namespace kelvra::utf8
