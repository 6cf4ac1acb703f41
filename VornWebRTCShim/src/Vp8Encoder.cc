// VP8 through GStreamer's vp8enc (libvpx) in real-time mode: every browser
// decodes it, also those without H.264. One small pipeline per picture size,
// appsrc → vp8enc → appsink, driven synchronously from the encode thread.
#include "Gst.h"
#include "SoftwareEncoder.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vorn::rtc {

namespace {

// The most time a key frame may take of the link at the target rate.
constexpr unsigned kKeyFrameMs = 300;
// The most time one picture's share of the rate covers.
constexpr int64_t kMaxGapNs = 100'000'000;

class Vp8Encoder : public SoftwareEncoder {
 public:
  ~Vp8Encoder() override { close(); }

  int encode(const VideoFrame& frame, const CodecSpecificInfo*,
             const std::vector<FrameType>& frameTypes) override {
    if (!frame.buffer) return kVideoCodecOk;
    int width = frame.buffer->width() & ~1, height = frame.buffer->height() & ~1;
    if (width < 2 || height < 2) return kVideoCodecOk;
    if (!pipeline_ || width != width_ || height != height_) {
      close();
      if (!open(width, height)) return kVideoCodecError;
    }
    bool key = std::find(frameTypes.begin(), frameTypes.end(), FrameType::Key) != frameTypes.end();
    if (key && started_) {
      // The encoder takes it for the next picture it is given.
      GstPad* src = gst_element_get_static_pad(encoder_, "src");
      gst_pad_send_event(
          src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, ++keyCount_));
      gst_object_unref(src);
    }
    GstBuffer* buffer = toI420(*frame.buffer, width, height);
    // libvpx gives a picture the rate's share of the time since the one
    // before: after a long gap (the sender skipped pictures that did not fit
    // the rate) one picture would take a whole second's bits and keep the
    // frame rate that low. So the encoder's clock advances by at most
    // kMaxGapNs a picture.
    GstClockTime pts = 0;
    if (lastNs_ && lastPts_)
      pts = *lastPts_ + static_cast<GstClockTime>(
                            std::clamp<int64_t>(frame.timestampNs - *lastNs_, 1, kMaxGapNs));
    lastNs_ = frame.timestampNs;
    lastPts_ = pts;
    GST_BUFFER_PTS(buffer) = pts;
    // The first picture's share is its duration: the longest, like the rest,
    // so the stream does not start with a key frame blurred to a sliver of
    // the rate.
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(kMaxGapNs);
    int64_t start = EncoderOutput::wallMs();
    if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK) {
      close();
      return kVideoCodecError;
    }
    started_ = true;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), 2 * GST_SECOND);
    if (!sample) {
      close();  // The next picture starts again with a key frame.
      return kVideoCodecError;
    }
    GstBuffer* out = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!out || !gst_buffer_map(out, &map, GST_MAP_READ)) {
      gst_sample_unref(sample);
      return kVideoCodecOk;
    }
    EncodedImage image;
    image.buffer.assign(map.data, map.data + map.size);
    gst_buffer_unmap(out, &map);
    // Bit 0 of the first byte is the inverted key-frame flag (RFC 6386, 9.1).
    bool isKey = !image.buffer.empty() && (image.buffer[0] & 1) == 0;
    gst_sample_unref(sample);
    if (image.buffer.empty()) return kVideoCodecOk;
    output_.deliver(image, frame, width, height, start, isKey, screenshare_);
    return kVideoCodecOk;
  }

  std::string implementationName() const override { return "libvpx"; }

 private:
  static GstBuffer* toI420(const PixelBuffer& in, int width, int height) {
    int cw = width / 2, ch = height / 2;
    size_t ySize = static_cast<size_t>(width) * height, cSize = static_cast<size_t>(cw) * ch;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, ySize + 2 * cSize, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    uint8_t* y = map.data;
    uint8_t* u = y + ySize;
    uint8_t* v = u + cSize;
    for (int row = 0; row < height; ++row)
      std::memcpy(y + static_cast<size_t>(row) * width,
                  in.dataY() + static_cast<size_t>(row) * in.strideY(), static_cast<size_t>(width));
    for (int row = 0; row < ch; ++row) {
      const uint8_t* uv = in.dataUV() + static_cast<size_t>(row) * in.strideUV();
      uint8_t* uRow = u + static_cast<size_t>(row) * cw;
      uint8_t* vRow = v + static_cast<size_t>(row) * cw;
      for (int x = 0; x < cw; ++x) {
        uRow[x] = uv[2 * x];
        vRow[x] = uv[2 * x + 1];
      }
    }
    gst_buffer_unmap(buffer, &map);
    return buffer;
  }

  void applyRate() {
    // A key frame gets at most kKeyFrameMs of the rate (libvpx counts in
    // hundredths of an average picture, whose share of time is at most
    // kMaxGapNs): behind a narrow link a larger one is still on its way when
    // the next pictures want to go, and what the link's queue drops of it
    // costs the receiver the picture.
    constexpr auto intraPercent = static_cast<gint>(kKeyFrameMs * 100'000'000 / kMaxGapNs);
    g_object_set(encoder_, "target-bitrate", static_cast<gint>(bitrateKbps_ * 1000),
                 "max-intra-bitrate", intraPercent, nullptr);
  }

  bool open(int width, int height) {
    Gst::ensureInitialized();
    pipeline_ = gst_pipeline_new(nullptr);
    appsrc_ = gst_element_factory_make("appsrc", nullptr);
    encoder_ = gst_element_factory_make("vp8enc", nullptr);
    appsink_ = gst_element_factory_make("appsink", nullptr);
    if (!pipeline_ || !appsrc_ || !encoder_ || !appsink_) {
      for (GstElement* e : {appsrc_, encoder_, appsink_})
        if (e) gst_object_unref(gst_object_ref_sink(e));
      appsrc_ = encoder_ = appsink_ = nullptr;
      close();
      return false;
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                        G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                        "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    g_object_set(appsrc_, "caps", caps, "format", GST_FORMAT_TIME, "block", FALSE, nullptr);
    gst_caps_unref(caps);
    // Screen content in real time: the real-time deadline at a fixed speed
    // (a negative cpu-used; a positive one lets libvpx pick the speed from
    // the frame duration, which a variable frame rate makes far too slow),
    // no look-ahead, no periodic key frames (they come at the start and when
    // asked for), a stream that survives lost packets, constant bit rate with
    // a short buffer, free to use the coarsest quantiser when busy content
    // would not fit the rate otherwise. One thread: libvpx's worker threads
    // wait by spinning, which on a busy machine costs many times what they
    // save (see bench/CodecBench.cc); x264 runs on one thread as well.
    gst_util_set_object_arg(G_OBJECT(encoder_), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(encoder_), "error-resilient", "default");
    gst_util_set_object_arg(G_OBJECT(encoder_), "keyframe-mode", "disabled");
    g_object_set(encoder_, "deadline", static_cast<gint64>(1), "cpu-used", -6, "threads", 1,
                 "lag-in-frames", 0, "buffer-size", 1000, "buffer-initial-size", 500,
                 "buffer-optimal-size", 600, "undershoot", 95, "max-quantizer", 63, "min-quantizer",
                 2, "static-threshold", 100, "timebase", 1, 90000, nullptr);
    applyRate();
    g_object_set(appsink_, "sync", FALSE, "async", FALSE, "max-buffers", 4u, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), appsrc_, encoder_, appsink_, nullptr);
    if (!gst_element_link_many(appsrc_, encoder_, appsink_, nullptr) ||
        gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      close();
      return false;
    }
    width_ = width;
    height_ = height;
    started_ = false;
    lastNs_.reset();
    lastPts_.reset();
    return true;
  }

  void rateChanged() override {
    if (encoder_) applyRate();
  }

  void close() override {
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
    pipeline_ = appsrc_ = encoder_ = appsink_ = nullptr;
    width_ = height_ = 0;
  }

  GstElement* pipeline_ = nullptr;
  GstElement* appsrc_ = nullptr;
  GstElement* encoder_ = nullptr;
  GstElement* appsink_ = nullptr;
  int width_ = 0, height_ = 0;
  bool started_ = false;
  guint keyCount_ = 0;
  std::optional<int64_t> lastNs_;
  std::optional<GstClockTime> lastPts_;
};

}  // namespace

std::unique_ptr<VideoEncoder> makeVp8Encoder(const VideoCodecInfo&) {
  return std::make_unique<Vp8Encoder>();
}

}  // namespace vorn::rtc
