// The session against engine and capture doubles: what it tells the parent,
// the engine and the capture, command by command.
#include "DesktopSession.h"
#include "FakeEngine.h"
#include "Wire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Start, stop and display are atomics because the session calls them from its own queue while the
// test thread reads them.
class FakeCursorFeed : public CursorFeed {
 public:
  void start() override { started = true; }
  void stop() override { started = false; }
  void setDisplay(uint32_t id) override { display = id; }
  std::atomic<bool> started{false};
  std::atomic<uint32_t> display{0};
};

// Collects standard error while alive.
class ErrorLog {
 public:
  // Points fd 2 at a pipe and drains the pipe on a thread, while saved_ keeps the real standard
  // error. Closing fds_[1] after dup2 leaves fd 2 as the pipe's only write end.
  ErrorLog() {
    if (pipe(fds_) != 0) std::abort();
    saved_ = dup(2);
    dup2(fds_[1], 2);
    close(fds_[1]);
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        text_.append(buffer, n);
        grew_.notify_all();
      }
    });
  }
  // Restoring fd 2 drops the last write end, so read() returns 0 and the reader loop ends; that is
  // what lets join() return. The read end is closed only after the thread no longer uses it.
  ~ErrorLog() {
    dup2(saved_, 2);
    close(saved_);
    reader_.join();
    close(fds_[0]);
  }
  // Everything written to standard error before the call: a marker written
  // after it shows when the reader has caught up.
  std::string text() {
    // A fresh number on each call keeps a marker from an earlier call, already in text_, from
    // ending this wait early.
    std::string marker = "\x01" + std::to_string(++marks_) + "\n";
    if (write(2, marker.data(), marker.size()) < 0) std::abort();
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most 10 s; on timeout it returns whatever has arrived instead of failing.
    grew_.wait_for(lock, 10s, [&] { return text_.find(marker) != std::string::npos; });
    // The returned text also contains the markers themselves.
    return text_;
  }
  int count(const std::string& needle) {
    std::string all = text();
    int n = 0;
    // Each search restarts one character past the last match, so overlapping matches count: "aa"
    // in "aaa" counts 2.
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  int fds_[2];
  int saved_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string text_;
  int marks_ = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every message the session sends to its parent lands here. The sink may run on another
    // thread, hence the mutex.
    Wire::setSink([this](const Message& m) {
      std::lock_guard<std::mutex> guard(mutex);
      reports.push_back(m);
    });
  }
  void TearDown() override {
    // The session is stopped before it is released, and the sink is cleared last, so later tests
    // do not write into this fixture's reports.
    if (session) session->stop();
    session.reset();
    Wire::setSink(nullptr);
  }

  SessionEnvironment environment() {
    SessionEnvironment env;
    // The factory is read when the session asks for it, so a test can swap in a new FakeFactory
    // before start(), as RestartRules does.
    env.factory = [this] { return factory; };
    // Returns the codecs unchanged, so the offer keeps every codec of the fake engine in its
    // original order.
    env.codecPreferences = [](const std::vector<rtc::RtpCodecCapability>& codecs, bool) {
      return codecs;
    };
    env.setSoundOn = [this](bool on) { soundOn = on; };
    env.pushSound = [](const rtc::AudioSamples&) {};
    // Records the shape the session asked for and keeps the stopped callback, so a test can
    // simulate the capture dying. The same FakeCapture is returned on every call.
    env.makeCapture = [this](const CaptureShape& shape, auto, auto, auto stopped) {
      capture->currentShape = shape;
      std::lock_guard<std::mutex> guard(mutex);
      stoppedSink = stopped;
      return capture;
    };
    // The sink is stored under the mutex because it is set on the session's queue; handed() reads
    // it under the same lock.
    env.makeCursorFeed = [this](uint32_t, SessionEnvironment::CursorSink sink) {
      std::lock_guard<std::mutex> guard(mutex);
      cursorSink = sink;
      auto feed = std::make_unique<FakeCursorFeed>();
      feedSeen = feed.get();
      return feed;
    };
    // Counts encodes, notes whether a cursor came along and sleeps stillDelay to imitate a slow
    // encode. The MIME type follows the webp flag.
    env.encodeStill = [this](const rtc::VideoFrame&, const std::optional<StillCursor>& cursor,
                             bool webp) -> std::optional<StillPicture> {
      ++stillsEncoded;
      stillCursor = cursor.has_value();
      std::this_thread::sleep_for(stillDelay);
      return StillPicture{stillBytes, webp ? "image/webp" : "image/jpeg", 640, 400};
    };
    // environment() copies the pointer when it runs, so a ManualClock must be assigned before
    // start().
    env.clock = clock;
    return env;
  }

  void start(Json message) {
    message["type"] = "start";
    message["session"] = "S";
    // A new session is made on each start(), which lets RestartRules start again within one test
    // after stop().
    session = DesktopSession::create("S", environment());
    session->start(message);
  }
  void command(const std::string& type, Json message = Json::object()) {
    message["type"] = type;
    message["session"] = "S";
    // The type goes to handle() separately, and also inside the message.
    session->handle(type, message);
  }
  // Waits until the session queue and the engine's queue have settled.
  void settle() {
    // Syncs alternate between the two queues, so work that hops between them can finish over up to
    // three hops each way. The final session sync drains the last hop back onto the session queue.
    for (int i = 0; i < 3; ++i) {
      session->queue().sync([] {});
      factory->signalingQueue().sync([] {});
    }
    session->queue().sync([] {});
  }
  // Filters a copy of the reports under the lock, so the test reads them without racing the sink.
  std::vector<Message> of(const std::string& type) {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<Message> out;
    for (auto& r : reports) {
      if (r["type"] == type) out.push_back(r);
    }
    return out;
  }
  // Whether the session has handed over that sink yet (it does so on its queue).
  template <typename Sink>
  bool handed(const Sink& sink) {
    // The sink may be assigned on the session's queue, so it is tested under the same mutex the
    // environment lambdas use.
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<bool>(sink);
  }
  // What the capture was asked so far (it is asked on the session's queue).
  std::vector<std::string> operations() {
    // Copied under the capture's own mutex because the session appends to it from its queue.
    std::lock_guard<std::mutex> guard(capture->mutex);
    return capture->operations;
  }
  // Polls in wall time every 5 ms. It checks once more after the deadline, so a condition met
  // during the last sleep still counts.
  bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return condition();
  }
  // Moves the session's clock on in steps, letting the queues settle after
  // each, until the condition holds or `limit` of its time has passed.
  bool advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 2s,
                    std::chrono::milliseconds step = 16ms) {
    // The limit is simulated time: 2 s in 16 ms steps is 125 advances, each followed by settle().
    for (auto passed = 0ms; passed < limit; passed += step) {
      if (condition()) return true;
      clock->advance(step);
      settle();
    }
    return condition();
  }
  // A minimal answer whose video m-line has a non-zero port and one H264 payload, so video is
  // accepted.
  void answer(int attempt) {
    command("answer",
            {{"sdp", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\n"},
             {"attempt", attempt}});
  }

  // factory and capture are shared with the session through environment(). reports and the two
  // sinks are guarded by mutex.
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::shared_ptr<DesktopSession> session;
  std::mutex mutex;
  std::vector<Message> reports;
  // Atomic because setSoundOn is called from the session's side while the test reads it.
  std::atomic<bool> soundOn{false};
  SessionEnvironment::StoppedSink stoppedSink;
  SessionEnvironment::CursorSink cursorSink;
  FakeCursorFeed* feedSeen = nullptr;
  std::vector<uint8_t> stillBytes{1, 2, 3};
  std::chrono::milliseconds stillDelay{0};
  std::atomic<bool> stillCursor{false};
  std::atomic<int> stillsEncoded{0};
  // Set before start() for a test whose timers run by hand.
  std::shared_ptr<ManualClock> clock;
};

