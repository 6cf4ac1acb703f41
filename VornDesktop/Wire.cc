/*
 * Routes report messages either to an installed sink or, as one JSON line each, to standard output
 * under a shared mutex. It also writes log lines to standard error and holds the number-reading
 * and display-id clamping helpers.
 */
#include "Wire.h"

#include <unistd.h>
#include <cmath>
#include <memory>

namespace vorn::Wire {
namespace {
// Read without the lock: only the loopback test changes it, at its start and end.
std::shared_ptr<Sink>& sinkSlot() {
  static std::shared_ptr<Sink> slot;
  return slot;
}
}  // namespace

std::mutex& lock() {
  // Allocated once and never deleted, so the mutex stays usable even during static destruction.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

void setSink(Sink sink) {
  std::atomic_store(&sinkSlot(), sink ? std::make_shared<Sink>(std::move(sink)) : nullptr);
}

bool hasSink() { return std::atomic_load(&sinkSlot()) != nullptr; }

void send(const Message& message) {
  // The sink is copied out by atomic load, so a concurrent setSink cannot destroy it while it
  // runs.
  if (auto sink = std::atomic_load(&sinkSlot())) {
    (*sink)(message);
    return;
  }
  auto line = JsonLine::encodeLine(message);
  if (!line) return;
  std::lock_guard<std::mutex> guard(lock());
  JsonLine::writeAll(STDOUT_FILENO, *line);
}

void log(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  JsonLine::writeAll(STDERR_FILENO, line);
}

std::optional<double> number(const Json* value) { return JsonLine::number(value); }

std::optional<double> number(const Message& message, std::string_view key) {
  return JsonLine::number(message, key);
}

uint32_t displayId(double value) {
  double truncated = std::trunc(value);
  // The negated test also sends NaN to 0; e.g. 3.9 gives 3, -0.5 gives 0, 5e9 gives 4294967295.
  if (!(truncated > 0)) return 0;
  if (truncated >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(truncated);
}

}  // namespace vorn::Wire
