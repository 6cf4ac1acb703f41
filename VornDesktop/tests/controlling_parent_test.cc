// Whose windows the picture leaves out: the agent's parent, or after the
// relaunch the program above the waiting first process.
#include "Responsibility.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vorn::Responsibility {
namespace {

// Runs controllingParent() in a forked copy of this process (same executable,
// so it looks like the relaunched agent under its waiting first process).
pid_t inForkedCopy(bool marked) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    if (marked) {
      setenv(kDisclaimedVariable, "1", 1);
    } else {
      unsetenv(kDisclaimedVariable);
    }
    pid_t answer = controllingParent();
    (void)!write(pipeFds[1], &answer, sizeof answer);
    _exit(0);
  }
  close(pipeFds[1]);
  pid_t answer = -1;
  if (read(pipeFds[0], &answer, sizeof answer) != sizeof answer) answer = -1;
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  return answer;
}

TEST(ControllingParent, TheRelaunchedCopyLooksPastTheWaitingProcess) {
  EXPECT_EQ(inForkedCopy(true), getppid());
}

TEST(ControllingParent, AnUnmarkedProcessTakesItsOwnParent) {
  EXPECT_EQ(inForkedCopy(false), getpid());
}

TEST(ControllingParent, AMarkedProcessUnderAnotherProgramKeepsItsParent) {
  // This test's parent (ctest or a shell) is another program.
  setenv(kDisclaimedVariable, "1", 1);
  EXPECT_EQ(controllingParent(), getppid());
  unsetenv(kDisclaimedVariable);
}

}  // namespace
}  // namespace vorn::Responsibility
