#include "LatencyTrace.h"

#include "vorn/rtc/Media.h"

#include <fcntl.h>
#include <gst/rtp/rtp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace vorn::rtc::LatencyTrace {

namespace {

constexpr const char* kVariable = "VORN_LATENCY_TRACE";
// Pictures followed at once; older ones (lost on the way) are let go.
constexpr size_t kMaxPictures = 64;

struct Picture {
  int64_t capturedNs = 0, takenNs = 0, encodeStartNs = 0, encodedNs = 0, pushedNs = 0;
  int64_t firstPacketNs = 0, lastPacketNs = 0;
  size_t bytes = 0;
  int qp = -1;
  bool key = false;
  int packets = 0;
  uint32_t rtp = 0;
};

struct Trace {
  std::mutex mutex;
  int fd = -1;
  std::deque<Picture> encoded;            // Handed to the payloader's source, in order.
  std::map<GstClockTime, Picture> going;  // In the payloader, by time stamp.
  std::map<uint32_t, bool> toWire;        // Left the payloader, by RTP timestamp.
};

Trace* trace() {
  static Trace* const instance = []() -> Trace* {
    const char* path = std::getenv(kVariable);
    if (!path || !*path) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    auto* t = new Trace;  // Lives as long as the process.
    t->fd = fd;
    return t;
  }();
  return instance;
}

double wallMsOf(int64_t uptimeNs, int64_t nowUptimeNs, double nowWallMs) {
  return nowWallMs - static_cast<double>(nowUptimeNs - uptimeNs) / 1e6;
}

void write(Trace& t, const Picture& p) {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const int64_t now = uptimeNanoseconds();
  const double nowMs =
      static_cast<double>(wall.tv_sec) * 1e3 + static_cast<double>(wall.tv_nsec) / 1e6;
  auto at = [&](int64_t ns) { return wallMsOf(ns, now, nowMs); };
  char line[512];
  int n = std::snprintf(
      line, sizeof line,
      "{\"rtp\":%u,\"captured\":%.3f,\"taken\":%.3f,\"encodeStart\":%.3f,\"encoded\":%.3f,"
      "\"pushed\":%.3f,\"firstPacket\":%.3f,\"lastPacket\":%.3f,\"packets\":%d,\"bytes\":%zu,"
      "\"qp\":%d,\"key\":%s}\n",
      p.rtp, at(p.capturedNs), at(p.takenNs), at(p.encodeStartNs), at(p.encodedNs), at(p.pushedNs),
      at(p.firstPacketNs), at(p.lastPacketNs), p.packets, p.bytes, p.qp, p.key ? "true" : "false");
  if (n > 0 && static_cast<size_t>(n) < sizeof line) {
    ssize_t ignored = ::write(t.fd, line, static_cast<size_t>(n));
    (void)ignored;
  }
}

// The encoded picture enters the payloader: it is known by its time stamp from here on.
GstPadProbeReturn onSink(GstPad*, GstPadProbeInfo* info, gpointer) {
  Trace* t = trace();
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!t || !buffer) return GST_PAD_PROBE_OK;
  const size_t size = gst_buffer_get_size(buffer);
  const int64_t now = uptimeNanoseconds();
  std::lock_guard<std::mutex> guard(t->mutex);
  // Pictures dropped on the way (the source flushed) are passed over.
  while (!t->encoded.empty() && t->encoded.front().bytes != size) t->encoded.pop_front();
  if (t->encoded.empty()) return GST_PAD_PROBE_OK;
  Picture p = t->encoded.front();
  t->encoded.pop_front();
  p.pushedNs = now;
  if (t->going.size() >= kMaxPictures) t->going.erase(t->going.begin());
  t->going[GST_BUFFER_PTS(buffer)] = p;
  return GST_PAD_PROBE_OK;
}

