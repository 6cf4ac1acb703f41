/*
 * Runs one peer connection as a pipeline around webrtcbin. start builds the pipeline and the ICE
 * set-up; addTransceiver adds a sending chain per track, audio at once and video at the first
 * offer, once its codec preferences are known. Offers, answers, descriptions and candidates go
 * through webrtcbin's action signals with promises whose replies, like webrtcbin's own signals,
 * arrive on its threads; those only copy what they need and hop to the core's signalling queue,
 * where text is edited, results go to callers and the delegate is told. mutex_ guards lists, flags
 * and stored descriptions and is never held across an element state change; build_ orders chain
 * building, swapping and teardown. close ends data channels first and stops the pipeline from the
 * signalling queue.
 */
#include "GstPeerConnection.h"

#include "FecPassthrough.h"
#include "IceUrls.h"
#include "LatencyTrace.h"
#include "LiveObjects.h"
#include "PlayoutDelay.h"
#include "RestartingNice.h"
#include "SdpEdit.h"
#include "Transceiver.h"
#include "TransportCcSdp.h"
#include "vorn/handover.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <nice/agent.h>
#include <nice/interfaces.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace vorn::rtc {

namespace {

constexpr int kVideoPayloadType = 96;
constexpr int kAudioPayloadType = 111;
// Written into every description this side creates as the data channel's maximum message size.
constexpr int kMaxMessageSize = 262144;
constexpr const char* kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

uint32_t randomSsrc() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(mutex);
  // SSRCs are drawn from 1 to 0xfffffffe, so 0 and the all-ones value never occur; the mutex
  // guards the engine shared by every connection's threads.
  return std::uniform_int_distribution<uint32_t>(1, 0xfffffffe)(engine);
}

// Holds a promise's reply callback. handover::send before a thread lets go of it and
// handover::received when another takes it up mark each passage between the creating thread, the
// thread that replies and the thread that drops the promise last.
struct PromiseData {
  std::function<void(GstPromise*)> onReply;
};

// The change function runs on one of webrtcbin's threads.
void promiseChanged(GstPromise* promise, gpointer data) {
  handover::received(data);
  // Runs once the promise is replied, interrupted or expired; the callback finds out which through
  // gst_promise_wait.
  static_cast<PromiseData*>(data)->onReply(promise);
  // The data is freed on whichever thread lets go of the promise last.
  handover::send(data);
  // Drops the reference that makePromise created: callers emit the promise into webrtcbin and
  // never release it themselves.
  gst_promise_unref(promise);
}

void freePromiseData(gpointer data) {
  handover::received(data);
  delete static_cast<PromiseData*>(data);
}

GstPromise* makePromise(std::function<void(GstPromise*)> onReply) {
  auto* data = new PromiseData{std::move(onReply)};
  handover::send(data);
  return gst_promise_new_with_change_func(promiseChanged, data, freePromiseData);
}

}  // namespace

// A promise whose reply structure (a copy, or null) is handed on.
GstPromise* makeStatsPromise(std::function<void(GstStructure*)> onReply) {
  // The reply belongs to the promise, so a copy is handed on and its receiver frees it; any result
  // but a reply gives null.
  return makePromise([onReply](GstPromise* p) {
    const GstStructure* reply =
        gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(p) : nullptr;
    onReply(reply ? gst_structure_copy(reply) : nullptr);
  });
}

