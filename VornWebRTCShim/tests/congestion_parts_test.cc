// The engine-side pieces of congestion control that need no connection: the
// transport feedback events webrtcbin's session sends upstream, and the
// answer edit that keeps transport-wide feedback negotiated.
#include "TransportCcSdp.h"
#include "TwccFeedback.h"

#include <gtest/gtest.h>

namespace vorn::rtc {
namespace {

// Builds transport feedback events the way a GStreamer session sends them upstream and checks what
// TwccFeedback::parse makes of them, then checks TransportCcSdp::echoedInAnswer on whole offer and
// answer texts. RawPacket holds one packet's fields, packetStructure turns it into an
// RTPTWCCPacket structure, and feedbackEvent gathers those under "packets" in a named structure.
// The feedback suite initializes GStreamer before its tests build structures of GStreamer types.
struct RawPacket {
  std::optional<guint64> localNs;
  std::optional<guint64> remoteNs;  // None: GST_CLOCK_TIME_NONE.
  guint size;
  guchar payloadType;
  bool lost;
};

GstStructure* packetStructure(const RawPacket& p) {
  GstStructure* s = gst_structure_new("RTPTWCCPacket", "seqnum", G_TYPE_UINT, 1u, "size",
                                      G_TYPE_UINT, p.size, "payload-type", G_TYPE_UCHAR,
                                      p.payloadType, "lost", G_TYPE_BOOLEAN, p.lost, nullptr);
  // With no local time the field is left out altogether, not set to NONE; the parse test expects
  // such an entry to be dropped.
  if (p.localNs) gst_structure_set(s, "local-ts", G_TYPE_UINT64, *p.localNs, nullptr);
  // remote-ts is always present: a missing time is written as GST_CLOCK_TIME_NONE.
  gst_structure_set(s, "remote-ts", G_TYPE_UINT64, p.remoteNs.value_or(GST_CLOCK_TIME_NONE),
                    nullptr);
  return s;
}

// The event's structure as webrtcbin 1.22 makes it: the packets in a GValueArray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GstStructure* feedbackEvent(const char* name, const std::vector<RawPacket>& packets) {
  GValueArray* array = g_value_array_new(static_cast<guint>(packets.size()));
  for (auto& p : packets) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GST_TYPE_STRUCTURE);
    // The value takes ownership of the new structure; appending copies the value, so unsetting
    // releases only this local reference.
    g_value_take_boxed(&value, packetStructure(p));
    g_value_array_append(array, &value);
    g_value_unset(&value);
  }
  GstStructure* s = gst_structure_new_empty(name);
  GValue list = G_VALUE_INIT;
  g_value_init(&list, g_value_array_get_type());
  // The list value takes the array, and the structure then takes the list, so freeing the event
  // frees every packet structure too.
  g_value_take_boxed(&list, array);
  gst_structure_take_value(s, "packets", &list);
  return s;
}
G_GNUC_END_IGNORE_DEPRECATIONS

class TwccFeedbackTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before any test makes a structure.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(TwccFeedbackTest, PacketsBecomeResultsInSendOrder) {
  constexpr int64_t overhead = TwccFeedback::kPacketOverheadBytes;
  // Entries are given out of send order: the expected results show them sorted by send time,
  // nanoseconds divided by 1000 (3'000'000 ns becomes 3000 µs, third in the results), and
  // kPacketOverheadBytes added to each size.
  GstStructure* event =
      feedbackEvent("RTPTWCCPackets", {
                                          {3'000'000, 9'000'000, 1188, 96, false},
                                          {1'000'000, 7'250'000, 500, 96, false},
                                          {2'000'000, std::nullopt, 1188, 97, true},
                                          {std::nullopt, 8'000'000, 100, 96, false},
                                          {4'000'000, 10'000'000, 60, 111, true},
                                      });
  auto packets = TwccFeedback::parse(event);
  gst_structure_free(event);
  ASSERT_TRUE(packets);
  struct Expected {
    int64_t sendUs;
    std::optional<int64_t> receiveUs;
    int64_t bytes;
    int payloadType;
  } expected[] = {
      {1000, 7250, 500 + overhead, 96},
      {2000, std::nullopt, 1188 + overhead, 97},  // Lost: no receive time.
      {3000, 9000, 1188 + overhead, 96},
      {4000, std::nullopt, 60 + overhead, 111},  // Marked lost though it has a time.
  };                                             // The entry without a send time is left out.
  // Five entries go in and four come out, because the one without a send time is dropped.
  ASSERT_EQ(packets->size(), std::size(expected));
  for (size_t i = 0; i < packets->size(); ++i) {
    auto& got = (*packets)[i];
    EXPECT_EQ(got.result.sendTimeUs, expected[i].sendUs) << i;
    EXPECT_EQ(got.result.receiveTimeUs, expected[i].receiveUs) << i;
    EXPECT_EQ(got.result.sizeBytes, expected[i].bytes) << i;
    EXPECT_EQ(got.payloadType, expected[i].payloadType) << i;
  }
}

