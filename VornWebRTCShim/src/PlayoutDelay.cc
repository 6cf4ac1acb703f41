#include "PlayoutDelay.h"

namespace {

struct VornPlayoutDelay {
  GstRTPHeaderExtension parent;
};

struct VornPlayoutDelayClass {
  GstRTPHeaderExtensionClass parentClass;
};

G_DEFINE_TYPE(VornPlayoutDelay, vorn_playout_delay, GST_TYPE_RTP_HEADER_EXTENSION)

GstRTPHeaderExtensionFlags supportedFlags(GstRTPHeaderExtension*) {
  return static_cast<GstRTPHeaderExtensionFlags>(GST_RTP_HEADER_EXTENSION_ONE_BYTE |
                                                 GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize maxSize(GstRTPHeaderExtension*, const GstBuffer*) { return 3; }

// Two 12-bit values in units of 10 ms: minimum 0, maximum 0.
gssize write(GstRTPHeaderExtension*, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*,
             guint8* data, gsize size) {
  if (size < 3) return -1;
  data[0] = data[1] = data[2] = 0;
  return 3;
}

gboolean read(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize,
              GstBuffer*) {
  return TRUE;
}

void vorn_playout_delay_class_init(VornPlayoutDelayClass* klass) {
  auto* ext = GST_RTP_HEADER_EXTENSION_CLASS(klass);
  ext->get_supported_flags = supportedFlags;
  ext->get_max_size = maxSize;
  ext->write = write;
  ext->read = read;
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Playout delay",
                                        "Network/Extension/RTPHeader",
                                        "Asks the receiver for no playout delay", "Vorn");
  gst_rtp_header_extension_class_set_uri(ext, vorn::rtc::PlayoutDelay::kUri);
}

void vorn_playout_delay_init(VornPlayoutDelay*) {}

}  // namespace

namespace vorn::rtc {

GstRTPHeaderExtension* PlayoutDelay::create() {
  return GST_RTP_HEADER_EXTENSION(g_object_new(vorn_playout_delay_get_type(), nullptr));
}

}  // namespace vorn::rtc
