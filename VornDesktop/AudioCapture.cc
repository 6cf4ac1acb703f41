/*
 * Captured sound blocks are reduced to their first channel as 16-bit mono and written into a ring
 * guarded by lock_, while a detached pacing thread started by startRecording reads 480 samples
 * every 10 ms and hands them to the engine's delegate. generation_ ties each pacing thread to one
 * start: stopRecording or a later start bumps it, read then returns false and that thread leaves
 * its loop. The thread holds the device only weakly, so releasing the device also ends it. Playout
 * only sets flags; nothing is played.
 */
#include "AudioCapture.h"

#include "Wire.h"
#include "vorn/dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

namespace vorn {

namespace {

// 10 ms, the time one kBlock of 480 samples lasts at 48 kHz.
constexpr int64_t kPeriodNs = 10000000;

// Splits nanoseconds for clock_nanosleep, e.g. 1500000000 becomes {1, 500000000}.
timespec toTimespec(int64_t ns) {
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

std::shared_ptr<CaptureAudioDevice> CaptureAudioDevice::create() {
  return std::shared_ptr<CaptureAudioDevice>(new CaptureAudioDevice());
}

// Recording can only start after this: startRecording needs delegate_, and initializeRecording
// copies isInitialized_.
bool CaptureAudioDevice::initializeWithDelegate(
    std::shared_ptr<rtc::AudioDeviceDelegate> delegate) {
  delegate_ = std::move(delegate);
  isInitialized_ = true;
  return true;
}

// Stopping first bumps the generation, so a running pacing thread ends at its next read.
bool CaptureAudioDevice::terminateDevice() {
  stopRecording();
  delegate_.reset();
  isInitialized_ = false;
  return true;
}

bool CaptureAudioDevice::initializePlayout() {
  isPlayoutInitialized_ = true;
  return true;
}

bool CaptureAudioDevice::startPlayout() {
  isPlaying_ = true;
  return true;
}

bool CaptureAudioDevice::stopPlayout() {
  isPlaying_ = false;
  return true;
}

bool CaptureAudioDevice::initializeRecording() {
  isRecordingInitialized_ = isInitialized_;
  return isRecordingInitialized_;
}

bool CaptureAudioDevice::startRecording() {
  if (!isRecordingInitialized_ || !delegate_) return false;
  if (isRecording_) return true;
  // The thread gets its own reference, so terminateDevice resetting delegate_ cannot pull the sink
  // from under it.
  auto sink = delegate_;
  int64_t token;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A new token for this thread; clearing head_ and stored_ drops sound buffered before this
    // start.
    token = ++generation_;
    head_ = 0;
    stored_ = 0;
  }
  isRecording_ = true;
  thread_ = true;
  // weak_from_this works because create() is the only way to build the device, always inside a
  // shared_ptr.
  std::thread(record, weak_from_this(), sink, token).detach();
  return true;
}

bool CaptureAudioDevice::stopRecording() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++generation_;
  }
  thread_ = false;  // The thread ends at its next read; it is not joined.
  isRecording_ = false;
  return true;
}

void CaptureAudioDevice::record(std::weak_ptr<CaptureAudioDevice> weak,
                                std::shared_ptr<rtc::AudioDeviceDelegate> sink, int64_t token) {
  setThreadName("vorn.desktop.audio");
  std::vector<int16_t> buffer(kBlock);
  // Absolute deadlines keep time spent in delivery from adding up to drift.
  int64_t deadline = rtc::uptimeNanoseconds() + kPeriodNs;
  double sampleTime = 0;
  while (true) {
    {
      auto device = weak.lock();
      // The strong pointer lives only for the read, so the sleeping thread does not keep the
      // device alive.
      if (!device || !device->read(buffer.data(), kBlock, token)) return;
    }
    rtc::AudioTimeStamp stamp;
    stamp.sampleTime = sampleTime;
    stamp.hostTime = static_cast<uint64_t>(rtc::uptimeNanoseconds());
    stamp.flags = rtc::AudioTimeStamp::kSampleTimeValid | rtc::AudioTimeStamp::kHostTimeValid;
    rtc::AudioBuffer audio{1, kBlock * sizeof(int16_t), buffer.data()};
    uint32_t flags = 0;
    sink->deliverRecordedData(&flags, stamp, 1, kBlock, audio);
    timespec until = toTimespec(deadline);
    // clock_nanosleep returns the error number rather than setting errno; a signal only restarts
    // the wait for the same deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    deadline += kPeriodNs;
    int64_t now = rtc::uptimeNanoseconds();
    // More than 100 ms behind: start afresh instead of rushing to catch up.
    if (deadline + 10 * kPeriodNs < now) deadline = now + kPeriodNs;
    // Counts samples delivered so far: 0, 480, 960, and so on.
    sampleTime += kBlock;
  }
}

