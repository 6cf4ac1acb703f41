/*
 * Wraps a hardware HEVC session as an engine video encoder. startEncode and setBitrate record size
 * and rates; encode makes the session lazily, on its first frame or when the frame size changes,
 * and it is dropped on failure, release and restart. Each encode hands the session a handler that
 * carries the frame's timing as a Pending value and holds Output weakly. deliver turns the
 * session's length-prefixed output into Annex B and passes it to whatever callback is set at that
 * moment.
 */
#include "HevcEncoder.h"

#include "Wire.h"
#include "vorn/core/AnnexB.h"

#include <algorithm>
#include <chrono>

namespace vorn {

namespace {

// Wall-clock milliseconds for the encode start and finish stamps.
int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Kbps to bps with a floor of 100 kbps: 2500 gives 2500000, 50 gives 100000.
int64_t bitrateOf(uint32_t kbps) { return kbps < 100 ? 100000 : static_cast<int64_t>(kbps) * 1000; }

}  // namespace

// Where encoded frames go; outlives the encoder for handlers still running.
struct DesktopHevcEncoder::Output {
  std::mutex lock;
  rtc::EncodedImageCallback callback;
};

DesktopHevcEncoder::DesktopHevcEncoder(rtc::HevcSessionMaker maker)
    : maker_(std::move(maker)), output_(std::make_shared<Output>()) {}

DesktopHevcEncoder::~DesktopHevcEncoder() { tearDown(); }

void DesktopHevcEncoder::setCallback(rtc::EncodedImageCallback callback) {
  std::lock_guard<std::mutex> guard(output_->lock);
  output_->callback = std::move(callback);
}

int DesktopHevcEncoder::startEncode(const rtc::VideoEncoderSettings& settings, int) {
  width_ = settings.width;
  height_ = settings.height;
  bitrateBps_ = bitrateOf(settings.startBitrate);
  // At least 1, so the rates sent to the session never carry a zero frame rate.
  framerate_ = std::max<int64_t>(settings.maxFramerate, 1);
  screenshare_ = settings.mode == rtc::VideoCodecMode::Screensharing;
  // Drops the old session so the next encode builds one for the new settings, whose first frame is
  // forced to be a key frame.
  tearDown();
  forceKey_ = true;
  return rtc::kVideoCodecOk;
}

int DesktopHevcEncoder::releaseEncoder() {
  tearDown();
  return rtc::kVideoCodecOk;
}

int DesktopHevcEncoder::setBitrate(uint32_t bitrateKbps, uint32_t framerate) {
  bitrateBps_ = bitrateOf(bitrateKbps);
  framerate_ = std::max<int64_t>(framerate, 1);
  // Without a session the rates are kept and applied when makeSession builds one.
  if (session_) applyRates();
  return rtc::kVideoCodecOk;
}

void DesktopHevcEncoder::applyRates() {
  // At most 150 % of the average in any one second.
  session_->setRates(bitrateBps_, bitrateBps_ * 3 / 2 / 8, framerate_);
}

void DesktopHevcEncoder::tearDown() {
  // The session is asked to complete its pending frames before it is destroyed.
  if (session_) session_->completeFrames();
  session_.reset();
}

bool DesktopHevcEncoder::makeSession() {
  // Frame size, low-latency rate control on, key frames at most 180 frames apart.
  rtc::HevcSessionSpec spec{width_, height_, true, 180};
  session_ = maker_ ? maker_(spec) : nullptr;
  if (!session_) {
    // If the first attempt fails, a second one is made without low-latency rate control.
    spec.lowLatencyRateControl = false;
    session_ = maker_ ? maker_(spec) : nullptr;
  }
  if (!session_) {
    Wire::log("建不了 HEVC 硬件编码会话（" + std::to_string(width_) + "×" +
              std::to_string(height_) + "）");
    return false;
  }
  applyRates();
  return true;
}

int DesktopHevcEncoder::encode(const rtc::VideoFrame& frame, const rtc::CodecSpecificInfo*,
                               const std::vector<rtc::FrameType>& frameTypes) {
  if (!frame.buffer) return rtc::kVideoCodecOk;  // Nothing to encode: skipped.
  int w = frame.buffer->width(), h = frame.buffer->height();
  // A session is built when there is none or the frame size has changed; its first frame is forced
  // to be a key frame.
  if (!session_ || w != width_ || h != height_) {
    width_ = w;
    height_ = h;
    tearDown();
    if (!makeSession()) return rtc::kVideoCodecError;
    forceKey_ = true;
  }
  bool key = forceKey_ || std::find(frameTypes.begin(), frameTypes.end(), rtc::FrameType::Key) !=
                              frameTypes.end();
  forceKey_ = false;
  // 90 kHz RTP clock from nanoseconds: 1000000000 ns is 1000000 µs, times 9/100 gives 90000, cut
  // to 32 bits; capture time in ms, rotation 0.
  Pending pending{static_cast<uint32_t>(frame.timestampNs / 1000 * 9 / 100),
                  frame.timestampNs / 1000000,
                  wallMs(),
                  0,
                  width_,
                  height_,
                  screenshare_};
  // The handler holds Output weakly, so output arriving after the encoder is gone is dropped.
  std::weak_ptr<Output> weak = output_;
  int status =
      session_->encode(*frame.buffer, frame.timestampNs, key,
                       [weak, pending](int status, bool dropped, const rtc::HevcOutput* out) {
                         auto output = weak.lock();
                         if (!output || status != 0 || dropped || !out) return;
                         deliver(output, pending, *out);
                       });
  // A failed encode drops the session; the next encode builds a new one starting with a key frame.
  if (status != 0) {
    Wire::log("HEVC 编码失败（" + std::to_string(status) + "），重建编码会话");
    tearDown();
    return rtc::kVideoCodecError;
  }
  return rtc::kVideoCodecOk;
}

void DesktopHevcEncoder::deliver(const std::shared_ptr<Output>& output, const Pending& pending,
                                 const rtc::HevcOutput& frame) {
  // A frame not marked notSync is a key frame.
  bool key = !frame.notSync;
  HevcHvccToAnnexB::Bytes bytes;
  bytes.reserve(frame.data.size() + (key ? 256 : 16));
  if (key) {
    // On key frames each parameter set goes in front with a start code; one empty set drops the
    // whole frame.
    for (auto& set : frame.parameterSets) {
      if (set.empty()) return;  // Unreadable parameter set: dropped silently.
      bytes.insert(bytes.end(), HevcHvccToAnnexB::startCode.begin(),
                   HevcHvccToAnnexB::startCode.end());
      bytes.insert(bytes.end(), set.begin(), set.end());
    }
  }
  // Length-prefixed NAL units become start-code units after the parameter sets; lengths that do
  // not fit the data drop the frame.
  if (!HevcHvccToAnnexB::append(frame.data.data(), frame.data.size(), frame.nalLengthSize, bytes)) {
    Wire::log("HEVC 输出的长度前缀对不上，这一帧不要");
    return;
  }
  rtc::EncodedImage image;
  image.buffer = std::move(bytes);
  image.encodedWidth = pending.width;
  image.encodedHeight = pending.height;
  image.timeStamp = pending.rtpTimestamp;
  image.captureTimeMs = pending.captureTimeMs;
  image.ntpTimeMs = 0;
  image.flags = 0;
  image.encodeStartMs = pending.encodeStartMs;
  image.encodeFinishMs = wallMs();
  image.frameType = key ? rtc::FrameType::Key : rtc::FrameType::Delta;
  image.rotation = pending.rotation;
  // -1: no QP is reported.
  image.qp = -1;
  image.contentType =
      pending.screenshare ? rtc::VideoContentType::Screenshare : rtc::VideoContentType::Unspecified;
  // Copied under the lock and called outside it, so setCallback never waits on a callback that is
  // running.
  rtc::EncodedImageCallback callback;
  {
    std::lock_guard<std::mutex> guard(output->lock);
    callback = output->callback;
  }
  HevcCodecInfo info;
  if (callback) callback(image, &info);
}

}  // namespace vorn
