// What a key press sends to the program in the focused pane.
#pragma once

#include <optional>
#include <vector>

#include "app/config/config.hpp"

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

// The settings' binding for a press, the last one given winning; none when the key is unbound.
// Letters match whatever their case when Shift is held; Shift that only picked a symbol ("+"
// for "=") matches a binding without it too.
const KeyBinding* binding_for(const std::vector<KeyBinding>& bindings, const KeyPress& key,
                              const Modifiers& m);

// The encoder's modes from the ones the program set in the terminal.
input::KeyModes key_modes(const Terminal& terminal, bool alt_sends_escape);

}  // namespace kelvra
