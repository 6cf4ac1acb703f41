/*
 * Builds and parses mode names. make joins width, "x", height, the tag, the owner pid, "." and the
 * serial, so {1280,720}, pid 4242 and serial 3 give "1280x720-vorn4242.3". owner returns the pid
 * only when width, height, pid and serial are all plain digits and the pid is above 0.
 */
#include "ModeName.h"

#include <charconv>

namespace vorn::display::ModeName {

namespace {
constexpr std::string_view kTag = "-vorn";

// Digits only, at least one, all of the text.
std::optional<long> digits(std::string_view text) {
  // Nine digits at most keep every value below 10^9, so it fits a 32-bit integer and from_chars
  // cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts a leading minus sign, so each character is checked as well.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return value;
}
}  // namespace

std::string make(Size size, pid_t owner, unsigned serial) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) + std::string(kTag) +
         std::to_string(owner) + "." + std::to_string(serial);
}

std::optional<pid_t> owner(std::string_view name) {
  // The last occurrence of the tag is used, and the first "x" must come before it.
  const size_t tag = name.rfind(kTag);
  if (tag == std::string_view::npos) return std::nullopt;
  const size_t x = name.find('x');
  if (x == std::string_view::npos || x > tag || !digits(name.substr(0, x)) ||
      !digits(name.substr(x + 1, tag - x - 1))) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(tag + kTag.size());
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos || !digits(rest.substr(dot + 1))) return std::nullopt;
  auto pid = digits(rest.substr(0, dot));
  if (!pid || *pid <= 0) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

}  // namespace vorn::display::ModeName