void onPacket(Trace& t, GstBuffer* buffer, int64_t now) {
  auto it = t.going.find(GST_BUFFER_PTS(buffer));
  if (it == t.going.end()) return;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  Picture& p = it->second;
  if (p.packets++ == 0) {
    p.firstPacketNs = now;
    p.rtp = gst_rtp_buffer_get_timestamp(&rtp);
  }
  p.lastPacketNs = now;
  bool last = gst_rtp_buffer_get_marker(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  if (!last) return;
  write(t, p);
  if (t.toWire.size() >= kMaxPictures) t.toWire.erase(t.toWire.begin());
  t.toWire[p.rtp] = true;
  t.going.erase(it);
}

// A packet reaches the network sink (encrypted, its RTP header still in
// clear): the picture's last packet is written as its own line.
void onWirePacket(Trace& t, GstBuffer* buffer, int64_t now) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (t.toWire.empty() || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  const uint32_t stamp = gst_rtp_buffer_get_timestamp(&rtp);
  const bool last = gst_rtp_buffer_get_marker(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  auto it = t.toWire.find(stamp);
  if (!last || it == t.toWire.end()) return;
  t.toWire.erase(it);
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const double nowMs =
      static_cast<double>(wall.tv_sec) * 1e3 + static_cast<double>(wall.tv_nsec) / 1e6;
  char line[96];
  int n = std::snprintf(line, sizeof line, "{\"rtp\":%u,\"wire\":%.3f}\n", stamp,
                        wallMsOf(now, uptimeNanoseconds(), nowMs));
  if (n > 0 && static_cast<size_t>(n) < sizeof line) {
    ssize_t ignored = ::write(t.fd, line, static_cast<size_t>(n));
    (void)ignored;
  }
}

GstPadProbeReturn onWire(GstPad*, GstPadProbeInfo* info, gpointer) {
  Trace* t = trace();
  if (!t) return GST_PAD_PROBE_OK;
  const int64_t now = uptimeNanoseconds();
  std::lock_guard<std::mutex> guard(t->mutex);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) onWirePacket(*t, buffer, now);
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; list && i < gst_buffer_list_length(list); ++i)
      onWirePacket(*t, gst_buffer_list_get(list, i), now);
  }
  return GST_PAD_PROBE_OK;
}

void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesink") != 0) return;
  if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
    gst_pad_add_probe(
        sink,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        onWire, nullptr, nullptr);
    gst_object_unref(sink);
  }
}

// A packet leaves the payloader (after the pacer let it go).
GstPadProbeReturn onSrc(GstPad*, GstPadProbeInfo* info, gpointer) {
  Trace* t = trace();
  if (!t) return GST_PAD_PROBE_OK;
  const int64_t now = uptimeNanoseconds();
  std::lock_guard<std::mutex> guard(t->mutex);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) onPacket(*t, buffer, now);
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; list && i < gst_buffer_list_length(list); ++i)
      onPacket(*t, gst_buffer_list_get(list, i), now);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

bool enabled() { return trace() != nullptr; }

void encoded(int64_t capturedNs, int64_t takenNs, int64_t encodeStartNs, int64_t encodedNs,
             size_t bytes, int qp, bool key) {
  Trace* t = trace();
  if (!t) return;
  Picture p;
  p.capturedNs = capturedNs;
  p.takenNs = takenNs;
  p.encodeStartNs = encodeStartNs;
  p.encodedNs = encodedNs;
  p.bytes = bytes;
  p.qp = qp;
  p.key = key;
  std::lock_guard<std::mutex> guard(t->mutex);
  if (t->encoded.size() >= kMaxPictures) t->encoded.pop_front();
  t->encoded.push_back(p);
}

void watchNetwork(GstElement* pipeline) {
  if (!trace()) return;
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
}

void watch(GstElement* payloader) {
  if (!trace()) return;
  if (GstPad* sink = gst_element_get_static_pad(payloader, "sink")) {
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, onSink, nullptr, nullptr);
    gst_object_unref(sink);
  }
  if (GstPad* src = gst_element_get_static_pad(payloader, "src")) {
    gst_pad_add_probe(
        src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        onSrc, nullptr, nullptr);
    gst_object_unref(src);
  }
}

}  // namespace vorn::rtc::LatencyTrace
