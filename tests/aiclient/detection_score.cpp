// aiclient_detection_score: drives the terminal's failure check over the recorded corpus, as the
// pane's bytes would reach it, and reports how well it tells failures from successes.
//
// With shell integration each case is a prompt, the typed line, the marks around the command's
// output and its real exit status; the request must then hold the exact command line, exit code
// and output. Without integration the text check sees only the echo of Return, the output and
// the next prompt. With --check the run fails under the agreed floors.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "ai/tools/corpus.hpp"
#include "app/assist/failure_check.hpp"
#include "app/assist/marks.hpp"
#include "base/cli_parse.hpp"

namespace {

using kelvra::assist::CommandTracker;
using kelvra::assist::FinishedCommand;
using kelvra::assist::TextCheck;

const std::string kToken = "5c0re70k";
const std::string kPrompt = "\x1b[1;32mcorpus@debian\x1b[0m:\x1b[1;34m~/w\x1b[0m$ ";

using Case = kelvra::corpus::Case;
using kelvra::corpus::load;

// Output as a pseudo-terminal delivers it: every line feed preceded by a carriage return.
std::string on_tty(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string mark(const std::string& body) {
    return "\x1b]133;" + body + ";k=" + kToken + "\x07";
}

// As the bash integration encodes the command line.
std::string encode(const std::string& s) {
    static const std::string plain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._~/=+,:@-";
    std::string out;
    for (char c : s) {
        if (plain.find(c) != std::string::npos) {
            out += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        }
    }
    return out;
}

// Feeds in uneven chunks, as reads from a pty come.
template <class F>
void chunked(const std::string& bytes, F&& feed) {
    static const std::size_t steps[] = {1, 7, 64, 3, 512, 13};
    std::size_t i = 0, k = 0;
    while (i < bytes.size()) {
        const std::size_t n = steps[k++ % std::size(steps)];
        feed(std::string_view(bytes).substr(i, n));
        i += n;
    }
}

struct Integrated {
    bool detected = false;
    bool exact = false;  // one finished command with the exact line, status and output
};

Integrated with_integration(const Case& c) {
    const std::string bytes = mark("A") + "\x1b]7;file://debian/tmp/w\x07" + kPrompt + c.command +
                              "\r\n" + mark("E;" + encode(c.command)) + mark("C") +
                              on_tty(c.output) + mark("D;" + std::to_string(c.exit_code)) +
                              mark("A") + kPrompt;
    CommandTracker tracker(kToken);
    std::vector<FinishedCommand> finished;
    chunked(bytes, [&](std::string_view b) { tracker.feed(b, finished); });
    Integrated r;
    for (const auto& f : finished)
        r.detected = r.detected || kelvra::assist::is_failure(f);
    r.exact = finished.size() == 1 && finished[0].command == c.command &&
              finished[0].exit_code == c.exit_code && finished[0].output == c.output &&
              finished[0].cwd == "/tmp/w";
    return r;
}

bool text_only(const Case& c) {
    using namespace std::chrono_literals;
    TextCheck check;
    const TextCheck::Clock::time_point t0{};
    // The prompt and the typed line come before Return; the check starts with Return.
    check.feed(kPrompt + c.command, t0);
    check.entered();
    chunked("\r\n" + on_tty(c.output) + kPrompt, [&](std::string_view b) { check.feed(b, t0); });
    return check.take(t0 + 10s).has_value();
}

double percent(int part, int whole) {
    return whole ? 100.0 * part / whole : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Drive the failure check over a recorded corpus and report how well it tells failures from "
        "successes."};
    std::string dir = ".";
    bool verbose = false, check = false;
    app.add_option("CORPUS_DIR", dir, "the recorded corpus")->check(CLI::ExistingDirectory);
    app.add_flag("-v,--verbose", verbose, "a line per case");
    app.add_flag("--check", check, "fail when the figures fall under the agreed floors");
    if (const auto status = kelvra::parse_command_line(app, argc, argv)) return *status;
    std::string error;
    const auto failures = load(dir + "/failures.jsonl", error);
    std::vector<Case> successes, quiet;
    if (error.empty()) successes = load(dir + "/successes.jsonl", error);
    if (error.empty()) quiet = load(dir + "/quiet.jsonl", error);
    if (!error.empty()) {
        std::fprintf(stderr, "aiclient_detection_score: %s\n", error.c_str());
        return 2;
    }

    int hits = 0, inexact = 0, text_hits = 0;
    for (const auto& c : failures) {
        const auto r = with_integration(c);
        const bool t = text_only(c);
        hits += r.detected;
        inexact += !r.exact;
        text_hits += t;
        if (verbose && (!r.detected || !r.exact || !t))
            std::printf("failure %-34s integration:%s%s text:%s\n", c.id.c_str(),
                        r.detected ? "found" : "MISSED", r.exact ? "" : " INEXACT",
                        t ? "found" : "missed");
    }
    // Commands that did what was asked: exit 0 with alarming output, or a non-zero status that
    // answers a question (no match, files differ). Neither may bring an overlay.
    int alarms = 0, text_alarms = 0, text_quiet_cases = 0;
    auto judge = [&](const std::vector<Case>& cases, bool text_too) {
        for (const auto& c : cases) {
            const auto r = with_integration(c);
            alarms += r.detected;
            inexact += !r.exact;
            const bool t = text_too && text_only(c);
            text_alarms += t;
            text_quiet_cases += text_too;
            if (verbose && (r.detected || !r.exact || t))
                std::printf("success %-34s integration:%s%s text:%s\n", c.id.c_str(),
                            r.detected ? "ALARM" : "quiet", r.exact ? "" : " INEXACT",
                            t ? "alarm" : "quiet");
        }
    };
    judge(successes, true);
    judge(quiet, true);

    const int nf = static_cast<int>(failures.size());
    const int ns = static_cast<int>(successes.size() + quiet.size());
    const double recall = percent(hits, nf), uninvited = percent(alarms, ns);
    std::printf("failures: %d; successes: %zu with exit 0, %zu answering with a non-zero status\n",
                nf, successes.size(), quiet.size());
    std::printf(
        "with integration: recall %d/%d = %.1f%%, uninvited %d/%d = %.1f%%, "
        "requests not exact: %d\n",
        hits, nf, recall, alarms, ns, uninvited, inexact);
    std::printf(
        "text fallback: recall %d/%d = %.1f%%, precision %d/%d = %.1f%%, "
        "uninvited %d/%d = %.1f%%\n",
        text_hits, nf, percent(text_hits, nf), text_hits, text_hits + text_alarms,
        percent(text_hits, text_hits + text_alarms), text_alarms, text_quiet_cases,
        percent(text_alarms, text_quiet_cases));
    if (!check) return 0;
    bool ok = true;
    if (recall < 98.0) {
        std::fprintf(stderr, "recall with integration %.1f%% is under 98%%\n", recall);
        ok = false;
    }
    if (uninvited > 2.0) {
        std::fprintf(stderr, "uninvited overlays with integration %.1f%% are over 2%%\n",
                     uninvited);
        ok = false;
    }
    if (inexact) {
        std::fprintf(stderr, "%d requests do not hold the exact command, status and output\n",
                     inexact);
        ok = false;
    }
    return ok ? 0 : 1;
}
