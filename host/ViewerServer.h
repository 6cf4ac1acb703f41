// Serves the browser viewer's files and its one WebSocket, on the GLib main loop.
//
// Only a WebSocket that presents the start-up token (query "token") is let in;
// any other upgrade is refused with 403 before the handshake. One viewer at a
// time: a newcomer with the token takes over, and the earlier viewer is told
// {"type":"bye","reason":"taken-over"} and closed (a reload is the usual case).
// Files are served only from the web root, by plain names; nothing outside it.
#pragma once

#include "vorn/json_line.h"

#include <functional>
#include <string>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;
typedef struct _GHashTable GHashTable;

namespace vorn::host {

class ViewerServer {
 public:
  struct Callbacks {
    std::function<void()> joined;
    std::function<void(const Json&)> message;
    std::function<void()> left;
  };

  ViewerServer(std::string webRoot, std::string token, Callbacks callbacks);
  ~ViewerServer();

  // Listens on host:port (an IPv4 or IPv6 literal, or "localhost"); false with a reason.
  bool listen(const std::string& host, int port, std::string& error);
  // The port actually bound (useful with port 0).
  int port() const { return port_; }

  void send(const Json& message);
  bool hasViewer() const { return viewer_ != nullptr; }

  // Constant-time comparison, so the token cannot be guessed byte by byte.
  static bool tokenMatches(const std::string& given, const std::string& token);
  // Maps a request path to a file below the web root; empty when not allowed.
  static std::string fileFor(const std::string& webRoot, const std::string& path);

 private:
  static void onEarly(SoupServer*, SoupServerMessage*, const char*, GHashTable*, void*);
  static void onFile(SoupServer*, SoupServerMessage*, const char*, GHashTable*, void*);
  static void onSocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection*,
                       void*);
  void adopt(SoupWebsocketConnection* connection);
  void drop(SoupWebsocketConnection* connection);

  std::string webRoot_;
  std::string token_;
  Callbacks callbacks_;
  SoupServer* server_ = nullptr;
  SoupWebsocketConnection* viewer_ = nullptr;
  int port_ = 0;
};

}  // namespace vorn::host
