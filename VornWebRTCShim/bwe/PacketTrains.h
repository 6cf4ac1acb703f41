// What the path carries, from trains of packets: the packets of one picture
// leave the pacer back to back at a multiple of the target, so the rate at
// which they arrive says how fast the path is. When they arrive as fast as
// they left, the path carries at least that; when they arrive slower, the
// arrival rate is the bottleneck's. Pictures are the probes: no padding is
// sent, so a still screen probes nothing and costs nothing.
//
// A token-bucket shaper lets a burst through at line rate before it holds
// packets back, so the rate is taken over the second half of a train, and
// the estimator may ask for trains longer than such bursts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::rtc::bwe {

class PacketTrains {
 public:
  // One received packet, in send order. The rate a train measured when this
  // packet starts the next one.
  std::optional<int64_t> onPacket(int64_t sendTimeUs, int64_t receiveTimeUs, int64_t sizeBytes);
  // Shorter trains measure nothing.
  void setMinimumBytes(int64_t bytes) { minimumBytes_ = bytes; }

 private:
  struct Packet {
    int64_t sendUs, receiveUs, bytes;
  };
  std::optional<int64_t> measure() const;

  std::vector<Packet> train_;
  int64_t minimumBytes_ = 0;
};

}  // namespace vorn::rtc::bwe
