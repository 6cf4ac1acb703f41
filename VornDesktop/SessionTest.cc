// "--selftest session": one whole session in this process against a test
// viewer of its own over 127.0.0.1. The viewer is parent and remote viewer at
// once: it gives the session its commands directly, reads its reports through
// the wire's sink, and answers with a peer connection of its own. About 16
// seconds, then one verdict line.
#include "AgentEnvironment.h"
#include "DesktopSession.h"
#include "Engine.h"
#include "SelfTest.h"
#include "SelfTestParts.h"
#include "Wire.h"
#include "vorn/core/Quality.h"
#include "vorn/dispatch.h"
#include "vorn/x11_display_id.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace vorn::SelfTest {

namespace {

using namespace std::chrono_literals;

// Every Viewer member is read and written only in tasks on this queue; engine callbacks hop onto
// it.
SerialQueue& testQueue() {
  static auto* queue = new SerialQueue("vorn.desktop.sessiontest");  // Lives for the process.
  return *queue;
}

// Returns the first listed monitor's id, or 0 when no display opens or no monitor is listed; the
// display is opened and closed on every call.
uint32_t mainDisplayId() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  auto all = x11::monitors(display);
  XCloseDisplay(display);
  return all.empty() ? 0 : all.front().id;
}

// The screen stand-in: the painted pattern at the shape's width and frame rate,
// with the tone as system sound.
class PatternCapture : public FrameCapture, public std::enable_shared_from_this<PatternCapture> {
 public:
  // The display id is read once here; shape_ and size_ sit under mutex_ because they are read from
  // outside queue_ while the timer paints on it.
  PatternCapture(CaptureShape shape, std::shared_ptr<PatternPainter> painter,
                 SessionEnvironment::PictureSink deliver)
      : painter_(std::move(painter)),
        deliver_(std::move(deliver)),
        displayID_(mainDisplayId()),
        shape_(shape) {}
  // Ticks hold only a weak pointer, so a tick still pending after destruction does nothing.
  ~PatternCapture() override {
    if (timer_) timer_->cancel();
  }

  uint32_t displayID() const override { return displayID_; }
  CaptureShape shape() const override {
    std::lock_guard<std::mutex> guard(mutex_);
    return shape_;
  }
  PixelSize fullSize() const override { return {1920, 1200}; }
  PixelSize size() const override {
    std::lock_guard<std::mutex> guard(mutex_);
    return size_;
  }

  // The requested display is ignored; audio is reported as started only when the shape asks for
  // it.
  void start(std::optional<uint32_t>, StartDone done) override {
    queue_.sync([this] { schedule(); });
    CaptureStarted started;
    if (shape().audio) started.audio = true;
    done(started);
  }
  // Reshaping reschedules at once: the old timer is cancelled and one frame is painted at the new
  // size before done() is called.
  void reshape(int64_t maxWidth, int64_t fps, Done done) override {
    queue_.sync([&] {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        shape_.maxWidth = maxWidth;
        shape_.fps = fps;
      }
      schedule();
    });
    done();
  }
  // Switching displays always reports that no switch happened.
  void switchTo(std::optional<uint32_t>, SwitchDone done) override { done(false); }
  void stop() override {
    queue_.sync([this] {
      if (timer_) timer_->cancel();
      timer_.reset();
      last_.reset();
    });
  }
  // Empty before the first paint and after stop(); otherwise it is the last picture, stamped with
  // the current time.
  std::optional<rtc::VideoFrame> latest() override {
    std::optional<rtc::VideoFrame> frame;
    queue_.sync([&] {
      if (last_) frame = rtc::VideoFrame{last_, rtc::uptimeNanoseconds()};
    });
    return frame;
  }
  void refreshWindows(Done done) override { done(); }

 private:
  void schedule() {
    CaptureShape shape = this->shape();
    // The delivered size is what captureSize gives for 1920×1200 under maxWidth, and the painter
    // draws at that size.
    Size wanted = captureSize(1920, 1200, shape.maxWidth);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      size_ = {wanted.width, wanted.height};
    }
    if (timer_) timer_->cancel();
    std::weak_ptr<PatternCapture> weak = weak_from_this();
    auto tick = [weak] {
      if (auto self = weak.lock()) self->paint();
    };
    tick();
    // For example, fps 30 gives 33 ms ticks; fps 0 or below is clamped to 1, which gives one tick
    // a second.
    timer_ = queue_.every(std::chrono::milliseconds(1000 / std::max<int64_t>(shape.fps, 1)), tick);
  }
  // A picture is delivered only when the painter returns one; when audio is on, a 1600-sample tone
  // block (33 ms at 48 kHz) is pushed either way.
  void paint() {
    PixelSize size = this->size();
    if (auto picture =
            painter_->next(static_cast<int>(size.width), static_cast<int>(size.height))) {
      last_ = picture;
      deliver_({picture, rtc::uptimeNanoseconds()});
    }
    if (shape().audio) Engine::audio()->push(tone_.samples(1600));
  }

  SerialQueue queue_{"vorn.desktop.pattern"};
  std::shared_ptr<PatternPainter> painter_;
  SessionEnvironment::PictureSink deliver_;
  Tone tone_;
  std::shared_ptr<RepeatingTimer> timer_;
  std::shared_ptr<const rtc::PixelBuffer> last_;
  const uint32_t displayID_;
  mutable std::mutex mutex_;
  CaptureShape shape_;
  PixelSize size_;
};