bool CaptureAudioDevice::read(int16_t* buffer, size_t count, int64_t token) {
  std::lock_guard<std::mutex> guard(lock_);
  // Samples are taken even while switched off, so the ring keeps draining; whatever the ring
  // cannot supply is zero-filled, so a dry ring gives silence.
  int64_t k = std::min<int64_t>(stored_, static_cast<int64_t>(count));
  for (int64_t i = 0; i < k; ++i) buffer[i] = on_ ? ring_[(head_ + i) % kCapacity] : 0;
  std::fill(buffer + k, buffer + count, 0);
  head_ = (head_ + k) % kCapacity;
  stored_ -= k;
  // False once the generation has moved on, which ends the calling thread.
  return generation_ == token;
}

void CaptureAudioDevice::write(const int16_t* samples, size_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  // The limit is twice the incoming block, at least 2880 and at most 24000: 480 or 1024 samples
  // give 2880, 2000 gives 4000, 20000 gives 24000.
  maxStored_ =
      std::min<int64_t>(2 * std::max<int64_t>(static_cast<int64_t>(n), 1440), kCapacity / 2);
  for (size_t i = 0; i < n; ++i) {
    ring_[(head_ + stored_) % kCapacity] = samples[i];
    // When the ring is full the newest sample overwrites the oldest, so head_ moves on.
    if (stored_ < kCapacity) {
      ++stored_;
    } else {
      head_ = (head_ + 1) % kCapacity;
    }
  }
  // Keeps only the newest maxStored_ samples: 3000 stored with a limit of 2880 moves head_ on by
  // 120.
  if (stored_ > maxStored_) {
    head_ = (head_ + stored_ - maxStored_) % kCapacity;
    stored_ = maxStored_;
  }
}

void CaptureAudioDevice::push(const rtc::AudioSamples& samples) {
  // No channels, no positive rate or no data: the block is ignored.
  if (samples.channels < 1 || samples.sampleRate <= 0 || samples.data.empty()) return;
  bool isFloat = samples.format == rtc::AudioSamples::Format::Float32;
  // Samples per frame in the buffer: the channel count for interleaved multi-channel sound, 1 for
  // a single plane or mono.
  size_t step =
      (!samples.interleaved || samples.channels < 2) ? 1 : static_cast<size_t>(samples.channels);
  size_t sampleBytes = isFloat ? 4 : 2;
  size_t frameBytes = sampleBytes * step;
  // The first buffer: the interleaved block, or the first channel's plane.
  size_t firstBytes = samples.interleaved
                          ? samples.data.size()
                          : std::min(samples.data.size(), samples.frames * sampleBytes);
  if (firstBytes < frameBytes) return;
  // For example, interleaved stereo float of 3840 bytes has 8-byte frames, so 480 frames.
  size_t frames = firstBytes / frameBytes;
  bool log = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The flag is checked and set under lock_ so only the first push logs, even across threads;
    // the logging itself runs outside the lock.
    if (!formatLogged_) log = formatLogged_ = true;
  }
  if (log) {
    Wire::log("系统声音：" + std::to_string(samples.sampleRate) + " Hz，" +
              std::to_string(samples.channels) + " 声道，" + (isFloat ? "浮点" : "16 位整数") +
              (samples.interleaved ? "" : "（分声道）") + "，一块 " + std::to_string(frames) +
              " 帧");
  }
  std::vector<int16_t> mono(frames);
  const uint8_t* data = samples.data.data();
  for (size_t i = 0; i < frames; ++i) {
    if (isFloat) {
      float v;
      // memcpy reads the first channel of frame i without needing aligned data.
      std::memcpy(&v, data + step * i * 4, 4);
      // NaN becomes 0 and values are clamped to [-1, 1]; 1.0 maps to 32767, -1.0 to -32767.
      double x = std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), -1.0, 1.0);
      mono[i] = x >= 1.0 ? 32767 : static_cast<int16_t>(x * 32767);
    } else {
      // 16-bit samples are taken as they are, in host byte order.
      std::memcpy(&mono[i], data + step * i * 2, 2);
    }
  }
  write(mono.data(), mono.size());
}

void CaptureAudioDevice::setOn(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  on_ = on;
}

int64_t CaptureAudioDevice::stored() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stored_;
}

int64_t CaptureAudioDevice::maxStored() const {
  std::lock_guard<std::mutex> guard(lock_);
  return maxStored_;
}

}  // namespace vorn
