// "--disclaim": relaunch once as a process of its own and wait for that copy.
#pragma once

namespace vorn::Responsibility {

inline constexpr const char* kDisclaimedVariable = "VORN_DESKTOP_DISCLAIMED";

// Returns when this process should carry on as itself (already the copy, or
// the relaunch failed); otherwise ends the process with the copy's status.
void disclaimIfNeeded(int argc, char** argv);

}  // namespace vorn::Responsibility
