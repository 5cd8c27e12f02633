// kelvra-vtdump: feeds standard input to a fresh terminal and prints its state as one JSON object.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace {

using kelvra::Cell;
using kelvra::Color;
using kelvra::Pen;
using kelvra::Row;
using Json = nlohmann::ordered_json;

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

Json pen_json(const Pen& p) {
    return Json{{"fg", color_name(p.fg)},
                {"bg", color_name(p.bg)},
                {"bold", p.bold},
                {"underline", p.underline},
                {"inverse", p.inverse}};
}

// Every cell's character, trailing spaces kept.
std::string row_string(const Row& row) {
    std::string s;
    for (const Cell& c : row)
        kelvra::append_utf8(s, c.ch);
    return s;
}

template <class Rows>
Json rows_json(const Rows& rows) {
    Json out = Json::array();
    for (const auto& r : rows) {
        if constexpr (std::is_pointer_v<std::decay_t<decltype(r)>>)
            out.push_back(row_string(*r));
        else
            out.push_back(row_string(r));
    }
    return out;
}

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
    std::size_t cols = 80, rows = 24, chunk = 0, scroll_up = 0;
    std::string query;
    std::vector<std::size_t> range;
    app.add_option("--cols", cols, "screen width in cells")->check(CLI::Range(1, 10000));
    app.add_option("--rows", rows, "screen height in cells")->check(CLI::Range(1, 10000));
    app.add_option("--chunk", chunk,
                   "feed the input in calls of this many bytes (default: one call)")
        ->check(CLI::PositiveNumber);
    auto* scroll_opt = app.add_option("--scroll-up", scroll_up,
                                      "scroll the view this many rows into the scrollback")
                           ->check(CLI::PositiveNumber);
    auto* search_opt = app.add_option("--search", query, "report every match of this text");
    auto* text_opt = app.add_option("--text", range, "text of the view range SC SR EC ER")
                         ->expected(4)
                         ->type_name("SC SR EC ER");
    CLI11_PARSE(app, argc, argv);

    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
        std::fprintf(stderr, "kelvra-vtdump: cannot read standard input\n");
        return 1;
    }

    kelvra::Terminal t(cols, rows);
    const std::string_view bytes(input);
    if (chunk == 0) {
        t.feed(bytes);
    } else {
        for (std::size_t pos = 0; pos < bytes.size(); pos += chunk)
            t.feed(bytes.substr(pos, chunk));
    }
    if (*scroll_opt) t.scroll_viewport_up(scroll_up);

    Json out;
    out["cols"] = t.cols;
    out["rows"] = t.rows;
    out["cursor"] = {{"x", t.cursor_x},
                     {"y", t.cursor_y},
                     {"visible", t.cursor_visible},
                     {"shape", shape_name(t.cursor_shape)}};
    out["alt_screen"] = t.alt_screen;
    out["scroll_top"] = t.scroll_top;
    out["scroll_bottom"] = t.scroll_bottom;
    out["viewport_offset"] = t.viewport_offset;
    out["saved_cursor"] = {{"x", t.saved_cursor.x}, {"y", t.saved_cursor.y}};
    out["pen"] = pen_json(t.pen);
    out["saved_pen"] = pen_json(t.saved_pen);
    out["grid"] = rows_json(t.grid);

    Json cells = Json::array();
    for (std::size_t r = 0; r < t.grid.size(); ++r) {
        for (std::size_t c = 0; c < t.grid[r].size(); ++c) {
            const Cell& cell = t.grid[r][c];
            const Cell& blank = kelvra::kBlankCell;
            if (cell.fg == blank.fg && cell.bg == blank.bg && cell.bold == blank.bold &&
                cell.underline == blank.underline && cell.inverse == blank.inverse)
                continue;
            cells.push_back({{"row", r},
                             {"col", c},
                             {"fg", color_name(cell.fg)},
                             {"bg", color_name(cell.bg)},
                             {"bold", cell.bold},
                             {"underline", cell.underline},
                             {"inverse", cell.inverse}});
        }
    }
    out["cells"] = std::move(cells);
    out["scrollback"] = rows_json(t.scrollback);
    out["visible"] = rows_json(t.visible_grid());
    if (*search_opt) {
        Json matches = Json::array();
        for (const auto& m : t.search(query))
            matches.push_back({m.line, m.column});
        out["matches"] = std::move(matches);
    }
    if (*text_opt) out["text"] = t.get_text(range[0], range[1], range[2], range[3]);

    std::cout << out.dump() << '\n';
    return std::cout.good() ? 0 : 1;
}
