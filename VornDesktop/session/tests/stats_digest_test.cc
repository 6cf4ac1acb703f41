/*
 * Tests how StatsDigest::facts reads a WebRTC statistics report: choosing the candidate pair, its
 * two candidates, round-trip time and path label, and the outbound video sender with its codec and
 * media source. The formatters statusLine and pathChangeLine are then checked against exact
 * strings. Reports are built from JSON text by report(), and most cases splice a pair fragment in
 * front of the shared candidate set.
 */
#include "StatsDigest.h"

#include "vorn/json_line.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Each top-level key becomes a Statistic with that id, its "type" as the stat type and the whole
// object as its values; the timestamp is left at its default.
rtc::StatsReport report(const char* json) {
  rtc::StatsReport out;
  Json parsed = Json::parse(json);
  for (auto& [id, s] : parsed.items()) {
    rtc::Statistic stat;
    stat.id = id;
    stat.type = s["type"];
    stat.values = s;
    out.statistics[id] = stat;
  }
  return out;
}

// A fragment without braces, spliced after a comma: L1, L2 and L3 are host, relay and srflx local
// candidates, R1 and R2 host and prflx remote ones. V is a video sender with a fractional frame
// count.
const char* kCandidates = R"(
  "L1":{"type":"local-candidate","candidateType":"host","protocol":"udp"},
  "L2":{"type":"local-candidate","candidateType":"relay","protocol":"udp"},
  "L3":{"type":"local-candidate","candidateType":"srflx","protocol":"udp"},
  "R1":{"type":"remote-candidate","candidateType":"host"},
  "R2":{"type":"remote-candidate","candidateType":"prflx"},
  "C":{"type":"codec","mimeType":"video/H264"},
  "V":{"type":"outbound-rtp","kind":"video","framesEncoded":120.7,"codecId":"C",
       "encoderImplementation":"x264","frameWidth":1920,"frameHeight":1080,"framesPerSecond":29.97})";

// Traced: the transport's selectedCandidatePairId wins first. Without a transport, a nominated
// pair in state succeeded is chosen (P1 over the in-progress P0). A transport naming a missing
// pair falls back to the pair marked selected, and a missing remote candidate prints as "?". RTT
// in seconds becomes rounded ms: 0.0125 gives 13 and 0.1 gives 100, while the string "0.2" gives
// none. A lone failed pair counts as no pair.
TEST(StatsDigest, FindsThePairAndItsFacts) {
  struct Case {
    std::string pairs;
    bool hasPair;
    bool relay;
    std::optional<int64_t> rtt;
    std::string path;
  } cases[] = {
      {R"("T":{"type":"transport","selectedCandidatePairId":"P1"},
          "P1":{"type":"candidate-pair","localCandidateId":"L1","remoteCandidateId":"R1",
                "currentRoundTripTime":0.0125})",
       true, false, 13, "host-host udp"},
      {R"("P0":{"type":"candidate-pair","nominated":true,"state":"in-progress",
                "localCandidateId":"L1","remoteCandidateId":"R1"},
          "P1":{"type":"candidate-pair","nominated":true,"state":"succeeded",
                "localCandidateId":"L2","remoteCandidateId":"R2","currentRoundTripTime":"0.2"})",
       true, true, std::nullopt, "relay-prflx udp"},
      {R"("T":{"type":"transport","selectedCandidatePairId":"gone"},
          "P1":{"type":"candidate-pair","selected":true,"localCandidateId":"L3",
                "remoteCandidateId":"missing","currentRoundTripTime":0.1})",
       true, false, 100, "srflx-? udp"},
      {R"("P1":{"type":"candidate-pair","nominated":true,"state":"failed"})", false, false,
       std::nullopt, "未选中"},
  };
  for (const auto& c : cases) {
    StatsFacts facts =
        StatsDigest::facts(report(("{" + c.pairs + "," + kCandidates + "}").c_str()));
    EXPECT_EQ(facts.hasPair, c.hasPair) << c.pairs;
    EXPECT_EQ(facts.relay, c.relay) << c.pairs;
    EXPECT_EQ(facts.rttMs, c.rtt) << c.pairs;
    EXPECT_EQ(facts.path, c.path) << c.pairs;
    // hasSrflx holds in every case because L3 is always present, whichever pair is chosen.
    EXPECT_TRUE(facts.hasSrflx);
    ASSERT_TRUE(facts.video);
    // 120.7 is read as 120. The codec comes from the codecId stat's mimeType without the "video/"
    // prefix.
    EXPECT_EQ(facts.video->framesEncoded, 120);
    EXPECT_EQ(facts.video->codec, "H264");
    EXPECT_FALSE(facts.video->framesCaptured) << "no media source named";
  }
}

// framesCaptured comes only from the media-source that mediaSourceId names. A numeric 300.2 gives
// 300; a missing field, a string or a source under another id gives none.
TEST(StatsDigest, ThePicturesTheScreenGaveComeFromTheSendersMediaSource) {
  struct Case {
    const char* source;
    std::optional<int64_t> captured;
  } cases[] = {
      {R"("S":{"type":"media-source","kind":"video","frames":300.2})", 300},
      {R"("S":{"type":"media-source","kind":"video"})", std::nullopt},
      {R"("S":{"type":"media-source","kind":"video","frames":"300"})", std::nullopt},
      {R"("X":{"type":"media-source","kind":"video","frames":300})", std::nullopt},
  };
  for (const auto& c : cases) {
    StatsFacts facts = StatsDigest::facts(report((std::string("{") + c.source + "," + R"(
        "V":{"type":"outbound-rtp","kind":"video","framesEncoded":12,"mediaSourceId":"S"}})")
                                                     .c_str()));
    ASSERT_TRUE(facts.video) << c.source;
    EXPECT_EQ(facts.video->framesEncoded, 12) << c.source;
    EXPECT_EQ(facts.video->framesCaptured, c.captured) << c.source;
  }
}

