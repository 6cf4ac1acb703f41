/*
 * Replaces emit() with a list guarded by a mutex, so tests can collect messages emitted from any
 * thread. takeEmitted() swaps the list for an empty one under the lock.
 */
#include "RecordingEmit.h"

#include "Emit.h"

#include <glib.h>

#include <mutex>

namespace vorn::guard {
namespace {
std::mutex mutex;
std::vector<Json> emitted;
}  // namespace

void emit(const Json& message) {
  std::lock_guard lock(mutex);
  emitted.push_back(message);
}

namespace testing {

std::vector<Json> takeEmitted() {
  std::lock_guard lock(mutex);
  return std::exchange(emitted, {});
}

void serveMainFor(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    // Runs every ready source without blocking, then sleeps 2 ms.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

}  // namespace testing
}  // namespace vorn::guard
