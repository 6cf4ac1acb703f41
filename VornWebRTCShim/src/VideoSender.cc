#include "VideoSender.h"

#include "LatencyTrace.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorn::rtc {

namespace {
// The screen counts as still after this long without a new picture.
constexpr int64_t kRefineIdleNs = 100'000'000;
// Between refinement passes: the rate buffer refills meanwhile.
constexpr int64_t kRefineGapNs = 120'000'000;
constexpr int kMaxRefinePasses = 4;
// A refined picture with this quantiser or less is sharp; no more passes.
constexpr int kSharpQp = 20;
// With maintain-resolution, each picture gets at least kMinBitsPerPixel:
// fewer, sharper pictures read better than smeared ones.
constexpr double kMinFramerate = 5;
constexpr int kEncodeNice = 5;
// Output may run this far (in time at the rate) ahead of the rate before the
// next picture waits: room for ordinary picture-to-picture variation and for
// an encoder's own rate buffer (x264's holds 150 ms), which keeps to the rate
// by itself.
constexpr int64_t kDebtAllowanceNs = 200'000'000;
}  // namespace

VideoSender::VideoSender(std::shared_ptr<VideoTrack> track, GstAppSrc* appsrc)
    : track_(std::move(track)), appsrc_(appsrc ? GST_APP_SRC(gst_object_ref(appsrc)) : nullptr) {
  parameters_.encodings.push_back({});
  parameters_.degradationPreference = DegradationPreference::Balanced;
  sink_ = std::make_shared<VideoSource::Sink>([this](const VideoFrame& f) { frameArrived(f); });
  track_->source()->addSink(sink_);
  thread_ = std::thread([this] { run(); });
}

VideoSender::~VideoSender() {
  stop();
  if (appsrc_) gst_object_unref(appsrc_);
  if (nextAppsrc_) gst_object_unref(nextAppsrc_);
}

void VideoSender::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    stopping_ = true;
    last_.reset();  // Gives the picture back to its pool.
    sink_.reset();  // The source drops its weak reference.
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (encoder_) encoder_->releaseEncoder();
}

RtpParameters VideoSender::parameters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return parameters_;
}

bool VideoSender::setParameters(const RtpParameters& parameters) {
  if (parameters.encodings.size() != 1) return false;
  auto& e = parameters.encodings[0];
  if ((e.maxBitrateBps && *e.maxBitrateBps <= 0) || (e.maxFramerate && *e.maxFramerate < 0))
    return false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_ = parameters;
    ratesChanged_ = true;
    // A picture made smaller to keep the frame rate is encoded again at its
    // own size once resolution is what counts, even on a still screen.
    if (scaledDown_ && !keepsFramerateLocked() && !pending_ && last_ && !stopping_) {
      pending_ = last_;
      pending_->timestampNs = std::max(uptimeNanoseconds(), last_->timestampNs + 1);
    }
  }
  wake_.notify_one();
  return true;
}

bool VideoSender::keepsFramerateLocked() const {
  return parameters_.degradationPreference == DegradationPreference::MaintainFramerate;
}

void VideoSender::useEncoder(std::unique_ptr<VideoEncoder> encoder,
                             std::optional<unsigned> startKbps, std::optional<unsigned> maxKbps) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (stopping_) return;
  if (startKbps) hintStartKbps_ = *startKbps;
  if (maxKbps) hintMaxKbps_ = *maxKbps;
  nextEncoder_ = std::move(encoder);  // Taken up by the encode thread at the next picture.
  guard.unlock();
  wake_.notify_one();
}

void VideoSender::prime() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (pending_ || started_) return;
    auto black = std::make_shared<PixelBuffer>(16, 16);
    std::fill(black->dataY(), black->dataY() + black->strideY() * 16, 16);
    std::fill(black->dataUV(), black->dataUV() + black->strideUV() * 8, 128);
    pending_ = VideoFrame{black, uptimeNanoseconds()};
  }
  wake_.notify_one();
}

void VideoSender::setAppSrc(GstAppSrc* appsrc) {
  GstAppSrc* old;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    old = nextAppsrc_;
    nextAppsrc_ = GST_APP_SRC(gst_object_ref(appsrc));
  }
  if (old) gst_object_unref(old);
}

