// desktop-host's command line and environment.
#pragma once

#include "vorn/json_line.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn::host {

struct HostOptions {
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;
  std::string webRoot;
  std::string agent, input, guard, display;  // Child executables.
  bool disclaim = false;                     // Start the agent with "--disclaim".
  Json iceServers = Json::array();           // STUN/TURN, as the agent and the browser take them.

  // Parses argv (without argv[0]) and the VORN_ICE_SERVERS variable; a problem gives an error text.
  static std::optional<HostOptions> parse(const std::vector<std::string>& args,
                                          const char* iceServersVariable, HostOptions defaults,
                                          std::string& error);
  static const char* usage();
};

// A random token of 32 hex digits from the kernel's generator.
std::string makeToken();

}  // namespace vorn::host
