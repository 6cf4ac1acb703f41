// Runs one child program with pipes and speaks its line protocol, on the GLib
// main loop. A child that ends is started again after a short pause, unless
// the runner is shutting down. Closing its standard input is how a child is
// asked to end.
#pragma once

#include "vorn/json_line.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GSubprocess GSubprocess;
typedef struct _GDataInputStream GDataInputStream;
typedef struct _GCancellable GCancellable;

namespace vorn::host {

class ChildRunner : public std::enable_shared_from_this<ChildRunner> {
 public:
  struct Callbacks {
    std::function<void(const Json&)> started;  // The first line.
    std::function<void(const Json&)> line;     // Every later line that is a JSON object.
    std::function<void(int status)> ended;
  };

  static std::shared_ptr<ChildRunner> create(std::string name, std::vector<std::string> argv,
                                             Callbacks callbacks);
  ~ChildRunner();

  void start();
  // Writes one command line; dropped while the child is not running.
  void send(const Json& command);
  // Closes the child's standard input and stops restarting it.
  void finish();
  bool running() const { return process_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  ChildRunner(std::string name, std::vector<std::string> argv, Callbacks callbacks);
  void readNext();
  void onExit(int status);

  std::string name_;
  std::vector<std::string> argv_;
  Callbacks callbacks_;
  GSubprocess* process_ = nullptr;
  GDataInputStream* lines_ = nullptr;
  GCancellable* cancel_ = nullptr;
  bool sawFirstLine_ = false;
  bool finishing_ = false;
  int restarts_ = 0;
};

}  // namespace vorn::host
