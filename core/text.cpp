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
    const std::vector<const Row*> view = visible_grid();
    std::string out;
    if (view.empty()) return out;
    const std::size_t last = std::min(er, view.size() - 1);
    for (std::size_t r = sr; r <= last; ++r) {
        const Row& row = *view[r];
        const std::size_t from = r == sr ? sc : 0;
        const std::size_t to = std::min(r == er ? std::min(ec, cols) : cols, row.size());
        for (std::size_t c = from; c < to; ++c)
            append_utf8(out, row[c].ch);
        if (r < er) {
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

    std::u32string line;
    auto scan = [&](const Row& row, std::size_t number) {
        line.resize(row.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            line[i] = to_lower(row[i].ch);
        for (std::size_t pos = line.find(q); pos != std::u32string::npos;
             pos = line.find(q, pos + 1))
            matches.push_back({number, pos});
    };
    std::size_t number = 0;
    for (const Row& row : scrollback)
        scan(row, number++);
    for (const Row& row : grid)
        scan(row, number++);
    return matches;
}

}  // namespace kelvra
