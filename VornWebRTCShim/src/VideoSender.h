// Sends one video track: pictures from the track's source go through the
// encoder the answer chose on an encode thread of their own, and the encoded
// access units into the connection's payloader. Pictures that arrive while
// the encoder is busy replace the one waiting, so capture never waits. The
// sender exists from the moment its transceiver does, so its parameters may
// be set before the first offer; the payloader's source comes with the first
// encoder.
//
// The degradation preference decides what gives under a low rate: with
// maintain-resolution the pictures are spaced so that each gets enough bits
// to stay sharp (the newest one is taken when its turn comes); with
// maintain-framerate every picture is encoded, at a smaller size when the
// rate is too short for the captured one (ResolutionScaler); otherwise every
// picture is encoded at its size and the quantiser rises. When the screen stops
// changing, the last picture is encoded again a few times shortly after, so
// whatever the moving picture blurred comes out sharp.
//
// Whatever the encoder makes of a picture, what leaves keeps to the rate: an
// encoder that overshoots (a key frame, or content its rate control cannot
// squeeze into the rate) makes the next picture wait until the link has had
// time for the excess (beyond a fifth of a second's worth). Sent regardless,
// the excess would overflow a narrow link's queue and lose packets of every
// picture.
#pragma once

#include "Gst.h"
#include "KeyFrameThrottle.h"
#include "ResolutionScaler.h"
#include "ScaledPictures.h"
#include "vorn/dispatch.h"
#include "vorn/rtc/PeerConnection.h"
#include "vorn/rtc/VideoCodec.h"

#include <gst/app/gstappsrc.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace vorn::rtc {

struct VideoSendCounters {
  uint64_t framesEncoded = 0;
  // Pictures the track's source gave while sending, encoded or not (a
  // picture waiting for the rate is replaced by the next).
  uint64_t framesCaptured = 0;
  uint64_t keyFramesEncoded = 0;
  uint64_t framesSent = 0;
  uint64_t bytesEncoded = 0;
  int frameWidth = 0;
  int frameHeight = 0;
  double framesPerSecond = 0;
  std::string encoderImplementation;
};

class VideoSender : public RtpSender {
 public:
  // `appsrc` may be null: setAppSrc() gives it before the first encoder.
  VideoSender(std::shared_ptr<VideoTrack> track, GstAppSrc* appsrc);
  ~VideoSender() override;

  RtpParameters parameters() const override;
  bool setParameters(const RtpParameters& parameters) override;
  std::shared_ptr<MediaStreamTrack> track() const override { return track_; }

  // Encodes with this encoder from the next picture on (first the offer's
  // primary codec, then the answer's); hints in kbit/s.
  void useEncoder(std::unique_ptr<VideoEncoder> encoder, std::optional<unsigned> startKbps,
                  std::optional<unsigned> maxKbps);
  // Encodes a small black picture unless a real one is waiting, so the media
  // caps reach webrtcbin before the offer even while capture is idle. The
  // receiver never sees it: nothing is sent before the connection is up, and
  // the next real picture (another size) starts with a key frame.
  void prime();
  // The connection is up: pictures count in the statistics from now on (those
  // encoded before went nowhere), starting with a key frame of the newest
  // picture, even on a still screen.
  void setSending(bool sending);
  // Pushes into another payloader's source (of another codec) from the next
  // encoder on: what the current encoder still makes never reaches it.
  void setAppSrc(GstAppSrc* appsrc);
  // The receiver asked for a key frame (PLI/FIR). At most one forced key
  // frame goes per interval (KeyFrameThrottle): a request inside it is
  // answered at its end. A still screen brings no new picture, so the last
  // one is encoded again to carry the key frame.
  void requestKeyFrame();
  // The latest round trip to the receiver: key frames asked for are spaced
  // by a few of them.
  void setRoundTrip(int64_t rttNs);
  // What the congestion controller leaves for video (bit/s): the encoder
  // rate never goes above it.
  void setNetworkTargetBps(int64_t bps);
  // The next picture is padded to about this many bytes (where the codec can
  // pad), so that it probes the path; unless it was taken more than
  // kProbeLifetimeNs after the request (a still screen): the congestion
  // controller paces a probe only within that time, and would send a late
  // one within a picture's share, a burst into the queue it asked about.
  void requestProbe(int64_t bytes);
  static constexpr int64_t kProbeLifetimeNs = 500'000'000;
  std::optional<int64_t> networkTargetBps() const;
  VideoSendCounters counters() const;
  // Ends the encode thread; nothing is pushed afterwards.
  void stop();

 private:
  void run();
  void onEncoded(const EncodedImage& image);
  void frameArrived(const VideoFrame& frame);
  std::pair<uint32_t, uint32_t> ratesLocked() const;
  // Earliest uptime (ns) at which the next picture may be encoded.
  int64_t notBeforeLocked(std::pair<uint32_t, uint32_t> rate) const;
  bool keepsFramerateLocked() const;

  std::shared_ptr<VideoTrack> track_;
  GstAppSrc* appsrc_;
  GstAppSrc* nextAppsrc_ = nullptr;  // Taken up with the next encoder.
  std::shared_ptr<VideoSource::Sink> sink_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<VideoFrame> pending_;
  std::optional<VideoFrame> last_;  // The newest picture, for key frames on request.
  bool stopping_ = false;
  bool keyRequested_ = false;     // A key frame goes with the next picture, at once.
  KeyFrameThrottle keyThrottle_;  // The receiver's requests.
  bool ratesChanged_ = false;
  bool sending_ = false;
  RtpParameters parameters_;
  std::unique_ptr<VideoEncoder> nextEncoder_;
  std::unique_ptr<VideoEncoder> encoder_;  // Encode thread only (swapped under the lock).
  bool started_ = false;
  unsigned hintStartKbps_ = 3000, hintMaxKbps_ = 20000;
  std::optional<unsigned> networkKbps_;
  VideoSendCounters counters_;
  std::deque<int64_t> recentFrames_;  // Encode times (ns) within the last second.
  // Encode thread only, read under the lock.
  int64_t lastEncodeNs_ = 0;
  // Bits sent beyond what the rate has carried away since, as of debtAtNs_.
  double debtBits_ = 0;
  int64_t debtAtNs_ = 0;
  std::deque<int64_t> arrivals_;  // Pictures captured within the last second.
  int encodedPixels_ = 0;
  // The still picture's refinement: when the next pass is due, and how many were made.
  std::optional<int64_t> refineAtNs_;
  int refinePasses_ = 0;
  int lastQp_ = -1;
  int64_t lastDeltaBytes_ = 0;  // The picture just encoded, when not a key frame.
  int64_t probeBytes_ = 0;
  int64_t probeAskedNs_ = 0;
  int64_t probeForPicture_ = 0;  // The picture being encoded is padded to this.
  // Encode thread only: the picture being encoded, for the latency trace.
  int64_t tracedCapturedNs_ = 0, tracedTakenNs_ = 0, tracedStartNs_ = 0;
  // Encode thread only: the encode size and the smaller pictures.
  ResolutionScaler scaler_;
  ScaledPictures scaledPictures_;
  bool scaledDown_ = false;  // Written by the encode thread, under the lock.
  std::thread thread_;
};

}  // namespace vorn::rtc
