/*
 * Starts GStreamer once per process and maps the engine's log levels onto GStreamer debug
 * thresholds, starting it first so that a level set before any connection exists still applies.
 */
#include "Gst.h"

#include "vorn/rtc/PeerConnectionFactory.h"

#include <mutex>

namespace vorn::rtc {

void Gst::ensureInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // The engine's own warnings are not the agent's diagnostics.
    if (!g_getenv("GST_DEBUG")) gst_debug_set_default_threshold(GST_LEVEL_NONE);
  });
}

void setMinDebugLogLevel(LogLevel level) {
  Gst::ensureInitialized();
  switch (level) {
    case LogLevel::Verbose:
      // Verbose and Info raise the webrtc, nice and rtp categories over a low default; TRUE clears
      // thresholds set earlier.
      gst_debug_set_threshold_from_string("webrtc*:6,nice*:5,rtp*:4,*:3", TRUE);
      break;
    case LogLevel::Info:
      gst_debug_set_threshold_from_string("webrtc*:4,*:2", TRUE);
      break;
    case LogLevel::Warning:
      gst_debug_set_default_threshold(GST_LEVEL_WARNING);
      break;
    case LogLevel::Error:
      gst_debug_set_default_threshold(GST_LEVEL_NONE);
      break;
  }
}

}  // namespace vorn::rtc
