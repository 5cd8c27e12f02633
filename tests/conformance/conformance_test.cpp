// Replays byte streams recorded from real programs and compares the screen with the one tmux drew
// from the same bytes (scripts/record-vt records them; cases/ holds them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "screen_view.hpp"

namespace kelvra::conformance {
namespace {

namespace fs = std::filesystem;

// Cases the core does not draw right yet, with what it lacks. The goal is an empty list: a listed
// case that starts to match fails, so that it is taken off.
const std::map<std::string, std::string> known_failures = {};

// The expected state of one case, loaded from its .json and .screen files. Screen rows are stored
// right-trimmed. Both wide and erased_bg are keyed by (row, column), in that order: wide marks the
// cells where a wide character starts, and erased_bg gives the background of blank cells.
struct Reference {
    std::size_t cols = 0, rows = 0;
    std::vector<std::string> screen;
    std::size_t cursor_x = 0, cursor_y = 0;
    bool cursor_visible = true;
    bool alt_screen = false;
    std::set<std::pair<std::size_t, std::size_t>> wide;
    std::map<std::pair<std::size_t, std::size_t>, std::string> erased_bg;
};

// Reads the whole file as bytes. It throws when the file cannot be opened, which gtest reports as
// a failure of the calling test.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// find_last_not_of returns npos for an empty or all-space string, and npos + 1 wraps to 0. Then
// erase(0) clears the string, so "   " becomes "".
std::string rtrim(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// j.at throws on a missing key, which fails the case. Each erased_bg run is row, start, end
// (exclusive) and colour, expanded to one entry per cell: a run of 2, 5, 8 gives cells (2,5),
// (2,6) and (2,7).
Reference load(const std::string& name) {
    const fs::path dir = KELVRA_CONFORMANCE_CASES;
    const auto j = nlohmann::json::parse(read_file(dir / (name + ".json")));
    Reference r;
    r.cols = j.at("cols");
    r.rows = j.at("rows");
    r.cursor_x = j.at("cursor").at(0);
    r.cursor_y = j.at("cursor").at(1);
    r.cursor_visible = j.at("cursor_visible");
    r.alt_screen = j.at("alt_screen");
    for (const auto& w : j.at("wide"))
        r.wide.insert({w.at(0).get<std::size_t>(), w.at(1).get<std::size_t>()});
    for (const auto& run : j.at("erased_bg")) {
        const auto y = run.at(0).get<std::size_t>();
        for (auto x = run.at(1).get<std::size_t>(); x < run.at(2).get<std::size_t>(); ++x)
            r.erased_bg[{y, x}] = run.at(3).get<std::string>();
    }
    std::istringstream lines(read_file(dir / (name + ".screen")));
    for (std::string line; std::getline(lines, line);)
        r.screen.push_back(rtrim(line));
    // difference reads ref.screen[y] for every y below rows, so a screen file with any other
    // number of lines is refused here.
    if (r.screen.size() != r.rows) throw std::runtime_error(name + ".screen: wrong row count");
    return r;
}

// Empty when the terminal shows the reference, else what differs (a few lines at most).
std::string difference(const Reference& ref, const Shown& got) {
    // reported counts every difference but only the first 8 are written out. The rest are summed
    // up at the end.
    std::ostringstream out;
    int reported = 0;
    auto report = [&](const std::string& what) {
        if (reported++ < 8) out << "  " << what << "\n";
    };
    // tmux's capture ends a row at its last written cell; blanks after it are the same on screen.
    for (std::size_t y = 0; y < ref.rows; ++y) {
        std::string text;
        // Rows the terminal does not have compare as empty text.
        if (y < got.rows.size())
            for (const ShownCell& c : got.rows[y])
                text += c.text;
        text = rtrim(text);
        if (text != ref.screen[y])
            report("row " + std::to_string(y) + ": want \"" + ref.screen[y] + "\"\n" +
                   std::string(9 + std::to_string(y).size(), ' ') + "got  \"" + text + "\"");
    }
    // Wide cells are collected from the terminal and compared both ways, so a missing and an extra
    // wide character are both reported.
    std::set<std::pair<std::size_t, std::size_t>> wide;
    for (std::size_t y = 0; y < got.rows.size(); ++y)
        for (std::size_t x = 0; x < got.rows[y].size(); ++x)
            if (got.rows[y][x].wide) wide.insert({y, x});
    for (const auto& [y, x] : ref.wide)
        if (!wide.contains({y, x}))
            report("row " + std::to_string(y) + " column " + std::to_string(x) +
                   ": want a wide character");
    for (const auto& [y, x] : wide)
        if (!ref.wide.contains({y, x}))
            report("row " + std::to_string(y) + " column " + std::to_string(x) +
                   ": a wide character that should not be there");
    // With a wrap pending, tmux reports the column past the margin; xterm and we the margin.
    const std::size_t want_x = std::min(ref.cursor_x, ref.cols - 1);
    // For example, with 80 columns a reference x of 80 and a terminal x of 79 both become 79 and
    // match.
    const std::size_t got_x = std::min(got.cursor_x, ref.cols - 1);
    if (want_x != got_x || ref.cursor_y != got.cursor_y)
        report("cursor: want " + std::to_string(want_x) + "," + std::to_string(ref.cursor_y) +
               " got " + std::to_string(got_x) + "," + std::to_string(got.cursor_y));
    if (ref.cursor_visible != got.cursor_visible)
        report(std::string("cursor visible: want ") + (ref.cursor_visible ? "yes" : "no"));
    if (ref.alt_screen != got.alt_screen)
        report(std::string("alternate screen: want ") + (ref.alt_screen ? "on" : "off"));
    // Only cells whose text is a single space are checked. A blank cell that erased_bg does not
    // list must have the empty default background.
    for (std::size_t y = 0; y < got.rows.size() && y < ref.rows; ++y)
        for (std::size_t x = 0; x < got.rows[y].size(); ++x) {
            const ShownCell& c = got.rows[y][x];
            if (c.text != " ") continue;
            const auto it = ref.erased_bg.find({y, x});
            const std::string want = it == ref.erased_bg.end() ? "" : it->second;
            if (c.bg != want)
                report("row " + std::to_string(y) + " column " + std::to_string(x) +
                       ": erased background want \"" + want + "\" got \"" + c.bg + "\"");
        }
    if (reported > 8) out << "  ... " << reported - 8 << " more\n";
    return out.str();
}

// The same bytes in different splits: whole, byte by byte, and random pieces.
std::vector<std::pair<std::string, std::vector<std::string_view>>> splits(std::string_view bytes) {
    std::vector<std::pair<std::string, std::vector<std::string_view>>> out;
    out.push_back({"whole", {bytes}});
    auto& single = out.emplace_back("bytes", std::vector<std::string_view>{}).second;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        single.push_back(bytes.substr(i, 1));
    auto& random = out.emplace_back("random", std::vector<std::string_view>{}).second;
    // The fixed seed makes the random pieces the same on every run, so a failure can be repeated.
    // Each piece is 1 to 97 bytes, and substr shortens the last one at the end. The views point
    // into bytes, which must outlive the result.
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = 1 + rng() % 97;
        random.push_back(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    // Each .bin file names a case by its stem. Sorting keeps the test order and names stable,
    // because directory_iterator's order is unspecified.
    for (const auto& e : fs::directory_iterator(KELVRA_CONFORMANCE_CASES))
        if (e.path().extension() == ".bin") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Recorded : public testing::TestWithParam<std::string> {};

TEST_P(Recorded, MatchesReference) {
    const std::string& name = GetParam();
    const Reference ref = load(name);
    const std::string bytes = read_file(fs::path(KELVRA_CONFORMANCE_CASES) / (name + ".bin"));
    std::string failures;
    // Each split is fed to a fresh terminal. The first split that differs stops the loop, and its
    // difference is what gets reported.
    for (const auto& [how, pieces] : splits(bytes)) {
        Terminal t(ref.cols, ref.rows);
        for (std::string_view p : pieces)
            t.feed(p);
        const std::string diff = difference(ref, shown(t));
        if (!diff.empty()) {
            failures = "fed " + how + ":\n" + diff;
            break;
        }
    }
    const auto known = known_failures.find(name);
    // A listed case must still differ: if it matches, the test fails so the entry is removed.
    // Otherwise its difference is printed and the test is skipped, not failed.
    if (known != known_failures.end()) {
        if (failures.empty())
            FAIL() << name << " matches its reference now; take it off known_failures";
        std::cout << "KNOWN FAILURE " << name << ": " << known->second << "\n" << failures;
        GTEST_SKIP() << "known failure: " << known->second;
    }
    EXPECT_TRUE(failures.empty()) << name << " differs from its reference, " << failures;
}

INSTANTIATE_TEST_SUITE_P(Cases, Recorded, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // Any character that is not a letter or digit becomes an underscore,
                             // so a case file name with dashes or dots still gives a usable test
                             // name.
                             std::string n = info.param;
                             std::replace_if(
                                 n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

// The comparison sees each kind of difference: the recorded bytes plus a little more must no
// longer match (and match again with nothing added).
TEST(Runner, CatchesEachKindOfDifference) {
    // Starts from one recorded case. With nothing added it must match, and each other addition
    // aims at one check in difference, which must then report something.
    const std::string name = "python_repl";
    const Reference ref = load(name);
    const std::string bytes = read_file(fs::path(KELVRA_CONFORMANCE_CASES) / (name + ".bin"));
    struct Change {
        const char* what;
        const char* more;
    };
    const Change changes[] = {
        {"nothing", ""},
        {"a character", "x"},
        {"a character past the last one in a row", "\x1b[1;79Hx"},
        {"a wide character", "\xe6\xbc\xa2"},
        {"the cursor", "\x1b[C"},
        {"cursor visibility", "\x1b[?25l"},
        {"the alternate screen", "\x1b[?1049h\x1b[?1049l\x1b[?1049h"},
        {"a blank cell's background", "\x1b[41m \x1b[m"},
    };
    for (const auto& [what, more] : changes) {
        Terminal t(ref.cols, ref.rows);
        t.feed(bytes);
        t.feed(more);
        const bool differs = !difference(ref, shown(t)).empty();
        // A change is expected to differ exactly when it adds bytes, so the empty change also
        // proves the recorded case matches on its own.
        EXPECT_EQ(differs, std::string_view(more) != "") << what;
    }
}

// Every case is complete and every listed failure names a case.
TEST(Cases, AreCompleteAndKnownFailuresExist) {
    // Each .bin needs both reference files. An entry in known_failures that names no case would
    // never run, so it is reported too.
    const auto names = case_names();
    EXPECT_FALSE(names.empty());
    for (const std::string& n : names) {
        const fs::path dir = KELVRA_CONFORMANCE_CASES;
        EXPECT_TRUE(fs::exists(dir / (n + ".screen"))) << n;
        EXPECT_TRUE(fs::exists(dir / (n + ".json"))) << n;
    }
    for (const auto& [n, why] : known_failures)
        EXPECT_TRUE(std::find(names.begin(), names.end(), n) != names.end()) << n;
}

}  // namespace
}  // namespace kelvra::conformance