TEST(StatsDigest, LinesAreWrittenAsThePeopleReadingThemExpect) {
  StatsFacts facts = StatsDigest::facts(report((std::string("{") + R"(
      "T":{"type":"transport","selectedCandidatePairId":"P"},
      "P":{"type":"candidate-pair","localCandidateId":"L1","remoteCandidateId":"R1",
           "currentRoundTripTime":0.0424},)" + kCandidates +
                                                "}")
                                                   .c_str()));
  // Traced: 8,000,999 bps prints as 8000 kbps, RTT 0.0424 s as 42 ms and 29.97 fps as 29.
  EXPECT_EQ(StatsDigest::statusLine(facts, 8'000'999, 60),
            "编码：直连（host-host udp，往返 42 毫秒），H264 x264，1920×1080，29 帧，上限 8000 "
            "kbps、60 帧");
  // A missing RTT prints as "?" in the path-change line as well.
  EXPECT_EQ(StatsDigest::pathChangeLine(true, std::nullopt, 2'500'000, 30),
            "路径变了：中转，往返 ? 毫秒，编码上限 2500 kbps、30 帧");
  StatsFacts nothing = StatsDigest::facts(report(R"({"V":{"type":"outbound-rtp","kind":"video",
      "framesEncoded":1,"codecId":"nope"}})"));
  // No pair and a codecId naming no stat: unknown text prints as "?", missing sizes as 0, and 1000
  // bps as 1 kbps.
  EXPECT_EQ(StatsDigest::statusLine(nothing, 1000, 30),
            "编码：未连通（未选中，往返 ? 毫秒），? ?，0×0，0 帧，上限 1 kbps、30 帧");
}

// What kind of link the statistics show, as the engine reports it over TURN,
// directly, and before or without any selected pair.
TEST(StatsDigest, LinkKindComesFromTheSelectedPairOnly) {
  struct Case {
    const char* name;
    std::string stats;
    bool hasPair;
    bool relay;
    const char* kind;  // In the status line.
  } cases[] = {
      {"relay on our side, peer seen as peer-reflexive",
       R"("T":{"type":"transport","selectedCandidatePairId":"P"},
          "P":{"type":"candidate-pair","selected":true,"localCandidateId":"L2","remoteCandidateId":"R2"})",
       true, true, "中转"},
      {"relay on the peer's side only",
       R"("T":{"type":"transport","selectedCandidatePairId":"P"},
          "R3":{"type":"remote-candidate","candidateType":"relay"},
          "P":{"type":"candidate-pair","selected":true,"localCandidateId":"L3","remoteCandidateId":"R3"})",
       true, true, "中转"},
      {"host to host",
       R"("T":{"type":"transport","selectedCandidatePairId":"P"},
          "P":{"type":"candidate-pair","selected":true,"localCandidateId":"L1","remoteCandidateId":"R1"})",
       true, false, "直连"},
      {"checks still running: candidates but no pair", R"("T":{"type":"transport"})", false, false,
       "未连通"},
      {"a pair neither selected nor nominated and succeeded",
       R"("P":{"type":"candidate-pair","nominated":false,"state":"succeeded","localCandidateId":"L2",
               "remoteCandidateId":"R2"})",
       false, false, "未连通"},
      {"a transport naming a pair that is not in the report, and no other pair",
       R"("T":{"type":"transport","selectedCandidatePairId":"P9"})", false, false, "未连通"},
  };
  // A pair counts as relay when either its local or its remote candidate is relay.
  for (const auto& c : cases) {
    StatsFacts facts =
        StatsDigest::facts(report(("{" + c.stats + "," + kCandidates + "}").c_str()));
    EXPECT_EQ(facts.hasPair, c.hasPair) << c.name;
    EXPECT_EQ(facts.relay, c.relay) << c.name;
    std::string line = StatsDigest::statusLine(facts, 2'500'000, 30);
    // rfind with position 0 returns 0 only when the line starts with the prefix, so this is a
    // starts-with check.
    EXPECT_EQ(line.rfind(std::string("编码：") + c.kind + "（", 0), 0u) << c.name << ": " << line;
  }
}

TEST(StatsDigest, AudioAndMistypedSendersAreNotTheVideoSender) {
  // Neither an audio sender nor a video sender whose framesEncoded is a string is taken as the
  // video sender. With no transport or pair in the report, there is no pair either.
  StatsFacts facts = StatsDigest::facts(report(R"({
      "A":{"type":"outbound-rtp","kind":"audio","framesEncoded":5},
      "B":{"type":"outbound-rtp","kind":"video","framesEncoded":"7"}})"));
  EXPECT_FALSE(facts.video);
  EXPECT_FALSE(facts.hasPair);
}

}  // namespace
}  // namespace vorn
