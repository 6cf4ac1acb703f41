// "--disclaim": relaunch once as a process of its own and wait for that copy.
#pragma once

#include <sys/types.h>

namespace vorn::Responsibility {

inline constexpr const char* kDisclaimedVariable = "VORN_DESKTOP_DISCLAIMED";

// Returns when this process should carry on as itself (already the copy, or
// the relaunch failed); otherwise ends the process with the copy's status.
void disclaimIfNeeded(int argc, char** argv);

// The program that controls the agent (its parent, or for the relaunched copy
// the parent of the waiting first process), whose kept-above windows are left
// out of the picture.
pid_t controllingParent();

}  // namespace vorn::Responsibility
