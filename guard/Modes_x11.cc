// Display modes on X11 through RandR.
#include "Modes.h"

#include "ModeFilter.h"
#include "XClient.h"
#include "vorn/x11_display_id.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <map>

namespace vorn::guard {
namespace {

double refreshOf(const XRRModeInfo& info) {
  double vTotal = info.vTotal;
  if (info.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (info.modeFlags & RR_Interlace) vTotal /= 2;
  if (info.hTotal == 0 || vTotal == 0) return 0;
  return double(info.dotClock) / (double(info.hTotal) * vTotal);
}

const XRRModeInfo* findMode(XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == id) return &res->modes[i];
  }
  return nullptr;
}

DisplayMode modeOf(const XRRModeInfo& info) {
  return {static_cast<int64_t>(info.id), int(info.width), int(info.height), refreshOf(info)};
}

// The output, CRTC and modes of one display, read at one moment.
class Output {
 public:
  Output(XClient& x, uint32_t displayId) : x_(x) {
    std::optional<x11::Monitor> monitor;
    if (displayId == 0) {
      auto all = x11::monitors(x.display());
      if (!all.empty()) monitor = all.front();
    } else {
      monitor = x11::findMonitor(x.display(), displayId);
    }
    if (!monitor || monitor->outputs.empty()) return;
    id_ = monitor->id;
    res_ = XRRGetScreenResourcesCurrent(x.display(), x.root());
    if (!res_) return;
    output_ = XRRGetOutputInfo(x.display(), res_, monitor->outputs.front());
    if (!output_ || output_->crtc == None) return;
    crtc_ = XRRGetCrtcInfo(x.display(), res_, output_->crtc);
  }
  ~Output() {
    if (crtc_) XRRFreeCrtcInfo(crtc_);
    if (output_) XRRFreeOutputInfo(output_);
    if (res_) XRRFreeScreenResources(res_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  uint32_t id() const { return id_; }
  bool active() const { return crtc_ && crtc_->mode != None; }

  std::optional<DisplayMode> current() const {
    if (!active()) return std::nullopt;
    const XRRModeInfo* info = findMode(res_, crtc_->mode);
    if (!info) return std::nullopt;
    return modeOf(*info);
  }

  std::vector<DisplayMode> usable() const {
    auto now = current();
    if (!now) return {};
    std::vector<DisplayMode> listed;
    for (int i = 0; i < output_->nmode; ++i) {
      if (const XRRModeInfo* info = findMode(res_, output_->modes[i]))
        listed.push_back(modeOf(*info));
    }
    return ModeFilter::usable(listed, *now);
  }

  // Switches the CRTC to the mode, growing the screen first or shrinking it
  // afterwards so that it stays the bounding box of the active CRTCs.
  bool apply(RRMode mode) {
    if (!active()) return false;
    const XRRModeInfo* info = findMode(res_, mode);
    if (!info) return false;
    Display* d = x_.display();
    const bool turned = crtc_->rotation & (RR_Rotate_90 | RR_Rotate_270);
    const int w = turned ? info->height : info->width, h = turned ? info->width : info->height;
    int needW = crtc_->x + w, needH = crtc_->y + h;
    for (int i = 0; i < res_->ncrtc; ++i) {
      if (res_->crtcs[i] == output_->crtc) continue;
      XRRCrtcInfo* other = XRRGetCrtcInfo(d, res_, res_->crtcs[i]);
      if (!other) continue;
      if (other->mode != None) {
        needW = std::max(needW, other->x + int(other->width));
        needH = std::max(needH, other->y + int(other->height));
      }
      XRRFreeCrtcInfo(other);
    }
    // Xlib's cached screen size is stale after a change; ask the server.
    Window root = None;
    int rx = 0, ry = 0;
    unsigned rw = 0, rh = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, x_.root(), &root, &rx, &ry, &rw, &rh, &border, &depth)) return false;
    const int curW = int(rw), curH = int(rh);
    auto mm = [](int px) { return std::max(1, int(px * 25.4 / 96)); };  // At 96 dpi.
    XGrabServer(d);
    if (needW > curW || needH > curH) {
      const int growW = std::max(needW, curW), growH = std::max(needH, curH);
      XRRSetScreenSize(d, x_.root(), growW, growH, mm(growW), mm(growH));
    }
    Status status = XRRSetCrtcConfig(d, res_, output_->crtc, CurrentTime, crtc_->x, crtc_->y, mode,
                                     crtc_->rotation, crtc_->outputs, crtc_->noutput);
    bool ok = status == RRSetConfigSuccess;
    if (ok && (needW != curW || needH != curH)) {
      XRRSetScreenSize(d, x_.root(), needW, needH, mm(needW), mm(needH));
    }
    XUngrabServer(d);
    return x_.sync() && ok;
  }

 private:
  XClient& x_;
  uint32_t id_ = 0;
  XRRScreenResources* res_ = nullptr;
  XRROutputInfo* output_ = nullptr;
  XRRCrtcInfo* crtc_ = nullptr;
};

}  // namespace

struct Modes::State {
  std::unique_ptr<XClient> x;
  std::map<uint32_t, RRMode> original;  // Display id (never 0) -> mode before the first switch.

  XClient* client() {
    if (!x) x = XClient::open();
    return x.get();
  }
};

Modes::Modes() : state_(std::make_unique<State>()) {}
Modes::~Modes() = default;

Json Modes::list(uint32_t display) {
  Json modes = Json::array();
  int w = 0, h = 0;
  if (XClient* x = state_->client()) {
    Output output(*x, display);
    for (const auto& mode : output.usable()) {
      modes.push_back({{"id", mode.id}, {"w", mode.width}, {"h", mode.height}});
    }
    if (auto now = output.current()) w = now->width, h = now->height;
    x->sync();
  }
  return {{"type", "modes"}, {"modes", modes}, {"w", w}, {"h", h}};
}

Json Modes::set(uint32_t display, int64_t id) {
  const Json notFound = {{"type", "mode"}, {"ok", false}};
  XClient* x = state_->client();
  if (!x) return notFound;
  Output output(*x, display);
  auto usable = output.usable();
  auto mode =
      std::find_if(usable.begin(), usable.end(), [&](const DisplayMode& m) { return m.id == id; });
  if (mode == usable.end()) return notFound;
  if (!state_->original.contains(output.id())) {
    if (auto now = output.current()) state_->original[output.id()] = static_cast<RRMode>(now->id);
  }
  bool ok = output.apply(static_cast<RRMode>(mode->id));
  return {{"type", "mode"}, {"ok", ok}, {"w", mode->width}, {"h", mode->height}};
}

void Modes::restore(std::optional<uint32_t> display) {
  auto& original = state_->original;
  if (original.empty()) return;
  XClient* x = state_->client();
  std::optional<uint32_t> wanted = display;
  if (x && display && *display == 0) {
    // 0 names the main display: restore under its real id.
    auto all = x11::monitors(x->display());
    wanted = all.empty() ? 0 : all.front().id;
  }
  for (auto it = original.begin(); it != original.end();) {
    if (wanted && it->first != *wanted) {
      ++it;
      continue;
    }
    if (x) {
      Output output(*x, it->first);
      output.apply(it->second);
    }
    it = original.erase(it);
  }
}

}  // namespace vorn::guard
