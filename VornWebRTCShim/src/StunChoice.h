// The STUN server the ICE agent asks for its server-reflexive address. The
// agent asks one server only; of several in the list, a binding request goes
// to each and the first to answer is taken, so a dead or unreachable entry
// ahead of a good one never costs the server-reflexive candidate. Host names
// are resolved here (the agent takes numeric addresses only).
#pragma once

#include "IceUrls.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::rtc {

class StunChoice {
 public:
  struct Chosen {
    std::string address;  // Numeric.
    uint16_t port = 0;
    size_t index = 0;  // In the list given.
    bool answered = false;
  };

  // Starts on a thread of its own. With one server it only resolves it; with
  // several it asks them all and settles on the first answer, or at the
  // deadline on the first that resolved.
  static std::shared_ptr<StunChoice> start(std::vector<StunEndpoint> servers,
                                           std::chrono::milliseconds deadline);

  // The choice; waits at most `limit` for it. Nothing when no server resolved.
  std::optional<Chosen> wait(std::chrono::milliseconds limit);

 private:
  void run(std::vector<StunEndpoint> servers, std::chrono::milliseconds deadline);
  void settle(std::optional<Chosen> chosen);

  std::mutex mutex_;
  std::condition_variable settled_;
  bool done_ = false;
  std::optional<Chosen> chosen_;
};

}  // namespace vorn::rtc
