// Who owns the graphical session the guard looks after.
//
// Run as an ordinary user, the guard belongs to the session: that user. Run
// as root (a system service, or `./run` under sudo), root is not the person at
// the screen, so the owner is looked up:
//   1. logind: the session whose X display is ours (prefer an active one);
//   2. otherwise the X display's clients: the one user other than root whose
//      programs are connected to it (the desktop, its panel, its screen
//      locker). Several such users, or none, give no owner: guessing could
//      let the wrong person through.
// The environment ($SUDO_USER and the like) names who started a program, not
// who sits at the screen, and is not used.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace vorn::guard {

struct SessionUser {
  uid_t uid = 0;
  std::string logindSession;  // logind's session id when found there
  pid_t process = 0;          // one of the user's processes on the display otherwise
};

// `display` may be null (no X connection): then only logind is asked.
std::optional<SessionUser> findSessionUser(Display* display);

// The one uid other than 0 among the given ones; none when there are several or none.
std::optional<uid_t> soleUser(const std::vector<uid_t>& uids);

}  // namespace vorn::guard
