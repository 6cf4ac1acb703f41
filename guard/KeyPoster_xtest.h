// KeyPoster with XTest: finds the key and shift level in the server's
// keyboard map; falls back to the stroke's own Shift when the keysym sits on
// a key without a plain/shift pair.
#pragma once

#include "KeyPoster.h"
#include "vorn/x11_connection.h"

#include <memory>

namespace vorn::guard {

// Nothing when the server lacks XTest.
std::unique_ptr<KeyPoster> makeXTestKeyPoster(XConnection& connection);

}  // namespace vorn::guard
