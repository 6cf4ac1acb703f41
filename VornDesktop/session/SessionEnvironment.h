// Everything a streaming session takes from outside itself: the process-wide
// engine objects and the platform's capture, pointer and still encoder. The
// agent fills it with the real parts; tests fill it with doubles.
#pragma once

#include "capture/CursorImage.h"
#include "capture/FrameCapture.h"
#include "vorn/core/Cursor.h"
#include "vorn/dispatch.h"
#include "vorn/rtc/Media.h"
#include "vorn/rtc/PeerConnectionFactory.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The pointer sampler of one capture (start, stop, follow another display).
class CursorFeed {
 public:
  virtual ~CursorFeed() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void setDisplay(uint32_t displayID) = 0;
};

// One still picture, encoded.
struct StillPicture {
  std::vector<uint8_t> data;
  std::string mime;  // "image/webp" or "image/jpeg"
  int64_t width = 0, height = 0;
};

// The pointer to draw into a still.
struct StillCursor {
  CursorImage image;
  CursorState state;
};

struct SessionEnvironment {
  using PictureSink = std::function<void(const rtc::VideoFrame&)>;
  using SoundSink = std::function<void(const rtc::AudioSamples&)>;
  using StoppedSink = std::function<void(const std::string& message)>;
  using CursorSink = std::function<void(const CursorState&, std::optional<CursorImage>)>;

  // The shared peer-connection factory (created on first use by the caller).
  std::function<std::shared_ptr<rtc::PeerConnectionFactory>()> factory;
  // Whether a hardware HEVC encoder exists, and the codec order to offer.
  bool hevcHardware = false;
  std::function<std::vector<rtc::RtpCodecCapability>(const std::vector<rtc::RtpCodecCapability>&,
                                                     bool hevc)>
      codecPreferences;
  // The shared audio device: its `on` flag (set under its own lock) and its input.
  std::function<void(bool)> setSoundOn;
  SoundSink pushSound;

  std::function<std::shared_ptr<FrameCapture>(const CaptureShape&, PictureSink, SoundSink,
                                              StoppedSink)>
      makeCapture;
  std::function<std::unique_ptr<CursorFeed>(uint32_t displayID, CursorSink)> makeCursorFeed;
  std::function<std::optional<StillPicture>(const rtc::VideoFrame&,
                                            const std::optional<StillCursor>&, bool webp)>
      encodeStill;
  // The time the session's timers run by: real time when null; tests move it by hand.
  std::shared_ptr<ManualClock> clock;
};

}  // namespace vorn
