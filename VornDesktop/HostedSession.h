// What the command host needs of a streaming session.
#pragma once

#include "Wire.h"

#include <functional>
#include <memory>
#include <string>

namespace vorn {

class HostedSession {
 public:
  virtual ~HostedSession() = default;
  virtual const std::string& id() const = 0;
  // Both only queue work on the session's own queue and return at once.
  virtual void start(const Message& message) = 0;
  virtual void handle(const std::string& type, const Message& message) = 0;
  // Returns only after the session has torn itself down on its own queue.
  virtual void stop() = 0;
};

// Creates the session for an id; nothing when this build cannot make one.
using SessionMaker = std::function<std::shared_ptr<HostedSession>(const std::string& id)>;

}  // namespace vorn
