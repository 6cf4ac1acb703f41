// Runs one child program with pipes and speaks its line protocol, on the GLib
// main loop. A child that ends is started again after a short pause, unless
// the runner is shutting down. Closing its standard input is how a child is
// asked to end; endAll() makes sure the children do end.
#pragma once

#include "vorn/json_line.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GSubprocess GSubprocess;
typedef struct _GDataInputStream GDataInputStream;
typedef struct _GCancellable GCancellable;
typedef struct _GSource GSource;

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
  // Queues one command line for the child's input without ever blocking the
  // loop; dropped while the child is not running, or when the child has left
  // more than a few megabytes unread.
  void send(const Json& command);
  // Closes the child's standard input (after the commands queued so far) and
  // stops restarting it.
  void finish();
  bool running() const { return process_ != nullptr; }
  // Sends a signal to the running child; nothing when none runs.
  void signal(int number);

  struct Ending {
    std::shared_ptr<ChildRunner> runner;
    int graceMs;  // How long the child may take after its input closes.
  };
  // Ends children for good, running the main context meanwhile: closes their
  // standard input, then sends SIGTERM to each still running after its grace,
  // then SIGKILL to each still running termMs later. Says on standard error
  // what had to be signalled. Returns once all have ended (or, should one never
  // be reaped, a second after SIGKILL).
  static void endAll(const std::vector<Ending>& children, int termMs);
  const std::string& name() const { return name_; }

 private:
  ChildRunner(std::string name, std::vector<std::string> argv, Callbacks callbacks);
  void readNext();
  void flush();
  void stopWriting();
  void onExit(int status);

  std::string name_;
  std::vector<std::string> argv_;
  Callbacks callbacks_;
  GSubprocess* process_ = nullptr;
  GDataInputStream* lines_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::string pending_;  // Written lines the input pipe has not taken yet.
  GSource* writable_ = nullptr;
  bool warnedFull_ = false;
  bool sawFirstLine_ = false;
  bool finishing_ = false;
  int restarts_ = 0;
};

}  // namespace vorn::host
