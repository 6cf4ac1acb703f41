#include "CongestionController.h"

#include "VideoSender.h"

#include <gst/rtp/rtp.h>

#include "vorn/handover.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vorn::rtc {

namespace {

constexpr int64_t kDefaultMinBps = 50'000;  // The encoder's own floor.
constexpr int64_t kDefaultStartBps = 3'000'000;
constexpr int64_t kDefaultMaxBps = 20'000'000;
// A change of the video share smaller than this is not worth an encoder reconfiguration.
constexpr double kReconfigureRatio = 0.02;
// Longest a single packet waits in the pacer; longer means the estimate is far
// below what the encoder made, and waiting more would only stall capture.
constexpr int64_t kMaxPacingWaitUs = 300'000;
// A picture's packets are all gone within this long, whatever the estimate:
// on a link faster than the estimate (a free one, before probing found its
// rate, or one the preset's ceiling caps) pacing a busy screen's pictures
// over a whole frame interval would add that interval to every picture's
// delay. A burst this short fits in the queue of any link that carries it.
constexpr int64_t kPictureShareUs = 8'000;
// But no faster than this: a 1080p key frame of a busy screen (300 kB and
// more) within 8 ms came at the receiver faster than a loaded browser read
// its socket, which then dropped hundreds of packets. A busy picture at the
// preset's 20 Mbit/s ceiling still leaves within its share.
constexpr int64_t kPictureCeilingBps = 100'000'000;
// A packet due sooner than this goes at once: waking up for less costs more than it spreads.
constexpr int64_t kMinPacingWaitUs = 500;
// Packets of a picture due within this of the one the pacer woke for leave
// with it, a little early, so that the send path wakes and runs once for
// them all rather than every few hundred microseconds.
constexpr int64_t kRunWindowUs = 2'000;
// Loss from transport feedback is judged over at least this long and this many packets.
constexpr int64_t kLossWindowUs = 250'000;
constexpr int64_t kLossWindowPackets = 20;
// Retransmissions send no faster than the estimate, and at most this long's
// worth of it at once.
constexpr int64_t kRetransmissionBurstUs = 250'000;
// A probe asked for comes with one of the next few pictures, or not at all.
constexpr int64_t kProbeWaitsUs = VideoSender::kProbeLifetimeNs / 1000;
// A retransmitted packet: the payloader's largest with its headers.
constexpr int64_t kRetransmissionBytes = 1200 + TwccFeedback::kPacketOverheadBytes;

class SteadyClock : public ControllerClock {
 public:
  int64_t nowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t untilUs,
                 const std::function<bool()>& cancelled) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(untilUs - nowUs());
    wake.wait_until(lock, until, cancelled);
  }
};

using Weak = std::weak_ptr<CongestionController>;

// The weak owners below are read on streaming threads and freed wherever the
// signal or probe is let go of.
void deleteWeak(gpointer data, GClosure* = nullptr) {
  handover::received(data);
  delete static_cast<Weak*>(data);
}
void deleteWeakNotify(gpointer data) {
  handover::received(data);
  delete static_cast<Weak*>(data);
}

// Packets re-pushed from a buffer list must not be paced twice.
thread_local bool repushing = false;

// Pushes the first `count` packets of `list` (writable), taking them out of
// it: one alone, more as a list of their own. The elements after write into
// the packets, and copy those still held here.
GstFlowReturn pushRun(GstPad* pad, GstBufferList* list, guint count) {
  if (count == 1) {
    GstBuffer* buffer = gst_buffer_ref(gst_buffer_list_get(list, 0));
    gst_buffer_list_remove(list, 0, 1);
    return gst_pad_push(pad, buffer);
  }
  GstBufferList* run = gst_buffer_list_new_sized(count);
  for (guint i = 0; i < count; ++i)
    gst_buffer_list_add(run, gst_buffer_ref(gst_buffer_list_get(list, i)));
  gst_buffer_list_remove(list, 0, count);
  return gst_pad_push_list(pad, run);
}

