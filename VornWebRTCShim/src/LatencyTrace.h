// Where a picture's time goes on its way out, for finding delays: with
// VORN_LATENCY_TRACE=FILE in the environment, every video picture sent
// appends one JSON line to FILE (created with mode 600) once its last
// packet has left:
//   {"rtp":…,"captured":…,"taken":…,"encodeStart":…,"encoded":…,"pushed":…,
//    "firstPacket":…,"lastPacket":…,"packets":…,"bytes":…,"qp":…,"key":…}
// and, once that packet reaches the network sink, {"rtp":…,"wire":…}.
// "rtp" is the picture's RTP timestamp (as a receiver's statistics show it);
// the times are wall-clock milliseconds (CLOCK_REALTIME, fractional): the
// picture captured, taken up by the encode thread, encoding started and
// done, handed to the payloader, its first and last packet sent on.
// Without the variable nothing is recorded and the calls cost a test of a
// flag.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

namespace vorn::rtc::LatencyTrace {

// Whether the environment asked for a trace (read once).
bool enabled();

// The encode thread hands a picture to the payloader's source: captured,
// taken up and encoded at these uptimes (ns), `bytes` long.
void encoded(int64_t capturedNs, int64_t takenNs, int64_t encodeStartNs, int64_t encodedNs,
             size_t bytes, int qp, bool key);

// Follows the pictures through this video payloader. Installed after the
// pacer's probes, so a packet counts as sent when the pacer let it go.
void watch(GstElement* payloader);

// Follows the pictures' last packets to the network sinks of this pipeline.
void watchNetwork(GstElement* pipeline);

}  // namespace vorn::rtc::LatencyTrace