namespace {

// The error of a finished promise, if any.
std::optional<RtcError> promiseError(GstPromise* promise) {
  // Interrupted or expired counts as the connection closing before the reply.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
    return RtcError{"the connection closed before the call finished"};
  const GstStructure* reply = gst_promise_get_reply(promise);
  // webrtcbin reports a failure as an error field in the reply; a GError without a message becomes
  // "failed".
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    RtcError out{error && error->message ? error->message : "failed"};
    if (error) g_error_free(error);
    return out;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

GstPeerConnection::GstPeerConnection(std::shared_ptr<Core> core,
                                     std::weak_ptr<PeerConnectionDelegate> delegate)
    : core_(std::move(core)), delegate_(std::move(delegate)) {}

GstPeerConnection::~GstPeerConnection() {
  // From the destructor weak_from_this no longer locks, so close tears down at once instead of
  // waiting for channels.
  close();
  // The pipeline took webrtcbin when it was added, so this releases both; nice_ and each requested
  // sink pad hold references of their own.
  if (pipeline_) gst_object_unref(pipeline_);
  if (nice_) g_object_unref(nice_);
  for (auto& t : transceivers_)
    if (t->sinkpad) gst_object_unref(t->sinkpad);
}

bool GstPeerConnection::start(const Configuration& configuration) {
  Gst::ensureInitialized();
  pipeline_ = gst_pipeline_new(nullptr);
  // The restarting agent is handed to webrtcbin as its ice-agent construct property.
  GstWebRTCICE* agent = RestartingNice::create("ice");
  webrtc_ = gst_element_factory_make_full("webrtcbin", "ice-agent", agent, nullptr);
  if (!pipeline_ || !webrtc_) {
    // webrtcbin is not yet in the pipeline, so it is released here; a pipeline that was made stays
    // for the destructor.
    if (webrtc_) gst_object_unref(webrtc_);
    webrtc_ = nullptr;
    return false;
  }
  LatencyTrace::watchNetwork(pipeline_);
  GstWebRTCBundlePolicy bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE;
  if (configuration.bundlePolicy == BundlePolicy::Balanced)
    bundle = GST_WEBRTC_BUNDLE_POLICY_BALANCED;
  if (configuration.bundlePolicy == BundlePolicy::MaxCompat)
    bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT;
  // Max-bundle unless Balanced or MaxCompat is asked for; the latency is set to 0 ms.
  g_object_set(webrtc_, "bundle-policy", bundle, "latency", 0u, nullptr);
  // Pictures' packet lists reach the session and SRTP whole.
  FecPassthrough::install(webrtc_);
  IcePlan ice = IceUrls::plan(configuration.iceServers);
  // The agent asks one STUN server: the first of the list that answers.
  if (!ice.stun.empty())
    RestartingNice::useStunChoice(agent,
                                  StunChoice::start(ice.stun, std::chrono::milliseconds(1500)));
  // Every TURN URL of the plan goes to webrtcbin; STUN is left to the choice made above.
  for (auto& uri : ice.turn) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &ok);
  }
  // nice_ holds its own reference to the NiceAgent, dropped in the destructor; unusable() parses
  // candidates with it.
  g_object_get(agent, "agent", &nice_, nullptr);  // Also parses the viewer's candidates.
  if (core_->includeLoopback.load()) {
    // libnice leaves loopback out unless the addresses are given explicitly.
    NiceAgent* nice = nice_;
    // TRUE includes loopback; each address string is parsed, and one that does not parse is
    // skipped.
    GList* ips = nice_interfaces_get_local_ips(TRUE);
    for (GList* ip = ips; ip && nice; ip = ip->next) {
      NiceAddress address;
      if (nice_address_set_from_string(&address, static_cast<const char*>(ip->data)))
        nice_agent_add_local_address(nice, &address);
    }
    g_list_free_full(ips, g_free);
  }
  LiveObjects::track(pipeline_);
  LiveObjects::track(webrtc_);
  LiveObjects::track(agent);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // The signals below arrive on webrtcbin's threads; what was set up so far
  // happens before them.
  handover::send(this);
  // The connection is passed as raw data, not a weak pointer, so teardown must disconnect these
  // handlers before the object goes; the ids are kept for that. Each callback takes it up with
  // handover::received, pairing with the send above.
  handlers_.push_back(g_signal_connect(webrtc_, "pad-added", G_CALLBACK(padAdded), this));
  handlers_.push_back(
      g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(iceCandidate), this));
  handlers_.push_back(
      g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(stateNotify), this));
  handlers_.push_back(
      g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(remoteChannel), this));
  // Only an immediate failure counts; an asynchronous change to PLAYING returns true.
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void GstPeerConnection::hop(std::function<void(GstPeerConnection&)> task) {
  // A connection destroyed before the signalling queue reaches the task drops the task silently.
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  core_->signal.async([weak, task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

void GstPeerConnection::withDelegate(
    std::function<void(PeerConnectionDelegate&, GstPeerConnection&)> call) {
  hop([call = std::move(call)](GstPeerConnection& self) {
    // The call is also dropped when the delegate is gone by then.
    if (auto delegate = self.delegate_.lock()) call(*delegate, self);
  });
}

// --- Media ------------------------------------------------------------------

std::shared_ptr<RtpTransceiver> GstPeerConnection::addTransceiver(
    std::shared_ptr<MediaStreamTrack> track, const RtpTransceiverInit& init) {
  // build_ is held for the whole build and mutex_ only in short spans, since element creation,
  // linking and state changes must happen outside mutex_.
  std::lock_guard<std::mutex> build(build_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_ || !track) return nullptr;
  }
  // A video track must be a VideoTrack for its sender; any kind but video takes the audio path.
  if (track->kind() == "video" && !std::dynamic_pointer_cast<VideoTrack>(track)) return nullptr;
  auto t = std::make_shared<GstTransceiver>();
  t->core = core_;
  t->kind = track->kind() == "video" ? MediaType::Video : MediaType::Audio;
  t->dir = init.direction;
  t->track = track;
  // The msid is the first stream id, else the track id.
  t->msid = init.streamIds.empty() ? track->trackId() : init.streamIds.front();
  t->ssrc = randomSsrc();
  // Requesting the pad makes webrtcbin create its transceiver; when the request fails, nothing is
  // recorded.
  t->sinkpad = gst_element_request_pad_simple(webrtc_, "sink_%u");
  if (!t->sinkpad) return nullptr;
  g_object_set(t->sinkpad, "msid", t->msid.c_str(), nullptr);
  GstWebRTCRTPTransceiver* trans = nullptr;
  g_object_get(t->sinkpad, "transceiver", &trans, nullptr);
  if (trans) {
    // Any direction but SendRecv sends only.
    GstWebRTCRTPTransceiverDirection d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    if (init.direction == RtpTransceiverDirection::SendRecv)
      d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    // Retransmission on video only: a peer rejects it on audio.
    g_object_set(trans, "direction", d, "do-nack", t->kind == MediaType::Video, nullptr);
    gst_object_unref(trans);
  }
  if (t->kind == MediaType::Audio) {
    t->appsrc = gst_element_factory_make("appsrc", nullptr);
    t->encoder = gst_element_factory_make("opusenc", nullptr);
    t->payloader = gst_element_factory_make("rtpopuspay", nullptr);
    // 16-bit mono at 48 kHz, timestamped on arrival; max-bytes 96000 holds one second of it (48000
    // samples × 2 bytes).
    GstCaps* caps =
        gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    g_object_set(t->appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME,
                 "do-timestamp", TRUE, "max-bytes", static_cast<guint64>(96000), nullptr);
    gst_caps_unref(caps);
    // 10 ms frames at 64 kbit/s; at 48 kHz one frame is 480 samples, the size of the silence block
    // below.
    g_object_set(t->encoder, "frame-size", 10, "bitrate", 64000, nullptr);
    g_object_set(t->payloader, "pt", kAudioPayloadType, "ssrc", t->ssrc, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), t->appsrc, t->encoder, t->payloader, nullptr);
    gst_element_link_many(t->appsrc, t->encoder, t->payloader, nullptr);
    GstPad* src = gst_element_get_static_pad(t->payloader, "src");
    gst_pad_link(src, t->sinkpad);
    gst_object_unref(src);
    // Started downstream first, so no element pushes into one that is still stopped.
    for (GstElement* e : {t->payloader, t->encoder, t->appsrc})
      gst_element_sync_state_with_parent(e);
    t->audio = std::make_shared<AudioSender>(track, GST_APP_SRC(t->appsrc));
    core_->audioHub->add(t->audio->sink());
    // One block of silence brings the caps to webrtcbin before the device's first block.
    std::vector<int16_t> silence(480, 0);
    (*t->audio->sink())(silence.data(), silence.size());
    core_->startRecording();
    // Audio added after the congestion controller exists is registered with it here; audio added
    // earlier is registered when the controller is created.
    if (congestion_) congestion_->addAudio(t->payloader, kAudioPayloadType);
  } else {
    auto preferred = core_->encoderFactory ? core_->encoderFactory->supportedCodecs()
                                           : std::vector<VideoCodecInfo>{};
    // The factory's order is kept, so its first video codec becomes the primary.
    for (auto& info : preferred)
      if (isVideoCodecName(info.name)) t->preferences.push_back(info);
    // Without a usable video codec no transceiver is returned.
    if (t->preferences.empty()) return nullptr;
    // The sender is there at once, so its parameters (bitrate, frame rate,
    // degradation preference) can be set before the first offer builds the
    // chain it sends into.
    t->video = std::make_shared<VideoSender>(std::static_pointer_cast<VideoTrack>(track), nullptr);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Audio's codec and payload are fixed now; video's are recorded when an answer is applied.
  if (t->kind == MediaType::Audio) {
    sendKinds_[t->ssrc] = "audio";
    sendCodecs_["audio"] = "audio/opus";
    sendPayloads_["audio"] = kAudioPayloadType;
  } else {
    sendKinds_[t->ssrc] = "video";
  }
  transceivers_.push_back(t);
  return t;
}

std::vector<std::shared_ptr<RtpTransceiver>> GstPeerConnection::transceivers() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A copy taken under mutex_, so callers iterate without it.
  return {transceivers_.begin(), transceivers_.end()};
}

// Builds appsrc → payloader for the first preferred codec. Runs once, at the
// first offer, so the preferences set before it count; the payload numbers
// of all preferred codecs are fixed here for the connection's life.
void GstPeerConnection::buildVideoChain(GstTransceiver& t) {
  // Later offers keep the chain built at the first one.
  if (t.payloader) return;
  VideoCodecInfo primary;
  int pt = kVideoPayloadType;
  {
    std::lock_guard<std::mutex> guard(t.mutex);
    // preferences is never empty here, because addTransceiver returns early otherwise.
    primary = t.preferences.front();
    t.primary = primary;
    // The numbers avoid the audio payload type 111; 96 stays when the primary has no entry.
    t.payloads = SdpEdit::videoPayloadTable(t.preferences, {kAudioPayloadType});
    if (auto* entry = t.payloads->find(primary)) pt = entry->payloadType;
  }
  linkVideoChain(t, primary, pt);
  // Pictures are encoded from now on: caps reach webrtcbin only with data, and
  // the offer needs them. Until the connection is up the packets go nowhere.
  if (core_->encoderFactory) {
    if (auto encoder = core_->encoderFactory->createEncoder(primary)) {
      // No start or max bitrate hint yet; an answer may bring them with a new encoder.
      t.video->useEncoder(std::move(encoder), std::nullopt, std::nullopt);
      t.video->prime();
    }
  }
}

void GstPeerConnection::linkVideoChain(GstTransceiver& t, const VideoCodecInfo& codec, int pt,
                                       std::optional<guint> seqnumOffset) {
  std::string name = upperName(codec.name);
  // Any name other than VP8 or H265 gets the H.264 payloader and caps.
  bool hevc = name == "H265", vp8 = name == "VP8";
  t.appsrc = gst_element_factory_make("appsrc", nullptr);
  t.payloader = gst_element_factory_make(vp8    ? "rtpvp8pay"
                                         : hevc ? "rtph265pay"
                                                : "rtph264pay",
                                         nullptr);
  GstCaps* caps =
      gst_caps_from_string(vp8    ? "video/x-vp8"
                           : hevc ? "video/x-h265,stream-format=byte-stream,alignment=au"
                                  : "video/x-h264,stream-format=byte-stream,alignment=au");
  // Up to 64 × 1024 × 1024 = 67108864 bytes may wait in the appsrc.
  g_object_set(t.appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp",
               TRUE, "max-bytes", static_cast<guint64>(64 * 1024 * 1024), nullptr);
  gst_caps_unref(caps);
  // Packets of at most 1200 bytes.
  g_object_set(t.payloader, "pt", static_cast<guint>(pt), "ssrc", t.ssrc, "mtu", 1200u, nullptr);
  // Only a swapped chain continues an earlier stream's numbering.
  if (seqnumOffset)
    g_object_set(t.payloader, "seqnum-offset", static_cast<gint>(*seqnumOffset), nullptr);
  if (vp8) {
    // Browsers tell pictures apart by their id after a loss.
    gst_util_set_object_arg(G_OBJECT(t.payloader), "picture-id-mode", "15-bit");
  } else {
    // config-interval -1 sends the parameter sets with every key frame, so a receiver can start
    // decoding at any key frame.
    g_object_set(t.payloader, "config-interval", -1, nullptr);
    // Zero-latency aggregation is set for H.264 only.
    if (!hevc) gst_util_set_object_arg(G_OBJECT(t.payloader), "aggregate-mode", "zero-latency");
  }
  // Transport-wide congestion control at extension id 1 when the extension can be created;
  // otherwise packets go without it.
  if (GstRTPHeaderExtension* twcc = gst_rtp_header_extension_create_from_uri(kTransportCcUri)) {
    gst_rtp_header_extension_set_id(twcc, 1);
    g_signal_emit_by_name(t.payloader, "add-extension", twcc);
    gst_object_unref(twcc);
  }
  // With separate stream ids for video and audio, this brings capture to
  // display down to a few tens of milliseconds in a browser.
  GstRTPHeaderExtension* playout = PlayoutDelay::create();
  gst_rtp_header_extension_set_id(playout, 2);
  g_signal_emit_by_name(t.payloader, "add-extension", playout);
  // The extension starts floating: ref_sink then unref drops this side's hold, whether or not the
  // payloader took a reference.
  gst_object_unref(gst_object_ref_sink(playout));
  // Taken up with the next encoder, which comes right after the chain.
  t.video->setAppSrc(GST_APP_SRC(t.appsrc));
  // A receiver's PLI or FIR arrives as an upstream force-key-unit event.
  auto* holder = new std::weak_ptr<VideoSender>(t.video);
  GstPad* paySink = gst_element_get_static_pad(t.payloader, "sink");
  gst_pad_add_probe(
      paySink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event && gst_video_event_is_force_key_unit(event)) {
          if (auto sender = static_cast<std::weak_ptr<VideoSender>*>(data)->lock())
            sender->requestKeyFrame();
        }
        return GST_PAD_PROBE_OK;
      },
      holder, [](gpointer data) { delete static_cast<std::weak_ptr<VideoSender>*>(data); });
  gst_object_unref(paySink);
  if (!congestion_) {
    // Created once per connection, with the first video chain, and given every audio payloader
    // built before it.
    auto congestion = CongestionController::create(webrtc_, t.payloader, t.video, t.ssrc);
    for (auto& other : transceivers_)
      if (other->kind == MediaType::Audio && other->payloader)
        congestion->addAudio(other->payloader, kAudioPayloadType);
    std::lock_guard<std::mutex> guard(mutex_);
    congestion_ = std::move(congestion);
  } else {
    congestion_->followPayloader(t.payloader);  // A new chain for another codec.
  }
  LatencyTrace::watch(t.payloader);  // After the pacer: a packet counts when it leaves.
  gst_bin_add_many(GST_BIN(pipeline_), t.appsrc, t.payloader, nullptr);
  gst_element_link(t.appsrc, t.payloader);
  GstPad* src = gst_element_get_static_pad(t.payloader, "src");
  gst_pad_link(src, t.sinkpad);
  gst_object_unref(src);
  gst_element_sync_state_with_parent(t.payloader);
  // The appsrc starts last, once the payloader downstream of it is running.
  gst_element_sync_state_with_parent(t.appsrc);
}

