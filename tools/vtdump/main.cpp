// kelvra-vtdump: feeds standard input to a fresh terminal and prints its state as one JSON object.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/cli_parse.hpp"
#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace {

using kelvra::Cell;
using kelvra::Color;
using kelvra::Pen;
using kelvra::Row;
using Json = nlohmann::ordered_json;

// Encodes a colour as one string. For example, palette index 1 gives "indexed:1" and red 255,
// green 0, blue 0 gives "rgb:255,0,0". The return after the switch covers a kind value outside the
// enumerators.
std::string color_name(const Color& c) {
    switch (c.kind) {
        case Color::Kind::Default:
            return "default";
        case Color::Kind::Indexed:
            return "indexed:" + std::to_string(c.index());
        case Color::Kind::Rgb:
            return "rgb:" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                   std::to_string(c.b);
    }
    return "default";
}

// The final return gives "none" for a value that matches no enumerator, such as unexpected
// underline bits.
const char* underline_name(kelvra::UnderlineStyle u) {
    switch (u) {
        case kelvra::UnderlineStyle::None:
            return "none";
        case kelvra::UnderlineStyle::Single:
            return "single";
        case kelvra::UnderlineStyle::Double:
            return "double";
        case kelvra::UnderlineStyle::Curly:
            return "curly";
        case kelvra::UnderlineStyle::Dotted:
            return "dotted";
        case kelvra::UnderlineStyle::Dashed:
            return "dashed";
    }
    return "none";
}

// The attributes a pen or cell sets, by name; only those that are on besides the first three.
void add_attrs(Json& j, std::uint16_t attrs) {
    using namespace kelvra::attr;
    j["bold"] = (attrs & kBold) != 0;
    j["underline"] = (attrs & kUnderlineMask) != 0;
    j["inverse"] = (attrs & kInverse) != 0;
    const auto flag = [&](const char* name, std::uint16_t bit) {
        if (attrs & bit) j[name] = true;
    };
    flag("dim", kDim);
    flag("italic", kItalic);
    flag("blink", kBlink);
    flag("hidden", kHidden);
    flag("strike", kStrike);
    flag("overline", kOverline);
    // Any nonzero underline bits make "underline" true. The style name comes from the same bits
    // shifted down to an enum value, and it is added only when some underline is set.
    if (attrs & kUnderlineMask)
        j["underline_style"] = underline_name(
            static_cast<kelvra::UnderlineStyle>((attrs & kUnderlineMask) >> kUnderlineShift));
}

// fg and bg are always present. The attribute keys come from add_attrs, and underline_color
// appears only when it differs from the default.
Json pen_json(const Pen& p) {
    Json j{{"fg", color_name(p.fg)}, {"bg", color_name(p.bg)}};
    add_attrs(j, p.attrs);
    if (!p.underline_color.is_default()) j["underline_color"] = color_name(p.underline_color);
    return j;
}

// A row as the screen shows it: a wide character once, a cluster whole, trailing spaces kept
// up to the screen width.
std::string row_string(const kelvra::Terminal& t, const Row& row) {
    std::string s;
    // Loops to the screen width rather than row.size(), so at_or_blank pads a shorter row with
    // blanks. Spacer cells are skipped so a wide character is written once, and any combining
    // cluster is appended right after its base character.
    for (std::size_t x = 0; x < t.cols(); ++x) {
        const Cell& c = row.at_or_blank(x);
        if (c.spacer()) continue;
        kelvra::append_utf8(s, c.ch);
        if (const kelvra::CellExtra* e = t.extra(c))
            for (char32_t ch : e->cluster)
                kelvra::append_utf8(s, ch);
    }
    return s;
}

