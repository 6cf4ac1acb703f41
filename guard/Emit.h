// The guard's one writer of messages. Call it on the main thread only.
#pragma once

#include "vorn/json_line.h"

namespace vorn::guard {

void emit(const Json& message);

}  // namespace vorn::guard
