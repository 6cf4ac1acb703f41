/*
 * Builds the peer-connection factory around one shared Core, so every connection, source and track
 * it makes draws on the same encoder and decoder factories, audio device and hub, queues and close
 * counter. The constructor registers the hub with the audio device and the destructor terminates
 * the device. Both prepareEngine and create initialize GStreamer first. prepareEngine also creates
 * and discards a few elements on a detached thread. The free Vorn functions only forward to create
 * and to the transceiver.
 */
#include "Core.h"
#include "Gst.h"
#include "GstPeerConnection.h"
#include "vorn/rtc/Bridge.h"

#include <algorithm>
#include <thread>

namespace vorn::rtc {

namespace {

class GstFactory : public PeerConnectionFactory {
 public:
  explicit GstFactory(std::shared_ptr<Core> core) : core_(std::move(core)) {
    // With the hub as the device's delegate, each recorded block reaches every audio sender's sink
    // that is still alive.
    if (core_->audioDevice) core_->audioDevice->initializeWithDelegate(core_->audioHub);
  }
  ~GstFactory() override {
    if (core_->audioDevice) core_->audioDevice->terminateDevice();
  }

  std::shared_ptr<PeerConnection> peerConnection(
      const Configuration& configuration, const MediaConstraints&,
      std::weak_ptr<PeerConnectionDelegate> delegate) override {
    auto pc = std::make_shared<GstPeerConnection>(core_, std::move(delegate));
    // A connection whose start rejects the configuration is dropped here, and the caller gets
    // nullptr instead.
    if (!pc->start(configuration)) return nullptr;
    return pc;
  }

  std::shared_ptr<VideoSource> videoSource(bool isScreencast) override {
    return std::make_shared<VideoSource>(isScreencast);
  }
  std::shared_ptr<VideoTrack> videoTrack(std::shared_ptr<VideoSource> source,
                                         const std::string& trackId) override {
    return std::make_shared<VideoTrack>(std::move(source), trackId);
  }
  std::shared_ptr<AudioSource> audioSource(const MediaConstraints&) override {
    return std::make_shared<AudioSource>();
  }
  std::shared_ptr<AudioTrack> audioTrack(std::shared_ptr<AudioSource> source,
                                         const std::string& trackId) override {
    return std::make_shared<AudioTrack>(std::move(source), trackId);
  }

  RtpCapabilities rtpSenderCapabilities(MediaType kind) const override {
    RtpCapabilities caps;
    if (kind == MediaType::Audio) {
      caps.codecs.push_back(
          {"opus", MediaType::Audio, 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}});
      return caps;
    }
    // Kinds other than audio and video, or video without an encoder factory, get an empty list.
    if (kind != MediaType::Video || !core_->encoderFactory) return caps;
    for (auto& info : core_->encoderFactory->supportedCodecs())
      caps.codecs.push_back({info.name, MediaType::Video, 90000, 0, info.parameters});
    // These follow the encoder's own codecs, at the video clock rate, with no channels and no
    // parameters.
    for (const char* extra : {"red", "ulpfec", "rtx"})
      caps.codecs.push_back({extra, MediaType::Video, 90000, 0, {}});
    return caps;
  }

  void setOptions(const PeerConnectionFactoryOptions& options) override {
    // The option is inverted: ignoring the loopback adapter means not including it.
    core_->includeLoopback.store(!options.ignoreLoopbackNetworkAdapter);
  }

  EventQueue& signalingQueue() override { return core_->signal; }

  void awaitClosed(std::chrono::milliseconds limit) override {
    std::unique_lock<std::mutex> lock(core_->mutex);
    // Returns once every connection's close has finished or `limit` has passed, whichever comes
    // first. It relies on `closing` being lowered under `mutex` and `closed` being notified; the
    // predicate is rechecked on each wakeup.
    core_->closed.wait_for(lock, limit, [&] { return core_->closing == 0; });
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

void prepareEngine() {
  Gst::ensureInitialized();
  // The first DTLS element of the process makes the connection's certificate
  // (an RSA key: a few hundred milliseconds), and every first element of a
  // kind loads its plugin. Done now, on the side, the first offer does not
  // wait for them. Only for a process that lives on: one ending while this
  // runs may crash in the libraries' exit handlers.
  std::thread([] {
    for (const char* name : {"dtlsdec", "webrtcbin", "rtph264pay", "opusenc"})
      if (GstElement* element = gst_element_factory_make(name, nullptr))
        gst_object_unref(gst_object_ref_sink(element));
  }).detach();
}

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::create(
    std::shared_ptr<VideoEncoderFactory> encoderFactory,
    std::shared_ptr<VideoDecoderFactory> decoderFactory, std::shared_ptr<AudioDevice> audioDevice) {
  Gst::ensureInitialized();
  return std::make_shared<GstFactory>(std::make_shared<Core>(
      std::move(encoderFactory), std::move(decoderFactory), std::move(audioDevice)));
}

std::shared_ptr<PeerConnectionFactory> VornMakePeerConnectionFactory(
    std::shared_ptr<VideoEncoderFactory> encoderFactory,
    std::shared_ptr<VideoDecoderFactory> decoderFactory, std::shared_ptr<AudioDevice> audioDevice) {
  return PeerConnectionFactory::create(std::move(encoderFactory), std::move(decoderFactory),
                                       std::move(audioDevice));
}

bool VornSetCodecPreferences(RtpTransceiver& transceiver,
                             const std::vector<RtpCodecCapability>& codecs, RtcError* errorOut) {
  return transceiver.setCodecPreferences(codecs, errorOut);
}

}  // namespace vorn::rtc
