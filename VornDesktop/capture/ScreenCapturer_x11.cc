#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Wire.h"
#include "capture/Composer.h"
#include "capture/CursorOverlay.h"
#include "capture/PointerImage_x11.h"
#include "capture/ScreenCapturer.h"
#include "capture/ScreenGrabber.h"
#include "capture/WindowCovers.h"
#include "vorn/core/Quality.h"
#include "vorn/x11_errors.h"

namespace vorn {

namespace {

const char* const kAllowHint = "。到系统设置 → 隐私与安全性 → 屏幕录制里允许 Vorn。";

int64_t intervalNs(int64_t fps) { return 1000000000LL / std::max<int64_t>(1, fps); }

// How long the damage of one draw may take to come in full: a client draws
// in several requests, and a picture taken at the first damage would show
// the draw half done, with the rest following a frame interval later.
constexpr int64_t kSettleNs = 2'000'000;
// How late a timer may fire for its picture to count as on time.
constexpr int64_t kTimerGrainNs = 2'000'000;
// How much earlier than its slot a change may be taken, all told: a drawer
// at the frame rate whose draws land just before the capture's slots would
// otherwise wait for each slot, and taken early the pictures move onto its
// draws and stay in step with them. Time taken early is paid back by
// pictures taken late (after a quiet time), so over any stretch the
// pictures stay within the frame rate.
constexpr int64_t kEarlyNs = 2'000'000;
// A drawer at the frame rate whose draws land well before the slots would
// have every draw wait the same long time. Seen twice more with the same
// wait (give or take this much), one draw at a time, the next slot moves
// onto the drawer: one picture comes later than it would have, and the
// ones after it a settling time after each draw.
constexpr int64_t kSteadyNs = 1'000'000;

bool intersects(const XRectangle& r, const x11::Monitor& m) {
  return r.x < m.x + m.width && r.y < m.y + m.height && r.x + r.width > m.x && r.y + r.height > m.y;
}

}  // namespace

ScreenCapturer::ScreenCapturer(CaptureShape shape, Deliver deliver, OnSound onSound,
                               OnStopped onStopped, Options options)
    : deliver_(std::move(deliver)),
      onSound_(std::move(onSound)),
      onStopped_(std::move(onStopped)),
      options_(std::move(options)),
      shape_(shape),
      queue_("vorn.desktop.screen") {
  if (options_.clock) queue_.useClock(options_.clock);
}

int64_t ScreenCapturer::nowNs() const {
  if (options_.clock) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(options_.clock->now()).count();
  }
  return rtc::uptimeNanoseconds();
}

ScreenCapturer::~ScreenCapturer() {
  // On its own queue it could not end that queue's thread, and work queued
  // there would run on a capturer already gone.
  if (queue_.isCurrent()) {
    std::fprintf(stderr, "ScreenCapturer destroyed on its own queue\n");
    std::abort();
  }
  stop();
  queue_.sync([this] {
    if (lost_ && grabber_) grabber_->abandon();
    if (lost_ && composer_) composer_->abandon();
    grabber_.reset();
    composer_.reset();
    if (x_) {
      x11::releaseErrors(x_);
      if (!lost_) XCloseDisplay(x_);
      x_ = nullptr;
    }
  });
}

uint32_t ScreenCapturer::displayID() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return displayID_;
}

CaptureShape ScreenCapturer::shape() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return shape_;
}

PixelSize ScreenCapturer::fullSize() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return fullSize_;
}

PixelSize ScreenCapturer::size() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return size_;
}

void ScreenCapturer::start(std::optional<uint32_t> target, StartDone done) {
  queue_.async([this, target, done = std::move(done)] {
    auto result = doStart(target);
    processEvents();
    if (done) done(std::move(result));
  });
}

void ScreenCapturer::reshape(int64_t maxWidth, int64_t fps, Done done) {
  queue_.async([this, maxWidth, fps, done = std::move(done)] {
    doReshape(maxWidth, fps);
    processEvents();
    if (done) done();
  });
}

