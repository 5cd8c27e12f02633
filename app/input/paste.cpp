#include "app/input/paste.hpp"

namespace kelvra::input {

namespace {

// Removes end markers until none is left: removing one can join its neighbours into another.
// Dropping each marker as soon as the output ends with one does that in one pass; as no
// marker overlaps itself, the result is the same as removing them in any order.
std::string without_end_markers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == kPasteEnd.back() && out.size() >= kPasteEnd.size() &&
            std::string_view(out).substr(out.size() - kPasteEnd.size()) == kPasteEnd) {
            out.resize(out.size() - kPasteEnd.size());
        }
    }
    return out;
}

}  // namespace

std::string encode_paste(std::string_view text, bool bracketed) {
    if (bracketed) {
        std::string out(kPasteStart);
        out += without_end_markers(text);
        out += kPasteEnd;
        return out;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\r';
            ++i;
        } else if (c == '\n') {
            out += '\r';
        } else {
            out += c;
        }
    }
    return out;
}

bool paste_runs_commands(std::string_view text, bool bracketed) {
    return !bracketed && text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace kelvra::input