GstPadProbeReturn onPayloaderSrc(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  handover::received(data);
  auto self = static_cast<Weak*>(data)->lock();
  handover::send(data);
  if (!self) return GST_PAD_PROBE_OK;
  if (info->type & GST_PAD_PROBE_TYPE_EVENT_UPSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM) {
      if (auto packets = TwccFeedback::parse(gst_event_get_structure(event)))
        self->onFeedback(*packets);
    }
    return GST_PAD_PROBE_OK;
  }
  if (repushing) return GST_PAD_PROBE_OK;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    self->pace(static_cast<int64_t>(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info))));
    return GST_PAD_PROBE_OK;
  }
  if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)) return GST_PAD_PROBE_OK;
  // A picture's packets come as one list. They go on in runs, each run when
  // the pacer lets its first packet go, as one list down to the socket.
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  const guint count = gst_buffer_list_length(list);
  if (count == 0) return GST_PAD_PROBE_OK;
  std::vector<int64_t> sizes(count);
  int64_t total = 0;
  for (guint i = 0; i < count; ++i)
    total += sizes[i] = static_cast<int64_t>(gst_buffer_get_size(gst_buffer_list_get(list, i)));
  if (count > 1) self->beginPicture(total + count * TwccFeedback::kPacketOverheadBytes);
  std::span<const int64_t> left(sizes);
  size_t run = self->paceRun(left);
  if (run >= count) return GST_PAD_PROBE_OK;  // Nothing waits: the list goes on whole.
  GstFlowReturn flow = GST_FLOW_OK;
  list = gst_buffer_list_make_writable(list);
  GST_PAD_PROBE_INFO_DATA(info) = nullptr;
  repushing = true;
  while (flow == GST_FLOW_OK) {
    flow = pushRun(pad, list, static_cast<guint>(run));
    left = left.subspan(run);
    if (left.empty()) break;
    run = self->paceRun(left);
  }
  repushing = false;
  // Handled here: the list is ours to release, and the payloader learns how
  // the pushes went (flushing, not linked).
  gst_buffer_list_unref(list);
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = flow;
  return GST_PAD_PROBE_HANDLED;
}

GstPadProbeReturn onAudioSrc(GstPad*, GstPadProbeInfo* info, gpointer data) {
  handover::received(data);
  auto self = static_cast<Weak*>(data)->lock();
  handover::send(data);
  if (!self) return GST_PAD_PROBE_OK;
  int64_t bytes = 0, packets = 0;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    bytes = static_cast<int64_t>(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
    packets = 1;
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    bytes = static_cast<int64_t>(gst_buffer_list_calculate_size(list));
    packets = gst_buffer_list_length(list);
  }
  if (packets > 0) self->onAudioSent(bytes + packets * TwccFeedback::kPacketOverheadBytes);
  return GST_PAD_PROBE_OK;
}

// The NTP time of now in the 32-bit compact form reception reports use.
uint32_t compactNtpNow() {
  constexpr uint64_t kUnixToNtpSeconds = 2'208'988'800ULL;
  uint64_t us = static_cast<uint64_t>(g_get_real_time());
  uint64_t seconds = us / 1'000'000 + kUnixToNtpSeconds;
  uint64_t fraction = ((us % 1'000'000) << 16) / 1'000'000;
  return static_cast<uint32_t>(((seconds & 0xffff) << 16) | fraction);
}

// A receiver's request to resend a packet, on its way to the retransmission
// sender: dropped when it does not fit.
GstPadProbeReturn onRetransmissionRequest(GstPad*, GstPadProbeInfo* info, gpointer data) {
  handover::received(data);
  auto self = static_cast<Weak*>(data)->lock();
  handover::send(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!self || !event || !gst_event_has_name(event, "GstRTPRetransmissionRequest"))
    return GST_PAD_PROBE_OK;
  return self->allowRetransmission() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void onReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data) {
  handover::received(data);
  auto self = static_cast<Weak*>(data)->lock();
  handover::send(data);
  if (!self || !buffer) return;
  self->onRtcp(buffer);
}

}  // namespace