// The answer kept a codec of another name (H.264 after an offer led by
// H.265): the payloader is replaced, the sender and its track stay.
void GstPeerConnection::swapVideoChain(GstTransceiver& t, const VideoCodecInfo& codec, int pt) {
  GstElement* oldSrc = t.appsrc;
  GstElement* oldPay = t.payloader;
  // The stream (one SSRC) goes on with the next sequence number: SRTP refuses
  // a packet whose number lies behind those already sent, and a refusal stops
  // the new chain for good.
  guint seqnum = 0;
  // Example: a payloader whose last number was 41 gives the new chain 42; one at 65535 wraps to 0
  // through the mask.
  g_object_get(oldPay, "seqnum", &seqnum, nullptr);
  // The source stops first so nothing flows into the payloader while it is being unlinked.
  gst_element_set_state(oldSrc, GST_STATE_NULL);
  GstPad* src = gst_element_get_static_pad(oldPay, "src");
  gst_pad_unlink(src, t.sinkpad);
  gst_object_unref(src);
  gst_element_set_state(oldPay, GST_STATE_NULL);
  // Leaving the bin drops the bin's references to both elements.
  gst_bin_remove_many(GST_BIN(pipeline_), oldSrc, oldPay, nullptr);
  linkVideoChain(t, codec, pt, (seqnum + 1) & 0xffff);
  std::lock_guard<std::mutex> guard(t.mutex);
  // primary now names the codec being sent, under the transceiver's mutex like preferences.
  t.primary = codec;
}

