/*
 * Turns an assistant answer into something the overlay can show, and decides what each key does
 * while it is shown. suggestion_from filters and caps the answer's actions into a Suggestion,
 * which show() hands to an Overlay. The Overlay holds at most one suggestion plus, optionally, the
 * index of an action waiting for Return. key() maps each key press to an OverlayDecision and
 * clears both through hide() whenever the overlay goes. rows() and expired() only read that state,
 * and overlay_top places the rows that rows() returns.
 */
#include "app/assist/overlay.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace kelvra::assist {

namespace {

// Works on raw bytes: anything below 0x20 and DEL counts, while bytes from 0x80 up pass, so
// multi-byte UTF-8 commands are kept.
bool has_control(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Program text shown in the overlay: control characters would act on the terminal.
std::u32string shown(const std::string& utf8) {
    std::u32string t = decode_utf8(utf8);
    for (char32_t& c : t) {
        // Checked per decoded code point, so C1 controls (0x80 to 0x9F) are caught too, even
        // though in UTF-8 they arrive as two bytes that each look harmless.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = U'\uFFFD';
    }
    return t;
}

// resize pads with blanks or cuts, so every row is exactly `cols` wide, as OverlayRow promises.
OverlayRow row(std::u32string text, std::size_t cols, Color fg) {
    text.resize(cols, U' ');
    return {std::move(text), fg};
}

// `text` over as many rows as it needs, each starting with `indent`: nothing is cut off.
void wrapped(std::vector<OverlayRow>& rows, const std::u32string& indent,
             const std::u32string& text, std::size_t cols, Color fg) {
    // The text gets whatever the indent leaves, and never less than 1, so `i` always advances. For
    // example, 80 columns with indent " " gives 79 characters per row.
    const std::size_t width = cols > indent.size() + 1 ? cols - indent.size() : 1;
    std::size_t i = 0;
    // A do-while, so an empty text still yields one row holding only the indent.
    do {
        // Continuation rows are indented with blanks: one command, not several.
        std::u32string line = i == 0 ? indent : std::u32string(indent.size(), U' ');
        // Takes at most `width` characters from `i`; the last piece is shorter and row() pads it.
        line.append(text, i, width);
        rows.push_back(row(std::move(line), cols, fg));
        i += width;
    } while (i < text.size());
}

// Any value the switch does not return for, including high, ends with the high-risk suffix.
std::u32string risk_text(proto::Risk r) {
    switch (r) {
        case proto::Risk::low:
            return U"";
        case proto::Risk::medium:
            return U"  [medium risk]";
        case proto::Risk::high:
            break;
    }
    return U"  [HIGH RISK]";
}

}  // namespace

std::optional<Suggestion> suggestion_from(std::uint64_t pane, const proto::Answer& answer,
                                          std::chrono::steady_clock::time_point now,
                                          bool from_output) {
    // Only suggestion answers are shown; every other kind yields nothing.
    if (answer.kind != proto::Answer::Kind::suggestion) return std::nullopt;
    Suggestion s;
    s.pane = pane;
    s.title = answer.title;
    s.description = answer.description;
    s.received_at = now;
    for (const auto& a : answer.actions) {
        // Filtered before counting, so the cap of 9 applies to the actions that are actually kept.
        if (a.command.empty() || has_control(a.command)) continue;
        s.actions.push_back(a);
        // Set after copying, so the answer's own flag cannot turn confirmation off.
        if (from_output) s.actions.back().needs_confirmation = true;
        if (s.actions.size() == 9) break;  // one digit each
    }
    // An answer whose actions were all dropped still shows when it has a title or a description.
    if (s.actions.empty() && s.title.empty() && s.description.empty()) return std::nullopt;
    return s;
}

// The confirmation is cleared so that an index into the previous suggestion's actions never
// carries over to this one.
void Overlay::show(Suggestion s) {
    shown_ = std::move(s);
    confirming_.reset();
}

void Overlay::hide() {
    shown_.reset();
    confirming_.reset();
}

OverlayDecision Overlay::key(const OverlayKey& k) {
    using K = OverlayDecision::Kind;
    if (!shown_) return {K::pass, {}};
    // A bare modifier press passes, so pressing Shift on the way to Shift+digit does not dismiss
    // the overlay.
    if (k.key.kind == LogicalKey::Kind::Named && is_modifier_key(k.key.named)) return {K::pass, {}};
    // Shortcuts (Super+1 shows tab 1, Control+C interrupts) are never the overlay's.
    if (k.mods.super_key || k.mods.control || k.mods.alt) return {K::pass, {}};

    const bool is_escape = k.key.kind == LogicalKey::Kind::Named && k.key.named == NamedKey::Escape;
    const bool is_return = k.key.kind == LogicalKey::Kind::Named && k.key.named == NamedKey::Enter;
    // While confirming, only Return and Escape do anything: Return runs the pending action, Escape
    // goes back to the list, and every other key is swallowed.
    if (confirming_) {
        // Only an explicit answer: a stray key must neither run the action nor reach the shell.
        if (is_return) {
            // Copied before hide(), because hide() destroys the suggestion that holds the command.
            std::string cmd = shown_->actions[*confirming_].command;
            hide();
            return {K::run, std::move(cmd)};
        }
        if (is_escape) confirming_.reset();
        return {K::keep, {}};
    }
    if (is_escape) {
        hide();
        return {K::dismiss, {}};
    }
    // `number` is used first because it ignores the layout. Otherwise an unshifted '1' to '9'
    // character is taken as the digit.
    int digit = k.number;
    if (digit == 0 && !k.mods.shift && k.key.kind == LogicalKey::Kind::Character &&
        k.key.character.size() == 1 && k.key.character[0] >= '1' && k.key.character[0] <= '9') {
        digit = k.key.character[0] - '0';
    }
    // Any other key closes the overlay and still reaches the pane, so typing simply carries on.
    if (digit == 0) {
        hide();
        return {K::dismiss_pass_on, {}};
    }
    const auto n = static_cast<std::size_t>(digit);
    // A digit with no action behind it, such as 5 with 2 actions, is swallowed and changes
    // nothing.
    if (n > shown_->actions.size()) return {K::keep, {}};
    const proto::Action& a = shown_->actions[n - 1];
    // Shift only places the command on the line and does not run it, so it skips the confirmation
    // even for high risk.
    if (k.mods.shift) {
        std::string cmd = a.command;
        hide();
        return {K::insert, std::move(cmd)};
    }
    // The 0-based index is stored; rows() and the Return branch both read it.
    if (a.needs_confirmation || a.risk != proto::Risk::low) {
        confirming_ = n - 1;
        return {K::keep, {}};
    }
    std::string cmd = a.command;
    hide();
    return {K::run, std::move(cmd)};
}

bool Overlay::expired(std::chrono::steady_clock::time_point now) const {
    // A pending confirmation keeps the overlay past its lifetime, and it expires only once
    // strictly more than kSuggestionLifetime has passed.
    return shown_ && !confirming_ && now - shown_->received_at > kSuggestionLifetime;
}

std::vector<OverlayRow> Overlay::rows(std::size_t cols) const {
    std::vector<OverlayRow> rows;
    if (!shown_ || cols == 0) return rows;
    const Suggestion& s = *shown_;
    // A rule of up to 80 box-drawing characters; row() pads the rest of a wider row with blanks.
    rows.push_back(
        row(std::u32string(std::min<std::size_t>(cols, 80), U'\u2500'), cols, kOverlayMuted));
    // The title is always wrapped, so an empty title still takes one row.
    wrapped(rows, U" ", shown(s.title), cols, kOverlayTitle);
    if (!s.description.empty()) wrapped(rows, U" ", shown(s.description), cols, kOverlayText);
    rows.push_back(row(U"", cols, kOverlayText));
    // The confirmation view replaces the action list with the pending action and its own key
    // hints.
    if (confirming_) {
        const proto::Action& a = s.actions[*confirming_];
        wrapped(rows, U" ", U"Run this?" + risk_text(a.risk), cols, kOverlayWarning);
        wrapped(rows, U"   $ ", shown(a.command), cols, kOverlayCommand);
        rows.push_back(row(U"", cols, kOverlayText));
        rows.push_back(row(U" Return: run   Esc: cancel", cols, kOverlayMuted));
        return rows;
    }
    for (std::size_t i = 0; i < s.actions.size(); ++i) {
        const proto::Action& a = s.actions[i];
        // The digit shown is '1' plus the index; with the cap in suggestion_from it stays between
        // '1' and '9'.
        std::u32string label = U" [" + std::u32string(1, static_cast<char32_t>(U'1' + i)) + U"] ";
        label += shown(a.label);
        label += risk_text(a.risk);
        // Anything other than low risk is drawn in the warning colour.
        wrapped(rows, U"", label, cols,
                a.risk == proto::Risk::low ? kOverlayAction : kOverlayWarning);
        wrapped(rows, U"     $ ", shown(a.command), cols, kOverlayCommand);
    }
    rows.push_back(row(U"", cols, kOverlayText));
    rows.push_back(row(
        s.actions.empty() ? U" Esc: dismiss" : U" 1-9: run   Shift+1-9: edit first   Esc: dismiss",
        cols, kOverlayMuted));
    return rows;
}

float overlay_top(float pane_y, float pane_height, std::size_t rows, float cell_height) {
    // Bottom-aligned, but clamped to the pane's top. For example, a pane at y 100 and 400 high
    // with 5 rows of 20 gives 400; with 30 rows it gives -100, which is clamped to 100.
    return std::max(pane_y + pane_height - static_cast<float>(rows) * cell_height, pane_y);
}

}  // namespace kelvra::assist