// Every feature flag. One test passes this object as the whole start message, so there the flags
// sit at top level rather than under "features".
const Json kAllFeatures = {{"cursor", true}, {"aux", true},        {"audio", true},
                           {"move", true},   {"iceRestart", true}, {"webp", true}};

TEST_F(SessionTest, StartNegotiatesFirstThenCapturesWithTheAgreedShape) {
  // An unknown quality name must not stop the start.
  start({{"features", kAllFeatures}, {"quality", "nonsense"}, {"display", 7}});
  // Real-time waiting, since no ManualClock is set in this test.
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  settle();
  Message offer = of("offer")[0];
  EXPECT_EQ(offer["attempt"], 0);
  EXPECT_EQ(offer["session"], "S");
  EXPECT_EQ(offer["features"], agreed(Features::from(kAllFeatures)));
  // gen1 is the first ICE generation's ufrag; a later test drops candidates that still carry it
  // after a restart.
  EXPECT_NE(offer["sdp"].get<std::string>().find("a=ice-ufrag:gen1"), std::string::npos);

  auto peer = factory->lastPeer();
  ASSERT_EQ(peer->channels.size(), 3u);
  EXPECT_EQ(peer->channels[0]->label(), "input-v1");
  EXPECT_EQ(peer->channels[1]->label(), "aux-v1");
  EXPECT_EQ(peer->channels[2]->label(), "move-v1");
  // The move channel must be unordered with no retransmits, while input stays ordered.
  EXPECT_FALSE(peer->channels[2]->configuration().isOrdered);
  EXPECT_EQ(peer->channels[2]->configuration().maxRetransmits, 0);
  EXPECT_TRUE(peer->channels[0]->configuration().isOrdered);
  ASSERT_EQ(peer->transceiverList.size(), 2u);
  EXPECT_EQ(peer->transceiverList[0]->streamIds, std::vector<std::string>{"vorn-video"});
  EXPECT_EQ(peer->transceiverList[1]->streamIds, std::vector<std::string>{"vorn-audio"});
  EXPECT_FALSE(peer->transceiverList[0]->preferences.empty());

  EXPECT_TRUE(capture->currentShape.audio);
  // Audio is captured, but the pointer is left out of the picture.
  EXPECT_FALSE(capture->currentShape.showsCursor) << "the pointer travels separately";
  ASSERT_FALSE(operations().empty());
  // The capture's first operation starts on display 7, taken from the start message.
  EXPECT_EQ(operations()[0], "start 7");
  EXPECT_EQ(of("sound").at(0)["track"], "live");
  EXPECT_TRUE(soundOn);
  EXPECT_TRUE(feedSeen && feedSeen->started);
}

