// The viewer's data-channel messages on "input-v1", "aux-v1" and "move-v1",
// into a session whose channels are open. Each line is one message; its first
// byte picks the channel.
#include "FuzzSession.h"
#include "vorn/json_line.h"

#include <cstddef>
#include <cstdint>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzSession doubles;
  auto session = doubles.maker()("F");
  Json start = {{"type", "start"},
                {"session", "F"},
                {"features", {{"cursor", true}, {"aux", true}, {"move", true}, {"webp", true}}}};
  session->start(start);
  doubles.settle();
  auto peer = doubles.factory->lastPeer();
  if (!peer) return 0;
  std::shared_ptr<test::FakeChannel> channels[] = {
      peer->channel("input-v1"), peer->channel("aux-v1"), peer->channel("move-v1")};
  for (auto& channel : channels) {
    if (channel) channel->open();
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view line : fuzz::lines(input)) {
    if (line.empty()) continue;
    auto& channel = channels[static_cast<unsigned char>(line.front()) % 3];
    if (channel) channel->receive(std::string(line.substr(1)));
  }
  doubles.settle();
  session->stop();
  return 0;
}
