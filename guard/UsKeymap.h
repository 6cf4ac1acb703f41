// The characters an unlock may type: the 95 printable ASCII characters of a US
// keyboard, each as an X keysym and whether Shift is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::guard {

struct KeyStroke {
  uint32_t keysym = 0;
  bool shift = false;
  bool operator==(const KeyStroke&) const = default;
};

namespace UsKeymap {

// The strokes for the whole text, in order, or nothing when any character
// (tab, line feed, anything beyond ASCII) is not on the map.
std::optional<std::vector<KeyStroke>> translate(std::string_view text);

}  // namespace UsKeymap
}  // namespace vorn::guard
