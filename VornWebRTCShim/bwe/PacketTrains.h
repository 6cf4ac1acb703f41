// What the path carries, from trains of packets: the packets of one picture
// leave the pacer back to back at a multiple of the target, so the rate at
// which they arrive says how fast the path is. When they arrive as fast as
// they left, the path carries at least that; when they arrive slower, the
// arrival rate is the bottleneck's. Pictures are the probes: no padding is
// sent, so a still screen probes nothing and costs nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace vorn::rtc::bwe {

class PacketTrains {
 public:
  // One received packet, in send order. The rate a train measured when this
  // packet starts the next one.
  std::optional<int64_t> onPacket(int64_t sendTimeUs, int64_t receiveTimeUs, int64_t sizeBytes);

 private:
  struct Train {
    int64_t firstSendUs = 0, lastSendUs = 0;
    int64_t firstReceiveUs = 0, lastReceiveUs = 0;
    int64_t firstBytes = 0, lastBytes = 0, bytes = 0;
    int packets = 0;
  };
  std::optional<int64_t> measure(const Train& train) const;

  Train train_;
};

}  // namespace vorn::rtc::bwe
