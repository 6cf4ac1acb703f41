// Runs desktop-guard as a child with pipes on stdin, stdout and stderr, and
// reads what it writes as JSON lines.
#pragma once

#include "ChildProcess.h"
#include "vorn/json_line.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::guard::testing {

class GuardProcess {
 public:
  // `environment`: variables to set (a value) or remove (nothing) for the child.
  explicit GuardProcess(const std::map<std::string, std::optional<std::string>>& environment);

  void send(const std::string& line);
  void closeInput();
  // Sends the signal to the child.
  void signal(int number);
  // The next line of standard output as JSON (null when it is not JSON);
  // nothing when no line comes within the time or output ended.
  std::optional<Json> next(std::chrono::milliseconds timeout);
  // The next message of that "type", skipping others (kept in `skipped`).
  std::optional<Json> nextOfType(const std::string& type, std::chrono::milliseconds timeout);
  // The exit status, or nothing when the process did not exit in time.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  // Every byte the child wrote to stdout and stderr; after waitExit.
  std::string allOutput();

  std::vector<Json> skipped;

 private:
  vorn::test::ChildProcess child_;
  std::string outRead_;  // The lines next() took, with their line feeds.
  bool exited_ = false;
};

}  // namespace vorn::guard::testing
