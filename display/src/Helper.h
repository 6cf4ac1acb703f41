// What desktop-display does with each command: the fit rules, the replies
// and when the process ends. Runs on one thread, one command at a time.
#pragma once

#include <vorn/json_line.h>

#include <functional>
#include <string_view>

#include "Command.h"
#include "VirtualScreen.h"

namespace vorn::display {

class Helper {
 public:
  using Reply = std::function<void(const Json&)>;
  // Called once the process should end with status 0.
  using Exit = std::function<void()>;

  Helper(VirtualScreen& screen, Reply reply, Exit exit);

  // The first line: {"type":"ready","available":…}.
  void start();
  // One line from standard input; ignored unless it is a known command.
  void handleLine(std::string_view line);
  void handle(const Command& command);
  // Standard input ended: release the display and end, writing nothing.
  void endOfInput();
  // The system ended the display: "gone", then end.
  void gone();

 private:
  void fit(int w, int h);
  void off();
  void succeed(bool kept);
  void fail(const std::string& reason);

  VirtualScreen& screen_;
  Reply reply_;
  Exit exit_;
  bool ended_ = false;
};

}  // namespace vorn::display
