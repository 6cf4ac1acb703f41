#include "Command.h"

#include <vorn/json_line.h>

#include <cmath>
#include <limits>

namespace vorn::display::CommandParser {
namespace {

// A JSON number truncated towards zero and clamped to int; 0 when absent or
// not a number.
int integer(const Json& object, std::string_view key) {
  auto value = JsonLine::number(object, key);
  if (!value) return 0;
  constexpr double lo = std::numeric_limits<int>::min();
  constexpr double hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::trunc(std::clamp(*value, lo, hi)));
}

}  // namespace

std::optional<Command> parse(std::string_view line) {
  auto object = JsonLine::parseObject(line);
  if (!object) return std::nullopt;
  auto op = JsonLine::string(*object, "op");
  if (!op) return std::nullopt;
  if (*op == "fit") return FitCommand{integer(*object, "w"), integer(*object, "h")};
  if (*op == "off") return OffCommand{};
  return std::nullopt;
}

}  // namespace vorn::display::CommandParser
