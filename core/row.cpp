// Row storage and the arena that scrollback rows live in.
#include <algorithm>
#include <bit>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/huge_block.hpp"
#include "core/cell.hpp"

namespace kelvra {

namespace detail {

// A block's header; its cells follow it.
struct ArenaBlock {
    CellArena* owner;  // null once the arena is gone: the last row out frees the block
    std::size_t refs;
    std::size_t cap;
    std::size_t top;  // cells handed out
    bool huge;        // from allocate_huge_block, else from malloc
    Cell* cells() { return reinterpret_cast<Cell*>(this + 1); }
};
static_assert(sizeof(ArenaBlock) % alignof(Cell) == 0);

void free_block(ArenaBlock* b) noexcept {
    if (b == nullptr) return;
    if (b->huge)
        free_huge_block(b);
    else
        std::free(b);
}

void release_block(ArenaBlock* b) noexcept {
    if (--b->refs != 0) return;
    if (b->owner)
        b->owner->retire(b);
    else
        free_block(b);
}

}  // namespace detail

namespace {

// The first block is 64 KiB, so that a small scrollback stays small; the rest are 2 MiB, huge
// pages where the system has them, so that a large one fills with few page faults and pays
// little for the slack at the end of each block.
constexpr std::size_t kFirstBlockCells = 4096;
constexpr std::size_t kMaxBlockCells =
    (kHugeBlockBytes - sizeof(detail::ArenaBlock)) / sizeof(Cell);

Cell* allocate_cells(std::size_t n) {
    if (n == 0) return nullptr;
    void* p = std::malloc(n * sizeof(Cell));
    if (!p) throw std::bad_alloc();
    return static_cast<Cell*>(p);
}

// The packed form: cells of one-byte characters, no wide halves; at most this many runs.
constexpr std::size_t kMaxRuns = 255;

// Bytes 4..15 of a cell: everything but the character.
struct Style {
    std::uint64_t a;
    std::uint32_t b;
    friend bool operator==(const Style&, const Style&) = default;
};
// (Used where cells are not read whole into vector registers.)
[[maybe_unused]] Style style_of(const Cell& c) {
    static_assert(sizeof(Cell) == 16 && offsetof(Cell, ch) == 0 && sizeof(char32_t) == 4);
    Style s;
    std::memcpy(&s.a, reinterpret_cast<const unsigned char*>(&c) + 4, 8);
    std::memcpy(&s.b, reinterpret_cast<const unsigned char*>(&c) + 12, 4);
    return s;
}

// Whether n > 0 cells are one-byte characters in one style and no wide halves, checked without
// a branch per cell (most lines are); *bytes_only tells whether at least the characters are.
bool one_plain_run(const Cell* c, std::size_t n, bool* bytes_only) {
    const auto* raw = reinterpret_cast<const unsigned char*>(c);
    std::uint64_t w0, w1, a0, b0;
    std::memcpy(&a0, raw, 8);  // character, foreground (little-endian: character low)
    std::memcpy(&b0, raw + 8, 8);
    std::uint64_t diff = 0, high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&w0, raw + 16 * i, 8);
        std::memcpy(&w1, raw + 16 * i + 8, 8);
        diff |= ((w0 ^ a0) >> 32) | (w1 ^ b0);
        high |= w0 & 0xFFFFFF00u;
    }
    *bytes_only = high == 0 && std::endian::native == std::endian::little;
    return *bytes_only && diff == 0 && !(c[0].attrs & (attr::kWide | attr::kSpacer));
}

// Lines of up to this many cells are packed through the stack, whatever their runs.
constexpr std::size_t kStackCells = 1024;

// Arena cells for a packed row of n bytes and the given runs.
std::size_t packed_cells(std::size_t n, std::size_t runs) {
    return runs + (n + sizeof(Cell) - 1) / sizeof(Cell);
}

}  // namespace

// --- Row ----------------------------------------------------------------------------------

Row::Row(const Row& o)
    : used_(o.used_),
      wrapped_(o.wrapped_),
      filled_(o.filled_),
      repeat_(o.repeat_),
      plain_(o.plain_) {
    allocate(o.size_);
    if (o.runs_) {
        for (std::size_t i = 0; i < o.size_; ++i)
            cells_[i] = o.packed_at(i);
    } else if (o.size_ != 0) {
        std::memcpy(cells_, o.cells_, o.size_ * sizeof(Cell));
    }
    size_ = o.size_;
}

Row& Row::operator=(const Row& o) {
    if (this != &o) {
        Row copy(o);
        *this = std::move(copy);
    }
    return *this;
}

