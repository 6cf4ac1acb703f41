#include "FecPassthrough.h"

#include <cstring>

namespace vorn::rtc::FecPassthrough {

namespace {

// rtpulpfecenc's payload type while no FEC was agreed on.
constexpr guint kNoFecPayloadType = 255;

// Hands the list's packets to the element's own chain function one by one,
// as GStreamer does for an element without a list function.
GstFlowReturn chainEach(GstPad* pad, GstObject* parent, GstBufferList* list, guint from) {
  GstPadChainFunction chain = GST_PAD_CHAINFUNC(pad);
  GstFlowReturn flow = GST_FLOW_OK;
  for (guint i = from; i < gst_buffer_list_length(list) && flow == GST_FLOW_OK; ++i)
    flow = chain(pad, parent, gst_buffer_ref(gst_buffer_list_get(list, i)));
  gst_buffer_list_unref(list);
  return flow;
}

// The list from `from` on, pushed whole out of the element's source pad.
GstFlowReturn pushRest(GstObject* parent, GstBufferList* list, guint from) {
  if (from >= gst_buffer_list_length(list)) {
    gst_buffer_list_unref(list);
    return GST_FLOW_OK;
  }
  if (from > 0) {
    list = gst_buffer_list_make_writable(list);
    gst_buffer_list_remove(list, 0, from);
  }
  GstPad* src = gst_element_get_static_pad(GST_ELEMENT(parent), "src");
  if (!src) {
    gst_buffer_list_unref(list);
    return GST_FLOW_NOT_LINKED;
  }
  GstFlowReturn flow = gst_pad_push_list(src, list);
  gst_object_unref(src);
  return flow;
}

GstFlowReturn ulpfecChainList(GstPad* pad, GstObject* parent, GstBufferList* list) {
  guint payloadType = 0;
  g_object_get(parent, "pt", &payloadType, nullptr);
  if (payloadType != kNoFecPayloadType) return chainEach(pad, parent, list, 0);
  return pushRest(parent, list, 0);
}

GstFlowReturn redChainList(GstPad* pad, GstObject* parent, GstBufferList* list) {
  guint distance = 0;
  gboolean withoutRedundancy = FALSE;
  g_object_get(parent, "distance", &distance, "allow-no-red-blocks", &withoutRedundancy, nullptr);
  if (distance != 0 || withoutRedundancy || gst_buffer_list_length(list) == 0)
    return chainEach(pad, parent, list, 0);
  // The first packet goes through the encoder itself, which sends new caps
  // on before it when they changed; the others follow as they are.
  GstPadChainFunction chain = GST_PAD_CHAINFUNC(pad);
  GstFlowReturn flow = chain(pad, parent, gst_buffer_ref(gst_buffer_list_get(list, 0)));
  if (flow != GST_FLOW_OK) {
    gst_buffer_list_unref(list);
    return flow;
  }
  return pushRest(parent, list, 1);
}

void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory) return;
  const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  GstPadChainListFunction function = nullptr;
  if (std::strcmp(name, "rtpulpfecenc") == 0) function = ulpfecChainList;
  if (std::strcmp(name, "rtpredenc") == 0) function = redChainList;
  if (!function) return;
  // Added, not yet linked: nothing flows through it yet.
  GstPad* sink = gst_element_get_static_pad(element, "sink");
  if (!sink) return;
  gst_pad_set_chain_list_function(sink, function);
  gst_object_unref(sink);
}

}  // namespace

void install(GstElement* webrtc) {
  g_signal_connect(webrtc, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
}

}  // namespace vorn::rtc::FecPassthrough
