// The virtual display on X11: a disconnected output that takes a mode made
// to measure (Xorg's dummy outputs, GPU "VIRTUAL" outputs), or else a RandR
// 1.5 monitor without output over screen area added for it.
//
// X errors on the connection are trapped (vorn/x11_errors.h): a group of
// requests whose outcome matters starts with checked() to leave earlier
// failures out, and ends with checked() to learn whether any of them failed.
// Requests whose failure is harmless go unchecked.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <unistd.h>
#include <vorn/x11_display_id.h>
#include <vorn/x11_errors.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "LayoutPlan.h"
#include "ModeName.h"
#include "ModeTimings.h"
#include "RandrLayout.h"
#include "RandrProbe.h"
#include "VirtualScreen.h"

namespace vorn::display {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMonitorName[] = "Vorn 远程桌面";
constexpr auto kModeWait = std::chrono::seconds(8);
constexpr auto kMainWait = std::chrono::milliseconds(300);
constexpr auto kWaitStep = std::chrono::milliseconds(20);

class RandrScreen final : public VirtualScreen {
 public:
  RandrScreen() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      std::fputs("无法连接 X 显示服务器，虚拟显示器不可用\n", stderr);
      return;
    }
    x11::trapErrors(display_);
    XSetIOErrorExitHandler(display_, onConnectionLost, this);
    int errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display_, &eventBase_, &errorBase) &&
        XRRQueryVersion(display_, &major, &minor)) {
      randr15_ = major > 1 || (major == 1 && minor >= 5);
    }
    if (randr15_) {
      XRRSelectInput(display_, DefaultRootWindow(display_),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
      monitorAtom_ = XInternAtom(display_, kMonitorName, False);
      removeLeftovers();
    }
  }

  ~RandrScreen() override {
    release();
    if (display_ && !lost_) XCloseDisplay(display_);
    if (display_) x11::releaseErrors(display_);
  }

  bool available() const override {
    return randr15_ && (RandrProbe::freeOutput(display_).has_value() ||
                        RandrProbe::roomToGrow(display_, FitSize::minSide));
  }
  bool exists() const override { return kind_ != Kind::none; }
  uint32_t id() const override { return id_; }

  std::optional<Size> bounds() const override {
    if (!exists()) return std::nullopt;
    if (auto monitor = x11::findMonitor(display_, id_)) {
      return Size{monitor->width, monitor->height};
    }
    return std::nullopt;
  }

  std::optional<std::string> create() override {
    if (!available()) return "unavailable";
    if (auto layout = RandrLayout::read(display_); layout && LayoutPlan::mirrored(*layout)) {
      return "mirrored";
    }
    dropStaleMonitor();
    auto layout = RandrLayout::read(display_);
    if (!layout) return "failed";
    saved_ = *layout;
    if (auto free = RandrProbe::freeOutput(display_)) {
      kind_ = Kind::output;
      output_ = free->first;
      crtc_ = free->second;
      id_ = static_cast<uint32_t>(output_);
    } else {
      kind_ = Kind::monitor;
      id_ = static_cast<uint32_t>(monitorAtom_);
    }
    return std::nullopt;
  }

  bool resize(Size size) override {
    if (!exists()) return false;
    // The size already shown takes at once.
    if (shown_ && size == shownSize_ && stillShown()) return true;
    return kind_ == Kind::output ? resizeOutput(size) : resizeMonitor(size);
  }

  bool makeMain() override {
    if (!exists()) return false;
    {
      checked();
      main_ = true;
      XRRSetOutputPrimary(display_, DefaultRootWindow(display_),
                          kind_ == Kind::output ? output_ : None);
      setMonitor(shownSize_, main_, kind_ == Kind::output);
      if (!checked()) return false;
      monitorSet_ = true;
    }
    return waitFor(kMainWait, [this] {
      auto all = x11::monitors(display_);
      return !all.empty() && all.front().id == id_ && all.front().primary;
    });
  }

  void release() override {
    if (!exists()) return;
    if (lost_) {
      // The server and everything on it are gone; nothing left to put back.
      kind_ = Kind::none;
      id_ = 0;
      shown_ = false;
      return;
    }
    XGrabServer(display_);
    if (monitorSet_) XRRDeleteMonitor(display_, DefaultRootWindow(display_), monitorAtom_);
    if (auto current = RandrLayout::read(display_)) {
      RandrLayout::apply(
          display_, LayoutPlan::restored(saved_, *current, kind_ == Kind::output ? crtc_ : None));
    }
    XRRSetOutputPrimary(display_, DefaultRootWindow(display_), saved_.primary);
    dropMode(mode_);
    XUngrabServer(display_);
    XSync(display_, False);
    kind_ = Kind::none;
    output_ = None;
    crtc_ = None;
    mode_ = None;
    id_ = 0;
    monitorSet_ = false;
    shown_ = false;
    main_ = false;
    shownSize_ = {};
  }

  void onGone(std::function<void()> handler) override { goneHandler_ = std::move(handler); }
  void stopWaitingWhen(std::function<bool()> stop) override { stopWaiting_ = std::move(stop); }

  int eventFd() const override { return display_ ? ConnectionNumber(display_) : -1; }

  void processEvents() override {
    if (!display_ || lost_) return;
    // The check's own round trips may read new events off the socket into
    // Xlib's queue, where the descriptor no longer shows them: look again
    // until the queue stays empty.
    do {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        XRRUpdateConfiguration(&event);
      }
      if (shown_ && !stillShown()) {
        if (goneHandler_) goneHandler_();
        return;
      }
    } while (XQLength(display_) > 0);
  }

 private:
  enum class Kind { none, output, monitor };

  // The X server went away: a shown display ended with it. Xlib allows no
  // further call on the connection and no return from here.
  [[noreturn]] static void onConnectionLost(Display*, void* screen) {
    auto* self = static_cast<RandrScreen*>(screen);
    self->lost_ = true;
    if (self->shown_ && self->goneHandler_) self->goneHandler_();
    std::fputs("与 X 显示服务器的连接已断开\n", stderr);
    std::_Exit(1);
  }

  // Waits until the server handled every request so far; true when none
  // failed since the last call.
  bool checked() const { return x11::noErrorsSince(display_); }

  bool lost_ = false;

  bool fitsScreenRange(const Layout& target) const {
    int minW, minH, maxW, maxH;
    if (!XRRGetScreenSizeRange(display_, DefaultRootWindow(display_), &minW, &minH, &maxW, &maxH)) {
      return false;
    }
    return target.width <= maxW && target.height <= maxH;
  }

  bool resizeOutput(Size size) {
    auto current = RandrLayout::read(display_);
    if (!current) return false;
    Layout target = LayoutPlan::besideAtOrigin(*current, crtc_, size, saved_);
    if (!fitsScreenRange(target)) return false;

    RRMode mode = makeMode(size);
    if (mode == None) return false;
    CrtcPlacement ours;
    ours.crtc = crtc_;
    ours.mode = mode;
    ours.width = static_cast<unsigned>(size.width);
    ours.height = static_cast<unsigned>(size.height);
    ours.outputs = {output_};
    target.crtcs.push_back(std::move(ours));
    XGrabServer(display_);
    bool ok = RandrLayout::apply(display_, target);
    if (!ok) RandrLayout::apply(display_, *current);
    XUngrabServer(display_);
    XSync(display_, False);

    // The output's monitor keeps the area it was given; it follows the new size.
    if (ok) nameMonitor(size);
    ok = ok && waitFor(kModeWait, [&] { return showsMode(mode, size); });
    if (!ok) {
      // Back to the arrangement before this size, the earlier mode if any.
      XGrabServer(display_);
      RandrLayout::apply(display_, *current);
      if (mode_ != None) nameMonitor(shownSize_);
      XUngrabServer(display_);
      dropMode(mode);
      return false;
    }
    dropMode(mode_);
    mode_ = mode;
    shownSize_ = size;
    shown_ = true;
    return true;
  }

  bool resizeMonitor(Size size) {
    auto current = RandrLayout::read(display_);
    if (!current) return false;
    Layout target = LayoutPlan::besideAtOrigin(*current, crtc_, size, saved_);
    if (!fitsScreenRange(target)) return false;
    XGrabServer(display_);
    bool ok = RandrLayout::apply(display_, target);
    if (ok) {
      checked();
      setMonitor(size, main_, /*withOutput=*/false);
      ok = checked();
    }
    if (!ok) RandrLayout::apply(display_, *current);
    XUngrabServer(display_);
    XSync(display_, False);
    ok = ok && waitFor(kModeWait, [&] {
           auto monitor = x11::findMonitor(display_, id_);
           return monitor && monitor->width == size.width && monitor->height == size.height;
         });
    if (ok) {
      monitorSet_ = true;
      shown_ = true;
      shownSize_ = size;
    }
    return ok;
  }

  // Gives the output's monitor this program's name and the area at the
  // origin; a named monitor is main only when it says so itself.
  void nameMonitor(Size size) {
    checked();
    setMonitor(size, main_, /*withOutput=*/true);
    monitorSet_ = checked();
  }

  // A monitor of this name left behind by a helper that was killed outright
  // would keep its area; only one helper owns the name at a time.
  void dropStaleMonitor() {
    for (const auto& monitor : x11::monitors(display_)) {
      if (monitor.name == kMonitorName)
        XRRDeleteMonitor(display_, DefaultRootWindow(display_), monitorAtom_);
    }
  }

  // A helper killed outright leaves its output on, its modes, its monitor
  // and the other displays moved to the right. Removed at start, unless the
  // helper that made them still runs.
  void removeLeftovers() {
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (!resources) return;
    std::vector<RRMode> stale;
    bool otherLives = false;
    for (int i = 0; i < resources->nmode; ++i) {
      const XRRModeInfo& mode = resources->modes[i];
      auto owner = ModeName::owner(std::string_view(mode.name, mode.nameLength));
      if (!owner || *owner == getpid()) continue;
      if (kill(*owner, 0) == 0 || errno == EPERM) {
        otherLives = true;
      } else {
        stale.push_back(mode.id);
      }
    }
    bool staleMonitor = false;
    if (!otherLives) {
      for (const auto& monitor : x11::monitors(display_))
        staleMonitor |= monitor.name == kMonitorName;
    }
    auto layout = RandrLayout::read(display_);
    if ((stale.empty() && !staleMonitor) || !layout) {
      XRRFreeScreenResources(resources);
      return;
    }

    std::vector<RRCrtc> gone;
    bool primaryGone = staleMonitor && layout->primary == None;
    for (const auto& placement : layout->crtcs) {
      if (std::find(stale.begin(), stale.end(), placement.mode) == stale.end()) continue;
      gone.push_back(placement.crtc);
      for (RROutput output : placement.outputs) primaryGone |= output == layout->primary;
    }
    const Layout target = LayoutPlan::withoutCrtcs(*layout, gone);
    XGrabServer(display_);
    if (staleMonitor) XRRDeleteMonitor(display_, DefaultRootWindow(display_), monitorAtom_);
    RandrLayout::apply(display_, target);
    if (primaryGone) {
      // The display at the origin becomes the main one again.
      RROutput main = None;
      for (const auto& placement : target.crtcs) {
        if (placement.x == 0 && placement.y == 0 && !placement.outputs.empty()) {
          main = placement.outputs.front();
        }
      }
      XRRSetOutputPrimary(display_, DefaultRootWindow(display_), main);
    }
    for (RRMode mode : stale) {
      for (int o = 0; o < resources->noutput; ++o) {
        XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[o]);
        if (!output) continue;
        for (int m = 0; m < output->nmode; ++m) {
          if (output->modes[m] == mode) XRRDeleteOutputMode(display_, resources->outputs[o], mode);
        }
        XRRFreeOutputInfo(output);
      }
      XRRDestroyMode(display_, mode);
    }
    XUngrabServer(display_);
    XSync(display_, False);
    XRRFreeScreenResources(resources);
    std::fputs("已移除上一个被终止的实例留下的虚拟显示器\n", stderr);
  }

  // The server refuses to replace a monitor that holds an output, so the
  // earlier one goes first. Failures are the caller's to check.
  void setMonitor(Size size, bool primary, bool withOutput) {
    if (monitorSet_) {
      XRRDeleteMonitor(display_, DefaultRootWindow(display_), monitorAtom_);
      monitorSet_ = false;
    }
    XRRMonitorInfo* info = XRRAllocateMonitor(display_, withOutput ? 1 : 0);
    if (!info) return;
    info->name = monitorAtom_;
    info->primary = primary;
    info->automatic = False;
    info->x = 0;
    info->y = 0;
    info->width = size.width;
    info->height = size.height;
    Layout mm;
    mm.width = size.width;
    mm.height = size.height;
    LayoutPlan::scaleMillimetres(saved_, mm);
    info->mwidth = mm.mmWidth;
    info->mheight = mm.mmHeight;
    if (withOutput) info->outputs[0] = output_;
    XRRSetMonitor(display_, DefaultRootWindow(display_), info);
    XRRFreeMonitors(info);
  }

  RRMode makeMode(Size size) {
    const ModeTimings t = ModeTimings::reducedBlanking(size.width, size.height);
    std::string name = ModeName::make(size, getpid(), ++modeSerial_);
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(t.width);
    info.height = static_cast<unsigned>(t.height);
    info.dotClock = static_cast<unsigned long>(t.pixelClockHz);
    info.hSyncStart = static_cast<unsigned>(t.hSyncStart);
    info.hSyncEnd = static_cast<unsigned>(t.hSyncEnd);
    info.hTotal = static_cast<unsigned>(t.hTotal);
    info.vSyncStart = static_cast<unsigned>(t.vSyncStart);
    info.vSyncEnd = static_cast<unsigned>(t.vSyncEnd);
    info.vTotal = static_cast<unsigned>(t.vTotal);
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    info.modeFlags = RR_HSyncPositive | RR_VSyncNegative;

    checked();
    RRMode mode = XRRCreateMode(display_, DefaultRootWindow(display_), &info);
    if (!checked() || mode == None) return None;
    XRRAddOutputMode(display_, output_, mode);
    if (!checked()) {
      XRRDestroyMode(display_, mode);
      checked();
      return None;
    }
    return mode;
  }

  // Takes a mode off the output and destroys it; failures are the caller's to check.
  void dropMode(RRMode mode) {
    if (mode == None) return;
    if (output_ != None) XRRDeleteOutputMode(display_, output_, mode);
    XRRDestroyMode(display_, mode);
  }

  bool showsMode(RRMode mode, Size size) const {
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (!resources) return false;
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, crtc_);
    const bool onCrtc = crtc && crtc->mode == mode;
    if (crtc) XRRFreeCrtcInfo(crtc);
    XRRFreeScreenResources(resources);
    auto monitor = x11::findMonitor(display_, id_);
    return onCrtc && monitor && monitor->width == size.width && monitor->height == size.height;
  }

  // Whether the display is still there as this program left it.
  bool stillShown() const {
    if (kind_ == Kind::monitor) return x11::findMonitor(display_, id_).has_value();
    checked();
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (!resources) return false;
    XRROutputInfo* output = XRRGetOutputInfo(display_, resources, output_);
    bool shown = false;
    if (output && output->crtc == crtc_) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, crtc_);
      shown = crtc && crtc->mode == mode_;
      if (crtc) XRRFreeCrtcInfo(crtc);
    }
    if (output) XRRFreeOutputInfo(output);
    XRRFreeScreenResources(resources);
    return checked() && shown;
  }

  // Serves X events while waiting, but no other work of the process.
  template <typename Done>
  bool waitFor(Clock::duration limit, Done done) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      if (done()) return true;
      if (Clock::now() >= deadline || (stopWaiting_ && stopWaiting_())) return false;
      std::this_thread::sleep_for(kWaitStep);
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        XRRUpdateConfiguration(&event);
      }
    }
  }

  Display* display_ = nullptr;
  int eventBase_ = 0;
  bool randr15_ = false;
  Atom monitorAtom_ = None;

  Kind kind_ = Kind::none;
  uint32_t id_ = 0;
  RROutput output_ = None;
  RRCrtc crtc_ = None;
  RRMode mode_ = None;
  bool monitorSet_ = false;
  bool shown_ = false;
  bool main_ = false;
  Size shownSize_;
  unsigned modeSerial_ = 0;
  Layout saved_;
  std::function<void()> goneHandler_;
  std::function<bool()> stopWaiting_;
};

}  // namespace

std::unique_ptr<VirtualScreen> makeRandrScreen() { return std::make_unique<RandrScreen>(); }

}  // namespace vorn::display
