// The GTK test window of caret_window.py, driven over its stdin/stdout.
#pragma once

#include <optional>
#include <string>

namespace vorn::guard::testing {

class GtkTestWindow {
 public:
  GtkTestWindow();   // Starts it and waits until it is shown with "a" focused.
  ~GtkTestWindow();  // Closes it.
  GtkTestWindow(const GtkTestWindow&) = delete;
  GtkTestWindow& operator=(const GtkTestWindow&) = delete;

  bool ready() const { return ready_; }
  // Sends a command and returns its answer line.
  std::optional<std::string> ask(const std::string& command);

 private:
  std::optional<std::string> readLine(int timeoutMs);
  int pid_ = -1, in_ = -1, out_ = -1;
  std::string buffer_;
  bool ready_ = false;
};

}  // namespace vorn::guard::testing
