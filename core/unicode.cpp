/*
 * Implements the Unicode helpers of the core. UTF-8 conversion goes to the utf8 library.
 * Lower-casing is a binary search over sorted runs. Width and clustering class come from utf8proc.
 * pack builds the byte that detail::info_table caches, char_info reads it, and fill_info fills it
 * on a miss. grapheme_break wraps utf8proc's stateful segmentation with a per-thread cache.
 */
#include "core/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.hpp"

namespace kelvra {

namespace {

// A run maps every stride-th code point from first to last by adding delta: with first 0x100,
// stride 2 and delta 1, 0x102 becomes 0x103 while 0x101 is left alone.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t stride;
};

// Every mapping of the Unicode character database, as runs sorted by first code point.
constexpr LowerRun kLowerRuns[] = {
#include "core/lowercase_table.inc"
};

}  // namespace

void append_utf8(std::string& out, char32_t ch) {
    utf8::append(out, ch);
}

std::u32string decode_utf8(std::string_view text) {
    return utf8::decode(text);
}

char32_t to_lower(char32_t ch) {
    if (ch < 0x80) return (ch >= 'A' && ch <= 'Z') ? ch + 32 : ch;
    // upper_bound finds the first run starting after ch, so the run before it is the only one that
    // can hold ch; when no run starts at or before ch, ch is returned unchanged.
    auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), ch,
                               [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (it == std::begin(kLowerRuns)) return ch;
    const LowerRun& r = *std::prev(it);
    // Outside the run's range or off its stride, ch keeps its value; stride is a divisor here, so
    // every run needs a nonzero stride.
    if (ch > r.last || (ch - r.first) % r.stride != 0) return ch;
    return static_cast<char32_t>(static_cast<std::int32_t>(ch) + r.delta);
}

}  // namespace kelvra

#include <utf8proc.h>

namespace kelvra {

namespace {

int width_of(char32_t ch) {
    // Below U+0300 the answer is settled without utf8proc: C0 controls, DEL and C1 controls take 0
    // cells and everything else takes 1.
    if (ch < 0x300) return ch >= 0x20 && (ch < 0x7F || ch >= 0xA0) ? 1 : 0;
    if (ch > 0x10FFFF) return 1;
    const auto cp = static_cast<utf8proc_int32_t>(ch);
    const int w = utf8proc_charwidth(cp);
    if (w == 0) {
        // Unassigned and private-use characters still take a cell.
        const utf8proc_category_t cat = utf8proc_category(cp);
        return cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_CO ? 1 : 0;
    }
    // Widths above 2 are clamped to 2.
    return w >= 2 ? 2 : 1;
}

Cluster cluster_of(char32_t ch) {
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(ch));
#if UTF8PROC_VERSION_MAJOR > 2 || (UTF8PROC_VERSION_MAJOR == 2 && UTF8PROC_VERSION_MINOR >= 9)
    // Indic conjuncts carry their own state through the segmentation.
    if (p->indic_conjunct_break != UTF8PROC_INDIC_CONJUNCT_BREAK_NONE) return Cluster::Other;
#endif
    if (p->boundclass == UTF8PROC_BOUNDCLASS_OTHER) return Cluster::Plain;
    if (p->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC) return Cluster::Pictographic;
    return Cluster::Other;
}

std::uint8_t pack(char32_t ch) {
    // Values beyond Unicode get the known bit, width 1 and class Other, and are never simple.
    if (ch > 0x10FFFF) return 0x80 | 1 | static_cast<int>(Cluster::Other) << 2;
    const int width = width_of(ch);
    const Cluster cluster = cluster_of(ch);
    const bool simple = width > 0 && cluster != Cluster::Other;
    return static_cast<std::uint8_t>(0x80 | width | static_cast<int>(cluster) << 2 |
                                     (simple ? kInfoSimple : 0));
}

}  // namespace

// The header's state constants must equal utf8proc's boundary classes, because they are used as
// segmentation states.
static_assert(kGraphemeAfterPlain == UTF8PROC_BOUNDCLASS_OTHER);
static_assert(kGraphemeAfterPictographic == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC);

namespace detail {

std::atomic<std::uint8_t> info_table[kInfoTableSize];

std::uint8_t fill_info(char32_t ch) {
    const std::uint8_t v = pack(ch);
    // Entries beyond the table are recomputed on every call.
    if (ch < kInfoTableSize) info_table[ch].store(v, std::memory_order_relaxed);
    return v;
}

}  // namespace detail

int char_width(char32_t ch) {
    return char_info(ch).width;
}

bool grapheme_break(GraphemeState& s, char32_t prev, char32_t next) {
    // Text asks the same few questions again and again (an accent after a letter, the letter
    // after the accent): utf8proc's answers are kept in a small cache, keyed by everything the
    // answer depends on.
    const auto state = static_cast<std::uint32_t>(s.state);
    // The key gives next and prev 21 bits each and state the bits above; inputs that do not fit
    // bypass the cache.
    if (state > 0xFFFF || prev > 0x1FFFFF || next > 0x1FFFFF) [[unlikely]]
        return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                static_cast<utf8proc_int32_t>(next), &s.state);
    struct Answer {
        std::uint64_t key = 0;  // bit 63: filled
        std::int32_t state = 0;
        bool brk = false;
    };
    thread_local Answer cache[256];
    const std::uint64_t key =
        std::uint64_t{1} << 63 | std::uint64_t{state} << 42 | std::uint64_t{prev} << 21 | next;
    Answer& a = cache[(next * 0x9E3779B1u ^ prev * 0x85EBCA6Bu ^ state) >> 24];
    // On a miss, utf8proc runs from the caller's state and the slot keeps the resulting state. A
    // hit replays it, so the caller sees what utf8proc would give.
    if (a.key != key) {
        a.key = key;
        a.state = s.state;
        a.brk = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                 static_cast<utf8proc_int32_t>(next), &a.state);
    }
    s.state = a.state;
    return a.brk;
}

}  // namespace kelvra