bool GstPeerConnection::sendCapsReady() const {
  // Callers hold mutex_. An empty list counts as ready, so a connection without media offers at
  // once.
  for (auto& t : transceivers_) {
    if (!gst_pad_has_current_caps(t->sinkpad)) return false;
  }
  return true;
}

// An offer made before caps reached webrtcbin lacks format, extension and
// SSRC lines, so wait for them (they come as soon as the chains start).
void GstPeerConnection::whenCapsReady(int triesLeft, Task then) {
  bool ready;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ready = closed_ || sendCapsReady();
  }
  // Checked every 10 ms on the signalling queue: offer allows 300 tries, about 3 s. A closed
  // connection counts as ready, so the continuation runs and can report.
  if (ready || triesLeft <= 0) {
    then();
    return;
  }
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  core_->signal.after(std::chrono::milliseconds(10), [weak, triesLeft, then] {
    if (auto self = weak.lock()) self->whenCapsReady(triesLeft - 1, then);
  });
}

// --- Negotiation -------------------------------------------------------------

void GstPeerConnection::offer(const MediaConstraints& constraints, DescriptionHandler done) {
  auto it = constraints.mandatory.find(kMediaConstraintsIceRestart);
  // Only the mandatory IceRestart constraint set to true asks for a restart.
  bool iceRestart = it != constraints.mandatory.end() && it->second == kMediaConstraintsValueTrue;
  {
    std::lock_guard<std::mutex> build(build_);
    std::vector<std::shared_ptr<GstTransceiver>> transceivers;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (closed_) {
        // Even failures are reported on the signalling queue, never inside the call.
        core_->signal.async([done] { done(std::nullopt, RtcError{"the connection is closed"}); });
        return;
      }
      // A copy, so the chains below are built holding build_ alone; a concurrent applyAnswer or
      // teardown waits on build_ meanwhile.
      transceivers = transceivers_;
    }
    // Element states change here: not under mutex_, which streaming threads take.
    for (auto& t : transceivers)
      if (t->kind == MediaType::Video) buildVideoChain(*t);
  }
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  // Everything after the chains runs on the signalling queue; the connection is held weakly across
  // every hop, so one destroyed meanwhile ends the offer without calling done.
  core_->signal.async([weak, iceRestart, done] {
    auto self = weak.lock();
    if (!self) return;
    // The continuation also runs when the tries are used up, so readiness is checked again.
    self->whenCapsReady(300, [weak, iceRestart, done] {
      auto again = weak.lock();
      if (!again) return;
      bool ready;
      {
        std::lock_guard<std::mutex> guard(again->mutex_);
        ready = again->sendCapsReady();
      }
      // An offer without the media's caps is broken (and webrtcbin may crash on its answer).
      if (!ready) return done(std::nullopt, RtcError{"the media did not start"});
      // From here done is called by createDescription, with the description or its error.
      again->createDescription(true, iceRestart, done);
    });
  });
}

void GstPeerConnection::answer(const MediaConstraints&, DescriptionHandler done) {
  // webrtcbin is steered before it builds the answer.
  preferDecodableCodecs();
  createDescription(false, false, std::move(done));
}

// webrtcbin answers with the first codec it can match, so steer it to the
// first codec of the offer the decoder factory handles.
void GstPeerConnection::preferDecodableCodecs() {
  std::string offer;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    offer = lastRemoteOffer_;
  }
  // Nothing to steer without a remote offer or a decoder factory.
  if (offer.empty() || !core_->decoderFactory) return;
  std::vector<std::string> names;
  for (auto& info : core_->decoderFactory->supportedCodecs()) names.push_back(upperName(info.name));
  GstCaps* caps = gst_caps_new_empty();
  // Example: an offer with VP8 at 96 and H264 at 102, and a factory decoding only H264, gives one
  // structure, H264 at 102; order and numbers follow the offer, each with a 90000 Hz clock.
  for (auto& [pt, name] : SdpEdit::videoFormats(offer)) {
    if (std::find(names.begin(), names.end(), upperName(name)) == names.end()) continue;
    gst_caps_append_structure(
        caps, gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video",
                                "encoding-name", G_TYPE_STRING, upperName(name).c_str(), "payload",
                                G_TYPE_INT, pt, "clock-rate", G_TYPE_INT, 90000, nullptr));
  }
  bool haveVideo = false;
  GArray* all = nullptr;
  // The returned array is the caller's to unref; when no transceiver is video, a receiving one is
  // added below.
  g_signal_emit_by_name(webrtc_, "get-transceivers", &all);
  for (guint i = 0; all && i < all->len; ++i) {
    auto* trans = g_array_index(all, GstWebRTCRTPTransceiver*, i);
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(trans, "kind", &kind, nullptr);
    if (kind != GST_WEBRTC_KIND_VIDEO) continue;
    haveVideo = true;
    // An empty set leaves webrtcbin's own choice on the transceiver.
    if (!gst_caps_is_empty(caps)) g_object_set(trans, "codec-preferences", caps, nullptr);
  }
  if (all) g_array_unref(all);
  // A receiving transceiver of our own, which the offer's video line takes up.
  if (!haveVideo && !gst_caps_is_empty(caps)) {
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          caps, &trans);
    if (trans) gst_object_unref(trans);
  }
  gst_caps_unref(caps);
}

