// Small Unicode helpers for the core: UTF-8 encoding and decoding, simple lower-case mapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra {

// Appends ch as UTF-8; anything that is not a Unicode scalar value becomes U+FFFD.
void append_utf8(std::string& out, char32_t ch);

// Decodes UTF-8; every byte that does not belong to a well-formed character becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The Unicode simple lower-case mapping (one character to one character).
char32_t to_lower(char32_t ch);

}  // namespace kelvra

namespace kelvra {

// Cells a character takes: 2 for East Asian wide and emoji presentation, 0 for characters that
// join the one before (combining marks, zero-width joiners, variation selectors), else 1.
int char_width(char32_t ch);

// State of grapheme cluster segmentation between two characters.
struct GraphemeState {
    std::int32_t state = 0;
};

// Whether a new cluster starts between prev and next.
bool grapheme_break(GraphemeState& s, char32_t prev, char32_t next);

}  // namespace kelvra
