// The display-id rule shared by every Vorn program on X11.
//
// A display is a RandR 1.5 monitor (XRRGetMonitors). Its id is an unsigned
// 32-bit value that stays stable while the monitor exists:
//   - the XID of the monitor's first RandR output, when it has outputs;
//   - otherwise the atom of the monitor's name (output-less monitors made with
//     XRRSetMonitor).
// The main display is the primary monitor (XRRGetMonitors lists it first); id
// 0 means "the main display" wherever a protocol says so.
// Points are pixels: X has no per-monitor scale, so every scale factor is 1.
//
// Header-only on purpose: each program compiles the rule in, none links another's code.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::x11 {

struct Monitor {
  uint32_t id = 0;
  std::string name;
  bool primary = false;
  int x = 0, y = 0, width = 0, height = 0;  // Pixels, in root-window coordinates.
  int mmWidth = 0, mmHeight = 0;            // The physical size it gives.
  std::vector<RROutput> outputs;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

inline uint32_t displayIdOf(const XRRMonitorInfo& info) {
  if (info.noutput > 0 && info.outputs) return static_cast<uint32_t>(info.outputs[0]);
  return static_cast<uint32_t>(info.name);
}

// Active monitors, the primary (main) one first.
inline std::vector<Monitor> monitors(Display* display) {
  std::vector<Monitor> result;
  int count = 0;
  XRRMonitorInfo* infos =
      XRRGetMonitors(display, DefaultRootWindow(display), /*get_active=*/True, &count);
  for (int i = 0; i < count && infos; ++i) {
    Monitor m;
    m.id = displayIdOf(infos[i]);
    if (char* name = XGetAtomName(display, infos[i].name)) {
      m.name = name;
      XFree(name);
    }
    m.primary = infos[i].primary;
    m.x = infos[i].x;
    m.y = infos[i].y;
    m.width = infos[i].width;
    m.height = infos[i].height;
    m.mmWidth = infos[i].mwidth;
    m.mmHeight = infos[i].mheight;
    m.outputs.assign(infos[i].outputs, infos[i].outputs + infos[i].noutput);
    result.push_back(std::move(m));
  }
  if (infos) XRRFreeMonitors(infos);
  // XRRGetMonitors puts the primary first already; keep that guaranteed.
  for (size_t i = 1; i < result.size(); ++i) {
    if (result[i].primary) std::swap(result[0], result[i]);
  }
  return result;
}

// The monitor with that id; nothing when it does not exist.
inline std::optional<Monitor> findMonitor(Display* display, uint32_t id) {
  for (auto& m : monitors(display)) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

// The monitor with that id, or the main one for 0 or an unknown id.
inline std::optional<Monitor> monitorOrMain(Display* display, uint32_t id) {
  auto all = monitors(display);
  for (auto& m : all) {
    if (id != 0 && m.id == id) return m;
  }
  if (all.empty()) return std::nullopt;
  return all.front();
}

}  // namespace vorn::x11
