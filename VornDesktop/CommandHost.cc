/*
 * Commands are put on a serial queue and routed there, so current_ is read and replaced on that
 * queue alone. "start" stops any session and makes a new one through makeSession_; other commands
 * reach the current session only when their "session" field equals its id.
 */
#include "CommandHost.h"

namespace vorn {

CommandHost::CommandHost(SessionMaker makeSession) : makeSession_(std::move(makeSession)) {}

CommandHost::~CommandHost() { shutdown(); }

void CommandHost::handle(std::string type, Message message) {
  queue_.async(
      [this, type = std::move(type), message = std::move(message)] { route(type, message); });
}

void CommandHost::shutdown() {
  // Sync, so the destructor returns only after the session has stopped.
  queue_.sync([this] { stopCurrent(); });
}

void CommandHost::stopCurrent() {
  if (current_) current_->stop();
  current_.reset();
}

void CommandHost::route(const std::string& type, const Message& message) {
  std::string sid = JsonLine::string(message, "session").value_or("");
  if (type == "start") {
    stopCurrent();
    if (sid.empty()) return;
    current_ = makeSession_ ? makeSession_(sid) : nullptr;
    if (current_) current_->start(message);
    return;
  }
  // Commands for another session, or with no session running, are dropped.
  if (!current_ || current_->id() != sid) return;
  if (type == "stop") {
    stopCurrent();
    return;
  }
  current_->handle(type, message);
}

}  // namespace vorn