void VideoSender::setSending(bool sending) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sending && !sending_) {
      // Nothing encoded so far reached the peer: a key frame of the newest
      // picture goes at once, without waiting for the screen to change.
      keyRequested_ = true;
      if (!pending_ && last_ && !stopping_) {
        pending_ = last_;
        pending_->timestampNs = std::max(uptimeNanoseconds(), last_->timestampNs + 1);
      }
    }
    sending_ = sending;
  }
  wake_.notify_one();
}

void VideoSender::requestKeyFrame() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    keyThrottle_.request(uptimeNanoseconds());
  }
  // The encode thread makes it with the next picture once it is due, or
  // from the last picture when none comes.
  wake_.notify_one();
}

void VideoSender::setRoundTrip(int64_t rttNs) {
  std::lock_guard<std::mutex> guard(mutex_);
  keyThrottle_.setRoundTrip(rttNs);
}

void VideoSender::setNetworkTargetBps(int64_t bps) {
  std::lock_guard<std::mutex> guard(mutex_);
  networkKbps_ = static_cast<unsigned>(std::clamp<int64_t>(bps / 1000, 1, 1'000'000));
  ratesChanged_ = true;
}

void VideoSender::requestProbe(int64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  probeBytes_ = std::clamp<int64_t>(bytes, 0, 1'000'000);
  probeAskedNs_ = uptimeNanoseconds();
}

std::optional<int64_t> VideoSender::networkTargetBps() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!networkKbps_) return std::nullopt;
  return *networkKbps_ * 1000LL;
}

VideoSendCounters VideoSender::counters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counters_;
}

void VideoSender::frameArrived(const VideoFrame& frame) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_ || !track_->isEnabled()) return;
    pending_ = frame;  // Kept until an encoder exists.
    last_ = frame;     // Encoded again when a key frame is asked for on a still screen.
    if (sending_) counters_.framesCaptured++;
    arrivals_.push_back(frame.timestampNs);
    while (arrivals_.front() <= frame.timestampNs - 1'000'000'000) arrivals_.pop_front();
  }
  wake_.notify_one();
}

// Bit rate (kbit/s) and frame rate from the sender parameters and the answer's hints.
std::pair<uint32_t, uint32_t> VideoSender::ratesLocked() const {
  auto& e = parameters_.encodings.front();
  const unsigned maxKbps =
      e.maxBitrateBps ? static_cast<unsigned>(*e.maxBitrateBps / 1000) : std::max(hintMaxKbps_, 1u);
  // With an estimate of the network the rate follows it. Until then the
  // stream starts at the start hint: the first pictures (a key frame among
  // them) at the maximum's rate came at a browser in a burst it could not
  // take, and the loss that made held the estimate down for seconds.
  unsigned kbps = std::min(networkKbps_.value_or(hintStartKbps_), maxKbps);
  kbps = std::min(kbps, std::max(hintMaxKbps_, 1u));
  unsigned fps =
      e.maxFramerate && *e.maxFramerate >= 1 ? static_cast<unsigned>(*e.maxFramerate) : 60;
  return {std::max(kbps, 1u), fps};
}

int64_t VideoSender::notBeforeLocked(std::pair<uint32_t, uint32_t> rate) const {
  if (!lastEncodeNs_ || keyRequested_) return 0;
  // The output's excess over the rate must have drained first.
  double bps = rate.first * 1000.0;
  double excessBits = debtBits_ - bps * kDebtAllowanceNs / 1e9;
  int64_t drained = excessBits > 0 ? debtAtNs_ + static_cast<int64_t>(excessBits / bps * 1e9) : 0;
  if (keyThrottle_.due(uptimeNanoseconds())) return drained;
  double fps = rate.second;
  auto preference = parameters_.degradationPreference;
  if (preference == DegradationPreference::MaintainResolution && encodedPixels_ > 0) {
    double sharpFps = rate.first * 1000.0 / (encodedPixels_ * kMinBitsPerPixel);
    fps = std::min(fps, std::max(kMinFramerate, sharpFps));
  }
  // A little slack: capture paces at the same rate and must not lose every other picture.
  return std::max(drained, lastEncodeNs_ + static_cast<int64_t>(0.9e9 / std::max(fps, 1.0)));
}

