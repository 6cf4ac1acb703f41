#include "IceUrls.h"

#include <cctype>

namespace vorn::rtc::IceUrls {

namespace {

bool validHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%'))
      return false;
  return true;
}

// Percent-encodes everything but unreserved characters (RFC 3986), so a ':'
// or '@' in a user name or credential cannot change the URI.
std::string escaped(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<IceUrl> parse(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  IceUrl out;
  if (scheme == "stun") {
    out.scheme = IceUrl::Scheme::Stun;
  } else if (scheme == "turn") {
    out.scheme = IceUrl::Scheme::Turn;
  } else if (scheme == "turns") {
    out.scheme = IceUrl::Scheme::Turns;
    out.port = 5349;
  } else {
    return std::nullopt;
  }
  std::string rest = url.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
  std::string query;
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    out.host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    auto at = rest.find(':');
    out.host = rest.substr(0, at);
    if (at != std::string::npos) {
      portText = rest.substr(at + 1);
      if (portText.empty()) return std::nullopt;
    }
    if (out.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (!validHost(out.host)) return std::nullopt;
  if (!portText.empty()) {
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    int port = std::stoi(portText);
    if (port < 1 || port > 65535) return std::nullopt;
    out.port = static_cast<uint16_t>(port);
  }
  if (!query.empty()) {
    if (out.scheme == IceUrl::Scheme::Stun) return std::nullopt;
    if (query.rfind("transport=", 0) != 0) return std::nullopt;
    out.transport = query.substr(10);
    for (auto& c : out.transport)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.transport != "udp" && out.transport != "tcp") return std::nullopt;
    // TURN over DTLS: the agent has no such thing.
    if (out.scheme == IceUrl::Scheme::Turns && out.transport == "udp") return std::nullopt;
  }
  return out;
}

std::string hostForUri(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

IcePlan plan(const std::vector<IceServer>& servers) {
  IcePlan out;
  for (const auto& server : servers) {
    for (const auto& text : server.urls) {
      auto url = parse(text);
      if (!url) continue;
      if (url->scheme == IceUrl::Scheme::Stun) {
        StunEndpoint endpoint{url->host, url->port};
        bool known = false;
        for (const auto& e : out.stun) known = known || e == endpoint;
        if (!known) out.stun.push_back(endpoint);
        continue;
      }
      if (!server.username || !server.credential) continue;
      std::string uri = std::string(url->scheme == IceUrl::Scheme::Turns ? "turns" : "turn") +
                        "://" + escaped(*server.username) + ":" + escaped(*server.credential) +
                        "@" + hostForUri(url->host) + ":" + std::to_string(url->port);
      if (!url->transport.empty()) uri += "?transport=" + url->transport;
      out.turn.push_back(std::move(uri));
    }
  }
  return out;
}

}  // namespace vorn::rtc::IceUrls
