// InputCover on X11: grabs every slave device that is not an XTest device
// with XIGrabDevice. A grabbed slave stops feeding its master, while XTest
// input still reaches applications. Devices are never floated, so a guard
// that dies leaves local input working: the server drops a dead client's grabs.
#pragma once

#include "InputCover.h"
#include "vorn/x11_connection.h"

#include <memory>

namespace vorn::guard {

// Nothing when the server lacks XInput 2.2.
std::unique_ptr<InputCover> makeX11InputCover(XConnection& connection);

}  // namespace vorn::guard
