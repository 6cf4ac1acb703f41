// A streaming session over the engine and capture doubles of the session
// tests, for the fuzzers that feed it commands and viewer messages. Reports
// are counted, not written.
#pragma once

#include "DesktopSession.h"
#include "FakeEngine.h"
#include "HostedSession.h"

#include <memory>
#include <string_view>
#include <vector>

namespace vorn::fuzz {

class FuzzSession {
 public:
  FuzzSession();
  ~FuzzSession();

  // Makes sessions with the doubles; the last one made is `session`.
  SessionMaker maker();
  // Waits until the session's and the engine's queues have run what was queued.
  void settle();

  std::shared_ptr<test::FakeFactory> factory = std::make_shared<test::FakeFactory>();
  std::shared_ptr<test::FakeCapture> capture = std::make_shared<test::FakeCapture>();
  std::shared_ptr<DesktopSession> session;
};

// The input's lines (split at line feeds), at most `limit` of them.
std::vector<std::string_view> lines(std::string_view input, size_t limit = 64);

}  // namespace vorn::fuzz
