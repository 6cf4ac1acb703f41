// The bitrate hints an agent writes into the answer it hands on
// ("x-google-start-bitrate=600;x-google-max-bitrate=700").
#pragma once

#include <string>

namespace vorn::rtc::testing {

// Puts the hints after the format parameters of the H.264 payload (the one
// with a packetization mode); the description unchanged when there are no
// hints or no such payload.
inline std::string withHints(std::string sdp, const std::string& hints) {
  if (hints.empty()) return sdp;
  for (auto at = sdp.find("a=fmtp:"); at != std::string::npos; at = sdp.find("a=fmtp:", at + 1)) {
    auto end = sdp.find_first_of("\r\n", at);
    if (sdp.substr(at, end - at).find("packetization-mode") != std::string::npos) {
      sdp.insert(end, ";" + hints);
      return sdp;
    }
  }
  return sdp;
}

}  // namespace vorn::rtc::testing
