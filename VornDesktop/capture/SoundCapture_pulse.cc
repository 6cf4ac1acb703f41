/*
 * Captures the default sink's monitor through a PulseAudio threaded mainloop and hands each
 * fragment, copied into an AudioSamples block, to sink_ on a serial queue. start() builds the
 * loop, context and stream, waiting under the mainloop lock until each is ready; stop() tears them
 * down and then waits for the queue. A generation counter ties every queued block or loss report
 * to the start() that produced it: stop() and a delivered loss bump it, so work queued earlier is
 * dropped. flowing_ separates failures during start(), which are returned to the caller, from
 * later losses sent to lost_.
 */
#include <pulse/pulseaudio.h>

#include <atomic>

#include "capture/SoundCapture.h"
#include "vorn/dispatch.h"

namespace vorn {

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlockBytes = 480 * sizeof(float);  // 10 ms of mono float.

class PulseSoundCapture final : public SoundCapture {
 public:
  PulseSoundCapture() : queue_("vorn.desktop.sound") {}
  ~PulseSoundCapture() override { stop(); }

  std::optional<std::string> start(Sink sink, Lost lost) override {
    stop();
    sink_ = std::move(sink);
    lost_ = std::move(lost);
    // Callbacks get this generation through readContext_, which is rewritten only here, after
    // stop() has removed every callback that could read it.
    const uint64_t generation = ++generation_;
    readContext_ = {this, generation};
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return std::string("PulseAudio 起不来");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vorn");
    pa_context_set_state_callback(context_, &PulseSoundCapture::contextChanged, &readContext_);
    // PA_CONTEXT_NOAUTOSPAWN connects only to a sound server that is already running and never
    // starts one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      return failWith(pa_strerror(pa_context_errno(context_)));
    }
    // The lock is held through setup; pa_threaded_mainloop_wait releases it until contextChanged
    // or streamChanged signals.
    pa_threaded_mainloop_lock(loop_);
    for (;;) {
      auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string reason = pa_strerror(pa_context_errno(context_));
        // Every failure path unlocks first, because failWith calls stop(), which takes the lock
        // itself.
        pa_threaded_mainloop_unlock(loop_);
        return failWith(reason);
      }
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    stream_ = pa_stream_new(context_, "system sound", &spec, nullptr);
    if (!stream_) {
      std::string reason = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return failWith(reason);
    }
    pa_stream_set_state_callback(stream_, &PulseSoundCapture::streamChanged, &readContext_);
    pa_stream_set_read_callback(stream_, &PulseSoundCapture::readable, &readContext_);
    pa_buffer_attr attributes;
    // A value of -1 leaves that field to the server; only fragsize is set, which with
    // PA_STREAM_ADJUST_LATENCY asks for reads of about 10 ms.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = kBlockBytes;
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      std::string reason = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return failWith(reason);
    }
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string reason = pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return failWith(reason);
      }
      pa_threaded_mainloop_wait(loop_);
    }
    // Set only once the stream is ready, so a state change before this is a failure that start()
    // returns, not a loss.
    flowing_ = true;
    pa_threaded_mainloop_unlock(loop_);
    return std::nullopt;
  }

  void stop() override {
    // Bumped first, so blocks already queued are dropped even while teardown is still running.
    ++generation_;
    if (loop_) {
      pa_threaded_mainloop_lock(loop_);
      flowing_ = false;
      if (stream_) {
        // Callbacks are cleared under the lock before the stream goes, so none of them runs
        // afterwards with a stale pointer.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
      if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
      }
      pa_threaded_mainloop_unlock(loop_);
      // The mainloop is stopped only after its lock has been released.
      pa_threaded_mainloop_stop(loop_);
    }
    if (context_) pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_free(loop_);
    context_ = nullptr;
    loop_ = nullptr;
    // Blocks queued before the stop are dropped by their generation check;
    // one being delivered right now finishes before stop returns.
    queue_.sync([] {});
  }

 private:
  struct ReadContext {
    PulseSoundCapture* owner = nullptr;
    uint64_t generation = 0;
  };

  std::optional<std::string> failWith(std::string reason) {
    stop();
    return reason;
  }

  // On PulseAudio's thread, with its lock held: wakes start(), and once sound
  // flows, a context or stream that failed or ended is the sound lost.
  static void contextChanged(pa_context* context, void* data) {
    auto* read = static_cast<ReadContext*>(data);
    // Wakes whichever wait loop in start() is pending.
    pa_threaded_mainloop_signal(read->owner->loop_, 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      read->owner->lose(pa_strerror(pa_context_errno(context)), read->generation);
    }
  }
  static void streamChanged(pa_stream* stream, void* data) {
    auto* read = static_cast<ReadContext*>(data);
    pa_threaded_mainloop_signal(read->owner->loop_, 0);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      read->owner->lose(pa_strerror(pa_context_errno(pa_stream_get_context(stream))),
                        read->generation);
    }
  }

  void lose(std::string reason, uint64_t generation) {
    if (!flowing_) return;  // start() reports failures itself.
    flowing_ = false;
    // Posted so lost_ runs on the queue; if stop() or a new start() bumps the generation first,
    // the report is dropped.
    queue_.async([this, generation, reason = std::move(reason)] {
      if (generation_.load() != generation) return;
      ++generation_;  // Nothing more is delivered.
      if (lost_) lost_(reason);
    });
  }

  // On PulseAudio's thread, with its lock held.
  static void readable(pa_stream* stream, size_t, void* data) {
    auto* context = static_cast<ReadContext*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // A failed peek or an empty buffer ends this round of reading.
      if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
      if (bytes) {
        rtc::AudioSamples block;
        block.format = rtc::AudioSamples::Format::Float32;
        block.interleaved = true;
        block.channels = 1;
        block.sampleRate = kRate;
        // Frames are whole floats, so a trailing partial sample, if any, is not copied.
        block.frames = length / sizeof(float);
        block.data.assign(static_cast<const uint8_t*>(bytes),
                          static_cast<const uint8_t*>(bytes) + block.frames * sizeof(float));
        // Dates the block to its first sample: 480 frames are 480 x 1e9 / 48000 = 10,000,000 ns,
        // so the stamp is 10 ms before now.
        block.timestampNs =
            rtc::uptimeNanoseconds() - static_cast<int64_t>(block.frames) * 1000000000LL / kRate;
        context->owner->hand(std::move(block), context->generation);
      }
      // A hole (no bytes) is skipped: the device fills gaps with silence.
      pa_stream_drop(stream);
    }
  }

  void hand(rtc::AudioSamples block, uint64_t generation) {
    queue_.async([this, generation, block = std::move(block)] {
      // The generation check drops blocks from a capture that was stopped or replaced.
      if (generation_.load() == generation && sink_) sink_(block);
    });
  }

  SerialQueue queue_;
  Sink sink_;
  Lost lost_;
  std::atomic<uint64_t> generation_{0};
  bool flowing_ = false;  // Under the mainloop's lock.
  ReadContext readContext_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundCapture> SoundCapture::create() {
  return std::make_unique<PulseSoundCapture>();
}

}  // namespace vorn
