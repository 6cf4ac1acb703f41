// Runs a program with pipes on stdin, stdout and stderr, for process-level tests.
#pragma once

#include <sys/types.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

struct ChildOptions {
  std::string path;                                       // Executable to run.
  std::vector<std::string> argv;                          // argv[0] included.
  std::map<std::string, std::optional<std::string>> env;  // Set, or unset when nullopt.
  std::string workingDirectory;                           // Empty: the test's own.
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  void write(const std::string& text);
  void closeStdin();
  // Reads one stdout line, waiting at most timeoutMs; nothing on timeout or end.
  std::optional<std::string> readLine(int timeoutMs = 5000);
  // Waits for the exit; returns the status as the shell shows it (128+signal when killed),
  // or nothing after the timeout.
  std::optional<int> wait(int timeoutMs = 10000);
  // Everything left on stdout / stderr after exit.
  std::string drainStdout();
  std::string drainStderr();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuffer_;
};

}  // namespace vorn::test
