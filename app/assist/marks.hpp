// Reads the marks our shell integration writes into a pane's output (OSC 133 A/C/D/E and OSC 7)
// and collects each command's output between its start and end, with escape sequences removed.
// Marks must carry the pane's token: the same bytes in a program's output (a file being shown,
// a remote host) are only text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::assist {

struct FinishedCommand {
    std::string command;  // exact command line; empty when the shell could not tell it
    std::string output;   // escapes removed; long output cut in the middle with a marker
    int exit_code = 0;
    std::string cwd;  // as the shell last reported it (OSC 7), decoded
};

// How much of a command's output is kept: the first `head` and the last `tail` bytes.
struct OutputLimits {
    std::size_t head = 8 * 1024;
    std::size_t tail = 24 * 1024;
};

// Splits a byte stream, in any chunking, into the text a reader sees and OSC strings. Other escape
// sequences are dropped. Text comes in runs as they stand between escape sequences, control
// characters still in: a receiver that wants them gone passes each run through kept_runs (line
// feeds and tabs are text, other controls and carriage returns are dropped). Runs are found with
// a memory scan, so text nobody reads costs almost nothing. OSC strings longer than a limit are
// dropped whole.
class EscapeStripper {
  public:
    // `text` takes std::string_view runs, `osc` each OSC string's payload.
    template <class Text, class Osc>
    void feed(std::string_view bytes, Text&& text, Osc&& osc);

    // Calls `out` with each maximal piece of `run` without dropped control characters.
    template <class Out>
    static void kept_runs(std::string_view run, Out&& out);

  private:
    static constexpr std::size_t kMaxOsc = 64 * 1024;
    enum class State { text, esc, esc_inter, csi, osc, osc_esc, str, str_esc };
    State state_ = State::text;
    std::string osc_;
    bool osc_overflow_ = false;
};

class CommandTracker {
  public:
    explicit CommandTracker(std::string token, OutputLimits limits = {});

    // Raw bytes as the pane receives them, in any chunking. Each command that ends in them is
    // appended to `finished`.
    void feed(std::string_view bytes, std::vector<FinishedCommand>& finished);

    // A valid mark has been seen: the shell reports its commands, no guessing from text needed.
    bool integrated() const { return integrated_; }
    bool running() const { return running_; }
    const std::string& cwd() const { return cwd_; }

  private:
    void dispatch_osc(std::string_view payload, std::vector<FinishedCommand>& finished);
    void keep(std::string_view text);
    std::string take_output();

    std::string token_;
    OutputLimits limits_;
    EscapeStripper stripper_;
    bool integrated_ = false;
    bool running_ = false;
    std::string pending_command_;
    std::string command_;
    std::string cwd_;
    std::string head_;
    std::string tail_;
    std::uint64_t cut_ = 0;  // bytes dropped between head and tail
};

// "%41b" -> "Ab"; malformed escapes stay as written.
std::string percent_decode(std::string_view s);

// The text of `bytes` without escape sequences and control characters (line feeds and tabs kept,
// carriage returns dropped) - what a reader of the output would see, line by line.
std::string strip_escapes(std::string_view bytes);

template <class Out>
void EscapeStripper::kept_runs(std::string_view run, Out&& out) {
    std::size_t start = 0;
    for (std::size_t k = 0; k < run.size(); ++k) {
        const auto u = static_cast<unsigned char>(run[k]);
        if (u >= 0x20 ? u != 0x7F : (u == '\n' || u == '\t')) continue;
        if (k > start) out(run.substr(start, k - start));
        start = k + 1;
    }
    if (start < run.size()) out(run.substr(start));
}

template <class Text, class Osc>
void EscapeStripper::feed(std::string_view bytes, Text&& text, Osc&& osc) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (state_ == State::text) {
            const std::size_t esc = bytes.find('\x1B', i);
            const std::size_t stop = esc == std::string_view::npos ? bytes.size() : esc;
            if (stop > i) text(bytes.substr(i, stop - i));
            if (esc == std::string_view::npos) return;
            state_ = State::esc;
            i = esc + 1;
            continue;
        }
        if (state_ == State::csi) {
            // Parameters and intermediates up to the final byte, in a loop of their own: colour
            // floods are mostly these.
            while (i < bytes.size()) {
                const auto u = static_cast<unsigned char>(bytes[i++]);
                if (u == 0x1B) {
                    state_ = State::esc;
                    break;
                }
                if (u >= 0x40 && u <= 0x7E) {
                    state_ = State::text;
                    break;
                }
            }
            continue;
        }
        const char c = bytes[i];
        const auto u = static_cast<unsigned char>(c);
        switch (state_) {
            case State::text:
            case State::csi:
                break;
            case State::esc:
                if (c == '[') {
                    state_ = State::csi;
                } else if (c == ']') {
                    state_ = State::osc;
                    osc_.clear();
                    osc_overflow_ = false;
                } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
                    state_ = State::str;
                } else if (u >= 0x20 && u <= 0x2F) {
                    state_ = State::esc_inter;
                } else if (u != 0x1B) {
                    state_ = State::text;
                }
                break;
            case State::esc_inter:
                if (u < 0x20 || u > 0x2F) state_ = State::text;
                break;
            case State::osc:
                if (u == 0x07) {
                    if (!osc_overflow_) osc(std::string_view(osc_));
                    state_ = State::text;
                } else if (u == 0x1B) {
                    state_ = State::osc_esc;
                } else if (osc_.size() < kMaxOsc) {
                    osc_ += c;
                } else {
                    osc_overflow_ = true;
                }
                break;
            case State::osc_esc:
                if (!osc_overflow_) osc(std::string_view(osc_));
                state_ = State::esc;
                // ESC \ ends the string; any other ESC also begins the next sequence.
                if (c != '\\') continue;
                state_ = State::text;
                break;
            case State::str:
                if (u == 0x1B) state_ = State::str_esc;
                break;
            case State::str_esc:
                state_ = c == '\\' ? State::text : State::str;
                break;
        }
        ++i;
    }
}

}  // namespace kelvra::assist
