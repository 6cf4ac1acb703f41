// A recording emit() for testing the services without the guard's frame.
#pragma once

#include "vorn/json_line.h"

#include <chrono>
#include <vector>

namespace vorn::guard::testing {

// Every message emitted since the last call.
std::vector<Json> takeEmitted();

// Serves the main context for the given time (replies and reports are written there).
void serveMainFor(std::chrono::milliseconds time);

}  // namespace vorn::guard::testing
