// Counts the GStreamer objects the engine made that are not finalized yet
// (pipelines with their elements, data channels, ICE agents), so tests can
// check that closing connections leaves none behind.
#pragma once

#include "Gst.h"

#include <atomic>

namespace vorn::rtc::LiveObjects {

inline std::atomic<long>& counter() {
  static std::atomic<long> live{0};
  return live;
}

// Counts the object until it is finalized.
inline void track(gpointer object) {
  counter()++;
  g_object_weak_ref(
      G_OBJECT(object), [](gpointer, GObject*) { counter()--; }, nullptr);
}

inline long count() { return counter().load(); }

}  // namespace vorn::rtc::LiveObjects