// Traced: candidates 1 (attempt 0) and 2 (no attempt) are held; 3 (attempt 1) and the empty end
// marker are dropped, as is the attempt-1 answer. After answer(0), the held candidates are added
// in order, then candidate 4 directly.
TEST_F(SessionTest, CandidatesWaitForTheAnswerOfTheirAttempt) {
  start({});
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  command("ice", {{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"}, {"attempt", 0}});
  command("ice", {{"candidate", "candidate:2 1 udp 1 127.0.0.1 5001 typ host"}});
  command("ice", {{"candidate", "candidate:3 1 udp 1 127.0.0.1 5002 typ host"}, {"attempt", 1}});
  command("ice", {{"candidate", ""}, {"attempt", 0}});
  command("answer", {{"sdp", "v=0\r\n"}, {"attempt", 1}});  // Another attempt: dropped.
  settle();
  auto peer = factory->lastPeer();
  // Until the answer of the matching attempt arrives, the engine has neither a remote description
  // nor any candidates.
  EXPECT_FALSE(peer->remote);
  EXPECT_TRUE(peer->candidatesAdded.empty());
  answer(0);
  command("ice", {{"candidate", "candidate:4 1 udp 1 127.0.0.1 5003 typ host"}});
  settle();
  ASSERT_TRUE(peer->remote);
  EXPECT_EQ(peer->remote->type, rtc::SdpType::Answer);
  EXPECT_EQ(peer->candidatesAdded,
            (std::vector<std::string>{"candidate:1 1 udp 1 127.0.0.1 5000 typ host",
                                      "candidate:2 1 udp 1 127.0.0.1 5001 typ host",
                                      "candidate:4 1 udp 1 127.0.0.1 5003 typ host"}));
}

// Cases: attempt 0 on a fresh session and a restart without an attempt change nothing. A newer
// attempt rebuilds the connection, and an older one after it is ignored. ice:true restarts ICE on
// the same connection only when the iceRestart feature was agreed; otherwise it rebuilds.
TEST_F(SessionTest, RestartRules) {
  struct Case {
    const char* name;
    Json features;
    std::vector<Json> restarts;  // {"attempt", "ice"} each
    size_t peers;                // connections built in all
    std::vector<int> offers;     // attempts of the offers after the first
    bool lastWasIceRestart;
  } cases[] = {
      {"attempt 0 on a fresh session", {}, {{{"attempt", 0}}}, 1, {}, false},
      {"stale after newer", {}, {{{"attempt", 2}}, {{"attempt", 1}}}, 2, {2}, false},
      {"no attempt", {}, {{{"ice", true}}}, 1, {}, false},
      {"in place", {{"iceRestart", true}}, {{{"attempt", 1}, {"ice", true}}}, 1, {1}, true},
      {"ice asked without the feature", {}, {{{"attempt", 1}, {"ice", true}}}, 2, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh factory per case, so peers.size() counts only this case's connections.
    factory = std::make_shared<FakeFactory>();
    {
      std::lock_guard<std::mutex> guard(mutex);
      reports.clear();
    }
    start({{"features", c.features}});
    ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
    // r is copied because command() writes type and session into it.
    for (auto r : c.restarts) command("restart", r);
    settle();
    settle();
    auto offers = of("offer");
    ASSERT_EQ(offers.size(), 1 + c.offers.size());
    for (size_t i = 0; i < c.offers.size(); ++i) EXPECT_EQ(offers[i + 1]["attempt"], c.offers[i]);
    EXPECT_EQ(factory->peers.size(), c.peers);
    // An offer without an "ice" key counts as not being an ICE restart.
    EXPECT_EQ(offers.back().value("ice", false), c.lastWasIceRestart);
    if (c.lastWasIceRestart) {
      // An in-place restart must reach the engine as the ICE-restart mandatory constraint on the
      // latest offer.
      auto& constraints = factory->lastPeer()->offerConstraints.back();
      EXPECT_EQ(constraints.mandatory.at(rtc::kMediaConstraintsIceRestart),
                rtc::kMediaConstraintsValueTrue);
    }
    // Each case stops its own session; TearDown only stops the last one.
    session->stop();
  }
}

TEST_F(SessionTest, LocalCandidatesCarryTheAttemptAndOldGenerationsAreDropped) {
  start({{"features", {{"iceRestart", true}}}});
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  settle();
  auto peer = factory->lastPeer();
  peer->generateCandidate({"candidate:1 1 udp 9 10.0.0.1 1 typ host ufrag gen1", 0, std::nullopt});
  ASSERT_TRUE(eventually([&] { return of("ice").size() == 1; }));
  Message ice = of("ice")[0];
  EXPECT_EQ(ice["attempt"], 0);
  // A candidate without a mid is sent with sdpMid as JSON null.
  EXPECT_TRUE(ice["sdpMid"].is_null());
  EXPECT_EQ(ice["sdpMLineIndex"], 0);

  command("restart", {{"attempt", 3}, {"ice", true}});
  ASSERT_TRUE(eventually([&] { return of("offer").size() == 2; }));
  settle();
  peer->generateCandidate({"candidate:2 1 udp 9 10.0.0.1 2 typ host ufrag gen1", 0, "0"});
  peer->generateCandidate({"candidate:3 1 udp 9 10.0.0.1 3 typ host ufrag gen2", 0, "0"});
  settle();
  auto all = of("ice");
  // Only two went out: the gen1 candidate that arrived after the restart to attempt 3 was dropped,
  // and the gen2 one carries attempt 3 and mid "0".
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["attempt"], 3);
  EXPECT_EQ(all[1]["sdpMid"], "0");
  EXPECT_NE(all[1]["candidate"].get<std::string>().find("gen2"), std::string::npos);
}

// Per the expectations, pings on move and input are answered with a pong, and the move channel
// forwards only moves. Input forwards any JSON object except ping, even one without "t", and drops
// text that is not JSON. On aux, the 1919.5-wide viewport is not forwarded, while the 99.5-wide
// one, the note whose text contains "viewport", and the ping are forwarded as raw strings.
TEST_F(SessionTest, ChannelMessages) {
  ErrorLog log;
  start({{"features", {{"aux", true}, {"move", true}}}});
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  settle();
  auto peer = factory->lastPeer();
  auto input = peer->channel("input-v1"), aux = peer->channel("aux-v1"),
       moves = peer->channel("move-v1");
  for (auto& c : {input, aux, moves}) c->open();
  settle();
  EXPECT_EQ(of("aux-open").size(), 1u);

  moves->receive(R"({"t":"ping","c":17})");
  moves->receive(R"({"t":"key","k":"a"})");
  moves->receive(R"({"t":"move","x":0.5,"y":0.5})");
  input->receive(R"({"t":"ping"})");
  input->receive(R"({"t":"key","k":"a"})");
  input->receive(R"({"x":1})");
  input->receive("not json");
  aux->receive(R"({"t":"viewport","w":1919.5,"h":1080})");
  aux->receive(R"({"t":"viewport","w":99.5,"h":1080})");
  aux->receive(R"({"t":"note","text":"\"viewport\""})");
  aux->receive(R"({"t":"ping"})");
  settle();
  // The pong echoes the ping's "c" field.
  EXPECT_EQ(moves->sent(), std::vector<std::string>{R"({"c":17,"t":"pong"})"});
  EXPECT_EQ(input->sent(), std::vector<std::string>{R"({"t":"pong"})"});
  auto inputs = of("input");
  // The move from the move channel comes first, then key and {"x":1} from input. The key sent on
  // the move channel is not among them.
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]["event"]["t"], "move");
  EXPECT_EQ(inputs[1]["event"]["t"], "key");
  EXPECT_EQ(inputs[2]["event"], Json::parse(R"({"x":1})"));
  auto auxes = of("aux");
  ASSERT_EQ(auxes.size(), 3u);
  EXPECT_EQ(auxes[0]["data"], R"({"t":"viewport","w":99.5,"h":1080})");
  EXPECT_EQ(auxes[2]["data"], R"({"t":"ping"})");

  // Text from the parent goes out on the aux channel unchanged.
  command("aux", {{"data", "hello"}});
  settle();
  EXPECT_EQ(aux->sent().back(), "hello");
}