void GstPeerConnection::createDescription(bool isOffer, bool iceRestart, DescriptionHandler done) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
      core_->signal.async([done] { done(std::nullopt, RtcError{"the connection is closed"}); });
      return;
    }
  }
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  auto core = core_;
  GstPromise* promise = makePromise([weak, core, isOffer, iceRestart, done](GstPromise* p) {
    // webrtcbin's thread: take the text and hop.
    std::optional<RtcError> error = promiseError(p);
    // Only the text is copied out here; editing happens on the signalling queue, since edited
    // takes mutex_.
    std::string text;
    if (!error) {
      GstWebRTCSessionDescription* description = nullptr;
      const GstStructure* reply = gst_promise_get_reply(p);
      // The reply's field is named after the kind of description asked for.
      gst_structure_get(reply, isOffer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                        &description, nullptr);
      if (description) {
        gchar* sdp = gst_sdp_message_as_text(description->sdp);
        text = sdp;
        g_free(sdp);
        gst_webrtc_session_description_free(description);
      } else {
        error = RtcError{"no description"};
      }
    }
    // On the signalling queue; a connection destroyed meanwhile leaves done uncalled.
    core->signal.async([weak, isOffer, iceRestart, done, error, text] {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        done(std::nullopt, error);
        return;
      }
      done(SessionDescription{isOffer ? SdpType::Offer : SdpType::Answer,
                              self->edited(text, isOffer, iceRestart)},
           std::nullopt);
    });
  });
  // No options; promiseChanged drops the promise reference.
  g_signal_emit_by_name(webrtc_, isOffer ? "create-offer" : "create-answer", nullptr, promise);
}

std::string GstPeerConnection::edited(const std::string& sdp, bool isOffer, bool iceRestart) {
  // Held throughout: this reads transceivers, ufrag state and the last remote offer, and clears
  // remoteRestarted_.
  std::lock_guard<std::mutex> guard(mutex_);
  std::string out = SdpEdit::withMaxMessageSize(sdp, kMaxMessageSize);
  if (isOffer) {
    for (auto& t : transceivers_) {
      if (t->kind != MediaType::Video || !t->payloads) continue;
      std::lock_guard<std::mutex> tguard(t->mutex);
      // Every offer lists the same codecs under the same numbers, whichever
      // codec is being sent and whatever numbers webrtcbin wrote.
      out = SdpEdit::withVideoPayloadTable(out, *t->payloads);
      break;  // One video media line.
    }
    // A restart offer carries fresh credentials; the ICE agent restarts the
    // stream when they are set locally.
    if (iceRestart && localUfrag_) {
      // localUfrag_ is set only once a local description has taken effect, so a first offer keeps
      // webrtcbin's credentials.
      auto [ufrag, pwd] = SdpEdit::freshIceCredentials();
      out = SdpEdit::withIceCredentials(out, ufrag, pwd);
    }
  } else {
    std::vector<std::string> names;
    if (core_->decoderFactory)
      for (auto& info : core_->decoderFactory->supportedCodecs()) names.push_back(info.name);
    // The answer keeps only video codecs whose names the decoder factory lists.
    out = SdpEdit::withVideoCodecsNamed(out, names);
    // The transport-cc lines follow what the remote offer carried.
    out = TransportCcSdp::echoedInAnswer(lastRemoteOffer_, out);
    // The peer restarted ICE: answer with fresh credentials too.
    if (remoteRestarted_) {
      remoteRestarted_ = false;
      auto [ufrag, pwd] = SdpEdit::freshIceCredentials();
      out = SdpEdit::withIceCredentials(out, ufrag, pwd);
    }
  }
  return out;
}

void GstPeerConnection::setLocalDescription(const SessionDescription& description,
                                            CompletionHandler done) {
  setDescription(description, true, std::move(done));
}

void GstPeerConnection::setRemoteDescription(const SessionDescription& description,
                                             CompletionHandler done) {
  setDescription(description, false, std::move(done));
}

void GstPeerConnection::setDescription(const SessionDescription& description, bool local,
                                       CompletionHandler done) {
  GstSDPMessage* sdp = nullptr;
  bool closed;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed = closed_;
  }
  // webrtcbin refuses a whole answer whose rejected media line lacks ICE
  // credentials (as browsers write them); the rest of the answer is good.
  std::string text = description.sdp;
  // Only remote answers are patched: rejected media get transport lines, and bundling is taken
  // from the last local offer.
  if (!local && description.type == SdpType::Answer) {
    std::string offer;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      offer = lastLocalOffer_;
      // This runs before webrtcbin sees the answer, so the old chain is silent before media
      // starts.
      silenceReplacedChain(SdpEdit::chosenVideoCodec(offer, description.sdp));
    }
    text = SdpEdit::withOfferedBundle(SdpEdit::withTransportOnRejectedMedia(text), offer);
  }
  // A closed connection or text that does not parse fails on the signalling queue.
  if (closed || gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK || !sdp) {
    if (sdp) gst_sdp_message_free(sdp);
    std::string why = closed ? "the connection is closed" : "the description cannot be parsed";
    core_->signal.async([done, why] { done(RtcError{why}); });
    return;
  }
  // Any type other than Offer is given to webrtcbin as an answer.
  auto type =
      description.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  auto core = core_;
  // The caller's description, not the patched text, is what described records.
  SessionDescription copy = description;
  // The callback runs on webrtcbin's thread and only hops; on success described updates the stored
  // state before done is called, so the caller's next step sees it.
  GstPromise* promise = makePromise([weak, core, copy, local, done](GstPromise* p) {
    std::optional<RtcError> error = promiseError(p);
    core->signal.async([weak, copy, local, done, error] {
      auto self = weak.lock();
      if (!self) return;
      if (!error) self->described(copy, local);
      done(error);
    });
  });
  g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description", desc,
                        promise);
  // Freed once the emission has returned.
  gst_webrtc_session_description_free(desc);
}

// An answer that keeps another codec than the chain's: from now on nothing of
// the old chain reaches webrtcbin, which lets media through as soon as the
// answer is set, so the peer's first packets are of the codec it chose (a
// receiver takes an SSRC's first payload type for the stream's). The chain
// itself is replaced once the answer took effect.
void GstPeerConnection::silenceReplacedChain(const std::optional<SdpEdit::ChosenCodec>& chosen) {
  if (!chosen) return;
  for (auto& t : transceivers_) {
    // Only video chains that have a primary; names are compared in upper case, so "h264" and
    // "H264" match.
    if (t->kind != MediaType::Video || !t->payloader || !t->primary) continue;
    if (upperName(chosen->info.name) == upperName(t->primary->name)) continue;
    GstPad* src = gst_element_get_static_pad(t->payloader, "src");
    // The probe drops every buffer and list and is never removed; it goes with the payloader when
    // swapVideoChain replaces the chain.
    gst_pad_add_probe(
        src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    gst_object_unref(src);
  }
}

// After a description took effect (signalling queue).
void GstPeerConnection::described(const SessionDescription& description, bool local) {
  // Called only for descriptions webrtcbin accepted, on the signalling queue.
  std::string offer, answer;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (local) {
      // A local description keeps the ufrag for restart offers, the description itself for
      // candidate mids, and an offer for codec choice and answer patching.
      localUfrag_ = SdpEdit::iceUfrag(description.sdp);
      localDescription_ = description;
      if (description.type == SdpType::Offer) lastLocalOffer_ = description.sdp;
      return;
    }
    // unusable() rejects candidates for media lines beyond this count.
    remoteMediaCount_ = SdpEdit::mediaCount(description.sdp);
    if (description.type == SdpType::Offer) {
      lastRemoteOffer_ = description.sdp;
      auto ufrag = SdpEdit::iceUfrag(description.sdp).value_or("");
      // A changed ufrag in a later offer means the peer restarted ICE; the first offer never
      // counts, since nothing was stored before it.
      remoteRestarted_ = !lastRemoteUfrag_.empty() && ufrag != lastRemoteUfrag_;
      lastRemoteUfrag_ = ufrag;
      return;
    }
    // Every answer is applied: one to a later offer may pick another payload.
    if (description.sdp == lastAppliedAnswer_) return;
    // The same answer text twice is applied once; offer and answer are copied while mutex_ is
    // held.
    lastAppliedAnswer_ = description.sdp;
    offer = lastLocalOffer_;
    answer = description.sdp;
  }
  // Runs outside mutex_, since it may change element states.
  applyAnswer(offer, answer);
}