// Escapes only double quotes, for readable failure text.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string listOf(const std::vector<std::string>& items, bool quote) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote ? quoted(items[i]) : items[i];
  }
  return out + "]";
}

// Engine delegate calls arrive on the engine's side and are re-posted to testQueue through weak
// pointers; all the state below lives on that queue.
class Viewer : public rtc::PeerConnectionDelegate,
               public rtc::DataChannelDelegate,
               public std::enable_shared_from_this<Viewer> {
 public:
  void start();

  // Peer connection and channel delegate calls (engine's queue; they hop).
  void peerConnectionDidGenerateIceCandidate(rtc::PeerConnection& peer,
                                             const rtc::IceCandidate& candidate) override;
  void peerConnectionDidOpenDataChannel(rtc::PeerConnection& peer,
                                        std::shared_ptr<rtc::DataChannel> channel) override;
  void dataChannelDidChangeState(rtc::DataChannel&) override {}
  void dataChannelDidReceiveMessage(rtc::DataChannel& channel,
                                    const rtc::DataBuffer& buffer) override;

 private:
  // One entry per offer seen, kept in order so verdict() can check the sequence of attempts and
  // ICE restarts.
  struct Offer {
    int64_t attempt;
    bool ice;
  };

  void later(std::chrono::milliseconds delay, std::function<void(Viewer&)> step);
  void onEvent(const Message& report);
  void answer(const std::string& sdp, int64_t attempt, bool reuse);
  void say(const std::string& label, const Json& message);
  void command(const std::string& type, Json members = Json::object());
  void talk();
  void afterIceRestart();
  void afterRebuild();
  void statistics(std::function<void(std::string, double, int64_t)> done);
  void verdict();
  int64_t frames() const { return counter_->snapshot().frames; }

  std::shared_ptr<FrameCounter> counter_ = std::make_shared<FrameCounter>();
  std::shared_ptr<PatternPainter> painter_ = std::make_shared<PatternPainter>();
  std::shared_ptr<DesktopSession> session_;
  std::shared_ptr<rtc::PeerConnection> peer_;
  // The attempt of the newest offer; ICE reports for any other attempt are dropped.
  int64_t attempt_ = 0;
  // False until this side's answer exists; candidates that arrive meanwhile wait in pendingIce_.
  bool remoteSet_ = false;
  std::vector<rtc::IceCandidate> pendingIce_;
  std::map<std::string, std::shared_ptr<rtc::DataChannel>> channels_;
  std::vector<Message> events_;
  std::vector<Offer> offers_;
  int64_t pongs_ = 0;
  std::vector<std::pair<std::string, std::string>> peerMessages_;
  bool stopped_ = false;
  // Counts the reports that arrive once stopped_ is set; verdict() fails unless it stays 0.
  int64_t eventsAfterStop_ = 0;
  std::vector<std::string> problems_;
  Json checks_ = Json::object();
};

// The step runs only if the Viewer still exists when the delay ends.
void Viewer::later(std::chrono::milliseconds delay, std::function<void(Viewer&)> step) {
  std::weak_ptr<Viewer> weak = weak_from_this();
  testQueue().after(delay, [weak, step] {
    if (auto self = weak.lock()) step(*self);
  });
}

