// Captures one X11 display (a RandR monitor) as NV12 pictures, and on request
// the system sound, behind the FrameCapture protocol.
//
// Pictures are driven by XDamage: a still screen yields no new pictures, and
// the re-send timer sends the last one again every 1 to 1.25 s. A change
// after a quiet time is taken about 2 ms after its first damage (the rest of
// the draw comes in meanwhile), else when a frame interval has passed since
// the last picture (or up to 2 ms before, so pictures fall in step with a
// drawer at the frame rate; one whose draws keep landing well before the
// slots has the slots moved onto them): grabs never exceed `shape.fps`. They take only what
// changed: the damaged parts of the monitor are MIT-SHM grabbed into a kept
// copy of it, scaled and converted into a kept NV12 picture, of which each
// picture handed to `deliver` (on the queue "vorn.desktop.screen") is a
// pooled copy. X grabs never hold the pointer; with `showsCursor` the XFixes
// pointer image is drawn in for the part it covers, and its place is
// converted again before the next picture.
//
// Windows of the parent process that are kept above the others ("covers")
// are left out of the picture by painting it from the window tree (see
// Composer.h); that costs a few milliseconds per picture and is done only
// while there are covers.
//
// Display ids follow vorn/x11_display_id.h; 0 as a target means the main
// display, like no target. X has no per-monitor scale: the full size is the
// monitor's size in pixels (scale 1).
//
// A captured monitor that changes size or place is followed in place (new
// full size and picture size). Losing the X connection, or the monitor, is the
// stream stopping by itself: `onStopped` gets "截屏停了：" and the reason; the
// re-send timer keeps going until stop.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Responsibility.h"
#include "capture/FrameCapture.h"
#include "capture/PictureConverter.h"
#include "capture/ScreenGrabber.h"
#include "capture/SoundCapture.h"
#include "vorn/dispatch.h"
#include "vorn/x11_display_id.h"

typedef struct _GSource GSource;

namespace vorn {

class Composer;

struct ScreenCapturerOptions {
  // Whose topmost windows are left out: the program controlling the agent.
  pid_t parentPid = Responsibility::controllingParent();
  // Makes the sound source; the PulseAudio one unless replaced.
  std::function<std::unique_ptr<SoundCapture>()> makeSound = &SoundCapture::create;
  // The time the capture's timers and picture times run by: real time when
  // null; tests move it by hand.
  std::shared_ptr<ManualClock> clock;
};

class ScreenCapturer final : public FrameCapture {
 public:
  using Deliver = std::function<void(const rtc::VideoFrame&)>;
  using OnSound = SoundCapture::Sink;
  using OnStopped = std::function<void(const std::string&)>;

  using Options = ScreenCapturerOptions;

  ScreenCapturer(CaptureShape shape, Deliver deliver, OnSound onSound, OnStopped onStopped,
                 Options options = {});
  // Stops and waits for the capture queue; not to be destroyed on that queue
  // (the owner drops it from its own queue).
  ~ScreenCapturer() override;
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  uint32_t displayID() const override;
  CaptureShape shape() const override;
  PixelSize fullSize() const override;
  PixelSize size() const override;

  void start(std::optional<uint32_t> target, StartDone done) override;
  void reshape(int64_t maxWidth, int64_t fps, Done done) override;
  void switchTo(std::optional<uint32_t> target, SwitchDone done) override;
  void stop() override;
  std::optional<rtc::VideoFrame> latest() override;
  void refreshWindows(Done done) override;
  // Lost sound is retried, after 1 s and then less and less often (at most every 16 s).
  void setSoundListener(std::function<void(bool live)> listener) override;

  // The windows currently left out, as client windows (for tests and diagnostics).
  std::vector<unsigned long> covers();
  // Takes in what the X server has for this capturer by now (one round trip):
  // for tests that draw on a connection of their own and must know the
  // capturer saw it before they move their clock on.
  void catchUp();

 private:
  struct Picked {
    x11::Monitor monitor;
    bool missing = false;
  };