void ScreenCapturer::switchTo(std::optional<uint32_t> target, SwitchDone done) {
  queue_.async([this, target, done = std::move(done)] {
    auto result = doSwitch(target);
    processEvents();
    if (done) done(std::move(result));
  });
}

void ScreenCapturer::refreshWindows(Done done) {
  queue_.async([this, done = std::move(done)] {
    doRefreshWindows();
    processEvents();
    if (done) done();
  });
}

void ScreenCapturer::stop() {
  queue_.sync([this] {
    close();
    last_.reset();
  });
}

std::optional<rtc::VideoFrame> ScreenCapturer::latest() {
  std::optional<rtc::VideoFrame> frame;
  queue_.sync([&] {
    if (last_) frame = rtc::VideoFrame{last_, lastAtNs_};
  });
  return frame;
}

std::vector<unsigned long> ScreenCapturer::covers() {
  std::vector<unsigned long> result;
  queue_.sync([&] { result = covers_; });
  return result;
}

void ScreenCapturer::catchUp() {
  queue_.sync([&] {
    if (!x_ || lost_) return;
    XSync(x_, False);
    processEvents();
  });
}

// ---- Operations -------------------------------------------------------------

CaptureResult<CaptureStarted> ScreenCapturer::doStart(std::optional<uint32_t> target) {
  auto picked = pick(target);
  if (!picked.ok()) return picked.error();
  const bool wantSound = shape().audio;
  auto failure = open(picked.value().monitor, wantSound);
  if (!failure) {
    CaptureStarted started{picked.value().missing, std::nullopt};
    if (wantSound) started.audio = true;
    return started;
  }
  if (!wantSound) return *failure;
  Wire::log("带声音截不了屏，只截画面：" + failure->description());
  failure = open(picked.value().monitor, false);
  if (failure) return *failure;
  return CaptureStarted{picked.value().missing, false};
}

CaptureResult<bool> ScreenCapturer::doSwitch(std::optional<uint32_t> target) {
  auto picked = pick(target);
  if (!picked.ok()) return picked.error();
  const bool missing = picked.value().missing;
  if (running_) {
    // In place: the same connection and damage watch, another rectangle. On
    // X nothing here can fail short of losing the connection.
    adopt(picked.value().monitor);
    applyCovers();
    configure();
    scheduleFrame(/*forced=*/true);
    if (checkConnection()) return missing;
    Wire::log("原地换屏没成，重新开始截屏：和 X 服务器的连接断了");
  }
  const bool hadSound = soundLive_;
  close();
  auto failure = open(picked.value().monitor, hadSound);
  if (!failure) return missing;
  if (!hadSound) return *failure;
  failure = open(picked.value().monitor, false);
  if (failure) return *failure;
  return missing;
}

void ScreenCapturer::doReshape(int64_t maxWidth, int64_t fps) {
  if (!running_) return;
  const CaptureShape now = shape();
  const PixelSize full = fullSize();
  const Size wanted = captureSize(full.width, full.height, maxWidth);
  if (maxWidth == now.maxWidth && fps == now.fps &&
      PixelSize{wanted.width, wanted.height} == size()) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    shape_.maxWidth = maxWidth;
    shape_.fps = fps;
  }
  configure();
  watchPointer();
  // A fresh picture at the new size, so a still screen does not keep re-sending the old one.
  scheduleFrame(/*forced=*/true);
}

// The parent's windows kept above, never our own hidden background window.
std::vector<unsigned long> ScreenCapturer::leftOut() {
  auto found = WindowCovers::covers(WindowCovers::stacked(x_), options_.parentPid);
  if (composer_ && composer_->backgroundWindow() != None) {
    std::erase(found, composer_->backgroundWindow());
  }
  return found;
}

void ScreenCapturer::doRefreshWindows() {
  if (!running_ || !current_ || !x_ || !checkConnection()) return;
  auto fresh = leftOut();
  auto before = covers_, after = fresh;
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  if (before == after) return;
  covers_ = std::move(fresh);
  applyCovers();
  scheduleFrame(/*forced=*/true);
}