void Row::allocate(std::size_t n) {
    cells_ = allocate_cells(n);
    block_ = nullptr;
    cap_ = static_cast<std::uint32_t>(n);
    size_ = 0;
}

void Row::drop_cells() noexcept {
    release();
    cells_ = nullptr;
    block_ = nullptr;
    size_ = cap_ = 0;
    repeat_ = false;
    plain_ = false;
    runs_ = 0;
}

void Row::own() {
    const std::size_t n = repeat_ && used_ > size_ ? used_ : size_;
    if (block_ || n > cap_) {
        Cell* mine = allocate_cells(n);
        if (runs_) {
            for (std::size_t i = 0; i < size_; ++i)
                mine[i] = packed_at(i);
            runs_ = 0;
        } else if (size_ != 0) {
            std::memcpy(mine, cells_, size_ * sizeof(Cell));
        }
        release();
        cells_ = mine;
        block_ = nullptr;
        cap_ = static_cast<std::uint32_t>(n);
    }
    if (repeat_) {
        if (size_ != 0 && n > size_) fill_cells(cells_ + size_, n - size_, cells_[size_ - 1]);
        size_ = static_cast<std::uint32_t>(n);
        repeat_ = false;
    }
}

void Row::resize(std::size_t n, const Cell& c) {
    writable();
    if (n > cap_) {
        // Growth by at least half again, as a vector grows.
        const std::size_t want = std::max<std::size_t>(n, cap_ + cap_ / 2);
        Cell* mine = allocate_cells(want);
        if (size_ != 0) std::memcpy(mine, cells_, size_ * sizeof(Cell));
        std::free(cells_);
        cells_ = mine;
        cap_ = static_cast<std::uint32_t>(want);
    }
    if (n > size_) fill_cells(cells_ + size_, n - size_, c);
    size_ = static_cast<std::uint32_t>(n);
}

void Row::assign(const Cell* src, std::size_t n) {
    filled_ = false;
    plain_ = false;
    if (block_ || n > cap_) {
        drop_cells();
        allocate(n);
    }
    repeat_ = false;
    if (n != 0) std::memcpy(cells_, src, n * sizeof(Cell));
    size_ = static_cast<std::uint32_t>(n);
}

void Row::shrink_to_fit() {
    if (block_ || cap_ == size_) return;
    Cell* mine = allocate_cells(size_);
    if (size_ != 0) std::memcpy(mine, cells_, size_ * sizeof(Cell));
    std::free(cells_);
    cells_ = mine;
    cap_ = size_;
}

void Row::store_in(CellArena& arena, const Row& src, std::size_t n, std::size_t used, bool repeat) {
    if (&src == this) {
        // Into the arena in place: copy first, then let the old storage go.
        Row moved(std::move(*this));
        store_in(arena, moved, n, used, repeat);
        return;
    }
    const bool wrapped = src.wrapped_;
    const Cell* from = src.cells_;
    drop_cells();
    bool bytes_only = false;  // (longer lines are packed only as one run)
    if (n == 0) {
    } else if (n <= kStackCells) {
        // One pass finds the runs, the single run of most lines included.
        if (!pack_runs(arena, from, n)) {
            cells_ = arena.allocate(n, block_);
            std::memcpy(cells_, from, n * sizeof(Cell));
        }
    } else if (one_plain_run(from, n, &bytes_only) && packed_cells(n, 1) < n) {
        cells_ = arena.allocate(packed_cells(n, 1), block_);
        cells_[0] = from[0];
        cells_[0].ch = 0;
        auto* bytes = reinterpret_cast<unsigned char*>(cells_ + 1);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>(from[i].ch);
        runs_ = 1;
    } else {
        cells_ = arena.allocate(n, block_);
        std::memcpy(cells_, from, n * sizeof(Cell));
    }
    size_ = cap_ = static_cast<std::uint32_t>(n);
    used_ = static_cast<std::uint32_t>(used);
    repeat_ = repeat && n > 0 && used > n;
    wrapped_ = wrapped;
    filled_ = false;
}

