/*
 * Wraps a vorn::test::ChildProcess that runs the binary at DESKTOP_GUARD_PATH with the given
 * environment changes. next() reads one stdout line, keeps a copy in outRead_ so that allOutput()
 * can return it with what was never read, and parses it with exceptions off. nextOfType() calls
 * next() against one deadline. waitExit() records an exit so that signal() sends nothing
 * afterwards.
 */
#include "GuardProcess.h"

#include <signal.h>

namespace vorn::guard::testing {

namespace {

vorn::test::ChildOptions guardOptions(
    const std::map<std::string, std::optional<std::string>>& environment) {
  vorn::test::ChildOptions options;
  options.path = DESKTOP_GUARD_PATH;
  options.argv = {"desktop-guard"};
  options.env = environment;
  return options;
}

}  // namespace

GuardProcess::GuardProcess(const std::map<std::string, std::optional<std::string>>& environment)
    : child_(guardOptions(environment)) {}

void GuardProcess::send(const std::string& line) { child_.write(line + "\n"); }

void GuardProcess::signal(int number) {
  // Nothing is sent once waitExit saw an exit, or when the child has no positive pid.
  if (!exited_ && child_.pid() > 0) kill(child_.pid(), number);
}

void GuardProcess::closeInput() { child_.closeStdin(); }

std::optional<Json> GuardProcess::next(std::chrono::milliseconds timeout) {
  auto line = child_.readLine(static_cast<int>(timeout.count()));
  if (!line) return std::nullopt;
  outRead_ += *line + "\n";
  return Json::parse(*line, nullptr, false);
}

std::optional<Json> GuardProcess::nextOfType(const std::string& type,
                                             std::chrono::milliseconds timeout) {
  // The deadline covers the whole search: each read gets only the time left, so a stream of other
  // messages cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto message = next(left);
    if (!message) return std::nullopt;
    // A line that is not an object, including one that failed to parse, goes to skipped like any
    // other mismatch.
    if (message->is_object() && message->value("type", "") == type) return message;
    skipped.push_back(*message);
  }
}

std::optional<int> GuardProcess::waitExit(std::chrono::milliseconds timeout) {
  auto status = child_.wait(static_cast<int>(timeout.count()));
  exited_ = exited_ || status.has_value();
  return status;
}

std::string GuardProcess::allOutput() {
  return outRead_ + child_.drainStdout() + child_.drainStderr();
}

}  // namespace vorn::guard::testing