void Viewer::start() {
  if (std::getenv("VORN_SELFTEST_VERBOSE")) rtc::setMinDebugLogLevel(rtc::LogLevel::Verbose);
  // The counting decoders are installed before any connection is built here, so frames() counts
  // what they receive.
  Engine::useDecoders(std::make_shared<CountingDecoderFactory>(counter_));
  Engine::useOptions({.ignoreLoopbackNetworkAdapter = false});
  std::weak_ptr<Viewer> weak = weak_from_this();
  // Reports meant for the parent come here instead and are replayed on testQueue; verdict()
  // removes this sink before it exits.
  Wire::setSink([weak](const Message& report) {
    testQueue().async([weak, report] {
      if (auto self = weak.lock()) self->onEvent(report);
    });
  });
  auto painter = painter_;
  session_ = DesktopSession::create(
      "selftest",
      agentEnvironment([painter](const CaptureShape& shape, SessionEnvironment::PictureSink picture,
                                 SessionEnvironment::SoundSink, SessionEnvironment::StoppedSink) {
        return std::make_shared<PatternCapture>(shape, painter, picture);
      }));
  session_->start({{"type", "start"},
                   {"session", "selftest"},
                   {"quality", "auto"},
                   {"iceServers", Json::array()},
                   {"features",
                    {{"cursor", true},
                     {"aux", true},
                     {"display", true},
                     {"audio", true},
                     {"iceRestart", true},
                     {"move", true},
                     {"webp", true}}}});
  // By 4 s the session's data channels should be open; say() records a problem for any channel
  // that is not.
  later(4s, [](Viewer& v) { v.talk(); });
}

// Adds the type and the session name, so callers pass only the payload; does nothing once session_
// is reset.
void Viewer::command(const std::string& type, Json members) {
  if (!session_) return;
  members["type"] = type;
  members["session"] = "selftest";
  session_->handle(type, members);
}

void Viewer::onEvent(const Message& report) {
  // After stop, reports are only counted, never recorded or acted on.
  if (stopped_) {
    ++eventsAfterStop_;
    return;
  }
  events_.push_back(report);
  auto type = JsonLine::string(report, "type");
  if (!type) return;
  if (*type == "offer") {
    auto sdp = JsonLine::string(report, "sdp");
    auto attempt = Wire::number(report, "attempt");
    if (!sdp || !attempt) return;
    bool ice = JsonLine::boolean(report, "ice").value_or(false);
    // The attempt is truncated to an integer, and the ice flag doubles as the reuse flag for
    // answer().
    offers_.push_back({static_cast<int64_t>(std::trunc(*attempt)), ice});
    answer(*sdp, static_cast<int64_t>(std::trunc(*attempt)), ice);
  } else if (*type == "ice") {
    auto line = JsonLine::string(report, "candidate");
    auto attempt = Wire::number(report, "attempt");
    // Only loopback candidates of the current attempt are used, so late candidates from an
    // abandoned connection are ignored.
    if (!line || line->find(" 127.0.0.1 ") == std::string::npos || !attempt ||
        static_cast<int64_t>(std::trunc(*attempt)) != attempt_) {
      return;
    }
    auto index = Wire::number(report, "sdpMLineIndex");
    // A missing index defaults to 0.
    rtc::IceCandidate candidate{*line, index ? static_cast<int>(*index) : 0,
                                JsonLine::string(report, "sdpMid")};
    if (remoteSet_ && peer_) {
      peer_->addIceCandidate(candidate, [](auto) {});
    } else if (!remoteSet_) {
      pendingIce_.push_back(candidate);
    }
  } else if (*type == "failed") {
    problems_.push_back("会话报 failed：" + JsonLine::string(report, "message").value_or(""));
  }
}

