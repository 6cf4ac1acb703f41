/*
 * Reads the viewer's feature flags and builds the agreed set that goes out with each offer. A
 * non-object gives all flags false, and a flag is on only when JsonLine::boolean yields true.
 */
#include "Features.h"

namespace vorn {

Features Features::from(const Json& features) {
  Features f;
  if (!features.is_object()) return f;
  auto flag = [&](const char* name) { return JsonLine::boolean(features, name).value_or(false); };
  f.cursor = flag("cursor");
  f.aux = flag("aux");
  f.display = flag("display");
  f.audio = flag("audio");
  f.vscreen = flag("vscreen");
  f.files = flag("files");
  f.iceRestart = flag("iceRestart");
  f.move = flag("move");
  f.webp = flag("webp");
  return f;
}

Json agreed(const Features& f) {
  // restart and hold are always true, and cursor is always present. display, files and vscreen
  // require aux, and vscreen also requires display. webp is never echoed back.
  Json out = {{"restart", true}, {"cursor", f.cursor}, {"hold", true}};
  if (f.aux) out["aux"] = true;
  if (f.aux && f.display) out["display"] = true;
  if (f.audio) out["audio"] = true;
  if (f.aux && f.display && f.vscreen) out["vscreen"] = true;
  if (f.aux && f.files) out["files"] = true;
  if (f.iceRestart) out["iceRestart"] = true;
  if (f.move) out["move"] = true;
  return out;
}

}  // namespace vorn