std::shared_ptr<CongestionController> CongestionController::create(
    GstElement* webrtc, GstElement* videoPayloader, std::weak_ptr<VideoSender> sender,
    uint32_t videoSsrc) {
  std::shared_ptr<CongestionController> controller(
      new CongestionController(webrtc, std::move(sender), videoSsrc));
  controller->installProbes(videoPayloader);
  return controller;
}

CongestionController::CongestionController(GstElement* webrtc, std::weak_ptr<VideoSender> sender,
                                           uint32_t videoSsrc)
    : webrtc_(GST_ELEMENT(gst_object_ref(webrtc))),
      sender_(std::move(sender)),
      videoSsrc_(videoSsrc),
      clock_(std::make_shared<SteadyClock>()) {
  pacer_.setPictureShareUs(kPictureShareUs);
  pacer_.setPictureCeilingBps(kPictureCeilingBps);
}

CongestionController::~CongestionController() {
  stop();
  gst_object_unref(webrtc_);
}

void CongestionController::installProbes(GstElement* payloader) {
  GstPad* src = gst_element_get_static_pad(payloader, "src");
  if (!src) return;
  auto* weak = new Weak(weak_from_this());
  handover::send(weak);
  gst_pad_add_probe(
      src,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_UPSTREAM | GST_PAD_PROBE_TYPE_BUFFER |
                                   GST_PAD_PROBE_TYPE_BUFFER_LIST),
      onPayloaderSrc, weak, deleteWeakNotify);
  gst_object_unref(src);
}

void CongestionController::addAudio(GstElement* payloader, int payloadType) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    audioPayloadType_ = payloadType;
  }
  GstPad* src = gst_element_get_static_pad(payloader, "src");
  if (!src) return;
  auto* weak = new Weak(weak_from_this());
  handover::send(weak);
  gst_pad_add_probe(
      src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      onAudioSrc, weak, deleteWeakNotify);
  gst_object_unref(src);
}

void CongestionController::answered(const BitrateHints& hints, int videoPayloadType) {
  std::optional<int64_t> videoBps;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return;
    hints_ = hints;
    videoPayloadType_ = videoPayloadType;
    if (!estimator_) {
      bwe::Bounds bounds;
      bounds.minBps = hints.minKbps ? *hints.minKbps * 1000LL : kDefaultMinBps;
      bounds.maxBps = std::max(bounds.minBps, maxBpsLocked());
      bounds.startBps = hints.startKbps ? *hints.startKbps * 1000LL : kDefaultStartBps;
      bounds.startBps = std::clamp(bounds.startBps, bounds.minBps, bounds.maxBps);
      estimator_.emplace(bounds);
    }
    lastVideoBps_ = 0;  // Hand the share over even if it did not change.
    updateLocked(clock_->nowUs(), videoBps);
  }
  if (videoBps)
    if (auto sender = sender_.lock()) sender->setNetworkTargetBps(*videoBps);
  listenToSession();
}

void CongestionController::listenToSession() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (session_ || stopped_) return;
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
  if (!rtpbin) return;
  GObject* session = nullptr;
  // Everything is bundled on the first session.
  g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
  gst_object_unref(rtpbin);
  if (!session) return;
  session_ = session;
  auto* weak = new Weak(weak_from_this());
  handover::send(weak);  // Read on the RTCP thread.
  rtcpHandler_ = g_signal_connect_data(session_, "on-receiving-rtcp", G_CALLBACK(onReceivingRtcp),
                                       weak, deleteWeak, static_cast<GConnectFlags>(0));
  limitRetransmissions();
}

