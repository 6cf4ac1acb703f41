/*
 * Encodes test pictures with x265 behind the rtc::HevcSession interface. Each session opens one
 * encoder at the spec's size and stores its parameter sets once. On each encode it splits the
 * picture's interleaved chroma into separate U and V planes, encodes, and hands the handler NAL
 * units with four-byte big-endian length prefixes in place of start codes. Calls record into a
 * shared X265Record under its mutex, and the record's atomics let a test fail submissions or
 * refuse sessions.
 */
#include "X265Session.h"

#include <x265.h>

#include <cstring>

namespace vorn::testing {

namespace {

// Strips the start code x265 puts before each unit: four bytes when bytes 2 and 3 are 0 and 1 (00
// 00 00 01), otherwise three (00 00 01). The first two bytes are not checked, and input shorter
// than three bytes is returned whole.
std::vector<uint8_t> withoutStartCode(const uint8_t* data, size_t size) {
  size_t skip = (size >= 4 && data[2] == 0 && data[3] == 1) ? 4 : (size >= 3 ? 3 : 0);
  return {data + skip, data + size};
}

class X265Session : public rtc::HevcSession {
 public:
  X265Session(const rtc::HevcSessionSpec& spec, std::shared_ptr<X265Record> record)
      : spec_(spec), record_(std::move(record)) {
    param_ = x265_param_alloc();
    // bRepeatHeaders is 0 below, so parameter sets are not repeated in the stream; they are
    // fetched once after opening and attached to every output.
    x265_param_default_preset(param_, "ultrafast", "zerolatency");
    param_->sourceWidth = spec.width;
    param_->sourceHeight = spec.height;
    param_->fpsNum = 30;
    param_->fpsDenom = 1;
    param_->internalCsp = X265_CSP_I420;
    param_->bRepeatHeaders = 0;
    param_->bAnnexB = 1;
    param_->keyframeMax = spec.maxKeyFrameInterval;
    param_->bframes = 0;
    param_->logLevel = X265_LOG_NONE;
    param_->rc.rateControlMode = X265_RC_ABR;
    param_->rc.bitrate = 1000;
    // May return null; ok() then reports false and the maker discards the session.
    encoder_ = x265_encoder_open(param_);
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    if (encoder_ && x265_encoder_headers(encoder_, &nals, &count) >= 0)
      for (uint32_t i = 0; i < count; ++i)
        parameterSets_.push_back(withoutStartCode(nals[i].payload, nals[i].sizeBytes));
  }
  ~X265Session() override {
    if (encoder_) x265_encoder_close(encoder_);
    x265_param_free(param_);
  }
  bool ok() const { return encoder_ != nullptr; }

  // Only records the request; x265 keeps the fixed average bitrate set in the constructor.
  void setRates(int64_t average, int64_t peak, int64_t framerate) override {
    std::lock_guard<std::mutex> guard(record_->mutex);
    record_->rates.push_back({average, peak, framerate});
  }

  int encode(const rtc::PixelBuffer& picture, int64_t timestampNs, bool forceKey,
             OutputHandler handler) override {
    {
      std::lock_guard<std::mutex> guard(record_->mutex);
      // Recorded before the failure check, so failed submissions also appear in forced.
      record_->forced.push_back(forceKey);
    }
    if (record_->failNextSubmissions.load() > 0) {
      record_->failNextSubmissions--;
      return -12902;
    }
    int w = picture.width(), h = picture.height();
    // Reused I420 buffer: for 320x240, U starts at 76800, V at 96000, and the whole buffer is
    // 115200 bytes.
    planes_.resize(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* y = planes_.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    for (int r = 0; r < h; ++r) std::memcpy(y + r * w, picture.dataY() + r * picture.strideY(), w);
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        // The source chroma plane holds U and V interleaved in pairs; even bytes go to U, odd
        // bytes to V.
        u[r * (w / 2) + c] = picture.dataUV()[r * picture.strideUV() + 2 * c];
        v[r * (w / 2) + c] = picture.dataUV()[r * picture.strideUV() + 2 * c + 1];
      }
    x265_picture in, out;
    x265_picture_init(param_, &in);
    in.planes[0] = y;
    in.planes[1] = u;
    in.planes[2] = v;
    in.stride[0] = w;
    in.stride[1] = in.stride[2] = w / 2;
    in.pts = timestampNs / 1000;
    in.sliceType = forceKey ? X265_TYPE_IDR : X265_TYPE_AUTO;
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    int got = x265_encoder_encode(encoder_, &nals, &count, &in, &out);
    if (got < 0) return got;
    // x265 returned no picture for this input, so the handler is not called and the call still
    // succeeds.
    if (got == 0) return 0;
    rtc::HevcOutput output;
    output.nalLengthSize = 4;
    output.parameterSets = parameterSets_;
    output.notSync = !(out.sliceType == X265_TYPE_IDR || out.sliceType == X265_TYPE_I);
    for (uint32_t i = 0; i < count; ++i) {
      auto nal = withoutStartCode(nals[i].payload, nals[i].sizeBytes);
      uint32_t n = static_cast<uint32_t>(nal.size());
      uint8_t prefix[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
      output.data.insert(output.data.end(), prefix, prefix + 4);
      output.data.insert(output.data.end(), nal.begin(), nal.end());
    }
    handler(0, false, &output);
    return 0;
  }

  void completeFrames() override {}

 private:
  rtc::HevcSessionSpec spec_;
  std::shared_ptr<X265Record> record_;
  x265_param* param_ = nullptr;
  x265_encoder* encoder_ = nullptr;
  std::vector<std::vector<uint8_t>> parameterSets_;
  std::vector<uint8_t> planes_;
};

}  // namespace

// Every session shares the record; refused sessions and sessions whose encoder failed to open
// return null and are not counted in sessionsMade or specs.
rtc::HevcSessionMaker x265Maker(std::shared_ptr<X265Record> record) {
  return [record](const rtc::HevcSessionSpec& spec) -> std::unique_ptr<rtc::HevcSession> {
    if (record->refuseSessions.load()) return nullptr;
    auto session = std::make_unique<X265Session>(spec, record);
    if (!session->ok()) return nullptr;
    std::lock_guard<std::mutex> guard(record->mutex);
    record->sessionsMade++;
    record->specs.push_back(spec);
    return session;
  };
}

}  // namespace vorn::testing

// x265 keeps some per-encoder allocations past x265_encoder_close; they are
// the library's, not ours (this backend exists in tests only).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
