// Runs desktop-display as the parent does: commands in through a pipe,
// replies out through another.
#pragma once

#include <sys/types.h>
#include <vorn/json_line.h>

#include <chrono>
#include <optional>
#include <string>

namespace vorn::display::testing {

class DisplayProcess {
 public:
  // Starts the program with DISPLAY set to `x11Display`.
  explicit DisplayProcess(const std::string& x11Display);
  ~DisplayProcess();
  DisplayProcess(const DisplayProcess&) = delete;
  DisplayProcess& operator=(const DisplayProcess&) = delete;

  void send(const std::string& line);
  void send(const char* line) { send(std::string(line)); }
  void send(const Json& command) { send(command.dump()); }
  // The next reply line parsed, or nothing at end of output or after the timeout.
  std::optional<Json> read(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Whether the output ended (no further line) within the timeout.
  bool outputEnds(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  void closeInput();
  // Asks the program to stop, as a session manager or the parent would.
  void terminate();
  // Ends the program outright (SIGKILL): it puts nothing back.
  void kill();
  // The exit status; -1 when it did not end normally within the timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace vorn::display::testing
