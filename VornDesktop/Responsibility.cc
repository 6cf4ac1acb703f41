// On Linux the nearest counterpart of a process that is responsible for itself
// is a copy that leads a session of its own (POSIX_SPAWN_SETSID).
#include "Responsibility.h"

#include "Wire.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vorn::Responsibility {

void disclaimIfNeeded(int argc, char** argv) {
  // The relaunched copy inherits the marker variable and returns here, so the relaunch happens at
  // most once in a chain.
  if (std::getenv(kDisclaimedVariable) != nullptr) return;
  if (argc < 1 || argv[0] == nullptr) return;

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return;
  if (posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) != 0) {
    posix_spawnattr_destroy(&attributes);
    return;
  }

  std::string path = argv[0];
  // posix_spawn does no PATH search, so a relative argv[0] is joined to the working directory;
  // when getcwd fails the path becomes "/" followed by argv[0].
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    std::string dir = getcwd(cwd, sizeof cwd) ? cwd : "";
    path = dir + "/" + path;
  }

  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kDisclaimedVariable) + "=1");
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The copy gets the same arguments, argv[0] included.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);

  pid_t child = 0;
  int failed = posix_spawn(&child, path.c_str(), nullptr, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    Wire::log("没能以独立身份重新启动，沿用当前进程");
    return;
  }

  // From here the first process only waits: it gives up its standard input, which the copy has
  // already inherited.
  close(STDIN_FILENO);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) _exit(1);
  }
  // The copy's exit status becomes this process's status; a copy killed by a signal yields 1, as
  // does a failed wait.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace vorn::Responsibility