void CongestionController::limitRetransmissions() {
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtprtxsend") == 0) {
      if (GstPad* src = gst_element_get_static_pad(element, "src")) {
        auto* weak = new Weak(weak_from_this());
        handover::send(weak);  // Read on the RTCP thread.
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onRetransmissionRequest, weak,
                          deleteWeakNotify);
        gst_object_unref(src);
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
}

void CongestionController::stop() {
  GObject* session = nullptr;
  gulong handler = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    std::swap(session, session_);
    std::swap(handler, rtcpHandler_);
  }
  wake_.notify_all();
  if (session) {
    if (handler) g_signal_handler_disconnect(session, handler);
    g_object_unref(session);
  }
}

void CongestionController::useClock(std::shared_ptr<ControllerClock> clock) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (clock) clock_ = std::move(clock);
}

std::optional<int64_t> CongestionController::availableOutgoingBitrate() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!estimator_) return std::nullopt;
  // A new sender maximum reaches the estimator with the next feedback; it holds from now on.
  return std::min(estimator_->targetBps(), std::max(maxBpsLocked(), kDefaultMinBps));
}

int64_t CongestionController::maxBpsLocked() const {
  int64_t maxBps = hints_.maxKbps ? *hints_.maxKbps * 1000LL : kDefaultMaxBps;
  if (auto sender = sender_.lock()) {
    auto parameters = sender->parameters();
    if (!parameters.encodings.empty() && parameters.encodings.front().maxBitrateBps)
      maxBps = std::min(maxBps, *parameters.encodings.front().maxBitrateBps);
  }
  return maxBps;
}

void CongestionController::updateLocked(int64_t nowUs, std::optional<int64_t>& videoBps) {
  int64_t minBps = hints_.minKbps ? *hints_.minKbps * 1000LL : kDefaultMinBps;
  estimator_->setBounds(minBps, maxBpsLocked());
  int64_t total = estimator_->targetBps();
  pacer_.setTargetBps(total);
  int64_t others = audioRate_.bps(nowUs) + retransmissionRate_.bps(nowUs);
  int64_t video = std::max(minBps, total - others);
  double change = lastVideoBps_ > 0 ? std::abs(static_cast<double>(video - lastVideoBps_)) /
                                          static_cast<double>(lastVideoBps_)
                                    : 1.0;
  if (change < kReconfigureRatio) return;
  lastVideoBps_ = video;
  videoBps = video;
}

void CongestionController::onFeedback(const std::vector<TwccFeedback::Packet>& packets) {
  std::optional<int64_t> videoBps, probeBytes;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const int64_t nowUs = clock_->nowUs();
    if (stopped_ || !estimator_ || packets.empty()) return;
    std::vector<bwe::PacketResult> results;
    results.reserve(packets.size());
    for (auto& packet : packets) {
      results.push_back(packet.result);
      bool media =
          packet.payloadType == videoPayloadType_ || packet.payloadType == audioPayloadType_;
      if (!media && packet.payloadType >= 0)
        retransmissionRate_.add(nowUs, packet.result.sizeBytes);
    }
    estimator_->onTransportFeedback(nowUs, results);
    countLossLocked(nowUs, results);
    roundTripFromFeedbackLocked(nowUs, results);
    updateLocked(nowUs, videoBps);
    probeBytes = estimator_->probeBytes(nowUs);
    if (probeBytes) {
      probeBytes_ = *probeBytes;
      probeBps_ = estimator_->probeBps();
      probeAskedUs_ = nowUs;
    }
  }
  auto sender = sender_.lock();
  if (!sender) return;
  if (videoBps) sender->setNetworkTargetBps(*videoBps);
  if (probeBytes) sender->requestProbe(*probeBytes);
}

