// Until the streaming session is built in, "start" creates no session.
#include "SessionMaker.h"

namespace vorn {

SessionMaker makeSessionMaker() {
  return [](const std::string&) -> std::shared_ptr<HostedSession> { return nullptr; };
}

}  // namespace vorn