// ---- Display choice -----------------------------------------------------------

std::optional<std::string> ScreenCapturer::connect() {
  if (x_ && !lost_) return std::nullopt;
  if (x_) {
    // A connection that died stays unusable; only client memory is let go.
    if (grabber_) grabber_->abandon();
    if (composer_) composer_->abandon();
    x11::releaseErrors(x_);
    x_ = nullptr;
  }
  grabber_.reset();
  composer_.reset();
  damage_ = 0;
  settledDamage_ = 0;
  lost_ = false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return std::string("连不上 X 显示 ") + (name ? name : "(DISPLAY 没设)");
  }
  int major = 0, minor = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &randrEventBase_, &errorBase) ||
      !XDamageQueryExtension(display, &damageEventBase_, &errorBase) ||
      !XFixesQueryExtension(display, &fixesEventBase_, &errorBase)) {
    XCloseDisplay(display);
    return std::string("X 服务器缺少 RANDR、DAMAGE 或 XFIXES 扩展");
  }
  XFixesQueryVersion(display, &major, &minor);
  compositeAvailable_ = XCompositeQueryExtension(display, &major, &errorBase) &&
                        XCompositeQueryVersion(display, &major, &minor) &&
                        (major > 0 || minor >= 2);
  x_ = display;
  x11::trapErrors(x_);
  XSetIOErrorExitHandler(x_, &ScreenCapturer::ioErrorExit, this);
  grabber_ = std::make_unique<ScreenGrabber>(x_);
  composer_ = std::make_unique<Composer>(x_);
  return std::nullopt;
}

CaptureResult<ScreenCapturer::Picked> ScreenCapturer::pick(std::optional<uint32_t> target) {
  if (auto reason = connect()) {
    return CaptureError::noDisplay("截不了屏（" + *reason + "）" + kAllowHint);
  }
  const auto all = x11::monitors(x_);
  if (!checkConnection()) {
    return CaptureError::noDisplay("截不了屏（和 X 服务器的连接断了）" + std::string(kAllowHint));
  }
  if (all.empty()) return CaptureError::noDisplay("没有找到能截的显示器。");
  const bool wanted = target.has_value() && *target != 0;
  const x11::Monitor* chosen = nullptr;
  if (wanted) {
    for (const auto& monitor : all) {
      if (monitor.id == *target) {
        chosen = &monitor;
        break;
      }
    }
  }
  const bool missing = wanted && !chosen;
  if (!chosen) chosen = &all.front();  // The primary monitor comes first.
  covers_ = leftOut();
  return Picked{*chosen, missing};
}

void ScreenCapturer::adopt(const x11::Monitor& monitor) {
  current_ = monitor;
  wholeNext_ = true;
  std::lock_guard<std::mutex> guard(stateLock_);
  displayID_ = monitor.id;
  // Points are pixels on X: the scale is 1.
  fullSize_ = {std::max<int64_t>(2, monitor.width), std::max<int64_t>(2, monitor.height)};
}

void ScreenCapturer::configure() {
  std::lock_guard<std::mutex> guard(stateLock_);
  const Size wanted = captureSize(fullSize_.width, fullSize_.height, shape_.maxWidth);
  size_ = {wanted.width, wanted.height};
}

// ---- The running capture -------------------------------------------------------