TEST_F(SessionTest, StillsAreFullThenSameWithinTwoSecondsForWebpViewers) {
  // Gives the capture double a frame to hand over for stills.
  capture->picture = rtc::VideoFrame{};
  start({{"features", {{"webp", true}}}});
  ASSERT_TRUE(eventually([&] { return !operations().empty(); }));
  command("jpeg");
  ASSERT_TRUE(eventually([&] { return of("frame").size() == 1; }));
  command("jpeg");
  ASSERT_TRUE(eventually([&] { return of("frame").size() == 2; }));
  auto frames = of("frame");
  // "AQID" is the base64 of the bytes {1, 2, 3} that the encoder double returns.
  EXPECT_EQ(frames[0]["data"], "AQID");
  EXPECT_EQ(frames[0]["mime"], "image/webp");
  EXPECT_EQ(frames[0]["width"], 640);
  // An identical picture is reported as only type, session and same:true, with no data or size.
  EXPECT_EQ(frames[1], Json::parse(R"({"type":"frame","session":"S","same":true})"));
  stillBytes = {9};
  command("jpeg");
  ASSERT_TRUE(eventually([&] { return of("frame").size() == 3; }));
  // "CQ==" is the base64 of the single byte 9, so a changed picture goes out in full again.
  EXPECT_EQ(of("frame")[2]["data"], "CQ==");
}

