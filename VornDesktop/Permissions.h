// The two permissions the agent announces first.
#pragma once

namespace vorn::Permissions {

struct Report {
  bool screen = false;         // An X display can be opened and its root window read.
  bool accessibility = false;  // That display offers XTest, so input can be posted.
};

Report check();

}  // namespace vorn::Permissions
