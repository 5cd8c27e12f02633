/*
 * Turns a pane's raw bytes into finished commands. `feed` passes bytes through the
 * `EscapeStripper`: OSC payloads go to `dispatch_osc`, and text runs go to `keep` only while a
 * command runs. OSC 133 marks drive the cycle. E stores the command line, C starts a command and
 * empties the buffers, D ends it with its status, and A drops a command that never sent D.
 * `take_output` joins the kept head and tail into the reported output.
 */
#include "app/assist/marks.hpp"

#include <algorithm>
#include <charconv>

#include "base/utf8.hpp"

namespace kelvra::assist {

namespace {

// Always returns at least one piece, empty pieces included: "a;;b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) return out;
        s.remove_prefix(p + 1);
    }
}

// Returns -1 for any byte that is not a hex digit, which `percent_decode` uses to leave bad
// escapes as written.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Drops the part of a UTF-8 character that a cut left at the start or at the end of `s`.
void trim_partial_utf8(std::string& s, bool at_start) {
    if (at_start) {
        std::size_t i = 0;  // a character has at most three bytes after its first
        while (i < s.size() && i < 3 && utf8::is_continuation(static_cast<unsigned char>(s[i])))
            ++i;
        s.erase(0, i);
        return;
    }
    s.erase(s.size() - utf8::incomplete_tail(s));
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs two hex digits after the '%': "%41b" decodes to "Ab", while "%4" and "%zz" are
        // copied unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

CommandTracker::CommandTracker(std::string token, OutputLimits limits)
    : token_(std::move(token)), limits_(limits) {}

void CommandTracker::keep(std::string_view text) {
    // Fills the head up to its limit first. With head 8192, 8000 already held and 500 new bytes,
    // 192 go to the head and 308 to the tail.
    const std::size_t to_head =
        std::min(text.size(), limits_.head - std::min(limits_.head, head_.size()));
    head_.append(text.substr(0, to_head));
    text.remove_prefix(to_head);
    if (text.empty()) return;
    tail_.append(text);
    // The tail is cut back only once it holds twice its limit, so each erase is paid for by a full
    // limit's worth of appends. With tail 24K, it grows to 48K, then 24K are dropped and added to
    // `cut_`.
    if (tail_.size() >= 2 * limits_.tail) {
        const std::size_t drop = tail_.size() - limits_.tail;
        tail_.erase(0, drop);
        cut_ += drop;
    }
}

std::string CommandTracker::take_output() {
    std::string out = std::move(head_);
    // Trims the tail to exactly its limit before the output is built.
    if (tail_.size() > limits_.tail) {
        cut_ += tail_.size() - limits_.tail;
        tail_.erase(0, tail_.size() - limits_.tail);
    }
    // A cut may split a UTF-8 character at either edge, so both edges are trimmed only when bytes
    // were dropped.
    if (cut_ > 0) {
        trim_partial_utf8(out, false);
        trim_partial_utf8(tail_, true);
        out += "\n[... " + std::to_string(cut_) + " bytes cut ...]\n";
    }
    out += tail_;
    head_.clear();
    tail_.clear();
    cut_ = 0;
    return out;
}

void CommandTracker::dispatch_osc(std::string_view p, std::vector<FinishedCommand>& finished) {
    if (p.starts_with("7;")) {
        // Only the shell's report at its prompt counts: a running program could print anything.
        if (!integrated_ || running_) return;
        std::string_view uri = p.substr(2);
        if (!uri.starts_with("file://")) return;
        uri.remove_prefix(7);
        const auto slash = uri.find('/');
        if (slash == std::string_view::npos) return;
        cwd_ = percent_decode(uri.substr(slash));
        return;
    }
    if (!p.starts_with("133;") || token_.empty()) return;
    const auto parts = split(p.substr(4), ';');
    // Only marks whose last field is "k=" plus this pane's token count, and the first such mark
    // switches the tracker to integrated mode.
    if (parts.empty() || parts.back() != "k=" + token_) return;
    integrated_ = true;
    const std::string_view kind = parts[0];
    if (kind == "E" && parts.size() >= 3) {
        pending_command_ = percent_decode(parts[1]);
    } else if (kind == "C") {
        running_ = true;
        // The command line comes from the E mark that preceded C. Without one, the finished
        // command's line is empty.
        command_ = std::move(pending_command_);
        pending_command_.clear();
        head_.clear();
        tail_.clear();
        cut_ = 0;
    } else if (kind == "D" && running_ && parts.size() >= 3) {
        int status = 0;
        const auto s = parts[1];
        // A status that does not parse as an integer is reported as 0.
        if (std::from_chars(s.data(), s.data() + s.size(), status).ec != std::errc{}) status = 0;
        running_ = false;
        finished.push_back({std::move(command_), take_output(), status, cwd_});
        command_.clear();
    } else if (kind == "A") {
        // A prompt without an end mark (the shell was interrupted): that command is over.
        running_ = false;
        head_.clear();
        tail_.clear();
        cut_ = 0;
    }
}

void CommandTracker::feed(std::string_view bytes, std::vector<FinishedCommand>& finished) {
    // Text outside a command is not kept: it is skipped without a look at its bytes.
    stripper_.feed(
        bytes,
        [this](std::string_view run) {
            if (running_) EscapeStripper::kept_runs(run, [this](std::string_view t) { keep(t); });
        },
        [&](std::string_view payload) { dispatch_osc(payload, finished); });
}

std::string strip_escapes(std::string_view bytes) {
    std::string out;
    EscapeStripper s;
    s.feed(
        bytes,
        [&](std::string_view run) {
            EscapeStripper::kept_runs(run, [&](std::string_view t) { out.append(t); });
        },
        [](std::string_view) {});
    return out;
}

}  // namespace kelvra::assist
