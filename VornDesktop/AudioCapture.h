// The system audio device: the engine "records" the captured system sound.
//
// Captured blocks are pushed (any thread) into a one-second ring of 48 kHz
// mono 16-bit samples; a pacing thread "vorn.desktop.audio" hands 10 ms
// blocks to the engine's delegate against absolute deadlines, silence when
// the ring is dry or the sound is switched off. The delay stays within about
// two capture blocks: older sound is dropped rather than delayed.
#pragma once

#include "vorn/rtc/AudioDevice.h"
#include "vorn/rtc/Media.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

class CaptureAudioDevice : public rtc::AudioDevice,
                           public std::enable_shared_from_this<CaptureAudioDevice> {
 public:
  static constexpr int64_t kCapacity = 48000;
  static constexpr uint32_t kBlock = 480;

  static std::shared_ptr<CaptureAudioDevice> create();

  double deviceInputSampleRate() const override { return 48000.0; }
  double deviceOutputSampleRate() const override { return 48000.0; }
  double inputIOBufferDuration() const override { return 0.01; }
  double outputIOBufferDuration() const override { return 0.01; }
  int inputNumberOfChannels() const override { return 1; }
  int outputNumberOfChannels() const override { return 1; }
  double inputLatency() const override { return 0; }
  double outputLatency() const override { return 0; }

  bool isInitialized() const override { return isInitialized_; }
  bool isPlayoutInitialized() const override { return isPlayoutInitialized_; }
  bool isPlaying() const override { return isPlaying_; }
  bool isRecordingInitialized() const override { return isRecordingInitialized_; }
  bool isRecording() const override { return isRecording_; }

  bool initializeWithDelegate(std::shared_ptr<rtc::AudioDeviceDelegate> delegate) override;
  bool terminateDevice() override;
  bool initializePlayout() override;
  bool startPlayout() override;
  bool stopPlayout() override;
  bool initializeRecording() override;
  bool startRecording() override;
  bool stopRecording() override;

  // One captured block (capture's sound queue). Unusable blocks are ignored.
  void push(const rtc::AudioSamples& samples);
  // Sound passed on (true) or silence delivered instead.
  void setOn(bool on);

  // For tests: samples waiting and the current limit.
  int64_t stored() const;
  int64_t maxStored() const;

 private:
  CaptureAudioDevice() : ring_(kCapacity, 0) {}
  void write(const int16_t* samples, size_t count);
  bool read(int16_t* buffer, size_t count, int64_t token);
  static void record(std::weak_ptr<CaptureAudioDevice> device,
                     std::shared_ptr<rtc::AudioDeviceDelegate> sink, int64_t token);

  mutable std::mutex lock_;
  std::vector<int16_t> ring_;
  int64_t head_ = 0;
  int64_t stored_ = 0;
  int64_t maxStored_ = 2880;
  bool formatLogged_ = false;
  bool on_ = true;
  int64_t generation_ = 0;
  std::shared_ptr<rtc::AudioDeviceDelegate> delegate_;
  bool thread_ = false;
  bool isInitialized_ = false;
  bool isPlayoutInitialized_ = false;
  bool isPlaying_ = false;
  bool isRecordingInitialized_ = false;
  bool isRecording_ = false;
};

}  // namespace vorn
