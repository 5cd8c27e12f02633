// The VT core on arbitrary bytes: the first two bytes choose the size, the rest is fed once whole
// and once in pieces whose lengths the input chooses. The screen keeps its shape after every
// piece, and where the stream is cut never changes what the screen shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/terminal.hpp"

namespace {

void check_shape(const kelvra::Terminal& t, std::size_t cols, std::size_t rows) {
    const auto grid = t.visible_grid();
    if (grid.size() != rows) std::abort();
    for (const kelvra::Row* row : grid)
        if (row == nullptr || row->size() != cols) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t cols = 1 + data[0] % 120;
    const std::size_t rows = 1 + data[1] % 50;
    const std::uint8_t cut = data[2];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);

    kelvra::Terminal whole(cols, rows);
    whole.feed(bytes);
    check_shape(whole, cols, rows);

    kelvra::Terminal split(cols, rows);
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < bytes.size(); ++i) {
        // Piece lengths 1..16 vary with the cut byte and the position.
        const std::size_t n = 1 + ((cut >> (i % 5)) + i + static_cast<std::uint8_t>(bytes[pos])) % 16;
        split.feed(bytes.substr(pos, n));
        pos += n;
        check_shape(split, cols, rows);
    }
    if (whole.get_text(0, 0, cols, rows - 1) != split.get_text(0, 0, cols, rows - 1)) std::abort();
    (void)whole.search("a");
    return 0;
}
