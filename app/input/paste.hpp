// Pasted text as the program in a pane receives it. Pure.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::input {

inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// With bracketed paste (?2004) the text goes between the markers, with every end marker it
// contains removed so that pasted text can never end the paste early and be run. Without it,
// line breaks (CR LF, LF) become carriage returns, which is what the Return key sends.
std::string encode_paste(std::string_view text, bool bracketed);

// A paste that would run commands by itself: no bracketed paste and a line break in it.
bool paste_runs_commands(std::string_view text, bool bracketed);

}  // namespace kelvra::input
