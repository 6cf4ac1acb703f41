// Send and receive parts of a connection: transceivers with their send
// chains, the audio sender, and the receive side of remote video.
#pragma once

#include "Core.h"
#include "Gst.h"
#include "SdpEdit.h"
#include "VideoSender.h"
#include "vorn/rtc/PeerConnection.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vorn::rtc {

// Takes its argument by value and uppercases it byte by byte; each char goes through unsigned char
// first because std::toupper on a negative char is undefined. "vp8" becomes "VP8", so codec names
// compare without regard to case.
inline std::string upperName(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Only the three names shown count, in any case: "h265" gives true, while "VP9", "AV1" and "RTX"
// give false.
inline bool isVideoCodecName(const std::string& name) {
  auto n = upperName(name);
  return n == "H264" || n == "H265" || n == "VP8";
}

class AudioSender : public RtpSender {
 public:
  // The sender holds its own reference on the appsrc and drops it in the destructor. The hub sink
  // calls push on this sender for each block of samples.
  AudioSender(std::shared_ptr<MediaStreamTrack> track, GstAppSrc* appsrc)
      : track_(std::move(track)), appsrc_(GST_APP_SRC(gst_object_ref(appsrc))) {
    sink_ = std::make_shared<AudioHub::Sink>(
        [this](const int16_t* samples, size_t frames) { push(samples, frames); });
  }
  ~AudioSender() override { gst_object_unref(appsrc_); }
  const std::shared_ptr<AudioHub::Sink>& sink() const { return sink_; }
  // Only raises the flag. push checks it first, so later sample blocks are dropped, but the appsrc
  // stays referenced until destruction.
  void stop() { stopped_.store(true); }

  RtpParameters parameters() const override {
    std::lock_guard<std::mutex> guard(mutex_);
    return parameters_;
  }
  // Any parameters are taken whole and true is always returned. Nothing here applies them to the
  // audio chain; parameters() simply returns them.
  bool setParameters(const RtpParameters& parameters) override {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_ = parameters;
    return true;
  }
  std::shared_ptr<MediaStreamTrack> track() const override { return track_; }

 private:
  void push(const int16_t* samples, size_t frames) {
    if (stopped_.load()) return;
    // The byte count treats each frame as one 16-bit sample: 480 frames give 960 bytes.
    size_t bytes = frames * sizeof(int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // A disabled track sends silence.
    if (track_->isEnabled()) {
      std::memcpy(map.data, samples, bytes);
    } else {
      std::memset(map.data, 0, bytes);
    }
    gst_buffer_unmap(buffer, &map);
    // The push hands the buffer to the appsrc, so it is not unreferenced here.
    gst_app_src_push_buffer(appsrc_, buffer);
  }

  std::shared_ptr<MediaStreamTrack> track_;
  GstAppSrc* appsrc_;
  std::shared_ptr<AudioHub::Sink> sink_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  // Starts with one default encoding and an empty second member.
  RtpParameters parameters_{{RtpEncodingParameters{}}, std::nullopt};
};

class GstTransceiver : public RtpTransceiver {
 public:
  MediaType mediaType() const override { return kind; }
  RtpTransceiverDirection direction() const override { return dir; }
  std::shared_ptr<RtpSender> sender() const override {
    // Video wins when both are set; the result is null when neither is.
    if (video) return video;
    return audio;
  }
  // Entries are checked in order. RTX only turns nack on, and RED and ULPFEC are dropped. Every
  // other name must match a supported codec and be a video name; H264 also needs exactly equal
  // parameters. The first bad entry rejects the whole list and stores nothing. For example, with
  // only VP8 supported, [VP8, rtx] stores [VP8] with nack on, while [VP8, red] stores [VP8] with
  // nack off.
  bool setCodecPreferences(const std::vector<RtpCodecCapability>& codecs,
                           RtcError* error) override {
    if (kind != MediaType::Video) {
      if (error) *error = RtcError{"codec preferences are only supported on video"};
      return false;
    }
    // Without an encoder factory nothing is supported, so any real codec entry fails.
    auto supported = core->encoderFactory ? core->encoderFactory->supportedCodecs()
                                          : std::vector<VideoCodecInfo>{};
    std::vector<VideoCodecInfo> chosen;
    bool nack = false;
    for (auto& codec : codecs) {
      std::string name = upperName(codec.name);
      if (name == "RTX") {
        nack = true;
        continue;
      }
      if (name == "RED" || name == "ULPFEC") continue;
      bool known = std::any_of(supported.begin(), supported.end(), [&](const VideoCodecInfo& s) {
        return upperName(s.name) == name && (name != "H264" || s.parameters == codec.parameters);
      });
      if (!known || !isVideoCodecName(name)) {
        if (error) *error = RtcError{"codec not supported by the sender: " + codec.name};
        return false;
      }
      chosen.push_back({name, codec.parameters});
    }
    if (chosen.empty()) {
      if (error) *error = RtcError{"no video codec in the list"};
      return false;
    }
    // The preferences and useNack are replaced together under the transceiver's mutex.
    std::lock_guard<std::mutex> guard(mutex);
    preferences = chosen;
    useNack = nack;
    return true;
  }

  std::shared_ptr<Core> core;
  MediaType kind = MediaType::Video;
  RtpTransceiverDirection dir = RtpTransceiverDirection::SendOnly;
  std::shared_ptr<MediaStreamTrack> track;
  std::string msid;
  GstPad* sinkpad = nullptr;  // webrtcbin's request pad.
  GstElement* appsrc = nullptr;
  GstElement* encoder = nullptr;  // Audio only.
  GstElement* payloader = nullptr;
  uint32_t ssrc = 0;
  std::shared_ptr<VideoSender> video;
  std::shared_ptr<AudioSender> audio;

  std::mutex mutex;
  std::vector<VideoCodecInfo> preferences;
  // Stays true until a preference list without RTX is accepted.
  bool useNack = true;
  std::optional<VideoCodecInfo> primary;  // The codec of the built chain.
  // Payload numbers of the preferences, fixed at the first offer.
  std::optional<SdpEdit::VideoPayloadTable> payloads;
};

struct Receiver {
  std::string kind;
  std::string codecName;
  uint32_t ssrc = 0;
  std::unique_ptr<VideoDecoder> decoder;
  std::mutex mutex;
  uint64_t framesReceived = 0, framesDecoded = 0, keyFramesDecoded = 0, bytesReceived = 0;
  int frameWidth = 0, frameHeight = 0;

  // The appsink callback; data is the Receiver itself. It always returns GST_FLOW_OK, even when no
  // sample could be pulled, so the stream keeps flowing.
  static GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<Receiver*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      EncodedImage image;
      image.buffer.assign(map.data, map.data + map.size);
      // A buffer without the delta flag counts as a key frame.
      image.frameType = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)
                            ? FrameType::Delta
                            : FrameType::Key;
      if (GST_BUFFER_PTS_IS_VALID(buffer))
        image.timeStamp = static_cast<uint32_t>(GST_BUFFER_PTS(buffer) * 9 / 100000);
      gst_buffer_unmap(buffer, &map);
      std::lock_guard<std::mutex> guard(self->mutex);
      self->framesReceived++;
      self->bytesReceived += image.buffer.size();
      // framesReceived and bytesReceived grow even without a decoder; the decoded counts grow only
      // when decode returns kVideoCodecOk.
      if (self->decoder && self->decoder->decode(image, false, 0) == kVideoCodecOk) {
        self->framesDecoded++;
        if (image.frameType == FrameType::Key) self->keyFramesDecoded++;
      }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
};

}  // namespace vorn::rtc
