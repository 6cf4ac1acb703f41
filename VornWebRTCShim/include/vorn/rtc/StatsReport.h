// A statistics report under the standard WebRTC statistics names
// ("outbound-rtp", "inbound-rtp", "codec", "transport", "candidate-pair",
// "local-candidate", "remote-candidate", "data-channel", ...).
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace vorn::rtc {

struct Statistic {
  std::string id;
  std::string type;
  double timestampUs = 0;
  nlohmann::json values = nlohmann::json::object();  // Standard member names.
};

struct StatsReport {
  std::map<std::string, Statistic> statistics;  // By id.
};

}  // namespace vorn::rtc
