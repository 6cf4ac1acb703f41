// A hardware HEVC encoding session (VA-API), in the shape the agent's HEVC
// encoder drives: frames in, compressed frames out with length-prefixed NAL
// units and the parameter sets apart, never a software encoder.
//
// Threads: setRates, encode and completeFrames are called from one thread at
// a time; the output handler runs on the session's own output thread.
#pragma once

#include "vorn/rtc/Media.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorn::rtc {

struct HevcOutput {
  std::vector<uint8_t> data;  // NAL units, each behind a big-endian length field.
  int nalLengthSize = 4;
  std::vector<std::vector<uint8_t>> parameterSets;  // VPS, SPS, PPS in order.
  bool notSync = false;                             // A frame that is not a key frame.
};

struct HevcSessionSpec {
  int width = 0;
  int height = 0;
  bool lowLatencyRateControl = true;
  int maxKeyFrameInterval = 180;
};

class HevcSession {
 public:
  // status 0 and no drop: `output` holds the frame.
  using OutputHandler = std::function<void(int status, bool dropped, const HevcOutput* output)>;

  virtual ~HevcSession() = default;
  // Average bit rate, peak bytes per one second, expected frame rate.
  virtual void setRates(int64_t averageBitrateBps, int64_t peakBytesPerSecond,
                        int64_t framerate) = 0;
  // Returns 0 when submitted; the handler follows for that frame.
  virtual int encode(const PixelBuffer& picture, int64_t timestampNs, bool forceKeyFrame,
                     OutputHandler handler) = 0;
  // Finishes every pending frame.
  virtual void completeFrames() = 0;
};

using HevcSessionMaker = std::function<std::unique_ptr<HevcSession>(const HevcSessionSpec&)>;

namespace HardwareHevc {

// True exactly when a VA-API device offers HEVC encoding.
bool available();
// A VA-API session, or nothing when the hardware cannot make one.
std::unique_ptr<HevcSession> makeSession(const HevcSessionSpec& spec);

}  // namespace HardwareHevc
}  // namespace vorn::rtc
