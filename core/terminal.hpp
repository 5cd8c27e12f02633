// One terminal: parser -> dispatcher -> screen model (grid, cursor, pen, modes, scrollback,
// alternate screen). No I/O: replies and notifications leave through an EventSink.
//
// Reading the state: cols()/rows(), cursor(), modes(), the rows through screen_row(),
// scrollback_row(), line() and visible_row(); changing it only through feed() and the
// operations below (resize, view scrolling, limits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cell.hpp"
#include "core/dispatch.hpp"
#include "core/events.hpp"
#include "core/modes.hpp"

namespace kelvra {

enum class CursorShape : std::uint8_t { Block = 0, Underline = 1, Bar = 2 };

struct CursorPos {
    std::size_t x = 0;
    std::size_t y = 0;
    friend constexpr bool operator==(const CursorPos&, const CursorPos&) = default;
};

struct CursorState {
    std::size_t x = 0;  // equals cols() in the pending-wrap state after the last column
    std::size_t y = 0;
    bool visible = true;
    bool blinking = false;
    CursorShape shape = CursorShape::Block;
};

// A search hit: absolute line (scrollback rows first, then screen rows) and cell column.
struct Match {
    std::size_t line = 0;
    std::size_t column = 0;
    friend constexpr bool operator==(const Match&, const Match&) = default;
};

// Rare per-cell data, reached through Cell::extra.
struct CellExtra {
    std::u32string cluster;  // characters joined to the cell's base character
    Color underline_color{};
    std::uint32_t link = 0;  // hyperlink id (Terminal::hyperlink), 0 for none
    friend bool operator==(const CellExtra&, const CellExtra&) = default;
};

struct CellExtraHash {
    std::size_t operator()(const CellExtra& e) const noexcept {
        const auto& c = e.underline_color;
        const std::size_t colour = static_cast<std::size_t>(c.kind) << 24 | std::size_t{c.r} << 16 |
                                   std::size_t{c.g} << 8 | c.b;
        const std::uint64_t mixed =
            (colour * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t{e.link} << 32);
        return std::hash<std::u32string>{}(e.cluster) ^ static_cast<std::size_t>(mixed);
    }
};

class Parser;

class Terminal : private Handler {
  public:
    // The largest scrollback a terminal keeps, whatever is asked for.
    static constexpr std::size_t kMaxScrollback = 100000;

    Terminal(std::size_t cols, std::size_t rows);
    ~Terminal() override;
    Terminal(Terminal&&) noexcept;
    Terminal& operator=(Terminal&&) noexcept;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Interpret bytes written by the program; parser state carries over between calls. Puts the
    // view back at the bottom.
    void feed(std::string_view bytes);

    // Where replies and notifications go; nullptr (the default) drops them. Not owned.
    void set_event_sink(EventSink* sink) { sink_ = sink ? sink : &null_sink(); }
    // Colours reported to OSC 4/10/11/12 queries.
    void set_host_colors(const HostColors& colors) { colors_ = colors; }

    // New size. Wrapped lines of the main screen are re-wrapped to the new width with the cursor
    // kept on its character; when rows shrink, blank rows below the cursor go first, then rows
    // above it go to the scrollback. The alternate screen is cut or padded.
    void resize(std::size_t cols, std::size_t rows);
    std::size_t cols() const { return cols_; }
    std::size_t rows() const { return rows_; }

    // At most kMaxScrollback; rows beyond the new limit are dropped, oldest first.
    void set_scrollback_limit(std::size_t lines);
    std::size_t scrollback_limit() const { return scrollback_limit_; }

    // The cursor style of the user's settings: DECSCUSR 0 and a reset return to it; a changed
    // default shows at once unless a program has chosen its own style with DECSCUSR.
    void set_default_cursor(CursorShape shape, bool blinking);

