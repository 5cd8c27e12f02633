#include "core/terminal.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "core/parser.hpp"

namespace kelvra {

namespace {

Row blank_row(std::size_t cols) {
    return Row(cols, kBlankCell);
}

std::vector<Row> blank_screen(std::size_t cols, std::size_t rows) {
    return std::vector<Row>(rows, blank_row(cols));
}

// Blanking writes each 16-byte cell as two plain word stores; assigning cells stores every field
// separately, which costs most on the scroll path.
void blank_cells(Cell* dst, std::size_t n) {
    std::uint64_t words[2];
    std::memcpy(words, &kBlankCell, sizeof words);
    auto* out = reinterpret_cast<unsigned char*>(dst);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(out + 16 * i, &words[0], 8);
        std::memcpy(out + 16 * i + 8, &words[1], 8);
    }
}

// Makes row a blank row of width cols, keeping its storage.
void make_blank(Row& row, std::size_t cols) {
    if (row.size() != cols) row.resize(cols);
    blank_cells(row.data(), cols);
}

}  // namespace

Terminal::Terminal(std::size_t c, std::size_t r)
    : grid(blank_screen(std::max<std::size_t>(c, 1), std::max<std::size_t>(r, 1))),
      saved_grid(grid),
      cols(std::max<std::size_t>(c, 1)),
      rows(std::max<std::size_t>(r, 1)),
      scroll_bottom(rows - 1),
      parser_(std::make_unique<Parser>()) {}

Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

void Terminal::reset() {
    grid = blank_screen(cols, rows);
    scrollback.clear();
    saved_grid = grid;
    cursor_x = cursor_y = 0;
    viewport_offset = 0;
    alt_saved_cursor = {};
    scroll_top = 0;
    scroll_bottom = rows - 1;
    saved_cursor = {};
    saved_pen = {};
    pen = {};
    cursor_visible = true;
    alt_screen = false;
    cursor_shape = CursorShape::Block;
}

void Terminal::scroll_up_region() {
    const std::size_t top = scroll_top, bottom = scroll_bottom;
    Row removed = std::move(grid[top]);
    std::move(grid.begin() + static_cast<std::ptrdiff_t>(top) + 1,
              grid.begin() + static_cast<std::ptrdiff_t>(bottom) + 1,
              grid.begin() + static_cast<std::ptrdiff_t>(top));
    Row fresh;
    if (top == 0 && !alt_screen) {
        scrollback.push_back(std::move(removed));
        while (scrollback.size() > scrollback_limit) {
            // Reuse the evicted row's storage for the new blank row.
            fresh = std::move(scrollback.front());
            scrollback.pop_front();
        }
    } else {
        fresh = std::move(removed);
    }
    make_blank(fresh, cols);
    grid[bottom] = std::move(fresh);
}

void Terminal::scroll_down_region() {
    const std::size_t top = scroll_top, bottom = scroll_bottom;
    Row removed = std::move(grid[bottom]);
    std::move_backward(grid.begin() + static_cast<std::ptrdiff_t>(top),
                       grid.begin() + static_cast<std::ptrdiff_t>(bottom),
                       grid.begin() + static_cast<std::ptrdiff_t>(bottom) + 1);
    make_blank(removed, cols);
    grid[top] = std::move(removed);
}

std::vector<const Row*> Terminal::visible_grid() const {
    std::vector<const Row*> out;
    out.reserve(rows);
    if (viewport_offset != 0 && !alt_screen) {
        const std::size_t s = scrollback.size();
        const std::size_t k = std::min(viewport_offset, s);
        for (std::size_t i = s - k; i < s && out.size() < rows; ++i)
            out.push_back(&scrollback[i]);
    }
    for (std::size_t i = 0; i < grid.size() && out.size() < rows; ++i)
        out.push_back(&grid[i]);
    return out;
}

void Terminal::scroll_viewport_up(std::size_t n) {
    const std::size_t s = scrollback.size();
    viewport_offset = (viewport_offset >= s || n >= s - viewport_offset) ? s : viewport_offset + n;
}