void VideoSender::run() {
  setThreadName("vorn.rtc.encode");
  // Encoding takes what the machine has; the session's own work (input,
  // stills, signalling) goes first when cores are short. x264's slice
  // threads start from here and inherit it.
  // Relative to the agent's own niceness: an agent started at a higher
  // priority keeps its encoder above ordinary programs.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(nice + kEncodeNice, 19));
  std::vector<FrameType> delta{FrameType::Delta}, key{FrameType::Key};
  while (true) {
    VideoFrame frame;
    bool wantKey = false, rates = false, refining = false, keepFramerate = false;
    double offeredFps = 0;
    std::pair<uint32_t, uint32_t> rate;
    {
      std::unique_lock<std::mutex> guard(mutex_);
      while (true) {
        if (stopping_) return;
        bool canEncode = encoder_ || nextEncoder_;
        int64_t now = uptimeNanoseconds();
        std::optional<int64_t> wakeAt;
        bool idle = last_ && encoder_ && started_ && sending_ && !nextEncoder_;
        if (pending_ && canEncode) {
          int64_t notBefore = notBeforeLocked(ratesLocked());
          if (now >= notBefore) break;
          wakeAt = notBefore;
          // A key frame that falls due earlier may let the picture go sooner.
          if (auto due = keyThrottle_.dueAt(); due && *due > now)
            wakeAt = std::min(notBefore, *due);
        } else if (idle && keyThrottle_.owed()) {
          // A key frame asked for on a still screen: the last picture again.
          int64_t due = *keyThrottle_.dueAt();
          if (now >= due) {
            pending_ = last_;
            pending_->timestampNs = std::max(now, last_->timestampNs + 1);
            break;
          }
          wakeAt = due;
        }
        if (!pending_ && refineAtNs_ && idle) {
          if (now >= *refineAtNs_) {
            refining = true;
            break;
          }
          wakeAt = std::min(wakeAt.value_or(*refineAtNs_), *refineAtNs_);
        }
        if (wakeAt)
          wake_.wait_for(guard, std::chrono::nanoseconds(*wakeAt - now));
        else
          wake_.wait(guard);
      }
      if (LatencyTrace::enabled()) tracedTakenNs_ = uptimeNanoseconds();
      if (refining) {
        frame = *last_;
        frame.timestampNs = std::max(uptimeNanoseconds(), frame.timestampNs + 1);
        ++refinePasses_;
      } else {
        frame = std::move(*pending_);
        pending_.reset();
        wantKey = keyRequested_ || keyThrottle_.due(uptimeNanoseconds());
        keyRequested_ = false;
        refinePasses_ = 0;
      }
      refineAtNs_.reset();
      GstAppSrc* retired = nullptr;
      if (nextEncoder_) {
        if (encoder_) encoder_->releaseEncoder();
        encoder_ = std::move(nextEncoder_);
        started_ = false;
        // The new encoder's pictures go to the chain made for its codec.
        if (nextAppsrc_) {
          retired = appsrc_;
          appsrc_ = nextAppsrc_;
          nextAppsrc_ = nullptr;
        }
      }
      if (retired) gst_object_unref(retired);
      rates = ratesChanged_ || !started_;
      ratesChanged_ = false;
      rate = ratesLocked();
      keepFramerate = keepsFramerateLocked();
      offeredFps = static_cast<double>(arrivals_.size());
    }
    if (!frame.buffer || !encoder_) continue;
    // The captured picture, or a smaller one when the rate cannot keep it sharp.
    auto [width, height] =
        refining ? scaler_.size(frame.buffer->width(), frame.buffer->height())
                 : scaler_.next(frame.timestampNs, frame.buffer->width(), frame.buffer->height(),
                                rate.first * 1000LL, rate.second, keepFramerate, offeredFps);
    frame = scaledPictures_.scale(frame, width, height);
    if (!started_) {
      encoder_->setCallback([this](const EncodedImage& image, const CodecSpecificInfo*) {
        onEncoded(image);
        return true;
      });
      VideoEncoderSettings settings;
      settings.width = frame.buffer->width();
      settings.height = frame.buffer->height();
      settings.startBitrate = rate.first;
      settings.maxBitrate = rate.first;
      settings.maxFramerate = rate.second;
      settings.mode = track_->source()->isScreencast() ? VideoCodecMode::Screensharing
                                                       : VideoCodecMode::RealtimeVideo;
      encoder_->startEncode(settings, 1);
      std::lock_guard<std::mutex> guard(mutex_);
      started_ = true;
      counters_.encoderImplementation = encoder_->implementationName();
    }
    if (rates) encoder_->setBitrate(rate.first, rate.second);
    // Pictures are spaced from the start of one encode to the next: a picture
    // that comes while one is being encoded goes as soon as that one is done,
    // not a frame interval later.
    const int64_t encodeStartNs = uptimeNanoseconds();
    tracedCapturedNs_ = frame.timestampNs;
    tracedStartNs_ = encodeStartNs;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      lastQp_ = -1;
      lastDeltaBytes_ = 0;
      // A probe pads a moving picture (a still one is refined, and large anyway).
      if (!refining) {
        bool fresh = frame.timestampNs - probeAskedNs_ <= kProbeLifetimeNs;
        probeForPicture_ = fresh ? probeBytes_ : 0;
        probeBytes_ = 0;
      }
    }
    if (refining)
      encoder_->refine(frame);
    else
      encoder_->encode(frame, nullptr, wantKey ? key : delta);
    std::lock_guard<std::mutex> guard(mutex_);
    int64_t now = uptimeNanoseconds();
    if (!refining) {
      lastEncodeNs_ = encodeStartNs;
      encodedPixels_ = frame.buffer->width() * frame.buffer->height();
      scaler_.onQuantiser(lastQp_);
      if (lastDeltaBytes_ > 0) scaler_.onPictureBytes(lastDeltaBytes_);
    }
    scaledDown_ = scaler_.level() > 0;
    // Another pass while the picture is not sharp yet (an encoder that
    // reports no quantiser is taken at its word after one pass).
    bool sharp = lastQp_ >= 0 ? lastQp_ <= kSharpQp : refining;
    if (!sharp && refinePasses_ < kMaxRefinePasses)
      refineAtNs_ = now + (refining ? kRefineGapNs : kRefineIdleNs);
  }
}

