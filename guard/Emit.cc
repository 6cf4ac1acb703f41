#include "Emit.h"

#include <unistd.h>

namespace vorn::guard {

void emit(const Json& message) {
  // A message that cannot be serialised (invalid UTF-8) is dropped silently.
  auto line = JsonLine::encodeLine(message);
  if (!line) return;
  JsonLine::writeAll(STDOUT_FILENO, *line);
}

}  // namespace vorn::guard
