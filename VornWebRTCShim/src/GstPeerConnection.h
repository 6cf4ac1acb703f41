// A peer connection: one pipeline with one webrtcbin, the send chains of its
// transceivers and the receive chains of the remote media.
#pragma once

#include "CongestionController.h"
#include "Core.h"
#include "Gst.h"
#include "GstDataChannel.h"
#include "SdpEdit.h"
#include "VideoSender.h"
#include "vorn/rtc/PeerConnection.h"

#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace vorn::rtc {

class GstTransceiver;
GstPromise* makeStatsPromise(std::function<void(GstStructure*)> onReply);
struct Receiver;

class GstPeerConnection : public PeerConnection,
                          public std::enable_shared_from_this<GstPeerConnection> {
 public:
  GstPeerConnection(std::shared_ptr<Core> core, std::weak_ptr<PeerConnectionDelegate> delegate);
  ~GstPeerConnection() override;
  // False when webrtcbin cannot be built.
  bool start(const Configuration& configuration);

  std::shared_ptr<RtpTransceiver> addTransceiver(std::shared_ptr<MediaStreamTrack> track,
                                                 const RtpTransceiverInit& init) override;
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const override;
  void offer(const MediaConstraints& constraints, DescriptionHandler done) override;
  void answer(const MediaConstraints& constraints, DescriptionHandler done) override;
  void setLocalDescription(const SessionDescription& description, CompletionHandler done) override;
  void setRemoteDescription(const SessionDescription& description, CompletionHandler done) override;
  void addIceCandidate(const IceCandidate& candidate, CompletionHandler done) override;
  void statistics(StatsHandler done) override;
  std::shared_ptr<DataChannel> dataChannel(const std::string& label,
                                           const DataChannelConfiguration& config) override;
  void close() override;
  PeerConnectionState connectionState() const override;
  SignalingState signalingState() const override;
  std::optional<SessionDescription> localDescription() const override;

 private:
  using Task = std::function<void()>;
  void hop(std::function<void(GstPeerConnection&)> task);
  void withDelegate(std::function<void(PeerConnectionDelegate&, GstPeerConnection&)> call);
  void createDescription(bool isOffer, bool iceRestart, DescriptionHandler done);
  void whenCapsReady(int triesLeft, Task then);
  bool sendCapsReady() const;
  void buildVideoChain(GstTransceiver& transceiver);
  void preferDecodableCodecs();
  void linkVideoChain(GstTransceiver& transceiver, const VideoCodecInfo& codec, int pt,
                      std::optional<guint> seqnumOffset = std::nullopt);
  void swapVideoChain(GstTransceiver& transceiver, const VideoCodecInfo& codec, int pt);
  void applyAnswer(const std::string& offer, const std::string& answer);
  void silenceReplacedChain(const std::optional<SdpEdit::ChosenCodec>& chosen);
  void setDescription(const SessionDescription& description, bool local, CompletionHandler done);
  void described(const SessionDescription& description, bool local);
  void buildReport(const GstStructure* reply, StatsReport& report);
  void onPadAdded(GstPad* pad);
  void onRemoteChannel(GstWebRTCDataChannel* channel);
  void onLocalCandidate(guint mline, const gchar* candidate);
  std::string edited(const std::string& sdp, bool isOffer, bool iceRestart);
  static BitrateHints bitrateHints(const std::map<std::string, std::string>& parameters);
  static void awaitChannelsClosed(std::shared_ptr<GstPeerConnection> self,
                                  std::vector<std::shared_ptr<GstDataChannel>> channels,
                                  std::chrono::steady_clock::time_point deadline);
  // Why webrtcbin would drop this candidate line ("candidate:…"), if it would.
  std::optional<std::string> unusable(const std::string& line, int mline) const;
  void teardown(const std::vector<std::shared_ptr<GstDataChannel>>& channels);
  static void padAdded(GstElement*, GstPad* pad, gpointer self);
  static void iceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
  static void stateNotify(GstElement*, GParamSpec*, gpointer self);
  static void remoteChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer self);

  std::shared_ptr<Core> core_;
  std::weak_ptr<PeerConnectionDelegate> delegate_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  NiceAgent* nice_ = nullptr;
  std::vector<gulong> handlers_;

  // Serialises changes to the pipeline's elements (chains built, swapped).
  // Taken by API callers and the signalling queue only, never by a streaming
  // thread, and never while mutex_ is held; element states change under it.
  std::mutex build_;
  // Guards the fields below; held briefly, never across a GStreamer state
  // change or a call that waits for a streaming thread (pad-added takes it).
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<GstTransceiver>> transceivers_;
  std::vector<std::weak_ptr<GstDataChannel>> channels_;
  std::vector<std::shared_ptr<GstDataChannel>> remoteChannels_;
  std::vector<std::unique_ptr<Receiver>> receivers_;
  std::string lastLocalOffer_;
  std::string lastRemoteUfrag_;
  std::string lastRemoteOffer_;
  std::optional<size_t> remoteMediaCount_;  // Media lines of the remote description.
  std::optional<std::string> localUfrag_;
  std::optional<SessionDescription> localDescription_;
  std::string lastAppliedAnswer_;
  // The video codec being sent: its payload type and parameters.
  std::optional<std::pair<int, VideoCodecInfo>> sendingVideo_;
  bool remoteRestarted_ = false;
  std::map<uint32_t, std::string> sendKinds_;      // SSRC → "video"/"audio".
  std::map<std::string, std::string> sendCodecs_;  // "video"/"audio" → mime type.
  std::map<std::string, int> sendPayloads_;
  PeerConnectionState lastState_ = PeerConnectionState::New;
  // Rate control of the (one) video stream; made with its send chain.
  std::shared_ptr<CongestionController> congestion_;

  friend class GstTransceiver;
  friend struct StatsBuilder;
};

}  // namespace vorn::rtc
