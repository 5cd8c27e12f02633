// What one screen cell holds: a character, colours and attributes in 16 bytes. Rare data
// (the rest of a grapheme cluster, underline colour, hyperlink) lives in the terminal's side
// table, found through Cell::extra.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
    // Where the machine has 16-byte stores: one per cell, four to a turn.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c));
    auto* out = reinterpret_cast<__m128i*>(dst);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(out + i, v);
        _mm_storeu_si128(out + i + 1, v);
        _mm_storeu_si128(out + i + 2, v);
        _mm_storeu_si128(out + i + 3, v);
    }
    if (i < n) {
        if (n >= 4) {  // the last four again in part, rather than a tail loop that mispredicts
            _mm_storeu_si128(out + n - 4, v);
            _mm_storeu_si128(out + n - 3, v);
            _mm_storeu_si128(out + n - 2, v);
            _mm_storeu_si128(out + n - 1, v);
        } else {
            for (; i < n; ++i)
                _mm_storeu_si128(out + i, v);
        }
    }
#else
    std::uint64_t words[2];
    std::memcpy(words, &c, sizeof words);
    auto* out = reinterpret_cast<unsigned char*>(dst);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(out + 16 * i, &words[0], 8);
        std::memcpy(out + 16 * i + 8, &words[1], 8);
    }
#endif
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

class CellArena;
namespace detail {
struct ArenaBlock;
void release_block(ArenaBlock* block) noexcept;
}  // namespace detail

