/*
 * Queries RandR about free outputs and room to grow. freeOutput scans outputs in server order and
 * considers those without a CRTC that are virtual by name or not connected, taking the first idle
 * CRTC each lists. A disconnected match is kept only until a virtual one is found, which ends the
 * scan.
 */
#include "RandrProbe.h"

#include <string>

namespace vorn::display::RandrProbe {
namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::optional<std::pair<RROutput, RRCrtc>> freeOutput(Display* display) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (!resources) return std::nullopt;
  std::optional<std::pair<RROutput, RRCrtc>> best;
  bool bestVirtual = false;
  for (int i = 0; i < resources->noutput && !bestVirtual; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (!output) continue;
    const std::string name(output->name, output->nameLen);
    const bool isVirtual = startsWith(name, "DUMMY") || startsWith(name, "VIRTUAL");
    if ((isVirtual || output->connection != RR_Connected) && output->crtc == None) {
      for (int c = 0; c < output->ncrtc; ++c) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtcs[c]);
        // Idle means no mode and no outputs; a CRTC whose info cannot be read counts as busy.
        const bool idle = crtc && crtc->mode == None && crtc->noutput == 0;
        if (crtc) XRRFreeCrtcInfo(crtc);
        if (!idle) continue;
        if (!best || isVirtual) {
          best = {resources->outputs[i], output->crtcs[c]};
          bestVirtual = isVirtual;
        }
        break;
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return best;
}

bool roomToGrow(Display* display, int side) {
  int minW, minH, maxW, maxH;
  // A failed size-range query reports no room.
  if (!XRRGetScreenSizeRange(display, DefaultRootWindow(display), &minW, &minH, &maxW, &maxH)) {
    return false;
  }
  const int screen = DefaultScreen(display);
  // For a 1920-wide screen and a side of 1280, this needs a maximum width of at least 3200 and a
  // maximum height of at least 1280.
  return maxW >= DisplayWidth(display, screen) + side && maxH >= side;
}

}  // namespace vorn::display::RandrProbe
