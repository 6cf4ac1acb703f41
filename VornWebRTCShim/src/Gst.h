// GStreamer set-up shared by the engine's files.
#pragma once

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>

namespace vorn::rtc::Gst {

// Initialises GStreamer once per process.
void ensureInitialized();

}  // namespace vorn::rtc::Gst
