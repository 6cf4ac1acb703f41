/*
 * Test fixtures that observe and disturb the X screen around the program. ScreenState snapshots
 * size, physical size, primary output and monitors for comparison. Mirror shows the first active
 * CRTC's mode and position again on a free DUMMY output, so the layout is mirrored. BusyOutputs
 * lights every free output with a 640×480 mode to the right, so none is left free, and
 * turnOffOutput blanks one output's CRTC. Each fixture's destructor undoes what its constructor
 * managed to set, then syncs.
 */
#include "ScreenState.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace vorn::display::testing {

ScreenState ScreenState::read(Display* display) {
  ScreenState state;
  const int screen = DefaultScreen(display);
  state.width = DisplayWidth(display, screen);
  state.height = DisplayHeight(display, screen);
  state.mmWidth = DisplayWidthMM(display, screen);
  state.mmHeight = DisplayHeightMM(display, screen);
  Window root = DefaultRootWindow(display);
  state.primaryOutput = XRRGetOutputPrimary(display, root);
  state.monitors = x11::monitors(display);
  return state;
}

// Prints one line such as 1920x1080 (508x285 mm), primary output 66: followed by one bracketed
// entry per monitor, with a star after the name of the primary one.
std::ostream& operator<<(std::ostream& out, const ScreenState& state) {
  out << state.width << "x" << state.height << " (" << state.mmWidth << "x" << state.mmHeight
      << " mm), primary output " << state.primaryOutput << ":";
  for (const auto& m : state.monitors) {
    out << " [" << m.name << (m.primary ? "*" : "") << " " << m.width << "x" << m.height << "+"
        << m.x << "+" << m.y << " " << m.mmWidth << "x" << m.mmHeight << "mm]";
  }
  return out;
}

namespace {

// Owns the current screen resources for one scope; value may be null and is freed only when set.
struct Resources {
  explicit Resources(Display* d) : value(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d))) {}
  ~Resources() {
    if (value) XRRFreeScreenResources(value);
  }
  XRRScreenResources* value;
};

// A user mode with the same timings, so that it can be removed again.
RRMode copyMode(Display* display, XRRScreenResources* res, RRMode mode) {
  // Copies the timings of the mode with this id under a name made from the process id; gives None
  // when no mode has that id.
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id != mode) continue;
    XRRModeInfo info = res->modes[i];
    std::string name = "mirror-test-" + std::to_string(getpid());
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    return XRRCreateMode(display, DefaultRootWindow(display), &info);
  }
  return None;
}

}  // namespace

Mirror::Mirror(Display* display) : display_(display) {
  Resources res(display);
  if (!res.value) return;
  // The area to mirror: the first active CRTC.
  XRRCrtcInfo* shown = nullptr;
  for (int i = 0; i < res.value->ncrtc && !shown; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(display, res.value, res.value->crtcs[i]);
    if (info && info->mode != None) {
      shown = info;
    } else if (info) {
      XRRFreeCrtcInfo(info);
    }
  }
  // Without an active CRTC nothing changes, and the destructor has nothing to undo.
  if (!shown) return;
  for (int i = 0; i < res.value->noutput && crtc_ == None; ++i) {
    XRROutputInfo* out = XRRGetOutputInfo(display, res.value, res.value->outputs[i]);
    // Only outputs without a CRTC whose name begins with DUMMY qualify; rfind at position 0 is a
    // prefix test.
    if (out && out->crtc == None && std::string(out->name, out->nameLen).rfind("DUMMY", 0) == 0) {
      for (int c = 0; c < out->ncrtc; ++c) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, res.value, out->crtcs[c]);
        const bool idle = info && info->mode == None && info->noutput == 0;
        if (info) XRRFreeCrtcInfo(info);
        if (!idle) continue;
        output_ = res.value->outputs[i];
        mode_ = copyMode(display, res.value, shown->mode);
        if (mode_ == None) break;
        XRRAddOutputMode(display, output_, mode_);
        // Same position and same timings as the shown CRTC, so both cover the same area. Only
        // success sets crtc_, which ends the outer loop; otherwise the next output is tried.
        if (XRRSetCrtcConfig(display, res.value, out->crtcs[c], CurrentTime, shown->x, shown->y,
                             mode_, RR_Rotate_0, &output_, 1) == RRSetConfigSuccess) {
          crtc_ = out->crtcs[c];
        }
        break;
      }
    }
    if (out) XRRFreeOutputInfo(out);
  }
  XRRFreeCrtcInfo(shown);
  XSync(display, False);
}