namespace {

// The characters of n cells below U+0100, a byte each, where `readable` >= n cells may be read;
// out has room for n + 15 bytes. With blank, every cell read is made a blank (cells past n are
// read only where the row is blank already).
template <bool blank>
void cell_bytes(Cell* c, std::size_t n, std::size_t readable, unsigned char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen cells at a time: their characters gathered from the cells' first words and
    // narrowed (below 0x100, so no saturation). Cells past n are read rather than a tail of
    // varying length: its loop would mispredict on nearly every line.
    const auto* p = reinterpret_cast<const __m128i*>(static_cast<const Cell*>(c));
    const auto four = [](const __m128i* q) {
        const __m128i a = _mm_unpacklo_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
        const __m128i b = _mm_unpacklo_epi32(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3));
        return _mm_unpacklo_epi64(a, b);
    };
    const auto sixteen = [&](std::size_t at) {
        const __m128i lo = _mm_packs_epi32(four(p + at), four(p + at + 4));
        const __m128i hi = _mm_packs_epi32(four(p + at + 8), four(p + at + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(lo, hi));
        if constexpr (blank) fill_cells(c + at, 16, kBlankCell);
    };
    for (; i < n && i + 16 <= readable; i += 16)
        sixteen(i);
    if constexpr (blank) {
        // Four at a time from here: cells before i are blank now and must not be read again.
        for (; i < n && i + 4 <= readable; i += 4) {
            const __m128i v = four(p + i);
            const int bytes4 = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v));
            std::memcpy(out + i, &bytes4, 4);
            fill_cells(c + i, 4, kBlankCell);
        }
    } else if (i < n && readable >= 16) {
        sixteen(readable - 16);  // the last sixteen cells that may be read, again in part
        return;
    }
#endif
    for (; i < n; ++i) {
        out[i] = static_cast<unsigned char>(c[i].ch);
        if constexpr (blank) c[i] = kBlankCell;
    }
}

}  // namespace

bool Row::store_plain_in(CellArena& arena, Row& src, std::size_t min_run, bool blank_src) {
    std::size_t used = std::min<std::size_t>(src.used_, src.size_);
    if (!src.plain_ || used > kStackCells || &src == this || src.block_ || src.repeat_)
        return false;
    // Whether the line may end in blanks or a run, asked of the cells before the pass: the bytes
    // just stored would be read back before those stores are done. (A plain cell is blank
    // exactly when its character is a space.)
    const Cell* c = src.cells_;
    const bool plain_end =
        used == 0 || (c[used - 1].ch != U' ' && (used < 2 || c[used - 2].ch != c[used - 1].ch));
    unsigned char bytes[kStackCells + 16];
    if (blank_src) {
        cell_bytes<true>(src.cells_, used, src.size_, bytes);
        src.used_ = 0;
        src.filled_ = true;
    } else {
        cell_bytes<false>(src.cells_, used, src.size_, bytes);
    }
    while (!plain_end && used > 0 && bytes[used - 1] == ' ')
        --used;
    std::size_t n = used;
    if (!plain_end && used >= min_run) {
        std::size_t start = used - 1;
        while (start > 0 && bytes[start - 1] == bytes[used - 1])
            --start;
        if (used - start >= min_run) n = start + 1;
    }
    const bool wrapped = src.wrapped_;
    drop_cells();
    if (n == 0) {
    } else if (packed_cells(n, 1) < n) {
        cells_ = arena.allocate(packed_cells(n, 1), block_);
        cells_[0] = Cell{0};  // one run of the default style from column 0
        std::memcpy(cells_ + 1, bytes, n);
        runs_ = 1;
    } else {
        cells_ = arena.allocate(n, block_);
        for (std::size_t i = 0; i < n; ++i)
            cells_[i] = Cell{bytes[i]};
    }
    size_ = cap_ = static_cast<std::uint32_t>(n);
    used_ = static_cast<std::uint32_t>(used);
    repeat_ = used > n;
    wrapped_ = wrapped;
    filled_ = false;
    return true;
}

