// Keeps one connection's video under what the network carries.
//
// Feeds the bandwidth estimator from webrtcbin's RTP session — per-packet
// transport feedback (upstream "RTPTWCCPackets" events on the video
// payloader's source pad) and receiver reports (fraction lost, round trip) —
// and hands the video sender its share: the estimate less what audio and
// retransmissions are measured to send. The estimate stays within the
// answer's minimum/maximum hints and the sender's `maxBitrateBps`, and starts
// at the answer's start hint.
//
// Video packets leave the payloader paced at a multiple of the estimate, so a
// key frame is spread over the link instead of arriving as one burst, yet
// never so slowly that it is not gone within a picture's share of time.
// A picture's packets stay together in lists, one per pacer wake-up, so the
// elements down to the socket handle them in batches rather than each alone.
// When the estimator asks for a probe, the sender pads its next picture, and
// that picture leaves at the probe's rate rather than within a picture's share.
// Retransmissions the receiver asks for get at most the estimate's rate: after
// a bottleneck swallowed a burst, resending every lost packet at once would
// overflow the link again and keep it lost.
//
// Thread-safe: GStreamer's threads call in; pad probes and signal handlers
// hold the controller weakly, and stop() ends pacing waits at once.
#pragma once

#include "BandwidthEstimator.h"
#include "Pacer.h"
#include "SendRate.h"
#include "TwccFeedback.h"

#include <gst/gst.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace vorn::rtc {

class VideoSender;

struct BitrateHints {
  std::optional<unsigned> minKbps, startKbps, maxKbps;
};

// The time a controller runs by (microseconds) and its pacing waits. Steady
// time unless a test gives one of its own, whose waits move time on instead
// of sleeping.
class ControllerClock {
 public:
  virtual ~ControllerClock() = default;
  virtual int64_t nowUs() = 0;
  // Lets time pass until `untilUs` with `lock` released, or less once
  // `cancelled` holds (checked when `wake` is notified).
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         int64_t untilUs, const std::function<bool()>& cancelled) = 0;
};

class CongestionController : public std::enable_shared_from_this<CongestionController> {
 public:
  static std::shared_ptr<CongestionController> create(GstElement* webrtc,
                                                      GstElement* videoPayloader,
                                                      std::weak_ptr<VideoSender> sender,
                                                      uint32_t videoSsrc);
  ~CongestionController();
  CongestionController(const CongestionController&) = delete;
  CongestionController& operator=(const CongestionController&) = delete;

  // Paces and takes feedback from this video payloader (it replaced the one before).
  void followPayloader(GstElement* payloader) { installProbes(payloader); }
  // Audio packets of this payloader count against the estimate.
  void addAudio(GstElement* payloader, int payloadType);
  // The answer took effect: its bitrate hints and its video payload type.
  // Starts the estimate and listens to the session's receiver reports.
  void answered(const BitrateHints& hints, int videoPayloadType);
  // The current estimate for everything the connection sends (bit/s).
  std::optional<int64_t> availableOutgoingBitrate() const;
  void stop();
  // Runs the estimate and the pacing by `clock` from now on.
  void useClock(std::shared_ptr<ControllerClock> clock);

  // Inputs, public for the probes and signal handlers.
  void onFeedback(const std::vector<TwccFeedback::Packet>& packets);
  void onReceiverReport(double fractionLost, std::optional<double> rttMs);
  void onAudioSent(int64_t bytes);
  void onRtcp(GstBuffer* buffer);
  // A picture's packets of this many bytes in all come next.
  void beginPicture(int64_t sizeBytes);
  // Waits until the pacer lets a packet of this size go; true when it waited.
  bool pace(int64_t sizeBytes);
  // For packets of these sizes, in sending order: waits until the first may
  // go, and says how many of them (at least one) go with it: those the pacer
  // would let go within a couple of milliseconds. All of them once stopped
  // or not yet answered.
  size_t paceRun(std::span<const int64_t> sizesBytes);
  // The size of a probe asked of the sender whose picture has not come yet.
  std::optional<int64_t> probeAsked() const;
  // The receiver asked for a lost packet again: true when resending it keeps
  // retransmissions within the estimate's rate.
  bool allowRetransmission();

 private:
  CongestionController(GstElement* webrtc, std::weak_ptr<VideoSender> sender, uint32_t videoSsrc);
  void installProbes(GstElement* payloader);
  void listenToSession();
  // Lets the retransmission senders inside `webrtc_` resend only what fits.
  void limitRetransmissions();
  // Applies the sender's maximum and pushes the video share; lock held.
  void updateLocked(int64_t nowUs, std::optional<int64_t>& videoBps);
  int64_t maxBpsLocked() const;
  // Schedules a packet handed over at `nowUs` and waits for its time, with
  // `nowUs` moved on to the end of the wait; true when it waited.
  bool waitForTurnLocked(std::unique_lock<std::mutex>& guard, int64_t& nowUs, int64_t sizeBytes);
  void roundTripFromFeedbackLocked(int64_t nowUs, const std::vector<bwe::PacketResult>& results);
  void countLossLocked(int64_t nowUs, const std::vector<bwe::PacketResult>& results);

  GstElement* webrtc_;
  std::weak_ptr<VideoSender> sender_;
  uint32_t videoSsrc_;
  gulong rtcpHandler_ = 0;
  GObject* session_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::shared_ptr<ControllerClock> clock_;
  BitrateHints hints_;
  int videoPayloadType_ = -1;
  int audioPayloadType_ = -1;
  std::optional<bwe::BandwidthEstimator> estimator_;
  bwe::Pacer pacer_;
  SendRate audioRate_, retransmissionRate_;
  int64_t lastVideoBps_ = 0;
  std::optional<int64_t> lastFeedbackUs_, lossWindowStartUs_, lastReportRttUs_;
  int64_t windowPackets_ = 0, windowLost_ = 0;
  std::deque<int64_t> feedbackRttsUs_;
  // Bytes retransmissions may still send, refilled at their share of the estimate.
  double retransmissionBytes_ = 0;
  std::optional<int64_t> retransmissionRefillUs_;
  // A probe asked of the sender and not yet seen: its size, rate, and when asked.
  int64_t probeBytes_ = 0, probeBps_ = 0, probeAskedUs_ = 0;
};

}  // namespace vorn::rtc