// With reuse, the current connection is kept for an ICE restart; otherwise a new one replaces it
// and the channel map is emptied. In this test, attempt 0 builds a connection, attempt 1 (ice)
// reuses it, and attempt 2 closes it and rebuilds.
void Viewer::answer(const std::string& sdp, int64_t attempt, bool reuse) {
  attempt_ = attempt;
  remoteSet_ = false;
  pendingIce_.clear();
  if (!reuse && peer_) peer_->close();
  if (!reuse || !peer_) {
    channels_.clear();
    rtc::Configuration configuration;
    peer_ = Engine::factory()->peerConnection(configuration, {}, weak_from_this());
    if (!peer_) {
      problems_.push_back("查看端建不了连接");
      return;
    }
  }
  auto peer = peer_;
  std::weak_ptr<Viewer> weak = weak_from_this();
  // Engine callbacks run off testQueue; onQueue posts their effects back and skips them if the
  // Viewer is gone.
  auto onQueue = [weak](std::function<void(Viewer&)> work) {
    testQueue().async([weak, work] {
      if (auto self = weak.lock()) work(*self);
    });
  };
  peer->setRemoteDescription(
      {rtc::SdpType::Offer, sdp}, [peer, attempt, onQueue](std::optional<rtc::RtcError> error) {
        if (error) {
          std::string text = error->description;
          onQueue([text](Viewer& v) { v.problems_.push_back("查看端设 offer：" + text); });
          return;
        }
        peer->answer({}, [peer, attempt, onQueue](std::optional<rtc::SessionDescription> answer,
                                                  std::optional<rtc::RtcError> error) {
          if (!answer) {
            std::string text = error ? error->description : "";
            onQueue([text](Viewer& v) { v.problems_.push_back("查看端 answer：" + text); });
            return;
          }
          peer->setLocalDescription(*answer, [](auto) {});
          std::string sdp = answer->sdp;
          onQueue([peer, attempt, sdp](Viewer& v) {
            // A newer offer may have replaced the connection or the attempt in the meantime; in
            // that case this stale answer is dropped.
            if (v.peer_ != peer || v.attempt_ != attempt) return;
            v.remoteSet_ = true;
            // Candidates held back while remoteSet_ was false are added first, and then the answer
            // is sent to the session.
            for (const auto& candidate : v.pendingIce_)
              peer->addIceCandidate(candidate, [](auto) {});
            v.pendingIce_.clear();
            v.command("answer", {{"sdp", sdp}, {"attempt", attempt}});
          });
        });
      });
}

void Viewer::peerConnectionDidGenerateIceCandidate(rtc::PeerConnection& peer,
                                                   const rtc::IceCandidate& candidate) {
  if (candidate.sdp.find(" 127.0.0.1 ") == std::string::npos) return;
  // Only the address is kept; it is compared later with peer_, so candidates from a replaced
  // connection are dropped.
  const void* which = &peer;
  std::weak_ptr<Viewer> weak = weak_from_this();
  testQueue().async([weak, which, candidate] {
    auto self = weak.lock();
    if (!self || self->peer_.get() != which || !self->session_) return;
    self->command("ice", {{"candidate", candidate.sdp},
                          {"sdpMLineIndex", candidate.sdpMLineIndex},
                          {"sdpMid", candidate.sdpMid ? Json(*candidate.sdpMid) : Json(nullptr)},
                          {"attempt", self->attempt_}});
  });
}

void Viewer::peerConnectionDidOpenDataChannel(rtc::PeerConnection& peer,
                                              std::shared_ptr<rtc::DataChannel> channel) {
  // The delegate is set here, during the engine's call; the map entry is added on testQueue, and
  // only for the current connection.
  channel->setDelegate(weak_from_this());
  const void* which = &peer;
  std::weak_ptr<Viewer> weak = weak_from_this();
  testQueue().async([weak, which, channel] {
    auto self = weak.lock();
    if (self && self->peer_.get() == which) self->channels_[channel->label()] = channel;
  });
}

void Viewer::dataChannelDidReceiveMessage(rtc::DataChannel& channel,
                                          const rtc::DataBuffer& buffer) {
  // The label and bytes are copied because the task outlives this call's references.
  std::string label = channel.label(), bytes = buffer.data;
  std::weak_ptr<Viewer> weak = weak_from_this();
  testQueue().async([weak, label, bytes] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    // Parsed without exceptions; malformed JSON, or a message without a string "t", is ignored.
    Json message = Json::parse(bytes, nullptr, false);
    auto kind = JsonLine::string(message, "t");
    if (message.is_discarded() || !kind) return;
    if (*kind == "pong") ++self->pongs_;
    // Every kind is kept with its channel label in arrival order, for has() and firstOf() in
    // verdict().
    self->peerMessages_.emplace_back(label, *kind);
  });
}

