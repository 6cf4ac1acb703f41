/*
 * Builds sessions for the fuzzers over one shared fake factory and one shared fake capture. A
 * do-nothing Wire sink is installed for the object's lifetime and cleared in the destructor, after
 * the last session is dropped. maker() returns a closure that fills a SessionEnvironment with
 * stubs, creates a DesktopSession and keeps it in `session`. settle() then drains the session's
 * and the engine's signaling queues. lines() splits fuzz input into lines.
 */
#include "FuzzSession.h"

#include "Wire.h"

namespace vorn::fuzz {

FuzzSession::FuzzSession() {
  Wire::setSink([](const Message&) {});
}

FuzzSession::~FuzzSession() {
  // The session goes before the sink is cleared, so the sink is still set while the session is
  // torn down.
  session.reset();
  Wire::setSink(nullptr);
}

SessionMaker FuzzSession::maker() {
  return [this](const std::string& id) -> std::shared_ptr<HostedSession> {
    SessionEnvironment env;
    // Every call of the environment's factory gives the same shared fake factory, captured by
    // value.
    env.factory = [factory = factory] { return factory; };
    env.codecPreferences = [](const std::vector<rtc::RtpCodecCapability>& codecs, bool) {
      return codecs;
    };
    env.setSoundOn = [](bool) {};
    env.pushSound = [](const rtc::AudioSamples&) {};
    // The capture double records the shape each request asks for and is itself returned for every
    // request.
    env.makeCapture = [capture = capture](const CaptureShape& shape, auto, auto, auto) {
      capture->currentShape = shape;
      return capture;
    };
    env.makeCursorFeed = [](uint32_t, SessionEnvironment::CursorSink) {
      return std::unique_ptr<CursorFeed>();
    };
    env.encodeStill = [](const rtc::VideoFrame&, const std::optional<StillCursor>&,
                         bool webp) -> std::optional<StillPicture> {
      return StillPicture{{1, 2, 3}, webp ? "image/webp" : "image/jpeg", 640, 400};
    };
    session = DesktopSession::create(id, std::move(env));
    return session;
  };
}

void FuzzSession::settle() {
  if (!session) return;
  // Three rounds alternate between the two queues, so work one queue posts to the other gets run;
  // the last sync runs what the final engine round posted back.
  for (int i = 0; i < 3; ++i) {
    session->queue().sync([] {});
    factory->signalingQueue().sync([] {});
  }
  session->queue().sync([] {});
}

std::vector<std::string_view> lines(std::string_view input, size_t limit) {
  std::vector<std::string_view> out;
  while (!input.empty() && out.size() < limit) {
    const size_t end = input.find('\n');
    out.push_back(input.substr(0, end));
    // No line feed left means the rest is the last line. A trailing line feed adds no empty line
    // because the loop stops on empty input, e.g. "a\n\nb\n" gives "a", "", "b".
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace vorn::fuzz
