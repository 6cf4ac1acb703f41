// Video codec descriptions, encoded pictures, and the encoder and decoder
// protocols with their factories.
//
// Threads: an encoder is driven from one encode thread of the sender that owns
// it (startEncode, encode, setBitrate, releaseEncoder are never called at the
// same time); its callback may be called from any thread. A decoder is driven
// from the receiving stream's thread. Factories may be called from any thread
// and must be thread-safe.
#pragma once

#include "vorn/rtc/Media.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::rtc {

inline constexpr const char* kVideoCodecH264Name = "H264";
inline constexpr const char* kVideoCodecH265Name = "H265";
inline constexpr const char* kVideoCodecVp8Name = "VP8";

struct VideoCodecInfo {
  std::string name;
  std::map<std::string, std::string> parameters;

  // Name and parameters equal (codec-info equality).
  bool isEqualToCodecInfo(const VideoCodecInfo& other) const {
    return name == other.name && parameters == other.parameters;
  }
  bool operator==(const VideoCodecInfo& other) const { return isEqualToCodecInfo(other); }
};

// The values of the frame types list and of encoded images.
enum class FrameType : int { Empty = 0, Key = 3, Delta = 4 };

enum class VideoContentType : int { Unspecified = 0, Screenshare = 1 };

struct EncodedImage {
  std::vector<uint8_t> buffer;  // Annex B byte stream.
  int encodedWidth = 0;
  int encodedHeight = 0;
  uint32_t timeStamp = 0;  // RTP time stamp, 90 kHz.
  int64_t captureTimeMs = 0;
  int64_t ntpTimeMs = 0;
  uint32_t flags = 0;
  int64_t encodeStartMs = 0;
  int64_t encodeFinishMs = 0;
  FrameType frameType = FrameType::Delta;
  int rotation = 0;
  int qp = -1;
  VideoContentType contentType = VideoContentType::Unspecified;
};

// Per-frame codec details handed along with an encoded image.
class CodecSpecificInfo {
 public:
  virtual ~CodecSpecificInfo() = default;
};

enum class VideoCodecMode : int { RealtimeVideo = 0, Screensharing = 1 };

struct VideoEncoderSettings {
  std::string name;
  int width = 0;
  int height = 0;
  unsigned startBitrate = 0;  // kbit/s
  unsigned maxBitrate = 0;    // kbit/s
  unsigned minBitrate = 0;    // kbit/s
  unsigned maxFramerate = 0;
  VideoCodecMode mode = VideoCodecMode::Screensharing;
};

inline constexpr int kVideoCodecOk = 0;
inline constexpr int kVideoCodecError = -1;

// Where encoded pictures go; the result is ignored.
using EncodedImageCallback = std::function<bool(const EncodedImage&, const CodecSpecificInfo*)>;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual void setCallback(EncodedImageCallback callback) = 0;
  virtual int startEncode(const VideoEncoderSettings& settings, int numberOfCores) = 0;
  virtual int releaseEncoder() = 0;
  // frameTypes holds FrameType::Key when the receiver asked for a key frame.
  virtual int encode(const VideoFrame& frame, const CodecSpecificInfo* info,
                     const std::vector<FrameType>& frameTypes) = 0;
  // Bit rate in kbit/s, frames per second.
  virtual int setBitrate(uint32_t bitrateKbps, uint32_t framerate) = 0;
  // The picture has stopped changing: encode this last picture once more at
  // high quality, so that detail (text) a busy stream had to blur comes out
  // sharp. Encoders that cannot do better leave it (the default).
  virtual int refine(const VideoFrame& frame) {
    (void)frame;
    return kVideoCodecOk;
  }
  // `bytes` of data that may follow an encoded picture in its access unit
  // and that decoders skip, to make the picture a longer train of packets
  // when the link is probed; empty (the default) when the codec has no such
  // data. Called on the thread that encodes.
  virtual std::vector<uint8_t> padding(size_t bytes) const {
    (void)bytes;
    return {};
  }
  virtual std::string implementationName() const = 0;
  virtual int resolutionAlignment() const { return 2; }
  virtual bool supportsNativeHandle() const { return true; }
};

class VideoEncoderFactory {
 public:
  virtual ~VideoEncoderFactory() = default;
  virtual std::vector<VideoCodecInfo> supportedCodecs() const = 0;
  virtual std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& info) const = 0;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual int startDecode() { return kVideoCodecOk; }
  virtual int releaseDecoder() { return kVideoCodecOk; }
  virtual int decode(const EncodedImage& image, bool missingFrames, int64_t renderTimeMs) = 0;
  virtual std::string implementationName() const = 0;
};

class VideoDecoderFactory {
 public:
  virtual ~VideoDecoderFactory() = default;
  virtual std::vector<VideoCodecInfo> supportedCodecs() const = 0;
  virtual std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& info) const = 0;
};

}  // namespace vorn::rtc