// Packs n cells of one-byte characters in one pass through the stack; false (nothing stored)
// when they hold other characters or wide halves, have too many runs or packing would not save
// space.
bool Row::pack_runs(CellArena& arena, const Cell* from, std::size_t n) {
    // Raw storage (cells would be constructed blank first), one slot more than the runs kept: each
    // cell is written to the next free slot and taken only where its style changes, so that
    // run boundaries cost no branch.
    alignas(Cell) unsigned char run_bytes[(kMaxRuns + 1) * sizeof(Cell)];
    unsigned char bytes[kStackCells];
    std::size_t k = 0;
    std::uint16_t halves = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // A cell in one register: its style compared with the last one's in one go, the run
        // cell made by putting the column in place of the character.
        const auto* in = reinterpret_cast<const __m128i*>(from);
        const __m128i style_mask = _mm_set_epi32(-1, -1, -1, 0);
        // The first cell compares unequal with its own complement: it starts the first run.
        __m128i prev = _mm_xor_si128(_mm_loadu_si128(in), _mm_set1_epi32(-1));
        __m128i seen = _mm_setzero_si128();
        for (std::size_t i = 0; i < n; ++i) {
            const __m128i c = _mm_loadu_si128(in + i);
            const auto ch = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c));
            if (ch > 0xFF) return false;  // text past one byte: no use reading further
            const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c, prev))) | 1;
            const bool change = same != 0xF;
            prev = c;
            const __m128i run =
                _mm_or_si128(_mm_and_si128(c, style_mask), _mm_cvtsi32_si128(static_cast<int>(i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(run_bytes + std::min(k, kMaxRuns) * 16),
                             run);
            k += change;
            seen = _mm_or_si128(seen, c);
            bytes[i] = static_cast<unsigned char>(ch);
        }
        halves = static_cast<std::uint16_t>(_mm_extract_epi16(seen, offsetof(Cell, attrs) / 2));
    } else
#endif
    {
        Style prev = style_of(from[0]);
        for (std::size_t i = 0; i < n; ++i) {
            if (from[i].ch > 0xFF) return false;  // text past one byte: no use reading further
            const Style st = style_of(from[i]);
            const bool change = i == 0 || !(st == prev);
            prev = st;
            Cell run = from[i];
            run.ch = static_cast<char32_t>(i);
            std::memcpy(run_bytes + std::min(k, kMaxRuns) * sizeof(Cell), &run, sizeof(Cell));
            k += change;
            halves |= from[i].attrs;
            bytes[i] = static_cast<unsigned char>(from[i].ch);
        }
    }
    if (k > kMaxRuns || (halves & (attr::kWide | attr::kSpacer)) || packed_cells(n, k) >= n)
        return false;
    cells_ = arena.allocate(packed_cells(n, k), block_);
    std::memcpy(cells_, run_bytes, k * sizeof(Cell));
    std::memcpy(cells_ + k, bytes, n);
    runs_ = static_cast<std::uint8_t>(k);
    return true;
}

void Row::remap_extras(const std::vector<std::uint16_t>& remap) {
    // In place, whatever the form: a repeated run stays one cell, a packed row stays packed.
    filled_ = false;
    plain_ = false;
    const std::size_t n = runs_ ? runs_ : std::min<std::size_t>(used_, size_);
    for (std::size_t i = 0; i < n; ++i)
        cells_[i].extra = remap[cells_[i].extra];
}

// --- CellArena ------------------------------------------------------------------------------

CellArena::~CellArena() {
    for (detail::ArenaBlock* b : blocks_)
        b->owner = nullptr;
    if (current_) detail::release_block(current_);
    detail::free_block(spare_);
}

Cell* CellArena::allocate(std::size_t n, detail::ArenaBlock*& block) {
    if (!current_ || current_->cap - current_->top < n) {
        detail::ArenaBlock* b = nullptr;
        if (spare_ && spare_->cap >= n) {
            b = spare_;
            spare_ = nullptr;
        } else {
            next_cells_ = next_cells_ == 0 ? kFirstBlockCells : kMaxBlockCells;
            const std::size_t cap = std::max(n, next_cells_);
            void* p = cap == kMaxBlockCells ? allocate_huge_block() : nullptr;
            const bool huge = p != nullptr;
            if (!p) p = std::malloc(sizeof(detail::ArenaBlock) + cap * sizeof(Cell));
            if (!p) throw std::bad_alloc();
            b = static_cast<detail::ArenaBlock*>(p);
            b->cap = cap;
            b->huge = huge;
        }
        b->owner = this;
        b->refs = 1;  // the arena's, while cells are cut from it
        b->top = 0;
        blocks_.push_back(b);
        detail::ArenaBlock* old = current_;
        current_ = b;
        if (old) detail::release_block(old);
    }
    Cell* out = current_->cells() + current_->top;
    current_->top += n;
    ++current_->refs;
    block = current_;
    return out;
}

void CellArena::retire(detail::ArenaBlock* b) noexcept {
    blocks_.erase(std::find(blocks_.begin(), blocks_.end(), b));
    if (!spare_ || spare_->cap < b->cap) std::swap(spare_, b);
    detail::free_block(b);
}

std::size_t CellArena::bytes() const {
    std::size_t n = spare_ ? spare_->cap * sizeof(Cell) : 0;
    for (const detail::ArenaBlock* b : blocks_)
        n += b->cap * sizeof(Cell);
    return n;
}

}  // namespace kelvra
