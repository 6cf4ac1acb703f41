// Routes every command to the one current session, on "vorn.desktop.host".
#pragma once

#include "HostedSession.h"
#include "vorn/dispatch.h"

namespace vorn {

class CommandHost {
 public:
  explicit CommandHost(SessionMaker makeSession);
  ~CommandHost();

  // Queues the handling of one command and returns at once.
  void handle(std::string type, Message message);
  // Stops the current session, if any; waits until it is done.
  void shutdown();

  EventQueue& queue() { return queue_; }

 private:
  void route(const std::string& type, const Message& message);
  void stopCurrent();

  SessionMaker makeSession_;
  std::shared_ptr<HostedSession> current_;  // Only touched on queue_.
  SerialQueue queue_{"vorn.desktop.host"};
};

}  // namespace vorn
