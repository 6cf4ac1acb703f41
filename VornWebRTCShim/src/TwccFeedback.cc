/*
 * Reads the "packets" field of an RTPTWCCPackets structure in whichever container it arrives: a
 * GValueArray, a GstValueList or a GstValueArray. Each structure entry becomes a Packet, with
 * times converted from nanoseconds to microseconds and the wire overhead added to the size. The
 * packets are then stable-sorted by send time.
 */
#include "TwccFeedback.h"

#include <algorithm>
#include <functional>

namespace vorn::rtc::TwccFeedback {

namespace {

// For example, local-ts 1,234,567,890 ns gives sendTimeUs 1,234,567, and size 1200 gives 1238
// bytes. Without a valid local-ts the entry is skipped. A lost flag or a missing remote-ts leaves
// receiveTimeUs as Packet's default.
std::optional<Packet> packetOf(const GValue* value) {
  if (!value || !GST_VALUE_HOLDS_STRUCTURE(value)) return std::nullopt;
  const GstStructure* s = gst_value_get_structure(value);
  guint64 sent = GST_CLOCK_TIME_NONE, received = GST_CLOCK_TIME_NONE;
  guint size = 0;
  gboolean lost = FALSE;
  if (!gst_structure_get_uint64(s, "local-ts", &sent) || !GST_CLOCK_TIME_IS_VALID(sent))
    return std::nullopt;
  gst_structure_get_uint64(s, "remote-ts", &received);
  gst_structure_get_uint(s, "size", &size);
  gst_structure_get_boolean(s, "lost", &lost);
  Packet packet;
  packet.result.sendTimeUs = static_cast<int64_t>(sent / 1000);
  if (!lost && GST_CLOCK_TIME_IS_VALID(received))
    packet.result.receiveTimeUs = static_cast<int64_t>(received / 1000);
  packet.result.sizeBytes = static_cast<int64_t>(size) + kPacketOverheadBytes;
  const GValue* pt = gst_structure_get_value(s, "payload-type");
  // The payload type is read whether it comes as a uchar or a uint; otherwise it stays -1.
  if (pt && G_VALUE_HOLDS_UCHAR(pt)) packet.payloadType = g_value_get_uchar(pt);
  if (pt && G_VALUE_HOLDS_UINT(pt)) packet.payloadType = static_cast<int>(g_value_get_uint(pt));
  return packet;
}

// webrtcbin 1.22 hands the packets over as a GValueArray, deprecated in GLib.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
bool forEachInValueArray(const GValue* list, const std::function<void(const GValue*)>& add) {
  // Returns false for other container types so that parse can try them. A null array yields true
  // with no packets.
  if (!G_VALUE_HOLDS(list, g_value_array_get_type())) return false;
  auto* array = static_cast<GValueArray*>(g_value_get_boxed(list));
  for (guint i = 0; array && i < array->n_values; ++i) add(g_value_array_get_nth(array, i));
  return true;
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::optional<std::vector<Packet>> parse(const GstStructure* structure) {
  // Nothing is returned only for a null or differently named structure. A missing "packets" field
  // gives an empty list.
  if (!structure || !gst_structure_has_name(structure, "RTPTWCCPackets")) return std::nullopt;
  std::vector<Packet> packets;
  const GValue* list = gst_structure_get_value(structure, "packets");
  if (!list) return packets;
  auto add = [&](const GValue* value) {
    if (auto packet = packetOf(value)) packets.push_back(*packet);
  };
  if (forEachInValueArray(list, add)) {
  } else if (GST_VALUE_HOLDS_LIST(list)) {
    for (guint i = 0; i < gst_value_list_get_size(list); ++i)
      add(gst_value_list_get_value(list, i));
  } else if (GST_VALUE_HOLDS_ARRAY(list)) {
    for (guint i = 0; i < gst_value_array_get_size(list); ++i)
      add(gst_value_array_get_value(list, i));
  }
  // The stable sort keeps the arrival order of packets with equal send times.
  std::stable_sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) {
    return a.result.sendTimeUs < b.result.sendTimeUs;
  });
  return packets;
}

}  // namespace vorn::rtc::TwccFeedback
