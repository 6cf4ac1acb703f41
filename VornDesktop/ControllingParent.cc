// The process whose kept-above windows stay out of the picture: the program
// that started the agent. After "--disclaim" the copy's parent is the first
// agent process, which only waits; the program that controls both is one step
// further up.
#include "Responsibility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vorn::Responsibility {

namespace {

bool sameExecutable(pid_t a, pid_t b) {
  struct stat first {
  }, second{};
  auto exe = [](pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; };
  return stat(exe(a).c_str(), &first) == 0 && stat(exe(b).c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The parent of `pid` from /proc/PID/stat ("pid (comm) state ppid ..."); the
// command name may hold spaces and parentheses, so reading starts after the last ')'.
pid_t parentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long parent = 0;
  if (!(rest >> state >> parent) || parent <= 0) return 0;
  return static_cast<pid_t>(parent);
}

}  // namespace

pid_t controllingParent() {
  const pid_t parent = getppid();
  if (std::getenv(kDisclaimedVariable) == nullptr) return parent;
  // Marked as the copy, and the parent runs this very program: the parent is
  // the waiting first process. A copy whose waiting process is gone (its
  // parent is then some reaper) or that was marked by hand keeps its parent.
  if (!sameExecutable(parent, getpid())) return parent;
  const pid_t grandparent = parentOf(parent);
  return grandparent > 0 ? grandparent : parent;
}

}  // namespace vorn::Responsibility
