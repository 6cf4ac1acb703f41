/*
 * Turns the start command's ICE server list into engine entries in two passes: the first gives
 * back no servers at all if any element is not an object, and the second collects each entry's
 * URLs and skips entries that yield none.
 */
#include "IceServers.h"

namespace vorn {

std::vector<rtc::IceServer> iceServersFrom(const Json& value) {
  std::vector<rtc::IceServer> servers;
  if (!value.is_array()) return servers;
  for (const auto& entry : value) {
    if (!entry.is_object()) return {};
  }
  for (const auto& entry : value) {
    std::vector<std::string> urls;
    auto it = entry.find("urls");
    if (it != entry.end() && it->is_string()) {
      urls.push_back(it->get<std::string>());
    } else if (it != entry.end() && it->is_array()) {
      // A URL array counts only when every element is a string; one non-string, as in
      // ["stun:a",7], drops the whole array and so the entry.
      bool allStrings = true;
      for (const auto& url : *it) allStrings = allStrings && url.is_string();
      if (allStrings) {
        for (const auto& url : *it) urls.push_back(url.get<std::string>());
      }
    }
    if (urls.empty()) continue;
    rtc::IceServer server;
    server.urls = std::move(urls);
    server.username = JsonLine::string(entry, "username");
    server.credential = JsonLine::string(entry, "credential");
    servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace vorn