Mirror::~Mirror() {
  Resources res(display_);
  // The CRTC is turned off before its mode is taken off the output and destroyed.
  if (crtc_ != None && res.value) {
    XRRSetCrtcConfig(display_, res.value, crtc_, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  if (output_ != None && mode_ != None) {
    XRRDeleteOutputMode(display_, output_, mode_);
    XRRDestroyMode(display_, mode_);
  }
  XSync(display_, False);
}

BusyOutputs::BusyOutputs(Display* display) : display_(display) {
  const int screen = DefaultScreen(display);
  width_ = DisplayWidth(display, screen);
  height_ = DisplayHeight(display, screen);
  mmWidth_ = DisplayWidthMM(display, screen);
  mmHeight_ = DisplayHeightMM(display, screen);
  Resources res(display);
  if (!res.value) return;

  // Pairs each free output with the first idle CRTC it can use; taken keeps two outputs from
  // claiming the same CRTC.
  std::vector<std::pair<RROutput, RRCrtc>> spare;
  std::vector<RRCrtc> taken;
  for (int i = 0; i < res.value->noutput; ++i) {
    XRROutputInfo* out = XRRGetOutputInfo(display, res.value, res.value->outputs[i]);
    if (out && out->crtc == None) {
      for (int c = 0; c < out->ncrtc; ++c) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, res.value, out->crtcs[c]);
        const bool idle = info && info->mode == None && info->noutput == 0 &&
                          std::find(taken.begin(), taken.end(), out->crtcs[c]) == taken.end();
        if (info) XRRFreeCrtcInfo(info);
        if (!idle) continue;
        spare.emplace_back(res.value->outputs[i], out->crtcs[c]);
        taken.push_back(out->crtcs[c]);
        break;
      }
    }
    if (out) XRRFreeOutputInfo(out);
  }
  if (spare.empty()) return;

  // The standard 640×480 timings.
  std::string name = "busy-test-" + std::to_string(getpid());
  XRRModeInfo info{};
  info.width = 640;
  info.height = 480;
  info.dotClock = 25175000;
  info.hSyncStart = 656;
  info.hSyncEnd = 752;
  info.hTotal = 800;
  info.vSyncStart = 490;
  info.vSyncEnd = 492;
  info.vTotal = 525;
  info.name = name.data();
  info.nameLength = static_cast<unsigned>(name.size());
  info.modeFlags = RR_HSyncNegative | RR_VSyncNegative;
  mode_ = XRRCreateMode(display, DefaultRootWindow(display), &info);

  // A 1024-wide screen with two spare outputs grows to 2304 wide. A width of 271 mm scales to
  // 271·2304/1024 = 609 mm in integer division, and max keeps a zero width from dividing by zero.
  const int grown = width_ + 640 * static_cast<int>(spare.size());
  XRRSetScreenSize(display, DefaultRootWindow(display), grown, std::max(height_, 480),
                   mmWidth_ * grown / std::max(width_, 1), mmHeight_);
  Resources now(display);
  // Outputs sit side by side from the old right edge, at 1024 and then 1664; x advances even when
  // one placement fails.
  int x = width_;
  for (auto [output, crtc] : spare) {
    XRRAddOutputMode(display, output, mode_);
    if (XRRSetCrtcConfig(display, now.value, crtc, CurrentTime, x, 0, mode_, RR_Rotate_0, &output,
                         1) == RRSetConfigSuccess) {
      // Only placements that took are recorded, so the destructor turns off just those.
      crtcs_.emplace_back(output, crtc);
    }
    x += 640;
  }
  XSync(display, False);
}

BusyOutputs::~BusyOutputs() {
  Resources res(display_);
  for (auto [output, crtc] : crtcs_) {
    XRRSetCrtcConfig(display_, res.value, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  if (mode_ != None) {
    for (auto [output, crtc] : crtcs_) XRRDeleteOutputMode(display_, output, mode_);
    XRRDestroyMode(display_, mode_);
  }
  // The original size in pixels and millimetres comes back only after the added CRTCs are off.
  XRRSetScreenSize(display_, DefaultRootWindow(display_), width_, height_, mmWidth_, mmHeight_);
  XSync(display_, False);
}

void turnOffOutput(Display* display, RROutput output) {
  Resources res(display);
  XRROutputInfo* out = XRRGetOutputInfo(display, res.value, output);
  // Turns off the whole CRTC the output is on; an output with no CRTC is left alone.
  if (out && out->crtc != None) {
    XRRSetCrtcConfig(display, res.value, out->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                     0);
  }
  if (out) XRRFreeOutputInfo(out);
  XSync(display, False);
}

}  // namespace vorn::display::testing