// Receivers send reports every second or more rarely; transport feedback
// comes many times a second and says which packets were lost, so while it
// flows the loss is taken from it, in windows of a few hundred packets' worth.
void CongestionController::countLossLocked(int64_t nowUs,
                                           const std::vector<bwe::PacketResult>& results) {
  lastFeedbackUs_ = nowUs;
  if (!lossWindowStartUs_) lossWindowStartUs_ = nowUs;
  for (auto& result : results) {
    ++windowPackets_;
    if (!result.receiveTimeUs) ++windowLost_;
  }
  if (nowUs - *lossWindowStartUs_ < kLossWindowUs || windowPackets_ < kLossWindowPackets) return;
  estimator_->onLossReport(nowUs, static_cast<double>(windowLost_) / windowPackets_);
  windowPackets_ = windowLost_ = 0;
  lossWindowStartUs_ = nowUs;
}

// Receivers report the round trip rarely (GStreamer's every few seconds), and
// the rate controller's additive steps depend on it. Until a report says,
// the time from sending the newest packet of a feedback to getting that
// feedback stands in: the round trip plus the receiver's feedback interval.
void CongestionController::roundTripFromFeedbackLocked(
    int64_t nowUs, const std::vector<bwe::PacketResult>& results) {
  if (lastReportRttUs_ && nowUs - *lastReportRttUs_ < 5'000'000) return;
  GstClock* clock = gst_element_get_clock(webrtc_);
  if (!clock) return;
  int64_t clockUs = static_cast<int64_t>(gst_clock_get_time(clock) / 1000);
  gst_object_unref(clock);
  std::optional<int64_t> newestSendUs;
  for (auto& result : results)
    if (result.receiveTimeUs) newestSendUs = std::max(newestSendUs.value_or(0), result.sendTimeUs);
  if (!newestSendUs) return;
  int64_t rttUs = clockUs - *newestSendUs;
  if (rttUs <= 0 || rttUs > 5'000'000) return;  // Not the clock the send times use.
  // The least of the recent ones: the feedback interval only ever adds to it.
  feedbackRttsUs_.push_back(rttUs);
  if (feedbackRttsUs_.size() > 20) feedbackRttsUs_.pop_front();
  int64_t least = *std::min_element(feedbackRttsUs_.begin(), feedbackRttsUs_.end());
  estimator_->onRoundTrip(static_cast<double>(least) / 1000.0);
}

void CongestionController::onReceiverReport(double fractionLost, std::optional<double> rttMs) {
  if (rttMs)  // Spaces the key frames the receiver asks for.
    if (auto sender = sender_.lock()) sender->setRoundTrip(static_cast<int64_t>(*rttMs * 1e6));
  std::optional<int64_t> videoBps;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const int64_t nowUs = clock_->nowUs();
    if (stopped_ || !estimator_) return;
    if (rttMs) lastReportRttUs_ = nowUs;
    bool feedbackFlows = lastFeedbackUs_ && nowUs - *lastFeedbackUs_ < 1'000'000;
    if (feedbackFlows) {
      if (rttMs) estimator_->onRoundTrip(*rttMs);
      return;
    }
    if (rttMs) estimator_->onRoundTrip(*rttMs);
    estimator_->onLossReport(nowUs, fractionLost);
    updateLocked(nowUs, videoBps);
  }
  if (videoBps)
    if (auto sender = sender_.lock()) sender->setNetworkTargetBps(*videoBps);
}

void CongestionController::onRtcp(GstBuffer* buffer) {
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
  uint32_t arrival = compactNtpNow();
  std::optional<double> fraction, rttMs;
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    auto type = gst_rtcp_packet_get_type(&packet);
    if (type != GST_RTCP_TYPE_RR && type != GST_RTCP_TYPE_SR) continue;
    guint blocks = gst_rtcp_packet_get_rb_count(&packet);
    for (guint i = 0; i < blocks; ++i) {
      guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
      guint8 lost = 0;
      gint32 packetsLost = 0;
      gst_rtcp_packet_get_rb(&packet, i, &ssrc, &lost, &packetsLost, &highest, &jitter, &lsr,
                             &dlsr);
      if (ssrc != videoSsrc_) continue;
      fraction = lost / 256.0;
      // Round trip = arrival − last sender report − delay since it (1/65536 s).
      if (lsr != 0) {
        uint32_t rtt = arrival - lsr - dlsr;
        double ms = rtt * 1000.0 / 65536.0;
        if (ms < 10'000) rttMs = ms;  // Else the clocks do not match; ignore.
      }
    }
  }
  gst_rtcp_buffer_unmap(&rtcp);
  if (fraction) onReceiverReport(*fraction, rttMs);
}