void Viewer::say(const std::string& label, const Json& message) {
  auto it = channels_.find(label);
  // Sends only on an open channel with that label; otherwise the attempt is recorded as a problem.
  if (it == channels_.end() || it->second->readyState() != rtc::DataChannelState::Open) {
    problems_.push_back(label + " 没开，发不了 " + JsonLine::string(message, "t").value_or(""));
    return;
  }
  it->second->send({message.dump(), false});
}

void Viewer::talk() {
  Json labels = Json::array();
  for (auto& [label, channel] : channels_) labels.push_back(label);  // A map: sorted.
  // The channels open before any restart, recorded for the verdict line.
  checks_["channels0"] = labels;
  // The engine keeps the order of messages within a channel but not across
  // channels, so the messages go out 20 ms apart.
  std::vector<std::pair<std::string, Json>> messages = {
      {"move-v1", {{"t", "ping"}, {"c", 1}}},
      {"move-v1", {{"t", "move"}, {"x", 0.5}, {"y", 0.5}}},
      {"move-v1", {{"t", "key"}, {"code", "KeyA"}}},
      {"input-v1", {{"t", "click"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}}},
      {"aux-v1", {{"t", "viewport"}, {"w", 900}, {"h", 600}}},
      {"aux-v1", {{"t", "hello"}}}};
  // Step i runs at 20·i ms: ping, move and key at 0, 20 and 40 ms, click at 60 ms, and viewport
  // and hello at 80 and 100 ms.
  for (size_t i = 0; i < messages.size(); ++i) {
    later(std::chrono::milliseconds(20 * i),
          [entry = messages[i]](Viewer& v) { v.say(entry.first, entry.second); });
  }
  // At 120 ms the parent side sends its own aux message and asks for the first still picture;
  // verdict() expects that message to reach the viewer on aux-v1.
  later(std::chrono::milliseconds(20 * messages.size()), [](Viewer& v) {
    v.command("aux", {{"data", R"({"t":"from-host"})"}});
    v.command("jpeg");
  });
  later(1s, [](Viewer& v) {
    // Freezing makes the painter repeat its buffer, so the jpeg requests 1.3 s and 1.8 s after
    // talk() begins see an unchanged picture; verdict() expects the third frame report to carry
    // same:true.
    v.painter_->frozen = true;
    v.later(300ms, [](Viewer& v) { v.command("jpeg"); });
    v.later(800ms, [](Viewer& v) { v.command("jpeg"); });
    v.later(1300ms, [](Viewer& v) {
      v.painter_->frozen = false;
      v.checks_["framesBeforeIceRestart"] = v.frames();
      // At 2.3 s the picture moves again and an in-place ICE restart is requested as attempt 1; 3
      // s later afterIceRestart() checks that frames kept coming.
      v.command("restart", {{"attempt", 1}, {"ice", true}});
      v.later(3s, [](Viewer& v) { v.afterIceRestart(); });
    });
  });
}

void Viewer::afterIceRestart() {
  checks_["framesAfterIceRestart"] = frames();
  // Records the stats, then asks for a full rebuild as attempt 2 without an ICE restart and checks
  // again 4 s later.
  auto rebuild = [](Viewer& v, std::string codec, double packetsPerFrame, int64_t audioPackets) {
    v.checks_["codec"] = codec;
    v.checks_["packetsPerFrame"] = packetsPerFrame;
    v.checks_["audioPackets"] = audioPackets;
    v.command("restart", {{"attempt", 2}});
    v.later(4s, [](Viewer& v) { v.afterRebuild(); });
  };
  // With no connection there are no stats, so placeholder values go in and fail the codec and
  // count checks.
  if (!peer_) {
    rebuild(*this, "?", 0, 0);
    return;
  }
  std::weak_ptr<Viewer> weak = weak_from_this();
  statistics([weak, rebuild](std::string codec, double packetsPerFrame, int64_t audioPackets) {
    if (auto self = weak.lock()) rebuild(*self, codec, packetsPerFrame, audioPackets);
  });
}

