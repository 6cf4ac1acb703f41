// The process's peer-connection factory.
//
// Built once from a video encoder factory, a video decoder factory and an
// audio device. It owns the signalling queue on which every completion and
// delegate call of its connections and channels runs, and hands the device's
// recorded sound to every audio sender. Methods are thread-safe; the factory
// must outlive its connections and must not be destroyed on its signalling
// queue.
#pragma once

#include "vorn/rtc/AudioDevice.h"
#include "vorn/rtc/PeerConnection.h"
#include "vorn/rtc/VideoCodec.h"

#include <chrono>
#include <memory>

namespace vorn {
class EventQueue;
}

namespace vorn::rtc {

enum class LogLevel { Error, Warning, Info, Verbose };
// Engine diagnostics on standard error; Error (the default) shows almost none.
void setMinDebugLogLevel(LogLevel level);

struct PeerConnectionFactoryOptions {
  // Loopback interfaces are left out of ICE gathering unless this is false.
  bool ignoreLoopbackNetworkAdapter = true;
};

class PeerConnectionFactory {
 public:
  static std::shared_ptr<PeerConnectionFactory> create(
      std::shared_ptr<VideoEncoderFactory> encoderFactory,
      std::shared_ptr<VideoDecoderFactory> decoderFactory,
      std::shared_ptr<AudioDevice> audioDevice);
  virtual ~PeerConnectionFactory() = default;

  // Nothing when the engine cannot build a connection.
  virtual std::shared_ptr<PeerConnection> peerConnection(
      const Configuration& configuration, const MediaConstraints& constraints,
      std::weak_ptr<PeerConnectionDelegate> delegate) = 0;

  virtual std::shared_ptr<VideoSource> videoSource(bool isScreencast) = 0;
  virtual std::shared_ptr<VideoTrack> videoTrack(std::shared_ptr<VideoSource> source,
                                                 const std::string& trackId) = 0;
  virtual std::shared_ptr<AudioSource> audioSource(const MediaConstraints& constraints) = 0;
  virtual std::shared_ptr<AudioTrack> audioTrack(std::shared_ptr<AudioSource> source,
                                                 const std::string& trackId) = 0;

  virtual RtpCapabilities rtpSenderCapabilities(MediaType kind) const = 0;

  // Applies to connections made afterwards.
  virtual void setOptions(const PeerConnectionFactoryOptions& options) = 0;

  // The queue completions and delegate calls run on.
  virtual EventQueue& signalingQueue() = 0;

  // Returns once the connections closed so far have finished closing (their
  // network resources, TURN allocations among them, given back), or after
  // `limit`. For a process about to end.
  virtual void awaitClosed(std::chrono::milliseconds limit) { (void)limit; }
};

// Starts the engine's one-time work (libraries, the connection certificate)
// on the side, so that the first connection does not wait for it. Optional.
void prepareEngine();  // Call once, early, in a process that runs on.

}  // namespace vorn::rtc