std::optional<CaptureError> ScreenCapturer::open(const x11::Monitor& monitor, bool withSound) {
  adopt(monitor);
  if (auto reason = connect()) {
    return CaptureError::noDisplay("开始截屏失败（" + *reason + "）" + kAllowHint);
  }
  applyCovers();
  configure();
  if (withSound) {
    if (auto failure = startSound()) {
      return CaptureError::noDisplay("开始截屏失败（" + *failure + "）" + kAllowHint);
    }
  }
  const Window root = DefaultRootWindow(x_);
  damage_ = XDamageCreate(x_, root, XDamageReportNonEmpty);
  settledDamage_ = XFixesCreateRegion(x_, nullptr, 0);
  XFixesSelectCursorInput(x_, root, XFixesDisplayCursorNotifyMask);
  XRRSelectInput(x_, root,
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  XSelectInput(x_, root, StructureNotifyMask);
  XFlush(x_);
  xSource_ = g_unix_fd_source_new(ConnectionNumber(x_),
                                  static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(xSource_, G_SOURCE_FUNC(&ScreenCapturer::readable), this, nullptr);
  g_source_attach(xSource_, queue_.context());
  running_ = true;
  soundLive_ = withSound;
  startResend();
  watchPointer();
  scheduleFrame(/*forced=*/true);
  return std::nullopt;
}

std::optional<std::string> ScreenCapturer::startSound() {
  sound_ = options_.makeSound ? options_.makeSound() : nullptr;
  if (!sound_) return std::string("没有声音来源");
  const SoundCapture* which = sound_.get();
  auto failure = sound_->start(onSound_, [this, which](const std::string& reason) {
    // On the sound's queue, before its stop returns: this capturer still exists.
    queue_.async([this, which, reason] { soundLost(which, reason); });
  });
  if (failure) sound_.reset();
  return failure;
}

void ScreenCapturer::soundLost(const SoundCapture* which, const std::string& reason) {
  if (!sound_ || sound_.get() != which) return;
  sound_->stop();
  sound_.reset();
  Wire::log("系统声音断了：" + reason + "，画面照常，稍后再接声音");
  tellSound(false);
  soundDelay_ = std::chrono::milliseconds(1000);
  if (soundRetry_) soundRetry_->cancel();
  soundRetry_ = queue_.after(soundDelay_, [this] { retrySound(); });
}

void ScreenCapturer::retrySound() {
  soundRetry_.reset();
  if (!running_ || !soundLive_ || sound_) return;
  if (!startSound()) {
    Wire::log("系统声音又接上了");
    tellSound(true);
    return;
  }
  soundDelay_ = std::min(soundDelay_ * 2, std::chrono::milliseconds(16000));
  soundRetry_ = queue_.after(soundDelay_, [this] { retrySound(); });
}

void ScreenCapturer::tellSound(bool live) {
  std::function<void(bool)> listener;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    listener = soundListener_;
  }
  if (listener) listener(live);
}

void ScreenCapturer::setSoundListener(std::function<void(bool live)> listener) {
  std::lock_guard<std::mutex> guard(stateLock_);
  soundListener_ = std::move(listener);
}

void ScreenCapturer::close() {
  if (resend_) resend_->cancel();
  resend_.reset();
  if (soundRetry_) soundRetry_->cancel();
  soundRetry_.reset();
  stopWatching(/*waitForServer=*/true);
  running_ = false;
  soundLive_ = false;
}

// Ends the frame, pointer and monitor timers, the X event source and the
// sound, and stops watching the screen; the re-send timer is the caller's.
void ScreenCapturer::stopWatching(bool waitForServer) {
  if (frameItem_) frameItem_->cancel();
  frameItem_.reset();
  if (settleItem_) settleItem_->cancel();
  settleItem_.reset();
  if (pointerTimer_) pointerTimer_->cancel();
  pointerTimer_.reset();
  if (monitorLook_) monitorLook_->cancel();
  monitorLook_.reset();
  if (xSource_) {
    g_source_destroy(xSource_);
    g_source_unref(xSource_);
    xSource_ = nullptr;
  }
  if (sound_) sound_->stop();
  sound_.reset();
  if (x_ && !lost_) {
    if (damage_) XDamageDestroy(x_, damage_);
    if (settledDamage_) XFixesDestroyRegion(x_, settledDamage_);
    XFixesSelectCursorInput(x_, DefaultRootWindow(x_), 0);
    XRRSelectInput(x_, DefaultRootWindow(x_), 0);
    XSelectInput(x_, DefaultRootWindow(x_), NoEventMask);
    if (redirected_) {
      XCompositeUnredirectSubwindows(x_, DefaultRootWindow(x_), CompositeRedirectAutomatic);
    }
    if (waitForServer) {
      XSync(x_, False);
    } else {
      XFlush(x_);
    }
  }
  redirected_ = false;
  damage_ = 0;
  settledDamage_ = 0;
}

// Redirection (needed to paint from the window tree) only while there is
// something to leave out.
void ScreenCapturer::applyCovers() {
  if (!x_ || lost_) return;
  const bool want = !covers_.empty() && compositeAvailable_;
  if (want == redirected_) return;
  const Window root = DefaultRootWindow(x_);
  if (want) {
    XCompositeRedirectSubwindows(x_, root, CompositeRedirectAutomatic);
  } else {
    XCompositeUnredirectSubwindows(x_, root, CompositeRedirectAutomatic);
    if (composer_) composer_->release();
  }
  redirected_ = want;
  wholeNext_ = true;
  XFlush(x_);
}

void ScreenCapturer::startResend() {
  if (resend_) resend_->cancel();
  // First firing after 1 s, then every 0.25 s: a still screen goes out again
  // every 1 to 1.25 s.
  resend_ = queue_.after(std::chrono::milliseconds(1000), [this] {
    auto tick = [this] {
      if (last_ && nowNs() - lastAtNs_ >= 1'000'000'000) emit(last_);
    };
    tick();
    resend_ = queue_.every(std::chrono::milliseconds(250), tick);
  });
}

// The pointer is not part of X's damage: while it is drawn into the picture,
// its position is polled at the frame rate.
void ScreenCapturer::watchPointer() {
  if (pointerTimer_) pointerTimer_->cancel();
  pointerTimer_.reset();
  if (!running_ && !x_) return;
  const CaptureShape now = shape();
  if (!now.showsCursor) return;
  const auto interval =
      std::chrono::milliseconds(std::max<int64_t>(1, intervalNs(now.fps) / 1000000));
  pointerTimer_ = queue_.every(interval, [this] {
    if (!running_ || !x_ || lost_) return;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &x, &y, &wx, &wy, &mask);
    processEvents();
    if (!checkConnection()) return;
    if (x != pointerX_ || y != pointerY_) {
      pointerX_ = x;
      pointerY_ = y;
      scheduleFrame(/*forced=*/true);
    }
  });
}

// A change is taken as soon as it comes when the last picture is at least a
// frame interval old, after a short wait that lets the rest of the same draw
// arrive (one draw, one picture); otherwise when the interval is over, or a
// little before it while the time taken early allows (kEarlyNs). Both ways
// the frame rate stays at or below `shape.fps`.
void ScreenCapturer::scheduleFrame(bool forced) {
  if (!running_) return;
  forceNext_ = forceNext_ || forced;
  const int64_t now = nowNs();
  if (!forced) {
    if (changeAtNs_ < 0) changeAtNs_ = now;
    damageSinceSettled_ = true;
  }
  if (frameItem_) return;
  const int64_t settled = forced ? now : now + kSettleNs;
  const int64_t slot = lastGrabNs_ + intervalNs(shape().fps);
  int64_t due = std::max(slot, settled);
  if (!forced && settled < slot && slot - settled <= kEarlyNs - earlyNs_) due = settled;
  const int64_t wait = std::max<int64_t>(0, due - now);
  frameItem_ = queue_.after(std::chrono::milliseconds((wait + 999999) / 1000000), [this] {
    frameItem_.reset();
    grabFrame();
  });
  // A change waiting for its slot: once it has settled, its damage is set
  // aside, so any damage after that announces itself (the damage object only
  // reports becoming non-empty) and tells a screen that keeps changing from
  // one draw.
  if (!forced && due > settled + kEarlyNs && !settleItem_) {
    settleItem_ = queue_.after(std::chrono::milliseconds((kSettleNs + 999999) / 1000000), [this] {
      settleItem_.reset();
      setSettledDamageAside();
    });
  }
}

void ScreenCapturer::setSettledDamageAside() {
  if (!running_ || !x_ || lost_ || !damage_) return;
  XserverRegion part = XFixesCreateRegion(x_, nullptr, 0);
  XDamageSubtract(x_, damage_, None, part);
  XFixesUnionRegion(x_, settledDamage_, settledDamage_, part);
  XFixesDestroyRegion(x_, part);
  XFlush(x_);
  settledAtNs_ = nowNs();
  damageSinceSettled_ = false;
}

void ScreenCapturer::grabFrame() {
  if (!running_ || !x_ || lost_ || !current_) return;
  // The picture's place among the slots is when its timer fired: asking the
  // server for the damage can wait behind a busy client, and counted from
  // the answer the slots would drift late and the frame rate fall short.
  takePicture(nowNs());
  // Events read along with the replies above are not announced by the socket
  // any more: handle them now or they wait for the next unrelated wake-up.
  processEvents();
}

// Only what changed is taken again: the damaged parts of the monitor are
// grabbed into the grabber's copy and converted into the converter's kept
// picture, and the picture handed out is a copy of that. While windows are
// left out, the composed monitor is taken whole.
void ScreenCapturer::takePicture(int64_t firedNs) {
  const x11::Monitor monitor = *current_;
  // Take the damage so far; only damage on this monitor is worth a picture.
  XserverRegion region = XFixesCreateRegion(x_, nullptr, 0);
  XDamageSubtract(x_, damage_, None, region);
  XFixesUnionRegion(x_, region, region, settledDamage_);
  XFixesSetRegion(x_, settledDamage_, nullptr, 0);
  const int64_t changeAt = std::exchange(changeAtNs_, -1);
  if (settleItem_) settleItem_->cancel();
  settleItem_.reset();
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(x_, region, &count);
  std::vector<PixelRect> changed;
  for (int i = 0; i < count; ++i) {
    if (!intersects(rects[i], monitor)) continue;
    changed.push_back(
        {rects[i].x - monitor.x, rects[i].y - monitor.y, rects[i].width, rects[i].height});
  }
  if (rects) XFree(rects);
  XFixesDestroyRegion(x_, region);
  if (!checkConnection() || (!forceNext_ && changed.empty())) return;
  forceNext_ = false;
  // Timers run in whole milliseconds and fire a little late: a picture taken
  // within kTimerGrainNs of its slot counts as taken on it, so a screen that
  // keeps changing gets the full frame rate, and never more. One taken
  // early moves the slots onto it and owes the time; one taken late pays
  // it back.
  const int64_t slot = lastGrabNs_ + intervalNs(shape().fps);
  if (firedNs < slot) {
    earlyNs_ += slot - firedNs;
    lastGrabNs_ = firedNs;
  } else if (firedNs - slot <= kTimerGrainNs) {
    lastGrabNs_ = slot;
  } else {
    earlyNs_ = std::max<int64_t>(0, earlyNs_ - (firedNs - slot));
    lastGrabNs_ = firedNs;
  }
  followDrawer(slot, firedNs, changeAt);

  const PixelRect whole{0, 0, monitor.width, monitor.height};
  std::vector<PixelRect> parts;
  if (wholeNext_ || redirected_) {
    parts = {whole};
  } else {
    parts = PictureParts::plan(changed, monitor.width, monitor.height);
  }
  bool grabbed = true;
  if (redirected_) {
    Pixmap picture =
        composer_->compose(monitor.x, monitor.y, monitor.width, monitor.height, covers_);
    grabbed = picture && grabber_->refresh(picture, 0, 0, monitor.width, monitor.height, whole);
  } else {
    for (const auto& part : parts) {
      grabbed = grabbed && grabber_->refresh(DefaultRootWindow(x_), monitor.x, monitor.y,
                                             monitor.width, monitor.height, part);
    }
  }
  // A failed grab may leave the copy partly stale: the next picture takes it whole.
  wholeNext_ = !grabbed;
  const GrabbedPixels pixels = grabber_->copy();
  if (!checkConnection() || !grabbed || !pixels.data) return;
  // The pointer drawn into the last picture goes: its place is converted
  // again from the copy. The new one is drawn into the copy only while the
  // picture is brought up to date.
  if (!pointerPart_.empty()) parts.push_back(pointerPart_);
  pointerPart_ = {};
  if (shape().showsCursor) pointerPart_ = drawPointer(pixels, monitor);
  if (!pointerPart_.empty()) parts.push_back(pointerPart_);
  const PixelSize out = size();
  const bool converted =
      converter_.update(pixels.data, pixels.width, pixels.height, pixels.stride, parts,
                        static_cast<int>(out.width), static_cast<int>(out.height));
  restorePointerPart(pixels);
  if (!converted) return;
  if (auto buffer = converter_.picture()) emit(std::move(buffer));
}

// After a picture taken at `firedNs` for the slot `slot`, of a change that
// began at `changeAt`: when it came as one draw, within the frame interval
// before the slot, and waited for the slot as long as the last two did, the
// drawer keeps the frame rate out of step with the slots, and the next slot
// moves to a settling time after its draw after next (later, never sooner,
// than the slot it replaces).
void ScreenCapturer::followDrawer(int64_t slot, int64_t firedNs, int64_t changeAt) {
  const bool oneDraw = changeAt >= 0 && settledAtNs_ >= changeAt && !damageSinceSettled_;
  const int64_t wait = slot - changeAt;
  if (!oneDraw || firedNs < slot || wait <= kSettleNs + kEarlyNs ||
      wait >= intervalNs(shape().fps)) {
    steadyWaits_ = 0;
    lastWaitNs_ = -1;
    return;
  }
  steadyWaits_ =
      lastWaitNs_ >= 0 && std::abs(wait - lastWaitNs_) <= kSteadyNs ? steadyWaits_ + 1 : 0;
  lastWaitNs_ = wait;
  if (steadyWaits_ < 2) return;
  lastGrabNs_ = changeAt + kSettleNs + intervalNs(shape().fps);
  steadyWaits_ = 0;
  lastWaitNs_ = -1;
}

// Draws the pointer into the copy (ours until the next refresh), keeping the
// pixels it covers; returns the part it covers, empty when it is off the
// monitor.
PixelRect ScreenCapturer::drawPointer(const GrabbedPixels& pixels, const x11::Monitor& monitor) {
  XFixesCursorImage* image = XFixesGetCursorImage(x_);
  if (!image) return {};
  const PointerImage pointer = pointerImageOf(*image);
  const int x = image->x - monitor.x, y = image->y - monitor.y;
  XFree(image);
  const PixelRect part =
      PictureParts::evenCover({x - pointer.hotX, y - pointer.hotY, pointer.width, pointer.height},
                              pixels.width, pixels.height);
  if (part.empty()) return {};
  const size_t rowBytes = static_cast<size_t>(part.width) * 4;
  underPointer_.resize(rowBytes * part.height);
  auto* copy = const_cast<uint8_t*>(pixels.data);
  for (int row = 0; row < part.height; ++row) {
    std::memcpy(underPointer_.data() + row * rowBytes,
                copy + static_cast<size_t>(part.y + row) * pixels.stride + part.x * 4, rowBytes);
  }
  CursorOverlay::draw(copy, pixels.width, pixels.height, pixels.stride, pointer, x, y);
  return part;
}

// Puts back the pixels under the pointer, so the copy holds only the screen.
void ScreenCapturer::restorePointerPart(const GrabbedPixels& pixels) {
  if (pointerPart_.empty()) return;
  const size_t rowBytes = static_cast<size_t>(pointerPart_.width) * 4;
  auto* copy = const_cast<uint8_t*>(pixels.data);
  for (int row = 0; row < pointerPart_.height; ++row) {
    std::memcpy(
        copy + static_cast<size_t>(pointerPart_.y + row) * pixels.stride + pointerPart_.x * 4,
        underPointer_.data() + row * rowBytes, rowBytes);
  }
}

void ScreenCapturer::emit(std::shared_ptr<const rtc::PixelBuffer> buffer) {
  last_ = std::move(buffer);
  lastAtNs_ = nowNs();
  if (deliver_) deliver_(rtc::VideoFrame{last_, lastAtNs_});
}

// ---- X events and the connection -----------------------------------------------

int ScreenCapturer::readable(int, unsigned, void* data) {
  auto* self = static_cast<ScreenCapturer*>(data);
  self->processEvents();
  return self->xSource_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void ScreenCapturer::processEvents() {
  if (!x_ || lost_) return;
  // Following the monitor asks the server, and events read along with that
  // reply wait in Xlib's queue where the socket no longer announces them (a
  // monitor removed right then would never be noticed): go round until none
  // are left.
  do {
    bool dirty = false, monitorsChanged = false;
    readEvents(dirty, monitorsChanged);
    if (!checkConnection()) return;
    if (monitorsChanged) followMonitor();
    if (dirty) scheduleFrame(/*forced=*/false);
  } while (x_ && !lost_ && XEventsQueued(x_, QueuedAlready) > 0);
}

void ScreenCapturer::readEvents(bool& dirty, bool& monitorsChanged) {
  while (!lost_ && XPending(x_) > 0) {
    XEvent event;
    XNextEvent(x_, &event);
    if (event.type == damageEventBase_ + XDamageNotify) dirty = true;
    if (event.type == fixesEventBase_ + XFixesCursorNotify && shape().showsCursor) dirty = true;
    if (event.type == randrEventBase_ + RRScreenChangeNotify ||
        event.type == randrEventBase_ + RRNotify) {
      XRRUpdateConfiguration(&event);
      monitorsChanged = true;
    }
    // Monitors added, changed or removed (XRRSetMonitor) show only as a
    // ConfigureNotify of the root window.
    if (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(x_)) {
      monitorsChanged = true;
    }
  }
}

// The captured monitor changed size or place (a display mode switch, a
// virtual display refitted): follow it in place. When it is gone, the stream
// has stopped by itself, as when a display is unplugged.
void ScreenCapturer::followMonitor(bool lastLook) {
  if (!running_ || !current_) return;
  const auto now = x11::findMonitor(x_, current_->id);
  if (!checkConnection()) return;
  if (!now) {
    // A reconfiguration can take a monitor away for a moment (removed and
    // added again); it is gone only if it is still missing a little later.
    if (lastLook) {
      stopBySelf("显示器不在了");
    } else if (!monitorLook_) {
      monitorLook_ = queue_.after(std::chrono::milliseconds(500), [this] {
        monitorLook_.reset();
        followMonitor(/*lastLook=*/true);
        processEvents();
      });
    }
    return;
  }
  if (now->x == current_->x && now->y == current_->y && now->width == current_->width &&
      now->height == current_->height) {
    return;
  }
  adopt(*now);
  configure();
  scheduleFrame(/*forced=*/true);
}

bool ScreenCapturer::checkConnection() {
  if (!lost_) return true;
  if (running_) connectionLost();
  return false;
}

void ScreenCapturer::ioErrorExit(Display*, void* data) {
  // Called inside Xlib when the connection broke; returning keeps the process
  // alive and leaves the display marked dead.
  static_cast<ScreenCapturer*>(data)->lost_ = true;
}

void ScreenCapturer::connectionLost() { stopBySelf("和 X 服务器的连接断了"); }

void ScreenCapturer::stopBySelf(const std::string& reason) {
  // The stream stopped by itself: the re-send timer stays, everything else goes.
  running_ = false;
  stopWatching(/*waitForServer=*/false);
  if (onStopped_) onStopped_("截屏停了：" + reason);
}

}  // namespace vorn
