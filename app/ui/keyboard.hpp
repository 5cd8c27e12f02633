// What a key press sends to the program in the focused pane.
#pragma once

#include <optional>

#include "app/input/events.hpp"
#include "app/input/keys.hpp"
#include "core/terminal.hpp"

namespace kelvra {

// The encoder's key for a named key, if the encoder knows it.
std::optional<input::Key> input_key(NamedKey k);

// The press as the key encoder takes it: the window layer's when it filled one in, else made
// from the logical key, its text and the modifiers in force (Control combinations are the
// encoder's to map, so a control byte in the text is not used).
input::KeyEvent key_event_for(const KeyPress& key, const Modifiers& modifiers);

// The encoder's modes from the ones the program set in the terminal.
input::KeyModes key_modes(const Terminal& terminal, bool alt_sends_escape);

}  // namespace kelvra