// Runs the encoder for the codec the answer kept first, and Opus DTX as asked.
void GstPeerConnection::applyAnswer(const std::string& offer, const std::string& answer) {
  // Chains may be swapped (element states change): under build_, not mutex_.
  std::lock_guard<std::mutex> build(build_);
  std::vector<std::shared_ptr<GstTransceiver>> transceivers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    transceivers = transceivers_;
  }
  // Empty when no video codec was chosen; video transceivers are then left as they are.
  auto chosen = SdpEdit::chosenVideoCodec(offer, answer);
  for (auto& t : transceivers) {
    if (t->kind == MediaType::Audio && t->encoder) {
      // DTX on encoder and payloader together follows the answer.
      bool dtx = SdpEdit::opusDtx(answer);
      g_object_set(t->encoder, "dtx", dtx, nullptr);
      g_object_set(t->payloader, "dtx", dtx, nullptr);
      continue;
    }
    if (t->kind != MediaType::Video || !t->video || !chosen || !t->primary) continue;
    // The encoder the pictures go through now; the one before the first answer
    // encodes the primary. Taken before a swap makes the kept codec the primary.
    VideoCodecInfo encoding;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Before the first answer sendingVideo_ is empty and the primary's encoder is the one
      // running.
      encoding = sendingVideo_ ? sendingVideo_->second : *t->primary;
    }
    bool otherName = upperName(chosen->info.name) != upperName(t->primary->name);
    // Example: primary H265 and an answer keeping H264 at 102: the chain is swapped and then sends
    // payload 102.
    if (otherName) swapVideoChain(*t, chosen->info, chosen->payloadType);
    if (congestion_)
      congestion_->answered(bitrateHints(chosen->answerParameters), chosen->payloadType);
    // Set even without a swap, since an answer may number the same codec differently.
    g_object_set(t->payloader, "pt", static_cast<guint>(chosen->payloadType), nullptr);
    bool sameCodec, firstAnswer;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sendCodecs_["video"] = "video/" + chosen->info.name;
      sendPayloads_["video"] = chosen->payloadType;
      // A new chain always needs its own encoder.
      sameCodec = !otherName && chosen->info.isEqualToCodecInfo(encoding);
      firstAnswer = !sendingVideo_;
      sendingVideo_ = std::make_pair(chosen->payloadType, chosen->info);
    }
    // The same codec keeps its encoder, except at the first answer carrying a start bitrate, where
    // a new encoder takes up that hint.
    if (sameCodec && (!firstAnswer || !chosen->answerParameters.count("x-google-start-bitrate")))
      continue;  // Already encoding this.
    auto encoder =
        core_->encoderFactory ? core_->encoderFactory->createEncoder(chosen->info) : nullptr;
    if (!encoder) continue;
    auto hint = [&](const char* key) -> std::optional<unsigned> {
      auto it = chosen->answerParameters.find(key);
      if (it == chosen->answerParameters.end()) return std::nullopt;
      // std::stoul stops at the first non-digit, so "800kbps" gives 800; text without leading
      // digits throws and gives no hint.
      try {
        return static_cast<unsigned>(std::stoul(it->second));
      } catch (...) {
        return std::nullopt;
      }
    };
    // The answer's start and max hints, when present, reach the new encoder.
    t->video->useEncoder(std::move(encoder), hint("x-google-start-bitrate"),
                         hint("x-google-max-bitrate"));
  }
}

BitrateHints GstPeerConnection::bitrateHints(const std::map<std::string, std::string>& parameters) {
  auto hint = [&](const char* key) -> std::optional<unsigned> {
    auto it = parameters.find(key);
    // Stricter than the hints above: only 1 to 9 digits pass, so "800kbps" or "" gives no hint and
    // 999999999 is the largest value, well inside unsigned.
    if (it == parameters.end() || it->second.empty() ||
        it->second.find_first_not_of("0123456789") != std::string::npos || it->second.size() > 9)
      return std::nullopt;
    return static_cast<unsigned>(std::stoul(it->second));
  };
  return {hint("x-google-min-bitrate"), hint("x-google-start-bitrate"),
          hint("x-google-max-bitrate")};
}

void GstPeerConnection::addIceCandidate(const IceCandidate& candidate, CompletionHandler done) {
  bool closed;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed = closed_;
  }
  // A closed connection, empty text or a negative media index fails at once.
  if (closed || candidate.sdp.empty() || candidate.sdpMLineIndex < 0) {
    core_->signal.async([done] { done(RtcError{"the candidate cannot be added"}); });
    return;
  }
  // A leading a= is stripped: "a=candidate:1 ..." becomes "candidate:1 ...".
  std::string line = candidate.sdp.rfind("a=", 0) == 0 ? candidate.sdp.substr(2) : candidate.sdp;
  // webrtcbin drops what it cannot use with a warning only; the same checks
  // here make that the failure it is.
  if (auto why = unusable(line, candidate.sdpMLineIndex)) {
    core_->signal.async([done, why = *why] { done(RtcError{why}); });
    return;
  }
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                        line.c_str());
  // Success means webrtcbin was handed the line.
  core_->signal.async([done] { done(std::nullopt); });
}

// Checks the candidate text and its media index against the remote description; returns the reason
// it cannot be used, or nothing.
std::optional<std::string> GstPeerConnection::unusable(const std::string& line, int mline) const {
  if (line.rfind("candidate:", 0) != 0) return "not a candidate line";
  std::optional<size_t> media;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    media = remoteMediaCount_;
  }
  // Only once a remote description has set the count; before that any index passes.
  if (media && static_cast<size_t>(mline) >= *media) {
    return "no media line " + std::to_string(mline) + " in the remote description";
  }
  // A host name ending in .local (mDNS) is resolved later, not parsed now.
  bool mdns = line.find(".local ") != std::string::npos;
  if (nice_ && !mdns) {
    std::string sdp = "a=" + line;
    // Component 1 serves the syntax check only; the parsed candidate is freed at once.
    NiceCandidate* parsed = nice_agent_parse_remote_candidate_sdp(nice_, 1, sdp.c_str());
    if (!parsed) return "the candidate cannot be parsed";
    nice_candidate_free(parsed);
  }
  return std::nullopt;
}

