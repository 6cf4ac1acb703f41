// What the viewer supports, from the start command, and what the agent agrees to.
#pragma once

#include "vorn/json_line.h"

namespace vorn {

struct Features {
  bool cursor = false;
  bool aux = false;
  bool display = false;
  bool audio = false;
  bool vscreen = false;
  bool files = false;
  bool iceRestart = false;
  bool move = false;
  bool webp = false;

  // From the start command's "features": each flag is the member of that name
  // when it is a JSON Boolean, otherwise false; all false unless an object.
  static Features from(const Json& features);
  bool operator==(const Features&) const = default;
};

// The feature dictionary every offer announces.
Json agreed(const Features& features);

}  // namespace vorn