TEST_F(SessionTest, StillsWithoutWebpAreAlwaysFullAndOneAtATime) {
  capture->picture = rtc::VideoFrame{};
  // A 200 ms encode makes the second command land while the first is still running.
  stillDelay = 200ms;
  start({});
  ASSERT_TRUE(eventually([&] { return !operations().empty(); }));
  command("jpeg");
  command("jpeg");  // Still encoding the first: ignored.
  ASSERT_TRUE(eventually([&] { return of("frame").size() == 1; }));
  command("jpeg");
  ASSERT_TRUE(eventually([&] { return of("frame").size() == 2; }));
  settle();
  // Three commands but two encodes: the command that arrived mid-encode was dropped, not queued.
  EXPECT_EQ(stillsEncoded.load(), 2) << "the jpeg command during an encode started none";
  auto frames = of("frame");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames[1].contains("same"));
  // Without webp there is never a "same" reply, and JPEG frames carry no mime field.
  EXPECT_FALSE(frames[1].contains("mime")) << "JPEG carries no mime";
}

// Twenty samples at x = 0.00 to 0.19 with the image only on the first, and 8 ms of clock after
// every fourth (40 ms in all). Positions go coalesced on the move channel, the image goes once on
// aux, and a single settled position equal to the last move goes on input.
TEST_F(SessionTest, CursorPositionsOnMoveChannelPicturesOnceOnAuxThenSettleOnInput) {
  clock = std::make_shared<ManualClock>();
  start({{"features", {{"cursor", true}, {"aux", true}, {"move", true}}}});
  ASSERT_TRUE(eventually([&] { return handed(cursorSink); }));
  auto peer = factory->lastPeer();
  auto input = peer->channel("input-v1"), aux = peer->channel("aux-v1"),
       moves = peer->channel("move-v1");
  for (auto& c : {input, aux, moves}) c->open();
  settle();
  CursorImage arrow;
  arrow.id = "arrow";
  arrow.png = "PNG";
  for (int i = 0; i < 20; ++i) {
    // Later samples pass no image, which the session treats as the image being unchanged.
    cursorSink({0.01 * i, 0.5, true, "arrow"}, i == 0 ? std::optional(arrow) : std::nullopt);
    if (i % 4 == 3) clock->advance(8ms);
  }
  settle();
  // The settled position appears on input only after simulated time passes with no new samples.
  ASSERT_TRUE(advanceUntil([&] { return !input->sent().empty(); }));
  auto positions = moves->sent();
  ASSERT_FALSE(positions.empty());
  EXPECT_LT(positions.size(), 20u) << "samples are coalesced";
  EXPECT_EQ(Json::parse(positions.back())["x"], 0.19);
  auto pictures = aux->sent();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(Json::parse(pictures[0])["t"], "cursor-image");
  auto settled = input->sent();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(Json::parse(settled[0]), Json::parse(positions.back()));
}

