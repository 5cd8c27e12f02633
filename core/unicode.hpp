// Small Unicode helpers for the core: UTF-8 encoding and decoding, simple lower-case mapping.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra {

// Appends ch as UTF-8; anything that is not a Unicode scalar value becomes U+FFFD.
void append_utf8(std::string& out, char32_t ch);

// Decodes UTF-8; each broken sequence (its maximal well-formed beginning, or one byte) becomes
// one U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The Unicode simple lower-case mapping (one character to one character).
char32_t to_lower(char32_t ch);

}  // namespace kelvra

namespace kelvra {

// Cells a character takes: 2 for East Asian wide and emoji presentation, 0 for characters that
// join the one before (combining marks, zero-width joiners, variation selectors), else 1.
int char_width(char32_t ch);

// How a character takes part in grapheme clustering, as far as the print path needs to know:
// Plain and Pictographic characters never join what comes before them unless a special
// sequence is under way (a zero-width joiner, regional indicators, Hangul, prepended marks).
enum class Cluster : std::uint8_t { Plain, Pictographic, Other };

// char_width and the clustering class of a character, from a table filled on first use.
struct CharInfo {
    int width;
    Cluster cluster;
};
namespace detail {
// Bit 7 set when known, bits 0-1 the width, bits 2-3 the cluster class, bit 4 kInfoSimple; 0
// until first asked.
// Relaxed atomics: terminals in several threads may fill an entry, always with the same value.
inline constexpr char32_t kInfoTableSize = 0x20000;  // up to U+1FFFF, the emoji included
extern std::atomic<std::uint8_t> info_table[kInfoTableSize];
std::uint8_t fill_info(char32_t ch);
}  // namespace detail

// Entry bit: the character takes one or two cells and its cluster class is Plain or
// Pictographic, so after a character that nothing special follows it simply starts a new cluster.
inline constexpr std::uint8_t kInfoSimple = 0x10;

// The raw table entry of ch (see detail::info_table), filled if needed.
inline std::uint8_t char_info_bits(char32_t ch) {
    std::uint8_t v = ch < detail::kInfoTableSize
                         ? detail::info_table[ch].load(std::memory_order_relaxed)
                         : std::uint8_t{0};
    if (v == 0) [[unlikely]]
        v = detail::fill_info(ch);
    return v;
}

inline CharInfo char_info(char32_t ch) {
    std::uint8_t v = ch < detail::kInfoTableSize
                         ? detail::info_table[ch].load(std::memory_order_relaxed)
                         : std::uint8_t{0};
    if (v == 0) [[unlikely]]
        v = detail::fill_info(ch);
    return {v & 3, static_cast<Cluster>((v >> 2) & 3)};
}

// Segmentation states (GraphemeState::state) after a Plain and after a Pictographic character.
inline constexpr std::int32_t kGraphemeAfterPlain = 1;
inline constexpr std::int32_t kGraphemeAfterPictographic = 19;

// State of grapheme cluster segmentation between two characters.
struct GraphemeState {
    std::int32_t state = 0;
};

// Whether a new cluster starts between prev and next.
bool grapheme_break(GraphemeState& s, char32_t prev, char32_t next);

}  // namespace kelvra