void Terminal::scroll_viewport_down(std::size_t n) {
    viewport_offset = n > viewport_offset ? 0 : viewport_offset - n;
}

void Terminal::enter_alt_screen() {
    if (alt_screen) return;
    saved_grid = std::move(grid);
    alt_saved_cursor = {cursor_x, cursor_y};
    grid = blank_screen(cols, rows);
    cursor_x = cursor_y = 0;
    alt_screen = true;
}

void Terminal::leave_alt_screen() {
    if (!alt_screen) return;
    grid = std::move(saved_grid);
    saved_grid.clear();
    // The saved screen is kept at the current size by whoever resizes; should it not be, fit it
    // here rather than leave rows the grid operations would index out of bounds.
    grid.resize(rows);
    for (Row& r : grid)
        r.resize(cols, kBlankCell);
    cursor_x = std::min(alt_saved_cursor.x, cols);
    cursor_y = std::min(alt_saved_cursor.y, rows - 1);
    alt_screen = false;
}

// The parser's callbacks: the terminal's reaction to characters, controls and sequences.
struct TerminalActions {
    Terminal& t;

    Cell pen_cell(char32_t ch) const {
        const Pen& p = t.pen;
        return Cell{ch, p.fg, p.bg, p.bold, p.underline, p.inverse};
    }

    // Screen row i while the rows may be rotated.
    Row& row(std::size_t i) {
        std::size_t j = i + t.rot_;
        if (j >= t.rows) j -= t.rows;
        return t.grid[j];
    }

    // Puts the rows back in screen order; everything that moves row ranges needs it first.
    void normalize() {
        if (t.rot_ == 0) return;
        std::rotate(t.grid.begin(), t.grid.begin() + static_cast<std::ptrdiff_t>(t.rot_),
                    t.grid.end());
        t.rot_ = 0;
    }

    // scroll_up_region; a region of the whole screen turns the rotation instead of moving rows.
    void scroll_up() {
        if (t.scroll_top != 0 || t.scroll_bottom + 1 != t.rows) {
            normalize();
            t.scroll_up_region();
            return;
        }
        Row& slot = t.grid[t.rot_];  // screen row 0, becoming the new bottom row
        Row fresh;
        if (!t.alt_screen) {
            t.scrollback.push_back(std::move(slot));
            while (t.scrollback.size() > t.scrollback_limit) {
                fresh = std::move(t.scrollback.front());
                t.scrollback.pop_front();
            }
        } else {
            fresh = std::move(slot);
        }
        make_blank(fresh, t.cols);
        slot = std::move(fresh);
        if (++t.rot_ == t.rows) t.rot_ = 0;
    }

    // Leave the pending-wrap position: next row, scrolling at the region's bottom.
    void wrap() {
        t.cursor_x = 0;
        if (t.cursor_y == t.scroll_bottom)
            scroll_up();
        else if (t.cursor_y + 1 < t.rows)
            ++t.cursor_y;
    }

    void print(char32_t ch) {
        if (t.cursor_x >= t.cols) wrap();
        row(t.cursor_y)[t.cursor_x] = pen_cell(ch);
        ++t.cursor_x;
    }

    void print_ascii(const char* s, std::size_t n) {
        // The cell as two words; the character is the low half of the first (little-endian),
        // so each cell is two plain stores.
        static_assert(sizeof(Cell) == 16 && offsetof(Cell, ch) == 0);
        std::uint64_t words[2];
        const Cell base = pen_cell(0);
        std::memcpy(words, &base, sizeof words);
        while (n > 0) {
            if (t.cursor_x >= t.cols) wrap();
            Cell* dst = row(t.cursor_y).data() + t.cursor_x;
            const std::size_t k = std::min(n, t.cols - t.cursor_x);
            if constexpr (std::endian::native == std::endian::little) {
                auto* out = reinterpret_cast<unsigned char*>(dst);
                for (std::size_t i = 0; i < k; ++i) {
                    const std::uint64_t lo = words[0] | static_cast<unsigned char>(s[i]);
                    std::memcpy(out + 16 * i, &lo, 8);
                    std::memcpy(out + 16 * i + 8, &words[1], 8);
                }
            } else {
                Cell c = base;
                for (std::size_t i = 0; i < k; ++i) {
                    c.ch = static_cast<unsigned char>(s[i]);
                    dst[i] = c;
                }
            }
            t.cursor_x += k;
            s += k;
            n -= k;
        }
    }

