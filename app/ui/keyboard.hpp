// The bytes a key press sends to the shell.
#pragma once

#include <optional>
#include <string>

#include "app/input/events.hpp"

namespace kelvra {

// Named keys send their fixed sequences (modifiers never change them); a character key sends
// the text of the press; everything else sends nothing. Cursor keys always use the ESC [ form.
std::string key_to_bytes(const LogicalKey& key, const std::optional<std::string>& text);

}  // namespace kelvra