// Block has no case of its own and falls through to the shared "block" return, which also covers
// unknown values.
const char* shape_name(kelvra::CursorShape s) {
    switch (s) {
        case kelvra::CursorShape::Underline:
            return "underline";
        case kelvra::CursorShape::Bar:
            return "bar";
        case kelvra::CursorShape::Block:
            break;
    }
    return "block";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Feed standard input to a new terminal and print its state as JSON."};
    // A chunk of 0 means each block read from stdin goes to feed in a single call.
    std::size_t cols = 80, rows = 24, chunk = 0, scroll_up = 0;
    std::string query;
    std::vector<std::size_t> range;
    app.add_option("--cols", cols, "screen width in cells")->check(CLI::Range(1, 10000));
    app.add_option("--rows", rows, "screen height in cells")->check(CLI::Range(1, 10000));
    app.add_option("--chunk", chunk,
                   "feed the input in calls of this many bytes (default: one call)")
        ->check(CLI::PositiveNumber);
    // The option pointers are kept so that later code can test whether an option was given at all.
    // PositiveNumber rejects 0 for --chunk and --scroll-up.
    auto* scroll_opt = app.add_option("--scroll-up", scroll_up,
                                      "scroll the view this many rows into the scrollback")
                           ->check(CLI::PositiveNumber);
    auto* search_opt = app.add_option("--search", query, "report every match of this text");
    // expected(4) makes CLI11 require exactly four values, so range can later be indexed 0 to 3
    // without a size check.
    auto* text_opt = app.add_option("--text", range, "text of the view range SC SR EC ER")
                         ->expected(4)
                         ->type_name("SC SR EC ER");
    if (const auto status = kelvra::parse_command_line(app, argc, argv)) return *status;

    // Each block goes to the core as soon as it is read (the parser carries its state across
    // calls), so the input is never held whole; with --chunk the pieces are cut as from the
    // whole input.
    kelvra::Terminal t(cols, rows);
    {
        // The read buffer holds 1 MiB.
        std::vector<char> block(1 << 20);
        std::string pending;
        std::size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), stdin)) > 0) {
            if (chunk == 0) {
                t.feed(std::string_view(block.data(), n));
                continue;
            }
            pending.append(block.data(), n);
            // Feeds whole chunks from pending and keeps the remainder for the next read, so chunk
            // boundaries fall at the same offsets as if the input were cut in one piece. For
            // example, with chunk 3 and 10 bytes pending, bytes 0-3, 3-6 and 6-9 are fed, pos ends
            // at 9, and 1 byte stays pending.
            std::size_t pos = 0;
            for (; pending.size() - pos >= chunk; pos += chunk)
                t.feed(std::string_view(pending).substr(pos, chunk));
            pending.erase(0, pos);
        }
        // fread returns 0 both at end of file and on error, so the error flag is checked once the
        // loop ends.
        if (std::ferror(stdin)) {
            std::fprintf(stderr, "kelvra-vtdump: cannot read standard input\n");
            return 1;
        }
        // The last piece, shorter than chunk, is fed only after all input has been read.
        if (!pending.empty()) t.feed(pending);
    }
    // The view is scrolled only when --scroll-up was given, after all input has been fed.
    if (*scroll_opt) t.scroll_view_up(scroll_up);

    Json out;
    out["cols"] = t.cols();
    out["rows"] = t.rows();
    const kelvra::CursorState& cur = t.cursor();
    out["cursor"] = {
        {"x", cur.x}, {"y", cur.y}, {"visible", cur.visible}, {"shape", shape_name(cur.shape)}};
    out["alt_screen"] = t.alt_screen();
    out["scroll_top"] = t.scroll_top();
    out["scroll_bottom"] = t.scroll_bottom();
    out["viewport_offset"] = t.view_offset();
    out["saved_cursor"] = {{"x", t.saved_cursor().x}, {"y", t.saved_cursor().y}};
    out["pen"] = pen_json(t.pen());
    out["saved_pen"] = pen_json(t.saved_pen());

    // grid is built from screen_row, while the visible array further down uses visible_row, which
    // is where viewport scrolling would show.
    Json grid = Json::array(), wrapped = Json::array();
    for (std::size_t r = 0; r < t.rows(); ++r) {
        grid.push_back(row_string(t, t.screen_row(r)));
        // wrapped lists the indices of screen rows whose wrapped flag is set.
        if (t.screen_row(r).wrapped()) wrapped.push_back(r);
    }
    out["grid"] = std::move(grid);
    out["wrapped"] = std::move(wrapped);

    Json cells = Json::array();
    for (std::size_t r = 0; r < t.rows(); ++r) {
        const Row& row = t.screen_row(r);
        // Unlike row_string, this loop stops at row.size().
        for (std::size_t c = 0; c < row.size(); ++c) {
            const Cell& cell = row[c];
            // Only the pen attribute bits are kept, so other bits in cell.attrs never show in the
            // output.
            const std::uint16_t attrs = cell.attrs & kelvra::attr::kPenMask;
            // Spacers and cells with default colours and no pen attributes are left out. Wide
            // cells are always listed so that their width shows.
            if (cell.spacer() ||
                (cell.fg.is_default() && cell.bg.is_default() && attrs == 0 && !cell.wide()))
                continue;
            Json j{
                {"row", r}, {"col", c}, {"fg", color_name(cell.fg)}, {"bg", color_name(cell.bg)}};
            add_attrs(j, attrs);
            if (cell.wide()) j["wide"] = true;
            if (const kelvra::CellExtra* e = t.extra(cell)) {
                if (!e->underline_color.is_default())
                    j["underline_color"] = color_name(e->underline_color);
                // A nonzero link value is resolved to its text through the terminal's hyperlink
                // table.
                if (e->link) j["link"] = std::string(t.hyperlink(e->link));
            }
            cells.push_back(std::move(j));
        }
    }
    out["cells"] = std::move(cells);
    Json scrollback = Json::array();
    for (std::size_t i = 0; i < t.scrollback_size(); ++i)
        scrollback.push_back(row_string(t, t.scrollback_row(i)));
    out["scrollback"] = std::move(scrollback);
    Json visible = Json::array();
    for (std::size_t r = 0; r < t.rows(); ++r)
        visible.push_back(row_string(t, t.visible_row(r)));
    out["visible"] = std::move(visible);
    out["tab_stops"] = t.tab_stops();
    Json modes = Json::object();
    const kelvra::ModeSet& m = t.modes();
    modes["insert"] = m.test(kelvra::Mode::Insert);
    modes["origin"] = m.test(kelvra::Mode::Origin);
    modes["autowrap"] = m.test(kelvra::Mode::AutoWrap);
    modes["cursor_keys"] = m.test(kelvra::Mode::CursorKeys);
    modes["keypad"] = m.test(kelvra::Mode::KeypadApplication);
    modes["bracketed_paste"] = m.test(kelvra::Mode::BracketedPaste);
    modes["mouse_sgr"] = m.test(kelvra::Mode::MouseSgr);
    modes["focus_events"] = m.test(kelvra::Mode::FocusEvents);
    modes["synchronized_output"] = m.test(kelvra::Mode::SynchronizedOutput);
    out["modes"] = std::move(modes);
    out["title"] = t.title();
    if (*search_opt) {
        Json matches = Json::array();
        for (const auto& m2 : t.search(query))
            matches.push_back({m2.line, m2.column});
        out["matches"] = std::move(matches);
    }
    if (*text_opt) out["text"] = t.get_text(range[0], range[1], range[2], range[3]);

    std::cout << out.dump() << '\n';
    // The exit status is 1 if writing to stdout failed, which covers a closed pipe or a full disk.
    return std::cout.good() ? 0 : 1;
}