    void print_text(const char32_t* text, std::size_t n) {
        Cell c = pen_cell(0);
        while (n > 0) {
            if (t.cursor_x >= t.cols) wrap();
            Cell* dst = row(t.cursor_y).data() + t.cursor_x;
            const std::size_t k = std::min(n, t.cols - t.cursor_x);
            for (std::size_t i = 0; i < k; ++i) {
                c.ch = text[i];
                dst[i] = c;
            }
            t.cursor_x += k;
            text += k;
            n -= k;
        }
    }

    void line_feed() {
        if (t.cursor_y == t.scroll_bottom)
            scroll_up();
        else if (t.cursor_y + 1 < t.rows)
            ++t.cursor_y;
    }

    void execute(std::uint8_t b) {
        switch (b) {
            case 0x08:
                if (t.cursor_x > 0) --t.cursor_x;
                break;
            case 0x09:
                t.cursor_x = std::min(t.cursor_x / 8 * 8 + 8, t.cols - 1);
                break;
            case 0x0A:
            case 0x0B:
            case 0x0C:
                line_feed();
                break;
            case 0x0D:
                t.cursor_x = 0;
                break;
            default:
                break;
        }
    }

    Row& cursor_row() { return row(t.cursor_y); }

    void blank_cells(Row& row, std::size_t from, std::size_t to) {
        if (from < to) kelvra::blank_cells(row.data() + from, to - from);
    }
    void blank_rows(std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r)
            make_blank(row(r), t.cols);
    }

    void save_cursor() {
        t.saved_cursor = {t.cursor_x, t.cursor_y};
        t.saved_pen = t.pen;
    }
    void restore_cursor() {
        t.cursor_x = std::min(t.saved_cursor.x, t.cols - 1);
        t.cursor_y = std::min(t.saved_cursor.y, t.rows - 1);
        t.pen = t.saved_pen;
    }

    void set_private_mode(std::uint16_t mode, bool on) {
        switch (mode) {
            case 25:
                t.cursor_visible = on;
                break;
            case 1047:
            case 1049:
                if (on)
                    t.enter_alt_screen();
                else
                    t.leave_alt_screen();
                break;
            default:
                break;
        }
    }

    // Arguments of SGR 38/48, read from whole parameters after the current one.
    static void parse_extended_color(const Params& params, std::size_t& next, Color& target) {
        if (next >= params.size()) return;
        const std::uint16_t mode = params.first(next++);
        if (mode == 2) {
            std::uint8_t rgb[3] = {0, 0, 0};
            for (auto& c : rgb)
                if (next < params.size()) c = static_cast<std::uint8_t>(params.first(next++));
            target = Color::rgb(rgb[0], rgb[1], rgb[2]);
        } else if (mode == 5) {
            if (next >= params.size()) return;
            target = Color::indexed(static_cast<std::uint8_t>(params.first(next++)));
        }
    }

    void sgr(const Params& params) {
        Pen& pen = t.pen;
        if (params.empty()) {
            pen = Pen{};
            return;
        }
        std::size_t next = 0;
        while (next < params.size()) {
            const auto values = params[next++];
            for (std::uint16_t code : values) {
                switch (code) {
                    case 0:
                        pen = Pen{};
                        break;
                    case 1:
                        pen.bold = true;
                        break;
                    case 4:
                        pen.underline = true;
                        break;
                    case 7:
                        pen.inverse = true;
                        break;
                    case 22:
                        pen.bold = false;
                        break;
                    case 24:
                        pen.underline = false;
                        break;
                    case 27:
                        pen.inverse = false;
                        break;
                    case 38:
                        parse_extended_color(params, next, pen.fg);
                        break;
                    case 39:
                        pen.fg = Color{};
                        break;
                    case 48:
                        parse_extended_color(params, next, pen.bg);
                        break;
                    case 49:
                        pen.bg = Color{};
                        break;
                    default:
                        if (code >= 30 && code <= 37)
                            pen.fg = Color::indexed(static_cast<std::uint8_t>(code - 30));
                        else if (code >= 40 && code <= 47)
                            pen.bg = Color::indexed(static_cast<std::uint8_t>(code - 40));
                        else if (code >= 90 && code <= 97)
                            pen.fg = Color::indexed(static_cast<std::uint8_t>(code - 82));
                        else if (code >= 100 && code <= 107)
                            pen.bg = Color::indexed(static_cast<std::uint8_t>(code - 92));
                        break;
                }
            }
        }
    }

    void csi_dispatch(const Params& params, const Intermediates& inter, bool /*ignore*/,
                      std::uint8_t final) {
        if (inter.first() == '?') {
            normalize();
            if (final == 'h' || final == 'l') set_private_mode(params.first(0), final == 'h');
            return;
        }
        if (final == 'm') {
            sgr(params);
            return;
        }
        normalize();
        const std::size_t p = params.first(0);
        const std::size_t n = p == 0 ? 1 : p;
        const std::size_t cols = t.cols, rows = t.rows;
        switch (final) {
            case '@': {
                if (t.cursor_x >= cols) break;
                const std::size_t k = std::min(n, cols - t.cursor_x);
                Row& row = cursor_row();
                std::move_backward(row.begin() + static_cast<std::ptrdiff_t>(t.cursor_x),
                                   row.end() - static_cast<std::ptrdiff_t>(k), row.end());
                blank_cells(row, t.cursor_x, t.cursor_x + k);
                break;
            }
            case 'A':
                t.cursor_y = n > t.cursor_y ? 0 : t.cursor_y - n;
                break;
            case 'B':
                t.cursor_y = std::min(t.cursor_y + n, rows - 1);
                break;
            case 'C':
                t.cursor_x = std::min(t.cursor_x + n, cols - 1);
                break;
            case 'D':
                t.cursor_x = n > t.cursor_x ? 0 : t.cursor_x - n;
                break;
            case 'E':
                t.cursor_y = std::min(t.cursor_y + n, rows - 1);
                t.cursor_x = 0;
                break;
            case 'F':
                t.cursor_y = n > t.cursor_y ? 0 : t.cursor_y - n;
                t.cursor_x = 0;
                break;
            case 'G':
                t.cursor_x = std::min(n - 1, cols - 1);
                break;
            case 'H':
            case 'f':
                t.cursor_y = std::min(n - 1, rows - 1);
                if (params.size() < 2) {
                    t.cursor_x = 0;
                } else {
                    const std::size_t q = params.first(1);
                    t.cursor_x = std::min(std::max<std::size_t>(q, 1) - 1, cols - 1);
                }
                break;
            case 'J':
                if (p == 0) {
                    blank_cells(cursor_row(), t.cursor_x, cols);
                    blank_rows(t.cursor_y + 1, rows);
                } else if (p == 1) {
                    blank_rows(0, t.cursor_y);
                    blank_cells(cursor_row(), 0, std::min(t.cursor_x, cols - 1) + 1);
                } else if (p == 2 || p == 3) {
                    blank_rows(0, rows);
                }
                break;
            case 'K':
                if (p == 0)
                    blank_cells(cursor_row(), t.cursor_x, cols);
                else if (p == 1)
                    blank_cells(cursor_row(), 0, std::min(t.cursor_x, cols - 1) + 1);
                else if (p == 2)
                    make_blank(cursor_row(), cols);
                break;
            case 'L':
                // Past the region's height every repetition only re-inserts blank rows.
                if (t.cursor_y <= t.scroll_bottom) {
                    const std::size_t k = std::min(n, t.scroll_bottom - t.cursor_y + 1);
                    auto first = t.grid.begin() + static_cast<std::ptrdiff_t>(t.cursor_y);
                    auto last = t.grid.begin() + static_cast<std::ptrdiff_t>(t.scroll_bottom) + 1;
                    std::rotate(first, last - static_cast<std::ptrdiff_t>(k), last);
                    blank_rows(t.cursor_y, t.cursor_y + k);
                }
                break;
            case 'M':
                if (t.cursor_y <= t.scroll_bottom) {
                    const std::size_t k = std::min(n, t.scroll_bottom - t.cursor_y + 1);
                    auto first = t.grid.begin() + static_cast<std::ptrdiff_t>(t.cursor_y);
                    auto last = t.grid.begin() + static_cast<std::ptrdiff_t>(t.scroll_bottom) + 1;
                    std::rotate(first, first + static_cast<std::ptrdiff_t>(k), last);
                    blank_rows(t.scroll_bottom + 1 - k, t.scroll_bottom + 1);
                }
                break;
            case 'P': {
                if (t.cursor_x >= cols) break;
                const std::size_t k = std::min(n, cols - t.cursor_x);
                Row& row = cursor_row();
                std::move(row.begin() + static_cast<std::ptrdiff_t>(t.cursor_x + k), row.end(),
                          row.begin() + static_cast<std::ptrdiff_t>(t.cursor_x));
                blank_cells(row, cols - k, cols);
                break;
            }
            case 'S': {
                // Only a region feeding the scrollback keeps what leaves it; elsewhere, past the
                // region's height further repetitions change nothing.
                const bool feeds = t.scroll_top == 0 && !t.alt_screen;
                const std::size_t h = t.scroll_bottom - t.scroll_top + 1;
                for (std::size_t i = 0; i < n && (feeds || i < h); ++i)
                    scroll_up();
                break;
            }
            case 'T':
                // Beyond the region's height further repetitions change nothing.
                for (std::size_t i = 0, h = t.scroll_bottom - t.scroll_top + 1; i < n && i < h; ++i)
                    t.scroll_down_region();
                break;
            case 'X':
                if (t.cursor_x < cols)
                    blank_cells(cursor_row(), t.cursor_x,
                                t.cursor_x + std::min(n, cols - t.cursor_x));
                break;
            case 'Z':
                for (std::size_t i = 0; i < n && t.cursor_x != 0; ++i)
                    t.cursor_x = (t.cursor_x - 1) / 8 * 8;
                break;
            case 'q':
                if (inter.first() != ' ') break;
                if (p >= 3 && p <= 4)
                    t.cursor_shape = CursorShape::Underline;
                else if (p >= 5 && p <= 6)
                    t.cursor_shape = CursorShape::Bar;
                else
                    t.cursor_shape = CursorShape::Block;
                break;
            case 'r': {
                const std::size_t top = n - 1;
                const std::size_t b =
                    params.size() < 2 ? rows : std::max<std::size_t>(params.first(1), 1);
                t.scroll_top = std::min(top, rows - 1);
                t.scroll_bottom = std::min(b - 1, rows - 1);
                if (top >= t.scroll_bottom) {
                    t.scroll_top = 0;
                    t.scroll_bottom = rows - 1;
                }
                t.cursor_x = t.cursor_y = 0;
                break;
            }
            case 's':
                save_cursor();
                break;
            case 'u':
                restore_cursor();
                break;
            default:
                break;
        }
    }

    void esc_dispatch(const Intermediates& /*inter*/, bool /*ignore*/, std::uint8_t final) {
        normalize();
        switch (final) {
            case '7':
                save_cursor();
                break;
            case '8':
                restore_cursor();
                break;
            case 'c':
                t.reset();
                break;
            case 'M':
                if (t.cursor_y == t.scroll_top)
                    t.scroll_down_region();
                else if (t.cursor_y > 0)
                    --t.cursor_y;
                break;
            default:
                break;
        }
    }

    // Window titles, colours, clipboard, hyperlinks and device-control strings are not acted on.
    void osc_dispatch(const OscString&, bool) {}
    void hook(const Params&, const Intermediates&, bool, std::uint8_t) {}
    void put(std::uint8_t) {}
    void unhook() {}
};

void Terminal::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    TerminalActions actions{*this};
    parser_->advance(actions, bytes);
    actions.normalize();
    viewport_offset = 0;
}

}  // namespace kelvra
