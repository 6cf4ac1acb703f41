// What the factory shares with its connections.
#pragma once

#include "ChannelSendOrder.h"
#include "vorn/dispatch.h"
#include "vorn/rtc/AudioDevice.h"
#include "vorn/rtc/VideoCodec.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::rtc {

// Receives the device's recorded 10 ms blocks and hands a copy to every
// audio sender that is still alive.
class AudioHub : public AudioDeviceDelegate {
 public:
  using Sink = std::function<void(const int16_t* samples, size_t frames)>;

  int deliverRecordedData(uint32_t*, const AudioTimeStamp&, int, uint32_t frameCount,
                          const AudioBuffer& buffer) override {
    if (!buffer.data || buffer.dataByteSize < frameCount * sizeof(int16_t)) return 0;
    std::vector<std::shared_ptr<Sink>> sinks;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (auto it = sinks_.begin(); it != sinks_.end();) {
        if (auto sink = it->lock()) {
          sinks.push_back(std::move(sink));
          ++it;
        } else {
          it = sinks_.erase(it);
        }
      }
    }
    for (auto& sink : sinks) (*sink)(static_cast<const int16_t*>(buffer.data), frameCount);
    return 0;
  }

  void add(const std::shared_ptr<Sink>& sink) {
    std::lock_guard<std::mutex> guard(mutex_);
    sinks_.push_back(sink);
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Sink>> sinks_;
};

struct Core {
  explicit Core(std::shared_ptr<VideoEncoderFactory> encoders,
                std::shared_ptr<VideoDecoderFactory> decoders, std::shared_ptr<AudioDevice> device)
      : encoderFactory(std::move(encoders)),
        decoderFactory(std::move(decoders)),
        audioDevice(std::move(device)),
        audioHub(std::make_shared<AudioHub>()) {}

  // Starts the device's recording once, when the first audio sender appears.
  void startRecording() {
    std::lock_guard<std::mutex> guard(mutex);
    if (recording || !audioDevice) return;
    recording = true;
    audioDevice->initializeRecording();
    audioDevice->startRecording();
  }

  SerialQueue signal{"vorn.rtc.signal"};
  // Data-channel messages go out in the order they were sent, across channels
  // (see ChannelSendOrder); its queue only watches for a gate that never reports.
  SerialQueue send{"vorn.rtc.send"};
  std::shared_ptr<ChannelSendOrder> sendOrder = std::make_shared<ChannelSendOrder>(send);
  std::shared_ptr<VideoEncoderFactory> encoderFactory;
  std::shared_ptr<VideoDecoderFactory> decoderFactory;
  std::shared_ptr<AudioDevice> audioDevice;
  std::shared_ptr<AudioHub> audioHub;
  std::mutex mutex;
  bool recording = false;
  // Connections whose close has not finished yet (under `mutex`).
  int closing = 0;
  std::condition_variable closed;
  std::atomic<bool> includeLoopback{false};
};

}  // namespace vorn::rtc
