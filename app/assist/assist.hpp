// Pure pieces of the assistant in the terminal: spotting a failure in a pane's recent output,
// the overlay's key handling and its rows. The App glue lives in app/ui/overlay.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assist/ai_client.hpp"
#include "app/input/events.hpp"
#include "core/unicode.hpp"

namespace kelvra::assist {

// Looked for, in this order, in the lower-cased output.
inline constexpr std::array<std::string_view, 25> kErrorPatterns = {
    "command not found",
    "no space left",
    "enospc",
    "address already in use",
    "eaddrinuse",
    "module not found",
    "cannot find module",
    "permission denied",
    "no such file or directory",
    "is not recognized",
    "segmentation fault",
    "killed",
    "abort",
    "panic:",
    "error:",
    "fatal:",
    "traceback",
    "exception",
    "failed to",
    "cannot find",
    "not found",
    "denied",
    "refused",
    "timeout",
    "connection reset",
};

inline constexpr std::int32_t kExitCode = 127;  // what the engine is told, whatever failed
inline constexpr std::chrono::seconds kRequestSpacing{2};
inline constexpr std::chrono::seconds kSuggestionLifetime{10};

using Color = std::array<float, 4>;
inline constexpr Color kOverlayBg = {0.12f, 0.14f, 0.20f, 1.0f};
inline constexpr Color kOverlayMuted = {0.5f, 0.5f, 0.55f, 1.0f};  // separator and hint
inline constexpr Color kOverlayTitle = {1.0f, 0.8f, 0.2f, 1.0f};
inline constexpr Color kOverlayText = {0.7f, 0.7f, 0.75f, 1.0f};  // description and blank rows
inline constexpr Color kOverlayAction = {0.4f, 0.9f, 0.4f, 1.0f};

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

inline bool has_error_pattern(std::string_view lowered) {
    return std::any_of(kErrorPatterns.begin(), kErrorPatterns.end(), [&](std::string_view p) {
        return lowered.find(p) != std::string_view::npos;
    });
}

inline std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && ws(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && ws(s.back()))
        s.remove_suffix(1);
    return s;
}

struct Failure {
    std::string command;
    std::string error_line;  // as written, carriage return included
    friend bool operator==(const Failure&, const Failure&) = default;
};

// The failing command: named by the shell's not-found message, else what follows the prompt on
// the line before the error.
inline std::string command_for(std::string_view error_line, std::string_view previous_line) {
    constexpr std::string_view kNotFoundColon = "command not found: ";
    if (auto p = error_line.find(kNotFoundColon); p != std::string_view::npos) {
        return std::string(trim_ws(error_line.substr(p + kNotFoundColon.size())));
    }
    if (error_line.find("command not found") != std::string_view::npos) {
        // "bash: foo: command not found": the second colon-separated part names the command.
        auto first = error_line.find(':');
        if (first != std::string_view::npos) {
            auto rest = error_line.substr(first + 1);
            auto second = trim_ws(rest.substr(0, rest.find(':')));
            if (!second.empty() && second != "command not found") return std::string(second);
        }
    }
    auto prev = trim_ws(previous_line);
    if (auto p = prev.rfind("% "); p != std::string_view::npos)
        return std::string(prev.substr(p + 2));
    if (auto p = prev.rfind("$ "); p != std::string_view::npos)
        return std::string(prev.substr(p + 2));
    return std::string(prev);
}

// The first line showing an error pattern and the command behind it; nothing when no line does.
inline std::optional<Failure> find_failure(std::string_view text) {
    std::string_view previous;
    std::size_t start = 0;
    for (;;) {
        auto lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (has_error_pattern(ascii_lower(line))) {
            return Failure{command_for(line, previous), std::string(line)};
        }
        if (lf == std::string_view::npos) return std::nullopt;
        previous = line;
        start = lf + 1;
    }
}

// Requests are at least two whole seconds apart.
inline bool request_allowed(std::chrono::steady_clock::duration since_last) {
    return std::chrono::duration_cast<std::chrono::seconds>(since_last) >= kRequestSpacing;
}