  // Everything below runs on queue_.
  CaptureResult<CaptureStarted> doStart(std::optional<uint32_t> target);
  CaptureResult<bool> doSwitch(std::optional<uint32_t> target);
  void doReshape(int64_t maxWidth, int64_t fps);
  void doRefreshWindows();
  CaptureResult<Picked> pick(std::optional<uint32_t> target);
  std::optional<std::string> connect();
  void adopt(const x11::Monitor& monitor);
  void configure();
  std::optional<CaptureError> open(const x11::Monitor& monitor, bool withSound);
  void close();
  void stopWatching(bool waitForServer);
  void applyCovers();
  std::vector<unsigned long> leftOut();
  void startResend();
  std::optional<std::string> startSound();
  void soundLost(const SoundCapture* which, const std::string& reason);
  void retrySound();
  void tellSound(bool live);
  void watchPointer();
  void scheduleFrame(bool forced);
  void grabFrame();
  void takePicture(int64_t firedNs);
  void followDrawer(int64_t slot, int64_t firedNs, int64_t changeAt);
  void setSettledDamageAside();
  PixelRect drawPointer(const GrabbedPixels& pixels, const x11::Monitor& monitor);
  void restorePointerPart(const GrabbedPixels& pixels);
  void processEvents();
  void readEvents(bool& dirty, bool& monitorsChanged);
  bool checkConnection();
  void connectionLost();
  void stopBySelf(const std::string& reason);
  void followMonitor(bool lastLook = false);
  void emit(std::shared_ptr<const rtc::PixelBuffer> buffer);
  int64_t nowNs() const;
  static int readable(int fd, unsigned condition, void* data);
  static void ioErrorExit(Display* display, void* data);

  Deliver deliver_;
  OnSound onSound_;
  OnStopped onStopped_;
  Options options_;

  mutable std::mutex stateLock_;  // Guards the four read-only properties.
  uint32_t displayID_ = 0;
  CaptureShape shape_;
  PixelSize fullSize_;
  PixelSize size_;

  Display* x_ = nullptr;
  std::atomic<bool> lost_{false};
  int damageEventBase_ = 0;
  int fixesEventBase_ = 0;
  int randrEventBase_ = 0;
  bool compositeAvailable_ = false;
  unsigned long damage_ = 0;
  GSource* xSource_ = nullptr;
  std::unique_ptr<ScreenGrabber> grabber_;
  std::unique_ptr<Composer> composer_;
  PictureConverter converter_;

  bool running_ = false;
  bool soundLive_ = false;
  std::unique_ptr<SoundCapture> sound_;
  std::shared_ptr<WorkItem> soundRetry_;
  std::chrono::milliseconds soundDelay_{1000};
  std::function<void(bool)> soundListener_;  // Under stateLock_.
  std::optional<x11::Monitor> current_;
  std::vector<unsigned long> covers_;
  bool redirected_ = false;

  std::shared_ptr<const rtc::PixelBuffer> last_;
  int64_t lastAtNs_ = 0;
  // When the last picture was taken, as far as the frame rate goes (long ago
  // before the first).
  int64_t lastGrabNs_ = std::numeric_limits<int64_t>::min() / 2;
  // How much earlier than their slots pictures were taken, not yet paid back.
  int64_t earlyNs_ = 0;
  // The first damage since the last picture (-1: none yet).
  int64_t changeAtNs_ = -1;
  // The damage of a change waiting for its slot, set aside once it settled
  // (at settledAtNs_), to be taken with the rest; whether more came since.
  bool damageSinceSettled_ = false;
  unsigned long settledDamage_ = 0;
  int64_t settledAtNs_ = -1;
  std::shared_ptr<WorkItem> settleItem_;
  // How long the last pictures' changes waited for their slots, and how
  // many in a row waited about as long.
  int64_t lastWaitNs_ = -1;
  int steadyWaits_ = 0;
  bool forceNext_ = false;
  bool wholeNext_ = true;              // The next picture is taken whole, not by its damage.
  PixelRect pointerPart_;              // Where the pointer is drawn into the kept picture.
  std::vector<uint8_t> underPointer_;  // The screen's pixels there.
  int pointerX_ = -1, pointerY_ = -1;
  std::shared_ptr<WorkItem> resend_;
  std::shared_ptr<WorkItem> frameItem_;
  std::shared_ptr<RepeatingTimer> pointerTimer_;
  std::shared_ptr<WorkItem> monitorLook_;

  // Last member: destroyed first, so queued work never outlives the fields above.
  SerialQueue queue_;
};

}  // namespace vorn