bool CongestionController::pace(int64_t sizeBytes) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (stopped_ || !estimator_) return false;
  int64_t nowUs = clock_->nowUs();
  return waitForTurnLocked(guard, nowUs, sizeBytes);
}

bool CongestionController::waitForTurnLocked(std::unique_lock<std::mutex>& guard, int64_t& nowUs,
                                             int64_t sizeBytes) {
  std::shared_ptr<ControllerClock> clock = clock_;
  int64_t at = pacer_.schedule(nowUs, sizeBytes + TwccFeedback::kPacketOverheadBytes);
  int64_t waitUs = std::min(at - nowUs, kMaxPacingWaitUs);
  if (waitUs < kMinPacingWaitUs) return false;
  clock->waitUntil(guard, wake_, nowUs + waitUs, [this] { return stopped_; });
  nowUs = clock->nowUs();
  return true;
}

size_t CongestionController::paceRun(std::span<const int64_t> sizesBytes) {
  if (sizesBytes.empty()) return 0;
  std::unique_lock<std::mutex> guard(mutex_);
  if (stopped_ || !estimator_) return sizesBytes.size();
  int64_t nowUs = clock_->nowUs();
  waitForTurnLocked(guard, nowUs, sizesBytes.front());
  if (stopped_) return sizesBytes.size();
  // The packets after it that are due soon go with it. A packet's time is
  // when the pacer is free again, so it is known before scheduling.
  size_t run = 1;
  for (; run < sizesBytes.size() && pacer_.queueUs(nowUs) < kRunWindowUs; ++run)
    pacer_.schedule(nowUs, sizesBytes[run] + TwccFeedback::kPacketOverheadBytes);
  return run;
}

bool CongestionController::allowRetransmission() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopped_ || !estimator_) return true;
  const int64_t nowUs = clock_->nowUs();
  const double bytesPerUs = static_cast<double>(estimator_->targetBps()) / 8e6;
  const double most = bytesPerUs * kRetransmissionBurstUs;
  retransmissionBytes_ =
      retransmissionRefillUs_
          ? std::min(retransmissionBytes_ +
                         bytesPerUs * static_cast<double>(nowUs - *retransmissionRefillUs_),
                     most)
          : most;
  retransmissionRefillUs_ = nowUs;
  if (retransmissionBytes_ < kRetransmissionBytes) return false;
  retransmissionBytes_ -= kRetransmissionBytes;
  return true;
}

std::optional<int64_t> CongestionController::probeAsked() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (probeBytes_ <= 0 || clock_->nowUs() - probeAskedUs_ > kProbeWaitsUs) return std::nullopt;
  return probeBytes_;
}

void CongestionController::beginPicture(int64_t sizeBytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopped_ || !estimator_) return;
  const int64_t nowUs = clock_->nowUs();
  if (probeBytes_ > 0 && nowUs - probeAskedUs_ > kProbeWaitsUs) probeBytes_ = 0;
  // The payloader hands a padded picture over as two lists, the picture's
  // own packets and then the padding's: the list that carries most of the
  // probe's bytes is the probe.
  if (probeBytes_ > 0 && sizeBytes >= probeBytes_ * 3 / 4) {
    pacer_.beginProbe(sizeBytes, probeBps_);
    probeBytes_ = 0;
    return;
  }
  pacer_.beginPicture(nowUs, sizeBytes);
}

void CongestionController::onAudioSent(int64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  audioRate_.add(clock_->nowUs(), bytes);
}

}  // namespace vorn::rtc
