// OwnerCheck with polkit: asks the authority, with user interaction, whether
// the session's owner (this process, or under root the user SessionUser
// finds) may take the action "org.vorn.desktop.guard.verify", which the setup
// installs with "auth_self" (that user authenticates).
#pragma once

#include "OwnerCheck.h"
#include "vorn/x11_connection.h"

#include <memory>

namespace vorn::guard {

inline constexpr const char* kVerifyAction = "org.vorn.desktop.guard.verify";

// `x`: the guard's X connection, for finding the session's owner; may be null.
std::unique_ptr<OwnerCheck> makePolkitOwnerCheck(XConnection* x);

}  // namespace vorn::guard
