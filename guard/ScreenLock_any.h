// The screen lock of the desktop, whichever locker runs: locked when any
// locker says so; requests go to every running locker. Waking also resets the
// X screen saver and turns the display on (DPMS).
#pragma once

#include "ScreenLock.h"
#include "vorn/x11_connection.h"

#include <memory>
#include <vector>

namespace vorn::guard {

// `connection` may be null (no X server).
std::unique_ptr<ScreenLock> makeAnyScreenLock(std::vector<std::unique_ptr<ScreenLock>> lockers,
                                              XConnection* connection);

}  // namespace vorn::guard
