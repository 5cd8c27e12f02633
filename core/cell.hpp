// What one screen cell holds: a character, colours and attributes in 16 bytes. Rare data
// (the rest of a grapheme cluster, underline colour, hyperlink) lives in the terminal's side
// table, found through Cell::extra.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

enum class UnderlineStyle : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

// Attribute bits of a cell or pen.
namespace attr {
inline constexpr std::uint16_t kBold = 1u << 0;
inline constexpr std::uint16_t kDim = 1u << 1;
inline constexpr std::uint16_t kItalic = 1u << 2;
inline constexpr std::uint16_t kUnderlineShift = 3;  // three bits: UnderlineStyle
inline constexpr std::uint16_t kUnderlineMask = 7u << kUnderlineShift;
inline constexpr std::uint16_t kBlink = 1u << 6;
inline constexpr std::uint16_t kInverse = 1u << 7;
inline constexpr std::uint16_t kHidden = 1u << 8;
inline constexpr std::uint16_t kStrike = 1u << 9;
inline constexpr std::uint16_t kOverline = 1u << 10;
// The left half of a character two cells wide; the cell after it is its spacer.
inline constexpr std::uint16_t kWide = 1u << 11;
// The right half of a wide character: draws nothing of its own, copied as nothing.
inline constexpr std::uint16_t kSpacer = 1u << 12;
// Bits that the pen sets (the rest describe the character's shape in the grid).
inline constexpr std::uint16_t kPenMask = 0x07FF;
}  // namespace attr

struct Cell {
    char32_t ch = U' ';
    Color fg{};
    Color bg{};
    std::uint16_t attrs = 0;
    std::uint16_t extra = 0;  // 0: none; else an entry of the terminal's side table

    constexpr bool has(std::uint16_t bit) const { return (attrs & bit) != 0; }
    constexpr bool bold() const { return has(attr::kBold); }
    constexpr bool dim() const { return has(attr::kDim); }
    constexpr bool italic() const { return has(attr::kItalic); }
    constexpr bool inverse() const { return has(attr::kInverse); }
    constexpr bool hidden() const { return has(attr::kHidden); }
    constexpr bool strike() const { return has(attr::kStrike); }
    constexpr bool blink() const { return has(attr::kBlink); }
    constexpr bool overline() const { return has(attr::kOverline); }
    constexpr bool wide() const { return has(attr::kWide); }
    constexpr bool spacer() const { return has(attr::kSpacer); }
    constexpr UnderlineStyle underline() const {
        return static_cast<UnderlineStyle>((attrs & attr::kUnderlineMask) >> attr::kUnderlineShift);
    }
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) <= 16, "a cell must stay within 16 bytes");

inline constexpr Cell kBlankCell{};

// Fills n cells with c as two plain word stores each; assigning cells stores every field
// separately, which costs most on the scroll path.
inline void fill_cells(Cell* dst, std::size_t n, const Cell& c) {
    static_assert(sizeof(Cell) == 16);
    std::uint64_t words[2];
    std::memcpy(words, &c, sizeof words);
    auto* out = reinterpret_cast<unsigned char*>(dst);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(out + 16 * i, &words[0], 8);
        std::memcpy(out + 16 * i + 8, &words[1], 8);
    }
}

// The attributes new characters are drawn with.
struct Pen {
    Color fg{};
    Color bg{};
    std::uint16_t attrs = 0;  // attr bits within attr::kPenMask
    Color underline_color{};  // default: the foreground
    std::uint32_t link = 0;   // hyperlink id, 0 for none

    constexpr bool has(std::uint16_t bit) const { return (attrs & bit) != 0; }
    constexpr UnderlineStyle underline() const {
        return static_cast<UnderlineStyle>((attrs & attr::kUnderlineMask) >> attr::kUnderlineShift);
    }
    friend constexpr bool operator==(const Pen&, const Pen&) = default;
};

// One line of cells and whether it continues on the next line (an automatic wrap). Rows of the
// screen are as wide as the screen; rows in the scrollback may be shorter: a run of equal cells
// at their end may be stored once (repeated up to used()), and cells past that are blank.
// Read cells through at_or_blank() up to extent(); writing to a row stores it whole again.
class Row {
  public:
    Row() = default;
    explicit Row(std::size_t n, const Cell& c = kBlankCell)
        : cells_(n, c), used_(c == kBlankCell ? 0 : n), filled_(true) {}

