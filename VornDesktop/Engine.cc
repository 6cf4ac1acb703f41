/*
 * Keeps the engine objects in one State that is never freed, each made under its mutex on first
 * request and then handed to every caller. factory() collects its three parts before taking the
 * lock, because each getter locks the same mutex. Options set before the factory exists are
 * applied when it is made, later ones straight to the live factory.
 */
#include "Engine.h"

#include "vorn/rtc/Bridge.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <mutex>
#include <optional>

namespace vorn::Engine {

namespace {
struct State {
  std::mutex mutex;
  std::shared_ptr<DesktopEncoderFactory> encoders;
  std::shared_ptr<rtc::VideoDecoderFactory> decoders;
  std::shared_ptr<CaptureAudioDevice> audio;
  std::shared_ptr<rtc::PeerConnectionFactory> factory;
  std::optional<rtc::PeerConnectionFactoryOptions> options;
};
State& state() {
  static auto* s = new State();  // Never released: shared by every session.
  return *s;
}
}  // namespace

std::shared_ptr<DesktopEncoderFactory> encoders() {
  auto& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.encoders) s.encoders = std::make_shared<DesktopEncoderFactory>();
  return s.encoders;
}

std::shared_ptr<rtc::VideoDecoderFactory> decoders() {
  auto& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.decoders) s.decoders = std::make_shared<rtc::DefaultVideoDecoderFactory>();
  return s.decoders;
}

std::shared_ptr<CaptureAudioDevice> audio() {
  auto& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.audio) s.audio = CaptureAudioDevice::create();
  return s.audio;
}

std::shared_ptr<rtc::PeerConnectionFactory> factory() {
  // These lock s.mutex themselves; calling them under the guard below would deadlock on the
  // non-recursive mutex.
  auto encoderFactory = encoders();
  auto decoderFactory = decoders();
  auto device = audio();
  auto& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.factory) {
    // Should this give null, s.factory stays empty and the next call tries again.
    s.factory = rtc::VornMakePeerConnectionFactory(encoderFactory, decoderFactory, device);
    if (s.factory && s.options) s.factory->setOptions(*s.options);
  }
  return s.factory;
}

void useDecoders(std::shared_ptr<rtc::VideoDecoderFactory> decoders) {
  auto& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  // A factory already built keeps the decoders it was made with; only a later factory() uses
  // these.
  s.decoders = std::move(decoders);
}

void useOptions(const rtc::PeerConnectionFactoryOptions& options) {
  auto& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.options = options;
  // Stored for a factory made later and applied at once to one that exists.
  if (s.factory) s.factory->setOptions(options);
}

}  // namespace vorn::Engine
