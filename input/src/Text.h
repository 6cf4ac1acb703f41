// Text as keysyms, in chunks that never split a character.
#pragma once

#include <X11/X.h>

#include <string_view>
#include <vector>

namespace vorn::input {

namespace Text {

// The most UTF-16 code units typed in one go (one keymap change).
constexpr size_t kChunkUnits = 20;

// The keysym that types one Unicode character: Latin-1 codes are their own
// keysyms, others the Unicode keysym 0x01000000 + code point. Line feed and
// carriage return give Return, tab gives Tab; other control characters,
// surrogates and values beyond U+10FFFF give NoSymbol.
KeySym keysymOf(char32_t character);

// The keysyms of UTF-8 text in chunks of at most kChunkUnits UTF-16 code
// units; a character needing two units is never split. Characters without a
// keysym are left out, and a CR LF pair types one Return.
std::vector<std::vector<KeySym>> chunks(std::string_view utf8);

}  // namespace Text
}  // namespace vorn::input
