// The real desktop-input executable on pipes, for tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vorn/json_line.h"

namespace vorn::test {

class InputProcess {
 public:
  // Starts the executable; `display` replaces $DISPLAY (empty: unset it).
  explicit InputProcess(std::optional<std::string> display = std::nullopt);
  ~InputProcess();

  void send(const Json& command);
  void sendRaw(const std::string& line);  // A line feed is added.

  // The next report line, or nothing after the timeout or at end of output.
  std::optional<Json> readReport(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Sends a signal to the process.
  void signal(int number);

  // Closes standard input and waits for the exit status; every report line
  // still written is kept in `remaining`.
  int finish(std::vector<Json>* remaining = nullptr);

 private:
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace vorn::test
