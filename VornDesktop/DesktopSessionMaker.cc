// The sessions the agent makes: the real engine, the X11 screen capturer, the
// pointer tracker and the still encoder.
#include "AgentEnvironment.h"
#include "DesktopSession.h"
#include "Engine.h"
#include "SessionMaker.h"
#include "capture/CursorTracker.h"
#include "capture/ScreenCapturer.h"
#include "capture/StillEncoder.h"

namespace vorn {

namespace {

// Adapts a CursorTracker to CursorFeed; the destructor stops the tracker, so dropping the feed
// also stops tracking.
class TrackerFeed : public CursorFeed {
 public:
  explicit TrackerFeed(std::shared_ptr<CursorTracker> tracker) : tracker_(std::move(tracker)) {}
  ~TrackerFeed() override { tracker_->stop(); }
  void start() override { tracker_->start(); }
  void stop() override { tracker_->stop(); }
  void setDisplay(uint32_t displayID) override { tracker_->setDisplay(displayID); }

 private:
  std::shared_ptr<CursorTracker> tracker_;
};

}  // namespace

SessionEnvironment agentEnvironment(CaptureMaker makeCapture) {
  SessionEnvironment env;
  // The engine factory is fetched when called, so every session shares the one process-wide
  // factory.
  env.factory = [] { return Engine::factory(); };
  env.hevcHardware = DesktopEncoderFactory::hevcHardware();
  env.codecPreferences = &DesktopEncoderFactory::preferences;
  // Both sound hooks go to the one shared audio device, so whatever session is running switches
  // and feeds the same device.
  env.setSoundOn = [](bool on) { Engine::audio()->setOn(on); };
  env.pushSound = [](const rtc::AudioSamples& samples) { Engine::audio()->push(samples); };
  env.makeCapture = std::move(makeCapture);
  env.makeCursorFeed = [](uint32_t displayID, SessionEnvironment::CursorSink sink) {
    auto tracker = CursorTracker::create(
        displayID, [sink](const CursorState& state, const std::optional<CursorImage>& image) {
          sink(state, image);
        });
    return std::unique_ptr<CursorFeed>(new TrackerFeed(std::move(tracker)));
  };
  env.encodeStill = [](const rtc::VideoFrame& frame, const std::optional<StillCursor>& cursor,
                       bool webp) -> std::optional<StillPicture> {
    // A frame without a buffer gives no still.
    if (!frame.buffer) return std::nullopt;
    std::optional<StillEncoder::Cursor> overlay;
    if (cursor) {
      const CursorImage& image = cursor->image;
      // The overlay carries the cursor image, its state, its size and its hot spot for drawing on
      // the still.
      overlay =
          StillEncoder::Cursor{image.image, cursor->state, image.w, image.h, image.hx, image.hy};
    }
    auto still = StillEncoder::encode(*frame.buffer, overlay, webp);
    if (!still) return std::nullopt;
    return StillPicture{std::move(still->data), still->mime, still->width, still->height};
  };
  return env;
}

SessionMaker makeSessionMaker() {
  // Each call makes a new session with its own environment, whose capture is the X11 screen
  // capturer built for the shape the session asks for.
  return [](const std::string& id) -> std::shared_ptr<HostedSession> {
    return DesktopSession::create(
        id, agentEnvironment([](const CaptureShape& shape, SessionEnvironment::PictureSink picture,
                                SessionEnvironment::SoundSink sound,
                                SessionEnvironment::StoppedSink stopped) {
          return std::make_shared<ScreenCapturer>(shape, picture, sound, stopped);
        }));
  };
}

}  // namespace vorn