// Reads the viewer's own inbound stats, so peer_ must be non-null. The codec comes from the
// mimeType of the entry that codecId names. Packets per frame is rounded to a tenth: 1000 over 290
// is 3.448, giving 3.4. The result is delivered on testQueue.
void Viewer::statistics(std::function<void(std::string, double, int64_t)> done) {
  peer_->statistics([done](const rtc::StatsReport& report) {
    std::string codec = "?";
    double packetsPerFrame = 0;
    int64_t audioPackets = 0;
    for (const auto& [id, s] : report.statistics) {
      if (s.type != "inbound-rtp") continue;
      std::string kind = JsonLine::string(s.values, "kind").value_or("");
      if (kind == "video") {
        if (auto codecId = JsonLine::string(s.values, "codecId")) {
          auto it = report.statistics.find(*codecId);
          codec = it == report.statistics.end()
                      ? "?"
                      : JsonLine::string(it->second.values, "mimeType").value_or("?");
        }
        auto packets = JsonLine::number(s.values, "packetsReceived").value_or(0);
        auto frames = JsonLine::number(s.values, "framesReceived");
        packetsPerFrame = frames && *frames > 0 ? std::round(packets / *frames * 10) / 10 : 0;
      } else if (kind == "audio") {
        audioPackets =
            static_cast<int64_t>(JsonLine::number(s.values, "packetsReceived").value_or(0));
      }
    }
    testQueue().async([done, codec, packetsPerFrame, audioPackets] {
      done(codec, packetsPerFrame, audioPackets);
    });
  });
}

void Viewer::afterRebuild() {
  checks_["framesAfterRebuild"] = frames();
  // A ping on the rebuilt connection; together with the first ping, verdict() expects at least two
  // pongs.
  say("move-v1", {{"t", "ping"}, {"c", 2}});
  later(1s, [](Viewer& v) {
    // stopped_ is set right after stop() returns, so any report handled from then on counts as an
    // event after stop.
    v.session_->stop();
    v.stopped_ = true;
    v.later(1500ms, [](Viewer& v) { v.verdict(); });
  });
}

