// OwnerCheck with polkit: asks the authority, with user interaction, whether
// this process may take the action "org.vorn.desktop.guard.verify", which the
// setup installs with "auth_self" (the session's own user authenticates).
#pragma once

#include "OwnerCheck.h"

#include <memory>

namespace vorn::guard {

inline constexpr const char* kVerifyAction = "org.vorn.desktop.guard.verify";

std::unique_ptr<OwnerCheck> makePolkitOwnerCheck();

}  // namespace vorn::guard
