// One JSON object per line: the frame every Vorn process speaks on stdin/stdout.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

using Json = nlohmann::json;

namespace JsonLine {

// Replaces byte sequences that are not valid UTF-8 with U+FFFD.
std::string repairUtf8(std::string_view bytes);

// Parses one line (without its line feed; a trailing carriage return is
// ignored). Returns the value only when it is a JSON object with at least one
// member; anything else gives nothing.
std::optional<Json> parseObject(std::string_view line);

// Compact JSON (no spaces, UTF-8 unescaped) plus one line feed; nothing when
// the value cannot be serialised (invalid UTF-8 inside a string).
std::optional<std::string> encodeLine(const Json& message);

// Writes every byte to the descriptor, continuing short writes; false on error.
bool writeAll(int fd, std::string_view bytes);

// Reads lines from a descriptor, blocking. A last line without a line feed is
// still returned; nothing at end of input.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

// The string member `key` when present and a string.
std::optional<std::string> string(const Json& object, std::string_view key);
// The Boolean member `key` when present and a Boolean.
std::optional<bool> boolean(const Json& object, std::string_view key);
// A JSON number as a finite double; strings, Booleans, null and absence give nothing.
std::optional<double> number(const Json* value);
std::optional<double> number(const Json& object, std::string_view key);

}  // namespace JsonLine
}  // namespace vorn
