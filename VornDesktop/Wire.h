// The agent's single writer of report lines, and its log lines.
#pragma once

#include "vorn/json_line.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace vorn {

using Message = Json;

namespace Wire {

using Sink = std::function<void(const Message&)>;

// Held while one line is written to standard output.
std::mutex& lock();

// When set, messages go to the sink instead of standard output (loopback test).
void setSink(Sink sink);
bool hasSink();

// Writes one report as one compact JSON line on standard output; a message
// that cannot be serialised is dropped silently.
void send(const Message& message);

// One human-readable line on standard error, unbuffered, no prefix.
void log(std::string_view text);

// The one rule for reading a JSON number (absent, null, strings, Booleans,
// arrays, objects and non-finite values give nothing).
std::optional<double> number(const Json* value);
std::optional<double> number(const Message& message, std::string_view key);

// A display id: truncated toward zero and clamped into [0, 2^32 - 1].
uint32_t displayId(double value);

}  // namespace Wire
}  // namespace vorn