// --- Signals (webrtcbin's thread: hop, never block) ---------------------------

void GstPeerConnection::iceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
  handover::received(self);
  static_cast<GstPeerConnection*>(self)->onLocalCandidate(mline, candidate);
}

void GstPeerConnection::onLocalCandidate(guint mline, const gchar* candidate) {
  IceCandidate c;
  c.sdp = candidate ? candidate : "";
  // Stored without "a=", as addIceCandidate accepts either form.
  if (c.sdp.rfind("a=", 0) == 0) c.sdp = c.sdp.substr(2);
  c.sdpMLineIndex = static_cast<int>(mline);
  withDelegate([c](PeerConnectionDelegate& delegate, GstPeerConnection& pc) {
    IceCandidate withMid = c;
    {
      std::lock_guard<std::mutex> guard(pc.mutex_);
      if (pc.closed_) return;
      // The mid comes from the local description current at delivery; without one, or for an index
      // past its media, sdpMid stays unset.
      if (pc.localDescription_) {
        // The media id of the candidate's media line.
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(pc.localDescription_->sdp.c_str(), &sdp) == GST_SDP_OK) {
          if (static_cast<guint>(c.sdpMLineIndex) < gst_sdp_message_medias_len(sdp)) {
            const char* mid = gst_sdp_media_get_attribute_val(
                gst_sdp_message_get_media(sdp, static_cast<guint>(c.sdpMLineIndex)), "mid");
            if (mid) withMid.sdpMid = mid;
          }
        }
        if (sdp) gst_sdp_message_free(sdp);
      }
    }
    delegate.peerConnectionDidGenerateIceCandidate(pc, withMid);
  });
}

void GstPeerConnection::stateNotify(GstElement* webrtc, GParamSpec*, gpointer self) {
  handover::received(self);
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  PeerConnectionState s = PeerConnectionState::New;
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      s = PeerConnectionState::Connecting;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      s = PeerConnectionState::Connected;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      s = PeerConnectionState::Disconnected;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      s = PeerConnectionState::Failed;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      s = PeerConnectionState::Closed;
      break;
    default:
      break;
  }
  static_cast<GstPeerConnection*>(self)->hop([s](GstPeerConnection& pc) {
    {
      std::lock_guard<std::mutex> guard(pc.mutex_);
      // Repeats of the last state reported are dropped.
      if (pc.closed_ || pc.lastState_ == s) return;
      pc.lastState_ = s;
      // On each change to Connected every video sender is set to send.
      if (s == PeerConnectionState::Connected)
        for (auto& t : pc.transceivers_)
          if (t->video) t->video->setSending(true);
    }
    // The delegate is called outside mutex_.
    if (auto delegate = pc.delegate_.lock())
      delegate->peerConnectionDidChangeConnectionState(pc, s);
  });
}

void GstPeerConnection::remoteChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer self) {
  handover::received(self);
  static_cast<GstPeerConnection*>(self)->onRemoteChannel(channel);
}

// Values the remote channel was created without are left unset in the configuration.
void GstPeerConnection::onRemoteChannel(GstWebRTCDataChannel* channel) {
  DataChannelConfiguration config;
  gboolean ordered = TRUE;
  // -1 means unset for both, leaving the configuration's optional empty.
  gint maxRetransmits = -1, maxLifetime = -1;
  gchar* protocol = nullptr;
  g_object_get(channel, "ordered", &ordered, "max-retransmits", &maxRetransmits,
               "max-packet-lifetime", &maxLifetime, "protocol", &protocol, nullptr);
  config.isOrdered = ordered;
  if (maxRetransmits >= 0) config.maxRetransmits = maxRetransmits;
  if (maxLifetime >= 0) config.maxPacketLifeTime = maxLifetime;
  config.protocol = protocol ? protocol : "";
  g_free(protocol);
  // The wrapper takes its own reference to webrtcbin's channel.
  auto wrapper = std::make_shared<GstDataChannel>(core_, channel, config);
  wrapper->setBin(webrtc_);
  wrapper->connect();  // Before any message can arrive.
  {
    std::lock_guard<std::mutex> guard(mutex_);
    channels_.push_back(wrapper);
    // remoteChannels_ keeps channels webrtcbin opened until teardown; channels_ is the list close
    // walks.
    remoteChannels_.push_back(wrapper);
  }
  withDelegate([wrapper](PeerConnectionDelegate& delegate, GstPeerConnection& pc) {
    delegate.peerConnectionDidOpenDataChannel(pc, wrapper);
  });
}

void GstPeerConnection::padAdded(GstElement*, GstPad* pad, gpointer self) {
  handover::received(self);
  // Only source pads carry remote media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  static_cast<GstPeerConnection*>(self)->onPadAdded(pad);
}

// Remote media: video goes through the depayloader to the decoder factory's
// decoder as whole access units; audio is received and dropped.
void GstPeerConnection::onPadAdded(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // Falls back to the queried caps when none are set yet.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  auto receiver = std::make_unique<Receiver>();
  const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
  const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
  guint ssrc = 0;
  if (s) gst_structure_get_uint(s, "ssrc", &ssrc);
  receiver->kind = media ? media : "";
  receiver->codecName = encoding ? upperName(encoding) : "";
  receiver->ssrc = ssrc;
  if (caps) gst_caps_unref(caps);

  std::vector<GstElement*> chain;
  // Video of a known codec becomes depayloader, capsfilter and appsink, fed as whole access units
  // or VP8 frames; anything else ends in a fakesink.
  if (receiver->kind == "video" && isVideoCodecName(receiver->codecName)) {
    bool hevc = receiver->codecName == "H265", vp8 = receiver->codecName == "VP8";
    GstElement* depay = gst_element_factory_make(vp8    ? "rtpvp8depay"
                                                 : hevc ? "rtph265depay"
                                                        : "rtph264depay",
                                                 nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* out =
        gst_caps_from_string(vp8    ? "video/x-vp8"
                             : hevc ? "video/x-h265,stream-format=byte-stream,alignment=au"
                                    : "video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(filter, "caps", out, nullptr);
    gst_caps_unref(out);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // No clock waits and no preroll, so the sink never holds the pipeline back.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Receiver::newSample;
    // The raw Receiver is the callback data; receivers_ keeps it alive.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, receiver.get(), nullptr);
    if (core_->decoderFactory) {
      // The decoder is asked for by codec name alone, with no parameters, and starts decoding at
      // once.
      receiver->decoder = core_->decoderFactory->createDecoder({receiver->codecName, {}});
      if (receiver->decoder) receiver->decoder->startDecode();
    }
    chain = {depay, filter, sink};
  } else {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    chain = {sink};
  }
  // A streaming thread: mutex_ only for the list, never across a state change.
  Receiver* added = receiver.get();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
      // Closed meanwhile: the floating elements are sunk and freed, and the receiver goes with its
      // unique_ptr.
      for (GstElement* e : chain) gst_object_unref(gst_object_ref_sink(e));
      return;
    }
    receivers_.push_back(std::move(receiver));
  }
  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
  for (size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
  // Downstream first, so no element pushes into one that is still stopped.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) gst_element_sync_state_with_parent(*it);
  // The stream's SSRC as its packets carry it (the pad's caps may lack it).
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return GST_PAD_PROBE_OK;
        auto* receiver = static_cast<Receiver*>(data);
        {
          std::lock_guard<std::mutex> guard(receiver->mutex);
          receiver->ssrc = gst_rtp_buffer_get_ssrc(&rtp);
        }
        gst_rtp_buffer_unmap(&rtp);
        // Removes itself after the first RTP packet that maps; a buffer that does not map leaves
        // it in place.
        return GST_PAD_PROBE_REMOVE;
      },
      added, nullptr);
  GstPad* sinkpad = gst_element_get_static_pad(chain.front(), "sink");
  gst_pad_link(pad, sinkpad);
  gst_object_unref(sinkpad);
}

