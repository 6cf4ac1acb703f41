#include "Gst.h"

#include "vorn/rtc/PeerConnectionFactory.h"

#include <mutex>
#include <thread>

namespace vorn::rtc {

void Gst::ensureInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // The engine's own warnings are not the agent's diagnostics.
    if (!g_getenv("GST_DEBUG")) gst_debug_set_default_threshold(GST_LEVEL_NONE);
    // The first DTLS element of the process makes the connection's
    // certificate (an RSA key: a few hundred milliseconds), and every first
    // element of a kind loads its plugin. Done now, on the side, the first
    // offer does not wait for them.
    std::thread([] {
      for (const char* name : {"dtlsdec", "webrtcbin", "rtph264pay", "opusenc"})
        if (GstElement* element = gst_element_factory_make(name, nullptr))
          gst_object_unref(gst_object_ref_sink(element));
    }).detach();
  });
}

void setMinDebugLogLevel(LogLevel level) {
  Gst::ensureInitialized();
  switch (level) {
    case LogLevel::Verbose:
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
