// Marks data handed to another thread through GLib or GStreamer (a GSource,
// a thread pool, a promise's change function). Those libraries synchronise
// with locks ThreadSanitizer does not see, so without these marks it takes
// the handover for a race. They cost nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VORN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_THREAD_SANITIZER 1
#endif
#endif

#ifdef VORN_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vorn::handover {

// Before handing `object` to the library: what this thread wrote so far
// happens before what the receiving thread does after received().
inline void send(const void* object) {
#ifdef VORN_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// In the callback that receives `object` from the library.
inline void received(const void* object) {
#ifdef VORN_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

}  // namespace vorn::handover
