// VA-API HEVC through GStreamer's "va" plugin, which registers its encoders
// only for devices that have them.
#include "vorn/rtc/HardwareHevc.h"

#include "Gst.h"

namespace vorn::rtc {

namespace {

const char* hardwareElement() {
  Gst::ensureInitialized();
  for (const char* name : {"vah265lpenc", "vah265enc"}) {
    if (GstElementFactory* factory = gst_element_factory_find(name)) {
      gst_object_unref(factory);
      return name;
    }
  }
  return nullptr;
}

// The VA-API session itself is not built yet. Until it is, no machine reports
// hardware HEVC, so nothing offers a codec it could not encode.
constexpr bool kSessionBuilt = false;

}  // namespace

bool HardwareHevc::available() { return kSessionBuilt && hardwareElement() != nullptr; }

std::unique_ptr<HevcSession> HardwareHevc::makeSession(const HevcSessionSpec&) {
  // No machine this is built on has a VA device with HEVC encoding, so the
  // session is not built yet; callers get "no session" and report it.
  if (!hardwareElement()) return nullptr;
  return nullptr;
}

}  // namespace vorn::rtc