// Whether the failure check looks at the focused pane's text at all.
inline bool failure_check_due(std::chrono::steady_clock::duration since_last_request,
                              bool suggestion_shown, bool client_present,
                              const std::string* focused_recent_output) {
    return request_allowed(since_last_request) && !suggestion_shown && client_present &&
           focused_recent_output != nullptr && !focused_recent_output->empty();
}

inline bool suggestion_expired(const AiSuggestion& s, std::chrono::steady_clock::time_point now) {
    return now - s.received_at > kSuggestionLifetime;
}

// What a key press does while a suggestion is shown.
struct KeyDecision {
    enum class Kind {
        Ignore,         // a modifier alone: nothing changes, the key is not consumed
        RunAction,      // type action `action`'s command and Return; consumed
        Keep,           // a digit beyond the actions: the overlay stays; consumed
        Dismiss,        // Esc: consumed
        DismissPassOn,  // any other key: the overlay goes and the key goes on
    };
    Kind kind = Kind::Ignore;
    std::size_t action = 0;  // index, for RunAction
    friend bool operator==(const KeyDecision&, const KeyDecision&) = default;
};

inline std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

inline KeyDecision overlay_key_decision(const LogicalKey& key, std::size_t action_count) {
    using K = KeyDecision::Kind;
    if (key.kind == LogicalKey::Kind::Named) {
        if (is_modifier_key(key.named)) return {K::Ignore};
        if (key.named == NamedKey::Escape) return {K::Dismiss};
        return {K::DismissPassOn};
    }
    if (key.kind == LogicalKey::Kind::Character && utf8_length(key.character) == 1 &&
        key.character.size() == 1 && key.character[0] >= '1' && key.character[0] <= '9') {
        auto n = static_cast<std::size_t>(key.character[0] - '0');
        if (n <= action_count) return {K::RunAction, n - 1};
        return {K::Keep};
    }
    return {K::DismissPassOn};
}

struct OverlayRow {
    std::u32string text;  // exactly the grid's width
    Color fg;
};

inline OverlayRow overlay_row(std::u32string text, std::size_t cols, Color fg) {
    text.resize(cols, U' ');  // cut off after `cols` characters, or padded with spaces
    return {std::move(text), fg};
}

// The overlay's rows, top to bottom, each `cols` cells wide.
inline std::vector<OverlayRow> overlay_rows(const AiSuggestion& s, std::size_t cols) {
    std::vector<OverlayRow> rows;
    rows.push_back(overlay_row(std::u32string(std::min<std::size_t>(cols, 80), U'\u2500'), cols,
                               kOverlayMuted));
    // Built with append: GCC 12 warns (-Wrestrict, a false positive) on `U" " + u32string`.
    auto indented = [](const std::string& utf8) {
        std::u32string t(1, U' ');
        t.append(decode_utf8(utf8));
        return t;
    };
    rows.push_back(overlay_row(indented(s.title).append(1, U' '), cols, kOverlayTitle));
    if (!s.description.empty()) {
        rows.push_back(overlay_row(indented(s.description), cols, kOverlayText));
    }
    rows.push_back(overlay_row(U"", cols, kOverlayText));
    for (std::size_t i = 0; i < s.actions.size(); ++i) {
        const AiAction& a = s.actions[i];
        std::string text = " [" + std::to_string(i + 1) + "] " + a.label;
        if (a.risk == "high") {
            text += " [!]";
        } else if (a.risk == "medium") {
            text += " [~]";
        }
        rows.push_back(overlay_row(decode_utf8(text), cols, kOverlayAction));
    }
    rows.push_back(overlay_row(U"", cols, kOverlayText));
    rows.push_back(overlay_row(U" Press 1-9 to execute, Esc to dismiss", cols, kOverlayMuted));
    return rows;
}

// Top of the overlay block: on the pane's bottom edge, but never above the pane's top.
inline float overlay_top(float pane_y, float pane_height, std::size_t rows, float cell_height) {
    return std::max(pane_y + pane_height - static_cast<float>(rows) * cell_height, pane_y);
}

}  // namespace kelvra::assist