    // --- The screen as drawn -------------------------------------------------------------
    const CursorState& cursor() const { return cursor_; }
    const ModeSet& modes() const { return modes_; }
    bool alt_screen() const { return modes_.test(Mode::AltScreen); }
    const Pen& pen() const { return pen_; }
    // What DECSC saved for the screen being shown.
    CursorPos saved_cursor() const { return (alt_screen() ? alt_saved_ : saved_).pos; }
    const Pen& saved_pen() const { return (alt_screen() ? alt_saved_ : saved_).pen; }
    std::size_t scroll_top() const { return top_; }
    std::size_t scroll_bottom() const { return bottom_; }
    // Screen row y (0..rows-1) of the screen being shown (main or alternate).
    const Row& screen_row(std::size_t y) const;
    // Rows that scrolled off the main screen, oldest first.
    std::size_t scrollback_size() const { return main_count_ - rows_; }
    // Lines that have left the top of the main screen for the scrollback so far (by output or
    // by a resize), whether the scrollback kept them or not. Never goes down and is never
    // below scrollback_size(), so it numbers lines for good: screen row y is line
    // lines_scrolled_off() + y while no resize re-wraps them.
    std::uint64_t lines_scrolled_off() const { return lines_scrolled_off_; }
    const Row& scrollback_row(std::size_t i) const { return main_line(i); }
    // Absolute line: the scrollback rows, then the screen rows.
    std::size_t line_count() const { return scrollback_size() + rows_; }
    const Row& line(std::size_t n) const;
    // The data behind Cell::extra; nullptr when the cell has none.
    const CellExtra* extra(const Cell& c) const;
    // The URI of a hyperlink id; empty when unknown.
    std::string_view hyperlink(std::uint32_t id) const;
    // Tab stop columns.
    std::vector<std::size_t> tab_stops() const;

    // --- The view: the rows a user sees, scrolled back into history ------------------------
    std::size_t view_offset() const { return view_offset_; }  // rows above the bottom view
    const Row& visible_row(std::size_t y) const;
    // The rows to draw, top first. Valid until the next change.
    std::vector<const Row*> visible_grid() const;
    void scroll_view_up(std::size_t n);
    void scroll_view_down(std::size_t n);
    void scroll_view_to_bottom() { view_offset_ = 0; }
    // Puts absolute line n at the top of the view (the bottom view when it is on the screen).
    void jump_to_line(std::size_t n);

    // --- State the program reads ------------------------------------------------------------
    const std::string& title() const { return title_; }
    const std::string& cwd() const { return cwd_; }  // last OSC 7 URI
    // The progressive keyboard protocol's current flags (top of the stack), and xterm's
    // modifyOtherKeys level.
    std::uint32_t keyboard_flags() const { return kb_stack_.empty() ? 0 : kb_stack_.back(); }
    int modify_other_keys() const { return modify_other_keys_; }

    // --- Text ---------------------------------------------------------------------------------
    // Text of a view range (start inclusive, end column exclusive), rows joined by line feeds;
    // a row that wrapped into the next joins it without one.
    std::string get_text(std::size_t sc, std::size_t sr, std::size_t ec, std::size_t er) const;
    // Every case-insensitive occurrence of query, in line then column order; columns are cells.
    std::vector<Match> search(std::string_view query) const;

    // The escape-sequence parser's state (for inspection).
    const Parser& parser() const { return *parser_; }

  private:
    // Handler
    void print_ascii(const char* s, std::size_t n) override;
    void print(const char32_t* s, std::size_t n) override;
    void op(Op op, std::uint32_t a, std::uint32_t b) override;
    void set_mode(std::uint16_t number, bool private_mode, bool on) override;
    void sgr(const Params& params) override;
    void designate(int slot, Charset set) override;
    void osc(std::uint32_t number, std::string_view text) override;

    struct Saved {
        CursorPos pos;
        Pen pen;
        bool origin = false;
        bool wrap_pending = false;
        int gl = 0;
        Charset g[4] = {Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii};
    };

