// The commands the parent writes, one JSON object per line.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

namespace vorn::display {

// "fit": w and h as integers (0 when missing or not numbers).
struct FitCommand {
  int w = 0;
  int h = 0;
  friend bool operator==(const FitCommand&, const FitCommand&) = default;
};
// "off".
struct OffCommand {
  friend bool operator==(const OffCommand&, const OffCommand&) = default;
};

using Command = std::variant<FitCommand, OffCommand>;

namespace CommandParser {
// Nothing for lines that are not JSON objects, lack a string "op" or carry
// an "op" this program does not know: those are ignored without a reply.
std::optional<Command> parse(std::string_view line);
}  // namespace CommandParser

}  // namespace vorn::display