void Viewer::verdict() {
  // The session is released and the viewer's connection closed before the reports are tallied.
  session_.reset();
  if (peer_) peer_->close();

  std::vector<std::string> types, inputs, auxData;
  std::vector<Message> frameReports;
  for (const auto& report : events_) {
    auto type = JsonLine::string(report, "type");
    if (!type) continue;
    types.push_back(*type);
    if (*type == "input" && report.contains("event")) {
      if (auto t = JsonLine::string(report["event"], "t")) inputs.push_back(*t);
    } else if (*type == "aux") {
      if (auto data = JsonLine::string(report, "data")) auxData.push_back(*data);
    } else if (*type == "frame") {
      frameReports.push_back(report);
    }
  }
  // Returns the index of the first peer message of a kind on any channel, used to check order.
  auto firstOf = [&](const std::string& kind) -> std::optional<size_t> {
    for (size_t i = 0; i < peerMessages_.size(); ++i) {
      if (peerMessages_[i].second == kind) return i;
    }
    return std::nullopt;
  };
  auto has = [&](const std::string& label, const std::string& kind) {
    return std::find(peerMessages_.begin(), peerMessages_.end(), std::pair(label, kind)) !=
           peerMessages_.end();
  };
  // A check that was never recorded reads as 0.
  auto integer = [&](const char* key) -> int64_t {
    return checks_.contains(key) && checks_[key].is_number() ? checks_[key].get<int64_t>() : 0;
  };
  int64_t before = integer("framesBeforeIceRestart"), afterIce = integer("framesAfterIceRestart"),
          afterRebuild = integer("framesAfterRebuild");
  std::string codec = checks_.value("codec", std::string("?"));

  std::vector<std::string> failures = problems_;
  auto expect = [&](bool condition, const std::string& text) {
    if (!condition) failures.push_back(text);
  };
  // Exactly three offers are expected: attempt 0 plain, attempt 1 with an ICE restart, and attempt
  // 2 plain.
  bool offersRight = offers_.size() == 3 && offers_[0].attempt == 0 && !offers_[0].ice &&
                     offers_[1].attempt == 1 && offers_[1].ice && offers_[2].attempt == 2 &&
                     !offers_[2].ice;
  std::vector<std::string> offerTexts;
  for (const auto& o : offers_) {
    offerTexts.push_back("(attempt: " + std::to_string(o.attempt) +
                         ", ice: " + (o.ice ? "true" : "false") + ")");
  }
  expect(offersRight, "offer 顺序 " + listOf(offerTexts, false));
  expect(std::count(types.begin(), types.end(), "aux-open") > 0, "没有 aux-open");
  expect(std::any_of(events_.begin(), events_.end(),
                     [](const Message& r) {
                       return JsonLine::string(r, "type") == "sound" &&
                              JsonLine::string(r, "track") == "live";
                     }),
         "声音没报 live");
  expect(pongs_ >= 2, "pong 只收到 " + std::to_string(pongs_) + " 个（两条连接各要一个）");
  expect(inputs == std::vector<std::string>{"move", "click"},
         "交回的输入是 " + listOf(inputs, true) + "，要 move、click（move-v1 上的 key 要丢掉）");
  expect(auxData == std::vector<std::string>{R"({"t":"hello"})"},
         "aux 交回的是 " + listOf(auxData, true) + "（viewport 自己用，不交回）");
  expect(has("aux-v1", "from-host"), "主进程发的 aux 没到查看端");
  auto image = firstOf("cursor-image"), position = firstOf("cursor");
  expect(image && position && *image < *position, "指针要先 cursor-image 再 cursor");
  expect(has("aux-v1", "cursor-image"), "cursor-image 该走 aux-v1");
  expect(has("move-v1", "cursor"), "cursor 该走 move-v1");
  std::vector<std::string> frameKinds;
  for (const auto& f : frameReports) frameKinds.push_back(f.contains("same") ? "same" : "data");
  // There were three jpeg requests: the first report must carry data, and the third, taken while
  // frozen, must carry same:true.
  expect(frameReports.size() == 3 && frameReports[0].contains("data") &&
             frameReports[2].value("same", false) == true,
         "兼容帧：要一帧完整的、画面不动时回 same，实际 " + listOf(frameKinds, true));
  // Each phase lasts 3 or 4 s, so more than 30 new frames in each shows that the picture resumed.
  expect(afterIce > before + 30, "原地 ICE Restart 后画面没接着来（" + std::to_string(before) +
                                     " → " + std::to_string(afterIce) + "）");
  expect(afterRebuild > afterIce + 30, "整条重建后画面没接着来（" + std::to_string(afterIce) +
                                           " → " + std::to_string(afterRebuild) + "）");
  std::string lowerCodec = codec;
  std::transform(lowerCodec.begin(), lowerCodec.end(), lowerCodec.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The expected codec depends on whether HEVC hardware is present.
  expect(lowerCodec == (DesktopEncoderFactory::hevcHardware() ? "video/h265" : "video/h264"),
         "编码是 " + codec);
  expect(checks_.contains("packetsPerFrame") && checks_["packetsPerFrame"].is_number() &&
             checks_["packetsPerFrame"].get<double>() > 3,
         "每帧没拆成多个包");
  expect(integer("audioPackets") > 50, "声音包太少");
  expect(eventsAfterStop_ == 0, "stop 以后还有 " + std::to_string(eventsAfterStop_) + " 条事件");

  // Describes the first still picture as its mime type and size; the mime defaults to image/jpeg,
  // and an absent size shows "?".
  std::string still = "-";
  if (!frameReports.empty()) {
    const Message& f = frameReports[0];
    auto dimension = [&](const char* key) {
      return f.contains(key) && f[key].is_number() ? std::to_string(f[key].get<int64_t>())
                                                   : std::string("?");
    };
    still = JsonLine::string(f, "mime").value_or("image/jpeg") + " " + dimension("width") + "×" +
            dimension("height");
  }
  Json eventCounts = Json::object();
  // Counts reports by type; value() starts each count at 0.
  for (const auto& type : types) eventCounts[type] = eventCounts.value(type, 0) + 1;
  // The sink is removed so nothing more reaches this Viewer before finish() exits.
  Wire::setSink(nullptr);
  finish({{"ok", failures.empty()},
          {"mode", "session"},
          {"failed", failures},
          {"codec", codec},
          {"packetsPerFrame", checks_.value("packetsPerFrame", 0.0)},
          {"audioPackets", integer("audioPackets")},
          {"frames", {before, afterIce, afterRebuild}},
          {"pongs", pongs_},
          {"inputs", inputs},
          {"still", still},
          {"channels", checks_.value("channels0", Json::array())},
          {"events", eventCounts}});
}

}  // namespace

void runSession() {
  // Never freed, so every weak_ptr to the Viewer locks until exit; start() runs on testQueue, like
  // all other Viewer work.
  static auto* viewer = new std::shared_ptr<Viewer>(std::make_shared<Viewer>());  // Until exit.
  testQueue().async([] { (*viewer)->start(); });
}

}  // namespace vorn::SelfTest