    // Stored cells.
    std::size_t size() const { return cells_.size(); }
    bool empty() const { return cells_.empty(); }
    // Cells that may differ from a blank: the stored ones and a repeated run after them.
    std::size_t extent() const { return repeat_ && used_ > cells_.size() ? used_ : cells_.size(); }
    // Every way to write a cell stores the row whole and forgets that it is filled with one cell.
    Cell& operator[](std::size_t i) {
        writable();
        return cells_[i];
    }
    const Cell& operator[](std::size_t i) const { return cells_[i]; }
    // The cell at i: a stored one, the repeated last one, or a blank past the extent.
    const Cell& at_or_blank(std::size_t i) const {
        if (i < cells_.size()) return cells_[i];
        return repeat_ && i < used_ && !cells_.empty() ? cells_.back() : kBlankCell;
    }
    Cell* data() {
        writable();
        return cells_.data();
    }
    const Cell* data() const { return cells_.data(); }
    auto begin() {
        writable();
        return cells_.begin();
    }
    auto end() {
        writable();
        return cells_.end();
    }
    auto begin() const { return cells_.begin(); }
    auto end() const { return cells_.end(); }

    bool wrapped() const { return wrapped_; }
    void set_wrapped(bool w) { wrapped_ = w; }

    // Every cell from used() on is blank (an upper bound kept by whoever writes the row).
    std::size_t used() const { return used_; }
    void touch(std::size_t end) {
        if (end > used_) used_ = end;
    }
    void set_used(std::size_t n) { used_ = n; }

    std::vector<Cell>& cells() {
        writable();
        return cells_;
    }
    const std::vector<Cell>& cells() const { return cells_; }

    // Whether a run of equal cells after the stored ones is kept as the last stored cell.
    bool repeats() const { return repeat_; }
    // Keeps the first n stored cells (n <= size()) for cells up to used; with repeat, the last
    // of them stands for every cell from n to used.
    void keep(std::size_t n, std::size_t used, bool repeat) {
        if (n != cells_.size()) cells_.resize(n);
        used_ = used;
        repeat_ = repeat && n > 0 && used > n;
    }
    // The stored cells, for changes that keep a repeated run equal (its cell changes once).
    Cell* stored_data() {
        filled_ = false;
        return cells_.data();
    }

    // Whether every cell is c, known without looking at them: a scroll or erase that brings
    // in rows filled like the ones it recycles writes nothing.
    bool filled_with(const Cell& c) const {
        const Cell* u = uniform();
        return u && *u == c;
    }
    // The cell every stored cell is known to equal, or nullptr.
    const Cell* uniform() const {
        return filled_ && !repeat_ && !cells_.empty() ? cells_.data() : nullptr;
    }
    // Makes the row n cells of c (the wrap flag is kept). For blanks only the cells before
    // used() are written, the rest being blank already.
    void fill(std::size_t n, const Cell& c) {
        const bool blank = c == kBlankCell;
        if (!filled_with(c) || cells_.size() != n) {
            const std::size_t dirty = used_ < cells_.size() ? used_ : cells_.size();
            if (cells_.size() != n) cells_.resize(n, kBlankCell);
            fill_cells(cells_.data(), blank ? (dirty < n ? dirty : n) : n, c);
            filled_ = true;
            repeat_ = false;
        }
        used_ = blank ? 0 : n;
    }

    // Same cells and wrap flag, blanks past the stored cells included.
    friend bool operator==(const Row& a, const Row& b) {
        if (a.wrapped_ != b.wrapped_) return false;
        const std::size_t n = a.extent() > b.extent() ? a.extent() : b.extent();
        for (std::size_t i = 0; i < n; ++i)
            if (!(a.at_or_blank(i) == b.at_or_blank(i))) return false;
        return true;
    }

    // Stores a repeated run cell by cell.
    void expand() {
        if (repeat_) [[unlikely]] {
            if (!cells_.empty() && used_ > cells_.size()) {
                const Cell c = cells_.back();
                cells_.resize(used_, c);
            }
            repeat_ = false;
        }
    }

  private:
    void writable() {
        filled_ = false;
        expand();
    }

    std::vector<Cell> cells_;
    std::size_t used_ = 0;
    bool wrapped_ = false;
    bool filled_ = false;  // every stored cell equals the first (forgotten on any write access)
    bool repeat_ = false;  // the last stored cell repeats up to used_
};

}  // namespace kelvra
