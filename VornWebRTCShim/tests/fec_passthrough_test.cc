// webrtcbin's FEC and RED encoders, as it builds them (a bin of
// rtpulpfecenc → rtpredenc added to it), with the passthrough installed:
// while neither has anything to add, a picture's packets come out as a
// list; once RED or FEC is on, the packets go through the encoders'
// own code and come out changed.
#include "FecPassthrough.h"
#include "Gst.h"

#include <gst/rtp/rtp.h>
#include <gtest/gtest.h>

#include <vector>

// GLib's quark table starts with a block from the library's constructor and,
// when more quarks are registered than it holds (the RTP elements here take it
// past that), moves to a larger block and leaves the first to readers that may
// still hold it. That block is GLib's, made once while libraries load; under
// the leak checker it is told apart by its stack, which needs the full unwinder
// (GLib has no frame pointers).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:_dl_init\n";
}

namespace vorn::rtc {
namespace {

struct Seen {
  size_t lists = 0, buffers = 0;
  std::vector<guint16> seqnums;
  std::vector<guint8> payloadTypes;

  void take(GstBuffer* buffer) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    seqnums.push_back(gst_rtp_buffer_get_seq(&rtp));
    payloadTypes.push_back(gst_rtp_buffer_get_payload_type(&rtp));
    gst_rtp_buffer_unmap(&rtp);
  }
};

Seen* seenOf(GstPad* pad) { return static_cast<Seen*>(g_object_get_data(G_OBJECT(pad), "seen")); }

class Encoders {
 public:
  Encoders() {
    Gst::ensureInitialized();
    outer_ = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    FecPassthrough::install(outer_);
    GstElement* bin = gst_bin_new(nullptr);
    fec_ = gst_element_factory_make("rtpulpfecenc", nullptr);
    red_ = gst_element_factory_make("rtpredenc", nullptr);
    // As webrtcbin sets them up when neither FEC nor RED was agreed on.
    g_object_set(fec_, "pt", 255, nullptr);
    g_object_set(red_, "pt", 0, "allow-no-red-blocks", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(bin), fec_, red_, nullptr);
    gst_element_link(fec_, red_);
    gst_bin_add(GST_BIN(outer_), bin);  // Encoders in a bin, as webrtcbin adds them.

    src_ = GST_PAD(gst_object_ref_sink(gst_pad_new("src", GST_PAD_SRC)));
    GstCaps* any = gst_caps_new_any();
    GstPadTemplate* anyCaps = gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, any);
    gst_caps_unref(any);
    sink_ = GST_PAD(gst_object_ref_sink(gst_pad_new_from_template(anyCaps, "sink")));
    gst_object_unref(anyCaps);
    g_object_set_data(G_OBJECT(sink_), "seen", &seen);
    gst_pad_set_chain_function(sink_, [](GstPad* pad, GstObject*, GstBuffer* buffer) {
      auto* s = seenOf(pad);
      ++s->buffers;
      s->take(buffer);
      gst_buffer_unref(buffer);
      return GST_FLOW_OK;
    });
    gst_pad_set_event_function(sink_, [](GstPad*, GstObject*, GstEvent* event) -> gboolean {
      gst_event_unref(event);
      return TRUE;
    });
    gst_pad_set_chain_list_function(sink_, [](GstPad* pad, GstObject*, GstBufferList* list) {
      auto* s = seenOf(pad);
      ++s->lists;
      for (guint i = 0; i < gst_buffer_list_length(list); ++i)
        s->take(gst_buffer_list_get(list, i));
      gst_buffer_list_unref(list);
      return GST_FLOW_OK;
    });
    GstPad* fecSink = gst_element_get_static_pad(fec_, "sink");
    GstPad* redSrc = gst_element_get_static_pad(red_, "src");
    gst_pad_link(src_, fecSink);
    gst_pad_link(redSrc, sink_);
    gst_object_unref(fecSink);
    gst_object_unref(redSrc);
    gst_pad_set_active(sink_, TRUE);
    gst_element_set_state(outer_, GST_STATE_PLAYING);
    gst_pad_set_active(src_, TRUE);
    gst_pad_push_event(src_, gst_event_new_stream_start("video"));
    GstCaps* caps = gst_caps_from_string(
        "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=102");
    gst_pad_push_event(src_, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src_, gst_event_new_segment(&segment));
  }
  ~Encoders() {
    gst_pad_set_active(src_, FALSE);
    gst_element_set_state(outer_, GST_STATE_NULL);
    gst_pad_set_active(sink_, FALSE);
    gst_object_unref(src_);
    gst_object_unref(sink_);
    gst_object_unref(outer_);
  }