    Row& row(std::size_t y);
    const Row& main_line(std::size_t i) const;
    Row& main_line(std::size_t i);
    void put_char(char32_t ch, int width);
    void repeat_char(char32_t ch, int width, std::size_t n);
    void append_to_cell(std::size_t x, std::size_t y, char32_t ch);
    // What erasing leaves: a blank in the pen's background colour.
    Cell erase_cell() const { return Cell{U' ', {}, pen_.bg}; }
    // Scrolls the region up; the rows coming in at its bottom are fill.
    void scroll_up(std::size_t n, const Cell& fill);
    void scroll_up(std::size_t n) { scroll_up(n, erase_cell()); }
    void scroll_down(std::size_t n);
    void push_screen_line(const Cell& fill);
    // Marks the cursor's row wrapped and moves to the start of the next (fill as for line_feed).
    void wrap_line(const Cell& fill);
    void wrap_line() { wrap_line(erase_cell()); }
    // A line feed; a new row scrolled in is fill.
    void line_feed(const Cell& fill);
    void line_feed() { line_feed(erase_cell()); }
    void erase_cells(Row& r, std::size_t from, std::size_t to);
    void blank_row(Row& r);
    void fix_wide_at(Row& r, std::size_t x);
    void insert_lines(std::size_t n);
    void delete_lines(std::size_t n);
    void set_cursor(std::size_t x, std::size_t y);
    void set_cursor_origin(std::size_t col1, std::size_t row1);
    void save_cursor(Saved& s) const;
    void restore_cursor(const Saved& s);
    void enter_alt(bool clear);
    void leave_alt();
    void reset_tabs();
    void soft_reset();
    void full_reset();
    void report_mode(std::uint32_t number, bool private_mode);
    void resize_main(std::size_t cols, std::size_t rows);
    std::uint16_t intern_extra(const CellExtra& e);
    std::uint16_t pen_extra() const { return pen_extra_; }
    void update_pen_extra();
    std::uint32_t intern_link(std::string_view uri);
    void compact_extras();
    void osc_color_query(std::uint32_t number, std::string_view text);
    void trim_for_scrollback(Row& r);

    std::size_t cols_, rows_;
    std::size_t top_ = 0, bottom_ = 0;
    CursorState cursor_;
    CursorShape default_shape_ = CursorShape::Block;
    bool default_blinking_ = false;
    bool cursor_style_chosen_ = false;  // by a program's DECSCUSR other than 0
    ModeSet modes_ = ModeSet::defaults();
    Pen pen_;
    std::uint16_t pen_extra_ = 0;
    Saved saved_;      // DECSC of the main screen
    Saved alt_saved_;  // DECSC of the alternate screen
    Saved saved_1049_;
    int gl_ = 0;  // which of G0/G1 is in use (SI/SO)
    Charset g_[4] = {Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii};
    std::vector<bool> tabs_;
    // The cell that received the last printed character, for combining marks and REP.
    bool has_last_ = false;
    std::size_t last_x_ = 0, last_y_ = 0;
    char32_t last_char_ = 0;
    std::int32_t grapheme_state_ = 0;  // segmentation state after last_char_

    // Where scrollback rows keep their cells (its address stays put when the terminal moves).
    std::unique_ptr<CellArena> arena_;
    // Main screen and scrollback in one ring: line i is main_[(head_ + i) % main_.size()],
    // main_count_ lines in use, the last rows_ of them the screen.
    std::vector<Row> main_;
    std::size_t head_ = 0;
    std::size_t main_count_ = 0;
    std::size_t scrollback_limit_ = 10000;
    std::uint64_t lines_scrolled_off_ = 0;
    std::vector<Row> alt_;
    std::size_t view_offset_ = 0;

    std::vector<CellExtra> extras_;   // entry 0 unused
    std::vector<std::string> links_;  // id - 1
    // Where each entry of extras_ and links_ is: a stream of new entries costs no scan.
    std::unordered_map<CellExtra, std::uint16_t, CellExtraHash> extra_index_;
    std::unordered_map<std::string, std::uint32_t> link_index_;
    // A full table of entries in use is compacted again only after this many entries were
    // refused, so that a stream of new ones costs amortised linear time, not a scan of every
    // stored cell each.
    std::size_t extras_refused_ = 0;
    // The last cluster extension: entry `from` with ch appended is entry `to` (0: none known).
    // Entries keep their numbers until the table is compacted, which forgets this.
    struct Appended {
        std::uint16_t from = 0;
        char32_t ch = 0;
        std::uint16_t to = 0;
    } appended_;
    std::size_t extras_patience_ = 0;
    std::string title_;
    std::vector<std::string> title_stack_;
    std::string cwd_;
    std::vector<std::uint32_t> kb_stack_;
    std::vector<std::uint32_t> kb_alt_stack_;
    int modify_other_keys_ = 0;

    HostColors colors_;
    static EventSink& null_sink();
    EventSink* sink_ = &null_sink();
    std::unique_ptr<Parser> parser_;
};

}  // namespace kelvra
