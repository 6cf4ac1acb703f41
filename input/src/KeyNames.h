// The viewer's key and modifier names and the X keysyms they stand for.
#pragma once

#include <X11/X.h>

#include <optional>
#include <string_view>
#include <vector>

#include "vorn/json_line.h"

namespace vorn::input {

// Modifiers a command can ask for with "m", in the order they are pressed.
enum class Modifier { control, alt, shift, super };

namespace KeyNames {

// The keysym of a key name ("Enter", "a", "7", "[", " ", ...); names are
// case-sensitive, and upper-case letters or shifted symbols are not keys.
std::optional<KeySym> keysymFor(std::string_view name);

// The modifiers named by an "m" value: a list whose string elements "ctrl",
// "alt", "shift" and "cmd" count; anything else gives none. Always in the
// order control, alt, shift, super, each at most once.
std::vector<Modifier> modifiersFrom(const Json* value);

// The X modifier mask bit a modifier sets (super: Mod4).
unsigned maskOf(Modifier modifier);

// The left-hand key pressed for a modifier.
KeySym keysymOf(Modifier modifier);

// The modifier a key is (left or right variant), if it is one.
std::optional<Modifier> modifierOf(KeySym keysym);

}  // namespace KeyNames
}  // namespace vorn::input
