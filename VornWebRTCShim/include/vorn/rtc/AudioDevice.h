// The audio-device protocol the engine records from, and the delegate through
// which a device hands recorded sound to the engine.
//
// The engine initialises the device with its delegate once, then calls
// initializeRecording and startRecording when the first audio sender appears
// and terminateDevice when the factory goes. The device calls
// deliverRecordedData from a thread of its own with 10 ms blocks of 48 kHz mono
// signed 16-bit sound; the delegate copies the block and never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorn::rtc {

struct AudioTimeStamp {
  static constexpr uint32_t kSampleTimeValid = 1;
  static constexpr uint32_t kHostTimeValid = 2;
  double sampleTime = 0;
  uint64_t hostTime = 0;  // Uptime clock, nanoseconds.
  uint32_t flags = 0;
};

// One buffer of interleaved samples.
struct AudioBuffer {
  uint32_t numberChannels = 1;
  uint32_t dataByteSize = 0;
  const void* data = nullptr;
};

class AudioDeviceDelegate {
 public:
  virtual ~AudioDeviceDelegate() = default;
  // Returns a status the device does not look at.
  virtual int deliverRecordedData(uint32_t* actionFlags, const AudioTimeStamp& timeStamp,
                                  int busNumber, uint32_t frameCount,
                                  const AudioBuffer& buffer) = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  virtual double deviceInputSampleRate() const = 0;
  virtual double deviceOutputSampleRate() const = 0;
  virtual double inputIOBufferDuration() const = 0;
  virtual double outputIOBufferDuration() const = 0;
  virtual int inputNumberOfChannels() const = 0;
  virtual int outputNumberOfChannels() const = 0;
  virtual double inputLatency() const = 0;
  virtual double outputLatency() const = 0;

  virtual bool isInitialized() const = 0;
  virtual bool isPlayoutInitialized() const = 0;
  virtual bool isPlaying() const = 0;
  virtual bool isRecordingInitialized() const = 0;
  virtual bool isRecording() const = 0;

  // The delegate is held strongly until terminateDevice.
  virtual bool initializeWithDelegate(std::shared_ptr<AudioDeviceDelegate> delegate) = 0;
  virtual bool terminateDevice() = 0;
  virtual bool initializePlayout() = 0;
  virtual bool startPlayout() = 0;
  virtual bool stopPlayout() = 0;
  virtual bool initializeRecording() = 0;
  virtual bool startRecording() = 0;
  virtual bool stopRecording() = 0;
};

}  // namespace vorn::rtc