// With only the cursor feature, everything goes on input. At 70000 buffered bytes, nothing is sent
// across six 16 ms steps. Once the buffer is 0, the image and the newest position (0.2) go out,
// and the 0.1 sample is replaced rather than sent.
TEST_F(SessionTest, CursorWaitsForACongestedChannel) {
  clock = std::make_shared<ManualClock>();
  start({{"features", {{"cursor", true}}}});
  ASSERT_TRUE(eventually([&] { return handed(cursorSink); }));
  auto input = factory->lastPeer()->channel("input-v1");
  input->setBuffered(70000);
  input->open();
  CursorImage arrow;
  arrow.id = "arrow";
  cursorSink({0.1, 0.1, true, "arrow"}, arrow);
  settle();
  for (int i = 0; i < 6; ++i) {
    clock->advance(16ms);
    settle();
  }
  EXPECT_TRUE(input->sent().empty());
  cursorSink({0.2, 0.2, true, "arrow"}, std::nullopt);
  settle();
  input->setBuffered(0);
  ASSERT_TRUE(advanceUntil([&] { return input->sent().size() == 2; }));
  auto sent = input->sent();
  EXPECT_EQ(Json::parse(sent[0])["t"], "cursor-image");
  EXPECT_EQ(Json::parse(sent[1])["x"], 0.2) << "the newest state goes out";
}

