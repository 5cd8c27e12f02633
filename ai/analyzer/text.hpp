// Unicode-aware trimming and lower-casing of UTF-8 text for the rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::analyzer {

// White space as Unicode defines it (ASCII blanks, NEL, NBSP and the Z separators).
bool is_space(char32_t c);

// Leading and trailing white space removed.
std::string_view trim_space(std::string_view s);

// Unicode lower case; a byte that is not valid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view s);

// Words separated by runs of white space.
std::vector<std::string_view> fields(std::string_view s);

}  // namespace kelvra::analyzer

namespace kelvra::analyzer {

// Terminal control sequences (CSI, OSC, two-byte escapes) and carriage returns removed; what a
// person would read.
std::string strip_escapes(std::string_view s);

// Restricted Damerau-Levenshtein distance (insert, delete, substitute, swap neighbours), with
// early exit: anything above limit comes back as limit + 1.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit);

// Lines without their terminators.
std::vector<std::string_view> split_lines(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace kelvra::analyzer