TEST_F(TwccFeedbackTest, OtherEventsAndEmptyOnesAreNotFeedback) {
  // A structure with the right packets but another name is not feedback at all.
  GstStructure* other = feedbackEvent("GstForceKeyUnit", {{1000, 2000, 100, 96, false}});
  EXPECT_FALSE(TwccFeedback::parse(other));
  gst_structure_free(other);
  EXPECT_FALSE(TwccFeedback::parse(nullptr));
  // The right name with no "packets" field yields an empty list rather than no result.
  GstStructure* bare = gst_structure_new_empty("RTPTWCCPackets");
  auto packets = TwccFeedback::parse(bare);
  gst_structure_free(bare);
  ASSERT_TRUE(packets);
  EXPECT_TRUE(packets->empty());
}

constexpr const char* kUri = TransportCcSdp::kUri;

// The video section gets the given extmap line and transport-cc feedback; the audio section gets
// only its media id, so audio never has an extension to echo.
std::string offerWith(const std::string& videoExtmap, const std::string& eol) {
  return "v=0" + eol + "m=video 9 UDP/TLS/RTP/SAVPF 96" + eol + "a=mid:video0" + eol + videoExtmap +
         "a=rtcp-fb:96 transport-cc" + eol + "m=audio 9 UDP/TLS/RTP/SAVPF 111" + eol +
         "a=mid:audio1" + eol;
}

TEST(TransportCcSdp, TheAnswerGetsTheOfferedExtensionBack) {
  struct Case {
    const char* name;
    std::string offer, answer, expected;
  };
  std::string crlf = "\r\n";
  std::string answerHead = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\n";
  std::string answerTail =
      "a=rtcp-fb:96 transport-cc\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio1\r\n"
      "a=rtcp-fb:111 transport-cc\r\n";
  std::string ext3 = std::string("a=extmap:3 ") + kUri + "\r\n";
  // The expected answers show the offer's extmap line inserted after the video media id, left as
  // it is when the answer already has it, and skipped when the answer lacks transport-cc feedback
  // or the extension id is malformed.
  Case cases[] = {
      {"added after the media id, on video only (audio offered none)", offerWith(ext3, crlf),
       answerHead + answerTail, answerHead + ext3 + answerTail},
      {"already there", offerWith(ext3, crlf), answerHead + ext3 + answerTail,
       answerHead + ext3 + answerTail},
      {"offer without the extension", offerWith("", crlf), answerHead + answerTail,
       answerHead + answerTail},
      {"answer without transport-cc feedback", offerWith(ext3, crlf),
       "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=rtcp-fb:96 nack\r\n",
       "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=rtcp-fb:96 nack\r\n"},
      {"line feeds kept", offerWith(std::string("a=extmap:5 ") + kUri + "\n", "\n"),
       "m=video 9 X 96\na=mid:video0\na=rtcp-fb:96 transport-cc\n",
       std::string("m=video 9 X 96\na=mid:video0\na=extmap:5 ") + kUri +
           "\na=rtcp-fb:96 transport-cc\n"},
      {"a bad extension id is not copied",
       offerWith(std::string("a=extmap:1;x ") + kUri + "\r\n", crlf), answerHead + answerTail,
       answerHead + answerTail},
  };
  // The whole returned text is compared, so line endings and the position of the inserted line
  // both count.
  for (const auto& c : cases)
    EXPECT_EQ(TransportCcSdp::echoedInAnswer(c.offer, c.answer), c.expected) << c.name;
}

}  // namespace
}  // namespace vorn::rtc
