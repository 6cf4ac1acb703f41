// The system's sound: what the default output plays, captured as it plays.
//
// Blocks arrive on the queue "vorn.desktop.sound", each carrying its format
// (48 kHz, mono, 32-bit float, interleaved) and an uptime stamp. start()
// returns only once sound flows or has failed; stop() returns after the last
// block was handed on and none follows. Sound that ends by itself afterwards
// (the sound server went away, our stream was ended) is reported once to
// `lost`, on the same queue; nothing is delivered after that.
#pragma once

#include "vorn/rtc/Media.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class SoundCapture {
 public:
  using Sink = std::function<void(const rtc::AudioSamples&)>;
  using Lost = std::function<void(const std::string& reason)>;

  virtual ~SoundCapture() = default;

  // Starts delivering blocks to `sink`. On failure returns the reason (a
  // description for the log); nothing is delivered then.
  virtual std::optional<std::string> start(Sink sink, Lost lost = {}) = 0;
  virtual void stop() = 0;

  // The PulseAudio backend (the monitor of the default sink).
  static std::unique_ptr<SoundCapture> create();
};

}  // namespace vorn
