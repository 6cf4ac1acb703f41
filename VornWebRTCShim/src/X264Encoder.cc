#include "SoftwareEncoder.h"
#include "vorn/rtc/DefaultCodecs.h"

#include "X264Quality.h"

#include <sched.h>
#include <x264.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

namespace vorn::rtc {

namespace {

// "42e01f" → "baseline", "4d…" → "main", "64…" → "high".
const char* profileFor(const VideoCodecInfo& info) {
  auto it = info.parameters.find("profile-level-id");
  std::string id = it == info.parameters.end() ? "" : it->second;
  if (id.rfind("64", 0) == 0) return "high";
  if (id.rfind("4d", 0) == 0 || id.rfind("4D", 0) == 0) return "main";
  return "baseline";
}

// Screen text stays crisp at this rate factor (quantisers around 12).
constexpr float kSharpRateFactor = 12.0f;
// The rate buffer: how long a burst above the rate may last.
constexpr unsigned kBufferMs = 150;
// A refined picture takes at most this long of the rate; within that it
// aims far finer than the moving picture.
constexpr double kMaxRefineBudgetSeconds = 0.25;
constexpr float kRefineRateFactor = 4.0f;

// The rate factor that gives pictures shown `scale` times longer than the
// frame rate x264 was opened with the quantiser of kSharpRateFactor. x264
// takes a picture's detail times its frame rate to the power (1 - qcompress)
// for its quantiser scale, and six quantiser steps double that scale.
float sharpRateFactor(const x264_param_t& p, double scale) {
  double steps = 6.0 * (1.0 - p.rc.f_qcompress) * std::log2(std::max(scale, 1.0));
  // A screen giving a picture a second would ask for rate factor 0, and its
  // repeats would reach quantiser 0: moving pictures never aim finer than
  // refined stills.
  return static_cast<float>(std::max<double>(kRefineRateFactor, kSharpRateFactor - steps));
}

// The cores this process may run on (a CPU set or taskset narrows them).
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// Slices for a picture of this size: two from about a megapixel up, when
// the process has four cores to run on (each slice thread must be scheduled
// for every picture, so more of them only pay on an idle machine: four
// were no faster than two on four busy cores). VORN_X264_THREADS=N (1 to
// 16) sets the number for benchmarks that compare them.
int threadsFor(int width, int height) {
  if (const char* forced = std::getenv("VORN_X264_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(forced, &end, 10);
    if (end != forced && *end == '\0' && n >= 1 && n <= 16) return static_cast<int>(n);
  }
  bool large = static_cast<int64_t>(width) * height >= 1'000'000;
  return large && usableCores() >= 4 ? 2 : 1;
}

class X264Encoder : public SoftwareEncoder {
 public:
  explicit X264Encoder(const VideoCodecInfo& info) : profile_(profileFor(info)) {}
  ~X264Encoder() override { close(); }

  int startEncode(const VideoEncoderSettings& settings, int numberOfCores) override {
    SoftwareEncoder::startEncode(settings, numberOfCores);
    forceKey_ = true;
    return kVideoCodecOk;
  }

  int encode(const VideoFrame& frame, const CodecSpecificInfo*,
             const std::vector<FrameType>& frameTypes) override {
    bool key = std::find(frameTypes.begin(), frameTypes.end(), FrameType::Key) != frameTypes.end();
    if (frame.buffer) measureRate(frame.timestampNs);
    return encodePicture(frame, key);
  }

  // The same picture again: the rate control sees a picture that barely
  // differs from the reference, and the bits go into the detail the moving
  // picture had to blur.
  // The pause left the link idle: this picture may take what it carried
  // meanwhile, spent on as fine a quantiser as that allows (the rate buffer,
  // row by row, keeps it within the budget). The buffer refills after each
  // picture, so a first pass after busy content gets little and the next
  // ones the budget.
  int refine(const VideoFrame& frame) override {
    if (!encoder_ || !frame.buffer || !lastPictureNs_) return encodePicture(frame, false);
    // Twice the pause: nothing follows a still picture, and the buffer the
    // busy picture emptied refills only after this one.
    double idle = std::clamp(2 * (frame.timestampNs - *lastPictureNs_) / 1e9, 1.0 / framerate_,
                             kMaxRefineBudgetSeconds);
    int budgetKbit = std::max(1, static_cast<int>(bitrateKbps_ * idle));
    x264_param_t boosted = params_;
    boosted.rc.f_rf_constant = kRefineRateFactor;
    boosted.rc.i_vbv_buffer_size = budgetKbit;
    boosted.rc.i_vbv_max_bitrate = budgetKbit * static_cast<int>(framerate_);
    x264_encoder_reconfig(encoder_, &boosted);
    int result = encodePicture(frame, false);
    if (encoder_) x264_encoder_reconfig(encoder_, &params_);
    return result;
  }

  // One filler-data NAL unit: all ones, then the stop bit.
  std::vector<uint8_t> padding(size_t bytes) const override {
    if (bytes < 6) return {};
    std::vector<uint8_t> nal(bytes, 0xff);
    nal[0] = nal[1] = nal[2] = 0;
    nal[3] = 1;
    nal[4] = 12;  // nal_ref_idc 0, filler data.
    nal.back() = 0x80;
    return nal;
  }

  std::string implementationName() const override { return "x264"; }

 private:
  int encodePicture(const VideoFrame& frame, bool keyRequested) {
    if (!frame.buffer) return kVideoCodecOk;
    int width = frame.buffer->width() & ~1, height = frame.buffer->height() & ~1;
    if (width < 2 || height < 2) return kVideoCodecOk;
    if (!encoder_ || width != width_ || height != height_) {
      close();
      if (!open(width, height)) return kVideoCodecError;
      forceKey_ = true;
    }
    bool key = forceKey_ || keyRequested;
    forceKey_ = false;
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = const_cast<uint8_t*>(frame.buffer->dataY());
    in.img.i_stride[0] = frame.buffer->strideY();
    in.img.plane[1] = const_cast<uint8_t*>(frame.buffer->dataUV());
    in.img.i_stride[1] = frame.buffer->strideUV();
    in.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = pts_++;
    int64_t start = EncoderOutput::wallMs();
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    if (size < 0) {
      close();  // The next frame opens a new encoder with a key frame.
      return kVideoCodecError;
    }
    if (size == 0) return kVideoCodecOk;
    quality_.add(out);
    EncodedImage image;
    image.buffer.assign(nals[0].p_payload, nals[0].p_payload + size);
    image.qp = out.i_qpplus1 - 1;
    lastPictureNs_ = frame.timestampNs;
    output_.deliver(image, frame, width, height, start, out.b_keyframe, screenshare_);
    return kVideoCodecOk;
  }

  // Constant quality, capped: a picture gets the quantiser that keeps text
  // sharp unless that would take more than the rate allows, and the cap is a
  // buffer of a fraction of a second, so no picture takes long to cross the
  // link. The buffer refills by one frame interval per picture, and the
  // screen gives fewer pictures than the frame rate x264 was told (only
  // what changes is captured): the cap is scaled by that ratio, so the
  // stream gets its rate at any frame rate.
  // x264 also weighs a picture's detail by how long it is shown (a shorter
  // picture may be coarser), and it keeps the frame rate it was opened with:
  // the rate factor makes up for the pictures lasting longer than that, so
  // the quantiser is the one the real frame rate calls for.
  void applyRates(x264_param_t& p) {
    double scale = framerate_ / std::clamp(measuredFps_.value_or(framerate_), 1.0,
                                           static_cast<double>(framerate_));
    appliedFps_ = measuredFps_.value_or(framerate_);
    p.rc.i_rc_method = X264_RC_CRF;
    p.rc.f_rf_constant = sharpRateFactor(p, scale);
    p.rc.i_vbv_max_bitrate = static_cast<int>(bitrateKbps_ * scale);
    p.rc.i_vbv_buffer_size = static_cast<int>(std::max<double>(
        bitrateKbps_ * kBufferMs / 1000.0, 2.0 * p.rc.i_vbv_max_bitrate / framerate_));
    p.rc.f_vbv_buffer_init = 0.9f;
  }

  // Follows the pictures' real rate; the cap changes when it moved by a sixth.
  void measureRate(int64_t timestampNs) {
    if (lastTimestampNs_) {
      double seconds = std::clamp((timestampNs - *lastTimestampNs_) / 1e9, 1e-3, 1.0);
      double fps = 1.0 / seconds;
      measuredFps_ = measuredFps_ ? 0.9 * *measuredFps_ + 0.1 * fps : fps;
    }
    lastTimestampNs_ = timestampNs;
    if (encoder_ && measuredFps_ && std::fabs(*measuredFps_ - appliedFps_) > appliedFps_ / 6) {
      applyRates(params_);
      x264_encoder_reconfig(encoder_, &params_);
    }
  }

  bool open(int width, int height) {
    if (x264_param_default_preset(&params_, "ultrafast", "zerolatency") < 0) return false;
    params_.i_width = width;
    params_.i_height = height;
    params_.i_csp = X264_CSP_NV12;
    params_.i_bframe = 0;
    params_.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    params_.i_scenecut_threshold = 0;
    params_.b_repeat_headers = 1;
    params_.b_annexb = 1;
    // Constant frame rate: with variable input x264 holds each picture back
    // until the next one says how long it lasted.
    params_.b_vfr_input = 0;
    params_.i_fps_num = framerate_;
    params_.i_fps_den = 1;
    // Large pictures are cut into slices encoded side by side: a busy full
    // HD screen keeps its frame rate, and no picture waits for another (as
    // with frame threads). Small ones stay one slice, which costs less.
    params_.i_threads = threadsFor(width, height);
    params_.b_sliced_threads = params_.i_threads > 1;
    params_.i_log_level = X264_LOG_NONE;
    quality_.configure(params_);
    params_.vui.b_fullrange = 1;
    applyRates(params_);
    if (x264_param_apply_profile(&params_, profile_) < 0) return false;
    encoder_ = x264_encoder_open(&params_);
    if (!encoder_) return false;
    width_ = width;
    height_ = height;
    return true;
  }

  void rateChanged() override {
    if (encoder_) {
      applyRates(params_);
      x264_encoder_reconfig(encoder_, &params_);
    }
  }

  void close() override {
    if (encoder_) x264_encoder_close(encoder_);
    encoder_ = nullptr;
    quality_.report();
  }

  const char* profile_;
  x264_t* encoder_ = nullptr;
  x264_param_t params_{};
  int width_ = 0, height_ = 0;
  bool forceKey_ = true;
  int64_t pts_ = 0;
  std::optional<int64_t> lastPictureNs_;
  std::optional<int64_t> lastTimestampNs_;
  std::optional<double> measuredFps_;
  double appliedFps_ = 0;
  X264Quality quality_;
};

class DroppingDecoder : public VideoDecoder {
 public:
  int decode(const EncodedImage&, bool, int64_t) override { return kVideoCodecOk; }
  std::string implementationName() const override { return "none"; }
};

VideoCodecInfo h264(const char* profileLevelId, const char* packetizationMode) {
  VideoCodecInfo info{kVideoCodecH264Name,
                      {{"profile-level-id", profileLevelId}, {"level-asymmetry-allowed", "1"}}};
  if (packetizationMode) info.parameters["packetization-mode"] = packetizationMode;
  return info;
}

}  // namespace

std::unique_ptr<VideoEncoder> makeX264Encoder(const VideoCodecInfo& info) {
  return std::make_unique<X264Encoder>(info);
}

std::vector<VideoCodecInfo> DefaultVideoEncoderFactory::supportedCodecs() const {
  return {h264("42e01f", "1"), h264("42001f", "1"), h264("4d001f", "1"),     h264("f4001f", "1"),
          h264("42e01f", "0"), h264("42001f", "0"), {kVideoCodecVp8Name, {}}};
}

std::unique_ptr<VideoEncoder> DefaultVideoEncoderFactory::createEncoder(
    const VideoCodecInfo& info) const {
  std::string name = info.name;
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  if (name == kVideoCodecVp8Name) return makeVp8Encoder(info);
  if (name != kVideoCodecH264Name) return nullptr;
  return makeX264Encoder(info);
}

std::vector<VideoCodecInfo> DefaultVideoDecoderFactory::supportedCodecs() const {
  return {h264("42e01f", "1"), h264("640c1f", "1"), {kVideoCodecVp8Name, {}}};
}

std::unique_ptr<VideoDecoder> DefaultVideoDecoderFactory::createDecoder(
    const VideoCodecInfo& info) const {
  if (info.name != kVideoCodecH264Name && info.name != kVideoCodecVp8Name) return nullptr;
  return std::make_unique<DroppingDecoder>();
}

}  // namespace vorn::rtc
