#include "Text.h"

#include <X11/keysym.h>

#include <string>

namespace vorn::input {

namespace {

// Decodes UTF-8; each malformed byte becomes U+FFFD.
std::u32string decode(std::string_view bytes) {
  std::u32string out;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      value = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1, value = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, value = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, value = lead & 0x07;
    } else {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    bool valid = i + extra < bytes.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xc0) == 0x80;
      value = (value << 6) | (next & 0x3f);
    }
    if (!valid) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    out.push_back(value);
    i += extra + 1;
  }
  return out;
}

}  // namespace

KeySym Text::keysymOf(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return NoSymbol;
  if (c >= 0xd800 && c <= 0xdfff) return NoSymbol;
  if (c > 0x10ffff) return NoSymbol;
  if (c <= 0xff) return c;
  return 0x01000000 | c;
}

std::vector<std::vector<KeySym>> Text::chunks(std::string_view utf8) {
  std::vector<std::vector<KeySym>> result;
  std::vector<KeySym> current;
  size_t units = 0;
  std::u32string characters = decode(utf8);
  for (size_t i = 0; i < characters.size(); ++i) {
    char32_t c = characters[i];
    if (c == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n') continue;
    KeySym keysym = keysymOf(c);
    if (keysym == NoSymbol) continue;
    size_t width = c > 0xffff ? 2 : 1;
    if (units + width > kChunkUnits) {
      result.push_back(std::move(current));
      current.clear();
      units = 0;
    }
    current.push_back(keysym);
    units += width;
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

}  // namespace vorn::input
