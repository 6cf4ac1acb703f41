// ICE server URLs ("stun:host:port", "turn:host:port?transport=tcp",
// "turns:host") as browsers take them, turned into what the ICE agent takes:
// STUN servers in list order, and TURN servers as webrtcbin's URIs with the
// credentials in them.
#pragma once

#include "vorn/rtc/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::rtc {

struct IceUrl {
  enum class Scheme { Stun, Turn, Turns };
  Scheme scheme = Scheme::Stun;
  std::string host;  // A name or an address; IPv6 without brackets.
  uint16_t port = 3478;
  std::string transport;  // "udp" or "tcp" for "turn:", empty when not given.
};

struct StunEndpoint {
  std::string host;
  uint16_t port = 3478;
  bool operator==(const StunEndpoint&) const = default;
};

struct IcePlan {
  std::vector<StunEndpoint> stun;  // In list order.
  std::vector<std::string> turn;   // "turn://user:pass@host:port?transport=tcp"; holds secrets.
};

namespace IceUrls {

// Nothing for a URL the agent cannot use: another scheme, "stuns:" (no STUN
// over TLS in the agent), TURN over DTLS, a bad host, port or transport.
std::optional<IceUrl> parse(const std::string& url);

// Every usable URL of the servers; TURN needs a user name and a credential.
IcePlan plan(const std::vector<IceServer>& servers);

// "[::1]" for IPv6 addresses, the host itself otherwise.
std::string hostForUri(const std::string& host);

}  // namespace IceUrls
}  // namespace vorn::rtc