// One line of cells and whether it continues on the next line (an automatic wrap). Rows of the
// screen are as wide as the screen; rows in the scrollback may be shorter: a run of equal cells
// at their end may be stored once (repeated up to used()), and cells past that are blank.
// Read cells through at_or_blank() up to extent(); writing to a row stores it whole again.
//
// A row's cells are its own heap block, or (for rows in the scrollback) a slice of a CellArena;
// any write access gives an arena row its own block first. A scrollback row of one-byte
// characters may be packed: a byte per cell plus the runs of equal attributes. Packed rows are
// read through at_or_blank() and operator[] (which return cells by value); data(), begin() and
// end() give the stored cells of rows that are not packed (screen rows never are).
class Row {
  public:
    Row() = default;
    explicit Row(std::size_t n, const Cell& c = kBlankCell) {
        allocate(n);
        fill_cells(cells_, n, c);
        size_ = static_cast<std::uint32_t>(n);
        used_ = c == kBlankCell ? 0 : static_cast<std::uint32_t>(n);
        filled_ = true;
        plain_ = is_plain(c);
    }
    Row(const Row& o);
    Row& operator=(const Row& o);
    Row(Row&& o) noexcept { take(o); }
    // Exchanges what two rows hold (the scroll paths move rows by the screenful).
    void swap(Row& o) noexcept {
        std::swap(cells_, o.cells_);
        std::swap(block_, o.block_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
        std::swap(used_, o.used_);
        std::uint8_t bits = flag_bits();
        set_flag_bits(o.flag_bits());
        o.set_flag_bits(bits);
        std::swap(runs_, o.runs_);
    }
    friend void swap(Row& a, Row& b) noexcept { a.swap(b); }
    Row& operator=(Row&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~Row() { release(); }

    // Stored cells.
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return cap_; }
    // Cells that may differ from a blank: the stored ones and a repeated run after them.
    std::size_t extent() const { return repeat_ && used_ > size_ ? used_ : size_; }
    // Every way to write a cell stores the row whole and forgets that it is filled with one cell.
    Cell& operator[](std::size_t i) {
        writable();
        return cells_[i];
    }
    Cell operator[](std::size_t i) const { return runs_ ? packed_at(i) : cells_[i]; }
    // The cell at i: a stored one, the repeated last one, or a blank past the extent.
    Cell at_or_blank(std::size_t i) const {
        if (i < size_) [[likely]]
            return runs_ ? packed_at(i) : cells_[i];
        if (repeat_ && i < used_ && size_ != 0) return (*this)[size_ - 1];
        return kBlankCell;
    }
    // Whether the row is packed (one byte per cell and attribute runs).
    bool packed() const { return runs_ != 0; }
    // Whether every stored cell is a character below U+0100 in the default style (as a blank
    // is), known without looking at the cells: such a row goes to the scrollback as bytes.
    // Forgotten on any write access; whoever writes only such cells may say so again.
    bool plain() const { return plain_; }
    void set_plain(bool p) { plain_ = p; }
    static bool is_plain(const Cell& c) {
        return c.ch < 0x100 && c.fg.is_default() && c.bg.is_default() && c.attrs == 0 &&
               c.extra == 0;
    }
    Cell* data() {
        writable();
        return cells_;
    }
    // The stored cells of a row that is not packed.
    const Cell* data() const { return cells_; }
    Cell* begin() { return data(); }
    Cell* end() { return data() + size_; }
    // Reads the stored cells in order, by value (a packed row has no cells to point to).
    class Cells {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Cell;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Cell;
        Cells() = default;
        Cells(const Row* row, std::size_t i) : row_(row), i_(i) {}
        Cell operator*() const { return (*row_)[i_]; }
        Cells& operator++() {
            ++i_;
            return *this;
        }
        Cells operator++(int) {
            Cells old = *this;
            ++i_;
            return old;
        }
        friend bool operator==(const Cells& a, const Cells& b) { return a.i_ == b.i_; }

      private:
        const Row* row_ = nullptr;
        std::size_t i_ = 0;
    };
    Cells begin() const { return {this, 0}; }
    Cells end() const { return {this, size_}; }

    bool wrapped() const { return wrapped_; }
    void set_wrapped(bool w) { wrapped_ = w; }

    // Every cell from used() on is blank (an upper bound kept by whoever writes the row).
    std::size_t used() const { return used_; }
    void touch(std::size_t end) {
        if (end > used_) used_ = static_cast<std::uint32_t>(end);
    }
    void set_used(std::size_t n) { used_ = static_cast<std::uint32_t>(n); }

    // n stored cells: the first min(n, size()) kept, new ones c.
    void resize(std::size_t n, const Cell& c = kBlankCell);
    // The stored cells become a copy of n cells at src.
    void assign(const Cell* src, std::size_t n);
    // Gives back storage beyond the stored cells.
    void shrink_to_fit();
    // Whether the cells live in an arena (they then are exactly what the row stores).
    bool in_arena() const { return block_ != nullptr; }
    // Stores the first n cells of src (a row that is not packed) in the arena, packed when that
    // is smaller, as cells up to used (with repeat, src's n-th cell repeats from n to used), with
    // src's wrap flag. What the row held before is dropped.
    void store_in(CellArena& arena, const Row& src, std::size_t n, std::size_t used, bool repeat);
    // Stores a plain row as store_in would store its shape in the scrollback (trailing blanks
    // dropped, a run of at least min_run equal cells at its end kept once), reading each cell
    // once; with blank_src, src (a row of its own cells) is left blank by the same pass. False,
    // storing nothing and leaving src as it was, when src is not plain or too wide for this path.
    bool store_plain_in(CellArena& arena, Row& src, std::size_t min_run, bool blank_src);
    // Replaces every cell's extra e by remap[e] (the side table was compacted).
    void remap_extras(const std::vector<std::uint16_t>& remap);

    // Whether a run of equal cells after the stored ones is kept as the last stored cell.
    bool repeats() const { return repeat_; }
    // Keeps the first n stored cells (n <= size()) for cells up to used; with repeat, the last
    // of them stands for every cell from n to used.
    void keep(std::size_t n, std::size_t used, bool repeat) {
        size_ = static_cast<std::uint32_t>(n);
        used_ = static_cast<std::uint32_t>(used);
        repeat_ = repeat && n > 0 && used > n;
    }
    // Whether every cell is c, known without looking at them: a scroll or erase that brings
    // in rows filled like the ones it recycles writes nothing.
    bool filled_with(const Cell& c) const {
        const Cell* u = uniform();
        return u && *u == c;
    }
    // The cell every stored cell is known to equal, or nullptr.
    const Cell* uniform() const { return filled_ && !repeat_ && size_ != 0 ? cells_ : nullptr; }
    // Makes the row n cells of c (the wrap flag is kept). For blanks only the cells before
    // used() are written, the rest being blank already.
    void fill(std::size_t n, const Cell& c) {
        const bool blank = c == kBlankCell;
        if (!filled_with(c) || size_ != n) {
            if (block_ || repeat_) [[unlikely]]
                drop_cells();  // (a packed row is always in the arena)  // every cell is written
                               // anew
            const std::size_t dirty = used_ < size_ ? used_ : size_;
            if (size_ != n) resize(n, kBlankCell);
            fill_cells(cells_, blank ? (dirty < n ? dirty : n) : n, c);
            filled_ = true;
        }
        used_ = blank ? 0 : static_cast<std::uint32_t>(n);
        plain_ = is_plain(c);
    }

    // Same cells and wrap flag, blanks past the stored cells included.
    friend bool operator==(const Row& a, const Row& b) {
        if (a.wrapped_ != b.wrapped_) return false;
        const std::size_t n = a.extent() > b.extent() ? a.extent() : b.extent();
        for (std::size_t i = 0; i < n; ++i)
            if (!(a.at_or_blank(i) == b.at_or_blank(i))) return false;
        return true;
    }

    // Stores a repeated run cell by cell (and the cells unpacked, in the row's own block).
    void expand() {
        if (repeat_ || block_) [[unlikely]]
            own();
    }

  private:
    void writable() {
        filled_ = false;
        plain_ = false;
        expand();
    }
    void own();
    void drop_cells() noexcept;
    bool pack_runs(CellArena& arena, const Cell* from, std::size_t n);
    // A packed row: runs_ cells whose ch is the first column of the run, then the bytes.
    Cell packed_at(std::size_t i) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(cells_ + runs_);
        std::size_t k = runs_ - 1;
        if (k < 8) {
            while (cells_[k].ch > i)
                --k;
        } else {
            std::size_t lo = 0;  // cells_[lo].ch <= i < cells_[k + 1].ch
            ++k;
            while (k - lo > 1) {
                const std::size_t mid = (lo + k) / 2;
                if (cells_[mid].ch <= i)
                    lo = mid;
                else
                    k = mid;
            }
            k = lo;
        }
        Cell c = cells_[k];
        c.ch = bytes[i];
        return c;
    }
    void allocate(std::size_t n);
    void release() noexcept {
        if (block_)
            detail::release_block(block_);
        else
            std::free(cells_);
    }
    void take(Row& o) noexcept {
        cells_ = o.cells_;
        block_ = o.block_;
        size_ = o.size_;
        cap_ = o.cap_;
        used_ = o.used_;
        set_flag_bits(o.flag_bits());
        runs_ = o.runs_;
        o.cells_ = nullptr;
        o.block_ = nullptr;
        o.size_ = o.cap_ = o.used_ = 0;
        o.filled_ = o.repeat_ = o.plain_ = false;
        o.runs_ = 0;
    }
    std::uint8_t flag_bits() const {
        return static_cast<std::uint8_t>(wrapped_ | filled_ << 1 | repeat_ << 2 | plain_ << 3);
    }
    void set_flag_bits(std::uint8_t b) {
        wrapped_ = b & 1;
        filled_ = b & 2;
        repeat_ = b & 4;
        plain_ = b & 8;
    }