  // One picture's packets: payload type 102, sequence numbers from `first`.
  GstFlowReturn pushPicture(guint16 first, guint count) {
    GstBufferList* list = gst_buffer_list_new_sized(count);
    for (guint i = 0; i < count; ++i) {
      GstBuffer* buffer = gst_rtp_buffer_new_allocate(1000, 0, 0);
      GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
      gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
      gst_rtp_buffer_set_payload_type(&rtp, 102);
      gst_rtp_buffer_set_seq(&rtp, static_cast<guint16>(first + i));
      gst_rtp_buffer_set_ssrc(&rtp, 1234);
      gst_rtp_buffer_set_timestamp(&rtp, 9000);
      gst_rtp_buffer_set_marker(&rtp, i + 1 == count);
      gst_rtp_buffer_unmap(&rtp);
      gst_buffer_list_add(list, buffer);
    }
    return gst_pad_push_list(src_, list);
  }
  GstElement* fec() { return fec_; }
  GstElement* red() { return red_; }

  Seen seen;

 private:
  GstElement *outer_, *fec_, *red_;
  GstPad *src_, *sink_;
};

TEST(FecPassthrough, IdleEncodersPassAPicturesListWhole) {
  Encoders encoders;
  ASSERT_EQ(encoders.pushPicture(100, 12), GST_FLOW_OK);
  ASSERT_EQ(encoders.pushPicture(112, 12), GST_FLOW_OK);
  // Only each picture's first packet goes through RED's own code, which
  // tells the caps on first: the rest stay one list.
  EXPECT_EQ(encoders.seen.lists, 2u);
  EXPECT_LE(encoders.seen.buffers, 2u);
  ASSERT_EQ(encoders.seen.seqnums.size(), 24u);
  for (size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(encoders.seen.seqnums[i], 100 + i);
    EXPECT_EQ(encoders.seen.payloadTypes[i], 102) << i;
  }
}

TEST(FecPassthrough, EncodersThatAddSomethingGetEveryPacket) {
  struct Case {
    const char* name;
    void (*configure)(Encoders&);
    guint8 payloadType;  // Of the media packets coming out.
    size_t atLeastPackets;
  } cases[] = {
      {"RED agreed on: every packet wrapped",
       [](Encoders& e) { g_object_set(e.red(), "pt", 96, "allow-no-red-blocks", TRUE, nullptr); },
       96, 12},
      {"FEC agreed on: protection packets added",
       [](Encoders& e) { g_object_set(e.fec(), "pt", 97, "percentage", 100, nullptr); }, 102, 13},
  };
  for (const auto& c : cases) {
    Encoders encoders;
    c.configure(encoders);
    ASSERT_EQ(encoders.pushPicture(100, 12), GST_FLOW_OK) << c.name;
    EXPECT_EQ(encoders.seen.lists, 0u) << c.name;
    EXPECT_GE(encoders.seen.buffers, c.atLeastPackets) << c.name;
    EXPECT_EQ(encoders.seen.payloadTypes.front(), c.payloadType) << c.name;
  }
}

}  // namespace
}  // namespace vorn::rtc
