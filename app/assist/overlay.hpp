// The suggestion overlay's model: what it shows and what a key does while it is shown. Every
// action is shown with its exact command; a digit with no modifier held runs an action (medium
// and high risk only after Return in the overlay), Shift+digit puts the command on the command
// line without running it, and any other modifier leaves the key to the program's shortcuts.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/input/events.hpp"
#include "proto/wire.hpp"

namespace kelvra::assist {

using Color = std::array<float, 4>;
inline constexpr Color kOverlayBg = {0.12f, 0.14f, 0.20f, 1.0f};
inline constexpr Color kOverlayMuted = {0.5f, 0.5f, 0.55f, 1.0f};
inline constexpr Color kOverlayTitle = {1.0f, 0.8f, 0.2f, 1.0f};
inline constexpr Color kOverlayText = {0.7f, 0.7f, 0.75f, 1.0f};
inline constexpr Color kOverlayAction = {0.4f, 0.9f, 0.4f, 1.0f};
inline constexpr Color kOverlayCommand = {0.85f, 0.85f, 0.9f, 1.0f};
inline constexpr Color kOverlayWarning = {1.0f, 0.45f, 0.35f, 1.0f};

inline constexpr std::chrono::seconds kSuggestionLifetime{15};

struct Suggestion {
    std::uint64_t pane = 0;  // the pane whose failure it answers
    std::string title;
    std::string description;
    std::vector<proto::Action> actions;  // runnable ones only
    std::chrono::steady_clock::time_point received_at;
};

// An answer as the overlay shows it: actions whose command is empty or holds control characters
// (which could act on the terminal or the line editor instead of being typed) are left out.
// Nothing when there is nothing to show. `from_output`: the failure was read from output alone
// (no shell integration), so its command line came from program output too, and every action
// asks before it runs.
std::optional<Suggestion> suggestion_from(std::uint64_t pane, const proto::Answer& answer,
                                          std::chrono::steady_clock::time_point now,
                                          bool from_output = false);

struct OverlayKey {
    LogicalKey key;
    Modifiers mods;
    // 1-9 when a number key was pressed, whatever character the layout gives it; 0 otherwise.
    int number = 0;
};

struct OverlayDecision {
    enum class Kind {
        pass,             // not the overlay's: the key goes on, the overlay stays
        keep,             // consumed, nothing else happens
        dismiss,          // consumed, the overlay goes
        dismiss_pass_on,  // the overlay goes and the key goes on
        run,              // type `command` and Return into the pane; the overlay goes
        insert,           // type `command` without Return; the overlay goes
    };
    Kind kind = Kind::pass;
    std::string command;
    friend bool operator==(const OverlayDecision&, const OverlayDecision&) = default;
};

struct OverlayRow {
    std::u32string text;  // exactly the requested width
    Color fg;
};

class Overlay {
  public:
    void show(Suggestion s);
    void hide();
    const Suggestion* suggestion() const { return shown_ ? &*shown_ : nullptr; }
    // The action waiting for Return, if any.
    std::optional<std::size_t> confirming() const { return confirming_; }

    OverlayDecision key(const OverlayKey& key);
    // Gone after its lifetime, unless a confirmation is pending.
    bool expired(std::chrono::steady_clock::time_point now) const;
    std::vector<OverlayRow> rows(std::size_t cols) const;

  private:
    std::optional<Suggestion> shown_;
    std::optional<std::size_t> confirming_;
};

// Top of the overlay block: on the pane's bottom edge, but never above the pane's top.
float overlay_top(float pane_y, float pane_height, std::size_t rows, float cell_height);

}  // namespace kelvra::assist
