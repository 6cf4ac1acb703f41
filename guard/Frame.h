// The guard's command dispatcher: reads one line, runs the command it names,
// writes its reply; and the shutdown at the end of input. Main thread only.
#pragma once

#include "CaretWatch.h"
#include "Guard.h"
#include "Modes.h"
#include "Windows.h"
#include "vorn/dispatch.h"

#include <functional>
#include <memory>
#include <string_view>

namespace vorn::guard {

struct FrameParts {
  SerialQueue* windowQueue;  // "vorn.windows": the only place `windows` is used
  Windows* windows;
  Modes* modes;
  CaretWatch* caretWatch;
  std::shared_ptr<Guard> guardian;
};

class Frame {
 public:
  explicit Frame(FrameParts parts) : parts_(std::move(parts)) {}

  // Malformed lines, unknown or misspelled commands are ignored without a reply.
  void handle(std::string_view line);

  // Restores modes, puts windows back and locks when the cover is up, writing
  // nothing; then calls `exit` on the main queue.
  void shutdown(std::function<void()> exit);

 private:
  void windowsIn(const Json& command);
  void windowsBack();

  FrameParts parts_;
};

// Reading command values: wrongly typed members count as absent.
namespace CommandValues {
bool boolean(const Json& command, std::string_view key);
// A display id; nothing when absent or not a number.
std::optional<uint32_t> displayId(const Json& command, std::string_view key);
// A signed integer; `fallback` when absent, not a number or out of range.
int64_t integer(const Json& command, std::string_view key, int64_t fallback);
}  // namespace CommandValues

}  // namespace vorn::guard