void VideoSender::onEncoded(const EncodedImage& image) {
  int64_t now = uptimeNanoseconds();
  bool counting;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    counting = sending_;
  }
  int64_t probe;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    lastQp_ = image.qp;
    // Key frames are larger by nature: the scaler judges the pictures between.
    if (image.frameType != FrameType::Key)
      lastDeltaBytes_ = static_cast<int64_t>(image.buffer.size());
    probe = probeForPicture_;
    probeForPicture_ = 0;
  }
  // Called back from encode() on the encode thread, so the encoder is there.
  auto size = static_cast<int64_t>(image.buffer.size());
  std::vector<uint8_t> padding =
      probe > size ? encoder_->padding(static_cast<size_t>(probe - size)) : std::vector<uint8_t>{};
  if (image.frameType == FrameType::Key) {
    // Whatever made it, it answers the requests made before its encoding began.
    std::lock_guard<std::mutex> guard(mutex_);
    keyThrottle_.keyFrameStarted(tracedStartNs_);
  }
  if (counting) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Padding is a probe, meant to go beyond the rate; it does not count.
    double bps = ratesLocked().first * 1000.0;
    debtBits_ = std::max(0.0, debtBits_ - bps * static_cast<double>(now - debtAtNs_) / 1e9) +
                static_cast<double>(image.buffer.size()) * 8;
    debtAtNs_ = now;
    counters_.framesEncoded++;
    if (image.frameType == FrameType::Key) counters_.keyFramesEncoded++;
    counters_.bytesEncoded += image.buffer.size();
    counters_.frameWidth = image.encodedWidth;
    counters_.frameHeight = image.encodedHeight;
    recentFrames_.push_back(now);
    while (!recentFrames_.empty() && recentFrames_.front() < now - 1000000000LL)
      recentFrames_.pop_front();
    counters_.framesPerSecond = static_cast<double>(recentFrames_.size());
  }
  GstAppSrc* appsrc;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!appsrc_) return;  // No chain to send into yet.
    appsrc = GST_APP_SRC(gst_object_ref(appsrc_));
  }
  GstBuffer* buffer =
      gst_buffer_new_allocate(nullptr, image.buffer.size() + padding.size(), nullptr);
  gst_buffer_fill(buffer, 0, image.buffer.data(), image.buffer.size());
  if (!padding.empty())
    gst_buffer_fill(buffer, image.buffer.size(), padding.data(), padding.size());
  if (image.frameType != FrameType::Key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (LatencyTrace::enabled())
    LatencyTrace::encoded(tracedCapturedNs_, tracedTakenNs_, tracedStartNs_, now,
                          image.buffer.size() + padding.size(), image.qp,
                          image.frameType == FrameType::Key);
  GstFlowReturn pushed = gst_app_src_push_buffer(appsrc, buffer);
  gst_object_unref(appsrc);
  if (pushed == GST_FLOW_OK && counting) {
    std::lock_guard<std::mutex> guard(mutex_);
    counters_.framesSent++;
  }
}

}  // namespace vorn::rtc
