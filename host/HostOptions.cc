#include "HostOptions.h"

#include <sys/random.h>

#include <cstdio>

namespace vorn::host {

namespace {

// ICE servers: a JSON array of {"urls": string or [string], "username"?, "credential"?},
// or one "stun:"/"turn:" URL. Texts never end up in an error message: they may hold credentials.
std::optional<Json> parseIceServers(const std::string& text) {
  if (text.rfind("stun:", 0) == 0 || text.rfind("stuns:", 0) == 0 || text.rfind("turn:", 0) == 0 ||
      text.rfind("turns:", 0) == 0) {
    return Json::array({{{"urls", text}}});
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  for (const auto& server : parsed) {
    if (!server.is_object() || !server.contains("urls")) return std::nullopt;
  }
  return parsed;
}

bool splitHostPort(const std::string& text, std::string& host, int& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string digits = text.substr(colon + 1);
  if (host.empty() || digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  port = std::stoi(digits);
  return port <= 65535;
}

}  // namespace

const char* HostOptions::usage() {
  return "usage: desktop-host [--listen HOST:PORT] [--web DIR] [--ice-servers JSON|URL]\n"
         "                    [--agent PATH] [--input PATH] [--guard PATH] [--display PATH]\n"
         "                    [--disclaim]\n"
         "ICE servers may also come from the VORN_ICE_SERVERS environment variable.\n";
}

std::optional<HostOptions> HostOptions::parse(const std::vector<std::string>& args,
                                              const char* iceServersVariable, HostOptions options,
                                              std::string& error) {
  if (iceServersVariable && *iceServersVariable) {
    auto servers = parseIceServers(iceServersVariable);
    if (!servers) {
      error = "VORN_ICE_SERVERS is not a list of ICE servers";
      return std::nullopt;
    }
    options.iceServers = *servers;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--listen") {
      if (!value(text)) return std::nullopt;
      if (!splitHostPort(text, options.listenHost, options.listenPort)) {
        error = "--listen wants HOST:PORT";
        return std::nullopt;
      }
    } else if (arg == "--web") {
      if (!value(options.webRoot)) return std::nullopt;
    } else if (arg == "--ice-servers") {
      if (!value(text)) return std::nullopt;
      auto servers = parseIceServers(text);
      if (!servers) {
        error = "--ice-servers wants a JSON list of ICE servers or one stun:/turn: URL";
        return std::nullopt;
      }
      options.iceServers = *servers;
    } else if (arg == "--agent") {
      if (!value(options.agent)) return std::nullopt;
    } else if (arg == "--input") {
      if (!value(options.input)) return std::nullopt;
    } else if (arg == "--guard") {
      if (!value(options.guard)) return std::nullopt;
    } else if (arg == "--display") {
      if (!value(options.display)) return std::nullopt;
    } else if (arg == "--disclaim") {
      options.disclaim = true;
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  return options;
}

std::string makeToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

}  // namespace vorn::host
