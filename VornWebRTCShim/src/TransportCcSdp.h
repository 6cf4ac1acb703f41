// webrtcbin answers an offer that declares the transport-wide sequence
// number extension without the extension's "a=extmap" line, so the offerer
// would never get per-packet feedback from an engine that answers. The answer
// gets the offer's line back on each media line that keeps "transport-cc"
// feedback. Pure text edit; line terminators are kept as found.
#pragma once

#include <string>

namespace vorn::rtc::TransportCcSdp {

inline constexpr const char* kUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

std::string echoedInAnswer(const std::string& offer, const std::string& answer);

}  // namespace vorn::rtc::TransportCcSdp