// A minimal report in which the transport selects pair P, which is host-to-host over UDP with the
// given RTT in seconds.
rtc::StatsReport pairWithRtt(double seconds) {
  rtc::StatsReport report;
  auto add = [&](const std::string& id, const std::string& type, Json values) {
    report.statistics[id] = {id, type, 0, values};
  };
  add("T", "transport", {{"selectedCandidatePairId", "P"}});
  add("P", "candidate-pair",
      {{"localCandidateId", "L"}, {"remoteCandidateId", "R"}, {"currentRoundTripTime", seconds}});
  add("L", "local-candidate", {{"candidateType", "host"}, {"protocol", "udp"}});
  add("R", "remote-candidate", {{"candidateType", "host"}});
  return report;
}

// Traced: at 80 and 110 ms it stays at 60 fps; at 130 ms it drops to 30 and writes the first
// direct-link path-change line. At 105 ms it stays at 30; at 90 ms it returns to 60 and writes the
// second line. So the drop threshold lies between 110 and 130, and the return threshold between 90
// and 105.
TEST_F(SessionTest, RoundTripHysteresisDrivesTheFrameRate) {
  ErrorLog log;
  clock = std::make_shared<ManualClock>();
  start({});
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  auto peer = factory->lastPeer();
  auto sender = peer->transceiverList[0]->sender_;
  struct Step {
    double rtt;
    int lines;  // path-change lines so far
    double fps;
  } steps[] = {{0.080, 0, 60}, {0.110, 0, 60}, {0.130, 1, 30}, {0.105, 1, 30}, {0.090, 2, 60}};
  for (const auto& step : steps) {
    {
      std::lock_guard<std::mutex> guard(peer->mutex);
      // Set under the peer's mutex because the engine double reads it from its own queue.
      peer->nextStats = pairWithRtt(step.rtt);
    }
    // Each 500 ms advance makes the session look at the statistics once.
    clock->advance(500ms);  // One look at the link.
    settle();
    EXPECT_EQ(log.count("路径变了：直连"), step.lines) << step.rtt;
    // The frame-rate cap is read from the first encoding of the sender's latest parameters.
    EXPECT_EQ(sender->last().encodings.at(0).maxFramerate, step.fps) << step.rtt;
  }
}

TEST_F(SessionTest, FailuresAreReportedAndTheSessionGoesOn) {
  ErrorLog log;
  start({});
  ASSERT_TRUE(eventually([&] { return handed(stoppedSink) && !of("offer").empty(); }));
  // Simulates the capture dying: the parent gets a "failed" message, the reason goes to standard
  // error, and a later restart still produces an offer.
  stoppedSink("the X server went away");
  ASSERT_TRUE(eventually([&] { return !of("failed").empty(); }));
  EXPECT_EQ(of("failed")[0]["message"], "截屏停了。");
  EXPECT_NE(log.text().find("the X server went away"), std::string::npos);
  command("restart", {{"attempt", 1}});
  ASSERT_TRUE(eventually([&] { return of("offer").size() == 2; }));
}