    Cell* cells_ = nullptr;
    detail::ArenaBlock* block_ = nullptr;  // the arena block holding cells_, or null: cells_ is
                                           // the row's own malloc'd block
    std::uint32_t size_ = 0;
    std::uint32_t cap_ = 0;
    std::uint32_t used_ = 0;
    // Bits, so that a row stays 32 bytes.
    bool wrapped_ : 1 = false;
    bool filled_ : 1 = false;  // every stored cell equals the first (forgotten on any write access)
    bool repeat_ : 1 = false;  // the last stored cell repeats up to used_
    bool plain_ : 1 = false;   // see plain()
    std::uint8_t runs_ = 0;    // packed: the number of attribute runs; 0 for cells
};
static_assert(sizeof(Row) <= 32, "the scrollback holds a row object per line");

// Storage for the cells of scrollback rows, cut from large blocks in the order lines arrive: a
// line entering the scrollback costs a copy of what it holds, not a heap allocation. A block goes
// back when the last row in it is dropped; one is kept for reuse, so a full scrollback that keeps
// taking lines touches no fresh memory.
class CellArena {
  public:
    CellArena() = default;
    ~CellArena();
    CellArena(const CellArena&) = delete;
    CellArena& operator=(const CellArena&) = delete;

    // Room for n > 0 cells in a block that the caller now holds a reference to.
    Cell* allocate(std::size_t n, detail::ArenaBlock*& block);
    // Bytes held in blocks (in use, partly used or kept for reuse).
    std::size_t bytes() const;

  private:
    friend void detail::release_block(detail::ArenaBlock*) noexcept;
    void retire(detail::ArenaBlock* b) noexcept;

    detail::ArenaBlock* current_ = nullptr;  // where cells are cut from; holds a reference
    detail::ArenaBlock* spare_ = nullptr;
    std::vector<detail::ArenaBlock*> blocks_;  // every block with rows in it
    std::size_t next_cells_ = 0;               // size of the next new block
};

}  // namespace kelvra
