// The start command's "iceServers" as the engine takes them.
#pragma once

#include "vorn/json_line.h"
#include "vorn/rtc/Types.h"

#include <vector>

namespace vorn {

// An array of objects each with "urls" (a string or an array of strings) and
// optional string "username" and "credential"; anything else in the array, or
// a value that is not an array, gives no servers at all. Entries without a URL
// are skipped.
std::vector<rtc::IceServer> iceServersFrom(const Json& value);

}  // namespace vorn