TEST_F(SessionTest, AnswersThatLoseThePictureAreReportedAndTheRestGoesOn) {
  ErrorLog log;
  start(kAllFeatures);
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  // A browser that decodes none of the offered codecs turns the video down:
  // the answer is used for the rest, and the parent hears why there is no picture.
  command("ice", {{"candidate", "candidate:1 1 udp 1 192.0.2.1 9 typ host"}, {"attempt", 0}});
  // Port 0 on the video m-line is the SDP way of rejecting that stream; audio stays accepted.
  command("answer", {{"sdp",
                      "v=0\r\nm=video 0 UDP/TLS/RTP/SAVPF 120\r\n"
                      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"},
                     {"attempt", 0}});
  ASSERT_TRUE(eventually([&] { return !of("failed").empty(); }));
  EXPECT_EQ(of("failed")[0]["message"],
            "观看端拒收视频：它解不了所提供的任何视频编码。");
  auto peer = factory->lastPeer();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(peer->mutex);
    // The answer still becomes the remote description, and the candidate held for attempt 0 is
    // added.
    return peer->remote.has_value() && peer->candidatesAdded.size() == 1;
  }));
  // An answer the engine refuses is reported too, not only logged.
  command("restart", {{"attempt", 1}});
  ASSERT_TRUE(eventually([&] { return of("offer").size() == 2; }));
  {
    auto rebuilt = factory->lastPeer();
    std::lock_guard<std::mutex> guard(rebuilt->mutex);
    // Makes the rebuilt connection refuse its remote description with this error, which is
    // reported to the parent with a prefix and logged.
    rebuilt->remoteError =
        rtc::RtcError{"media 0 is missing or contains an empty 'ice-ufrag' attribute"};
  }
  answer(1);
  ASSERT_TRUE(eventually([&] { return of("failed").size() == 2; }));
  EXPECT_EQ(of("failed")[1]["message"],
            "设置 answer 失败：media 0 is missing or contains an empty 'ice-ufrag' attribute");
  EXPECT_NE(log.text().find("设置 answer 失败："), std::string::npos);
  // Nothing was torn down: a later restart still offers.
  command("restart", {{"attempt", 2}});
  ASSERT_TRUE(eventually([&] { return of("offer").size() == 3; }));
}

TEST_F(SessionTest, WaitForAFittedDisplayThenCaptureTheNamedOne) {
  ErrorLog log;
  // With waitDisplay, the offer goes out but capture waits. A reacquire naming display 42 starts
  // capture there, and a reacquire with no display leads to "switch none".
  start({{"waitDisplay", true}});
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  settle();
  EXPECT_TRUE(operations().empty()) << "negotiation first, capture waits";
  command("reacquire", {{"display", 42}});
  ASSERT_TRUE(eventually([&] { return !operations().empty(); }));
  EXPECT_EQ(operations()[0], "start 42");
  command("reacquire");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(capture->mutex);
    return capture->operations.size() >= 2 && capture->operations[1] == "switch none";
  }));
  EXPECT_NE(log.text().find("原生推流：先发 offer 打洞"), std::string::npos);
}

// Stopping closes the connection, stops capture and turns sound back on. Afterwards, no candidate,
// command or second stop() adds a report.
TEST_F(SessionTest, StopEndsEverythingAndNothingIsReportedAfter) {
  start({{"features", {{"audio", true}}}});
  ASSERT_TRUE(eventually([&] { return !of("offer").empty(); }));
  command("sound", {{"on", false}});
  settle();
  EXPECT_FALSE(soundOn);
  auto peer = factory->lastPeer();
  session->stop();
  EXPECT_TRUE(peer->closed);
  EXPECT_TRUE(capture->stopped);
  EXPECT_TRUE(soundOn) << "the next session starts with sound";
  size_t before = reports.size();
  peer->generateCandidate({"candidate:9 1 udp 9 10.0.0.1 9 typ host ufrag gen1", 0, "0"});
  command("restart", {{"attempt", 5}});
  // A second stop() is allowed and reports nothing.
  session->stop();
  settle();
  EXPECT_EQ(reports.size(), before);
}

}  // namespace
}  // namespace vorn::test
