// desktop-host's command line and environment.
#pragma once

#include "vorn/json_line.h"

#include <cstdint>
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
  bool iceServersOnCommandLine = false;      // Given with --ice-servers (seen by every local user).
  std::string certFile, keyFile;             // PEM; both or neither.
  std::string stateDir;                      // Where a self-signed certificate is kept.
  std::string downloadsDir;                  // Where the viewer's uploads go; empty: the default.
  uint64_t maxUploadBytes = 2ull << 30;      // One upload's size limit.

  // Plain HTTP only on the loopback addresses; anywhere else, or with a certificate given,
  // the viewer is served over HTTPS and WSS.
  bool tls() const;

  // Parses argv (without argv[0]) and the VORN_ICE_SERVERS variable; a problem gives an error text.
  static std::optional<HostOptions> parse(const std::vector<std::string>& args,
                                          const char* iceServersVariable, HostOptions defaults,
                                          std::string& error);
  static const char* usage();
};

// True for 127.0.0.1, ::1 and "localhost": the addresses plain HTTP is served on.
bool isLoopbackListen(const std::string& host);

// Reads a file that holds secrets: refused unless it is a regular file owned by this user and
// neither group nor others may read or write it. The contents never appear in the error.
std::optional<std::string> readPrivateFile(const std::string& path, std::string& error);

// The host's state directory: $XDG_STATE_HOME/vorn, ~/.local/state/vorn, or /var/lib/vorn for root.
std::string defaultStateDir();

// A random token of 32 hex digits from the kernel's generator.
std::string makeToken();

}  // namespace vorn::host
