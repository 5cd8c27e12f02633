// The model of one terminal screen: grid, cursor, pen, scroll region, scrollback, alternate screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra {

// Four bytes: kind plus payload; an indexed colour keeps its index in r.
struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color default_color() { return {}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Kind::Rgb, r, g, b};
    }
    constexpr bool is_default() const { return kind == Kind::Default; }
    constexpr std::uint8_t index() const { return r; }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

struct Cell {
    char32_t ch = U' ';
    Color fg{};
    Color bg{};
    bool bold = false;
    bool underline = false;
    bool inverse = false;
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) <= 16, "a cell must stay within 16 bytes");

inline constexpr Cell kBlankCell{};

struct Pen {
    Color fg{};
    Color bg{};
    bool bold = false;
    bool underline = false;
    bool inverse = false;
    friend constexpr bool operator==(const Pen&, const Pen&) = default;
};

enum class CursorShape : std::uint8_t { Block = 0, Underline = 1, Bar = 2 };

using Row = std::vector<Cell>;

struct CursorPos {
    std::size_t x = 0;
    std::size_t y = 0;
    friend constexpr bool operator==(const CursorPos&, const CursorPos&) = default;
};

// A search hit: absolute line (scrollback rows first, then screen rows) and cell column.
struct Match {
    std::size_t line = 0;
    std::size_t column = 0;
    friend constexpr bool operator==(const Match&, const Match&) = default;
};

class Parser;  // the DEC/ANSI escape-sequence state machine, core/parser.hpp

class Terminal {
  public:
    Terminal(std::size_t cols, std::size_t rows);
    ~Terminal();
    Terminal(Terminal&&) noexcept;
    Terminal& operator=(Terminal&&) noexcept;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Interpret bytes written by the shell; parser state carries over between calls.
    void feed(std::string_view bytes);

    // The rows to draw, top first, with the scrollback view applied. Valid until the next change.
    std::vector<const Row*> visible_grid() const;

    void scroll_viewport_up(std::size_t n);
    void scroll_viewport_down(std::size_t n);
    void scroll_up_region();
    void scroll_down_region();
    void enter_alt_screen();
    void leave_alt_screen();

    // Text of a view range (start inclusive, end column exclusive), rows joined by line feeds.
    std::string get_text(std::size_t sc, std::size_t sr, std::size_t ec, std::size_t er) const;
    // Every case-insensitive occurrence of query, in line then column order.
    std::vector<Match> search(std::string_view query) const;

    std::vector<Row> grid;
    std::deque<Row> scrollback;
    std::vector<Row> saved_grid;
    std::size_t cols;
    std::size_t rows;
    std::size_t cursor_x = 0;
    std::size_t cursor_y = 0;
    std::size_t scrollback_limit = 10000;
    std::size_t viewport_offset = 0;
    CursorPos alt_saved_cursor{};
    std::size_t scroll_top = 0;
    std::size_t scroll_bottom;
    CursorPos saved_cursor{};
    Pen saved_pen{};
    Pen pen{};
    bool cursor_visible = true;
    bool alt_screen = false;
    CursorShape cursor_shape = CursorShape::Block;

    // The escape-sequence parser's state (for inspection; it persists across feed calls).
    const Parser& parser() const { return *parser_; }

  private:
    friend struct TerminalActions;
    void reset();  // the full reset: everything as new for the current size, except the limit

    std::unique_ptr<Parser> parser_;
    // Inside feed only: grid[(i + rot_) % rows] is screen row i, so that scrolling the whole
    // screen moves no rows. Zero whenever feed is not running.
    std::size_t rot_ = 0;
};

}  // namespace kelvra
