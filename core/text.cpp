// Text extraction and search over the terminal's rows.
#include <algorithm>

#include "core/terminal.hpp"
#include "core/unicode.hpp"

namespace kelvra {

namespace {

void trim_spaces(std::string& s) {
    s.erase(s.find_last_not_of(' ') + 1);  // npos + 1 == 0 clears an all-space text
}

}  // namespace

std::string Terminal::get_text(std::size_t sc, std::size_t sr, std::size_t ec,
                               std::size_t er) const {
    std::string out;
    const std::size_t last = std::min(er, rows_ - 1);
    for (std::size_t r = sr; r <= last; ++r) {
        const Row& row = visible_row(r);
        const std::size_t from = r == sr ? sc : 0;
        const std::size_t to = r == er ? std::min(ec, cols_) : cols_;
        for (std::size_t c = from; c < to; ++c) {
            const Cell& cell = row.at_or_blank(c);
            if (cell.spacer()) continue;  // a wide character is copied once
            append_utf8(out, cell.ch);
            if (const CellExtra* e = extra(cell))
                for (char32_t ch : e->cluster)
                    append_utf8(out, ch);
        }
        if (r < er) {
            // A line that wrapped continues without a break.
            if (row.wrapped() && to == cols_) continue;
            trim_spaces(out);
            out.push_back('\n');
        }
    }
    trim_spaces(out);
    return out;
}

std::vector<Match> Terminal::search(std::string_view query) const {
    std::vector<Match> matches;
    std::u32string q = decode_utf8(query);
    if (q.empty()) return matches;
    for (char32_t& ch : q)
        ch = to_lower(ch);

    std::u32string text;
    std::vector<std::size_t> column;  // cell of each character of text
    const std::size_t n = line_count();
    for (std::size_t number = 0; number < n; ++number) {
        const Row& row = line(number);
        text.clear();
        column.clear();
        // The stored cells, then a repeated run as its last cell again and again.
        const std::size_t stored = row.size();
        for (std::size_t x = 0, end = row.extent(); x < end; ++x) {
            const Cell& c = row[x < stored ? x : stored - 1];
            if (c.spacer()) continue;
            text.push_back(to_lower(c.ch));
            column.push_back(x);
            if (c.extra != 0)
                if (const CellExtra* e = extra(c))
                    for (char32_t ch : e->cluster) {
                        text.push_back(to_lower(ch));
                        column.push_back(x);
                    }
        }
        for (std::size_t pos = text.find(q); pos != std::u32string::npos;
             pos = text.find(q, pos + 1))
            matches.push_back({number, column[pos]});
    }
    return matches;
}

}  // namespace kelvra
