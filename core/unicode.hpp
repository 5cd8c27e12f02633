// Small Unicode helpers for the core: UTF-8 encoding and decoding, simple lower-case mapping.
#pragma once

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