// --- Data channels -----------------------------------------------------------

std::shared_ptr<DataChannel> GstPeerConnection::dataChannel(
    const std::string& label, const DataChannelConfiguration& config) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return nullptr;
  // Runs entirely under mutex_, webrtcbin's signal included.
  GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN,
                                            static_cast<gboolean>(config.isOrdered), nullptr);
  // Must be G_TYPE_INT: another type is ignored and the channel becomes reliable.
  if (config.maxRetransmits)
    gst_structure_set(options, "max-retransmits", G_TYPE_INT, *config.maxRetransmits, nullptr);
  if (config.maxPacketLifeTime)
    gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *config.maxPacketLifeTime,
                      nullptr);
  if (!config.protocol.empty())
    gst_structure_set(options, "protocol", G_TYPE_STRING, config.protocol.c_str(), nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options, &channel);
  gst_structure_free(options);
  // Null from webrtcbin means no channel was made.
  if (!channel) return nullptr;
  auto wrapper = std::make_shared<GstDataChannel>(core_, channel, config);
  // The wrapper took its own reference, so the one from the signal is released.
  gst_object_unref(channel);
  wrapper->setBin(webrtc_);
  wrapper->connect();
  channels_.push_back(wrapper);
  return wrapper;
}

// --- State -------------------------------------------------------------------

void GstPeerConnection::close() {
  // Data channels are collected under mutex_ and closed outside it.
  std::vector<std::shared_ptr<GstDataChannel>> channels;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A second close, or one before start, only marks the connection closed.
    if (closed_ || !pipeline_) {
      closed_ = true;
      return;
    }
    closed_ = true;
    for (auto& weak : channels_)
      if (auto c = weak.lock()) channels.push_back(c);
  }
  // Channels first, so the peer sees them end before the transport goes.
  for (auto& c : channels) c->close();
  auto self = weak_from_this().lock();
  if (!self) {
    teardown(channels);  // From the destructor: nothing to wait for.
    return;
  }
  // Their closing needs the transport for a moment: the pipeline stops once
  // they are closed, or after 200 ms, on the signalling queue and not on the
  // caller's, which is not held up.
  {
    std::lock_guard<std::mutex> guard(core_->mutex);
    // core_->closing counts connections still tearing down; awaitChannelsClosed lowers it and
    // notifies core_->closed.
    ++core_->closing;
  }
  awaitChannelsClosed(self, std::move(channels),
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
}

// self keeps the connection alive across every retry, so teardown runs even when the caller has
// dropped its last reference.
void GstPeerConnection::awaitChannelsClosed(std::shared_ptr<GstPeerConnection> self,
                                            std::vector<std::shared_ptr<GstDataChannel>> channels,
                                            std::chrono::steady_clock::time_point deadline) {
  bool open = false;
  // Polled every 5 ms until all are closed or 200 ms have passed, at most about 40 checks.
  for (auto& c : channels) open = open || c->readyState() != DataChannelState::Closed;
  if (open && std::chrono::steady_clock::now() < deadline) {
    auto& queue = self->core_->signal;
    queue.after(std::chrono::milliseconds(5),
                [self = std::move(self), channels = std::move(channels), deadline]() mutable {
                  awaitChannelsClosed(std::move(self), std::move(channels), deadline);
                });
    return;
  }
  self->teardown(channels);
  std::lock_guard<std::mutex> guard(self->core_->mutex);
  // Lowered under the core's mutex before notifying, so a waiter sees the new count.
  --self->core_->closing;
  self->core_->closed.notify_all();
}

void GstPeerConnection::teardown(const std::vector<std::shared_ptr<GstDataChannel>>& channels) {
  // build_ keeps chain builds and swaps from overlapping with the stop.
  std::lock_guard<std::mutex> build(build_);
  std::vector<std::shared_ptr<GstTransceiver>> transceivers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    transceivers = transceivers_;
  }
  if (congestion_) congestion_->stop();  // Ends pacing waits before the chains stop.
  for (auto& t : transceivers) {
    if (t->video) t->video->stop();
    if (t->audio) t->audio->stop();
  }
  // After this no webrtcbin signal can reach this object.
  for (gulong id : handlers_) g_signal_handler_disconnect(webrtc_, id);
  handlers_.clear();
  // TURN allocations go back to their servers now rather than time out there.
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice) {
    // Relays are released with a 2000 ms limit.
    RestartingNice::releaseRelays(ice, std::chrono::milliseconds(2000));
    gst_object_unref(ice);
  }
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // Channels lose their handlers only after the pipeline has gone to NULL.
  for (auto& c : channels) c->detach();
  std::lock_guard<std::mutex> guard(mutex_);
  // Remote channels are let go only here, at the end of teardown.
  remoteChannels_.clear();
}

PeerConnectionState GstPeerConnection::connectionState() const {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A closed connection reports Closed whatever webrtcbin says.
    if (closed_) return PeerConnectionState::Closed;
  }
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc_, "connection-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::Closed;
    default:
      return PeerConnectionState::New;
  }
}

SignalingState GstPeerConnection::signalingState() const {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return SignalingState::Closed;
  }
  GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
  g_object_get(webrtc_, "signaling-state", &state, nullptr);
  // webrtcbin's signalling state maps one to one; anything unlisted reads as Stable.
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::HaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::HaveRemotePrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::Closed;
    default:
      return SignalingState::Stable;
  }
}

std::optional<SessionDescription> GstPeerConnection::localDescription() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A copy of the last local description that took effect.
  return localDescription_;
}

}  // namespace vorn::rtc
