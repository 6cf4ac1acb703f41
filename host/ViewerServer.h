// Serves the browser viewer's files and its one WebSocket, on the GLib main loop.
//
// Getting in: the page trades the start-up token (POST /session with
// "Authorization: Bearer TOKEN") for a session cookie that is HttpOnly,
// SameSite=Strict, Secure over HTTPS and good only for this run, and then opens
// /ws with that cookie; the token never has to stay in the address bar. A
// client may also present the token itself as /ws?token=. Anything else is
// refused with 403 before the handshake, and so is a browser page of a foreign
// origin. An address that keeps presenting wrong credentials gets 429 for a
// while. setToken() makes the old token and every cookie given for it worthless.
//
// One viewer at a time: a newcomer that gets in takes over, and the earlier
// viewer is told {"type":"bye","reason":"taken-over"} and closed (a reload is the
// usual case). Files are served only from the web root, by plain names.
//
// Connections: every answer closes its connection (no idle keep-alive sockets),
// idle ones end after a while, and past a limit new ones are refused with 503.
// With a certificate, everything is HTTPS and WSS.
#pragma once

#include "AttemptLimiter.h"
#include "vorn/json_line.h"

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;
typedef struct _GHashTable GHashTable;
typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GSocket GSocket;
typedef struct _GObject GObject;
typedef struct _GTlsCertificate GTlsCertificate;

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

  // Serves HTTPS and WSS with this certificate and key (PEM files); call before listen().
  bool useCertificate(const std::string& certFile, const std::string& keyFile, std::string& error);
  bool secure() const { return certificate_ != nullptr; }

  // Listens on host:port (an IPv4 or IPv6 literal, or "localhost"); false with a reason.
  bool listen(const std::string& host, int port, std::string& error);
  // The port actually bound (useful with port 0).
  int port() const { return port_; }

  // A new token: the old one and every session cookie given so far stop working.
  void setToken(std::string token);
  // Open connections, the viewer's socket included, beyond which new ones are refused.
  void setConnectionLimit(size_t limit) { connectionLimit_ = limit; }
  size_t connections() const { return streams_.size(); }
  // Seconds after which a connection that sends nothing is closed (not the viewer's socket).
  void setIdleTimeout(unsigned seconds) { idleSeconds_ = seconds; }

  void send(const Json& message);
  bool hasViewer() const { return viewer_ != nullptr; }

  // Requests under `path` for a page that holds a session cookie of this run;
  // others are refused (403, or 429 while held off) before `early` runs.
  // `early` sees the request once its headers are in, before any body, and may
  // set a status to end it there; `handler` runs once the request is whole.
  using Handler = std::function<void(SoupServerMessage*, const char* path, GHashTable* query)>;
  void addViewerHandler(const char* path, Handler early, Handler handler);

  // Constant-time comparison, so the token cannot be guessed byte by byte.
  static bool tokenMatches(const std::string& given, const std::string& token);
  // Maps a request path to a file below the web root; empty when not allowed.
  static std::string fileFor(const std::string& webRoot, const std::string& path);
  // Whether a request with these Origin and Host headers comes from the origin this server is
  // reached at. No Origin: not a browser page, allowed. Over plain HTTP the host must also be a
  // loopback name, so a foreign name that resolves to this machine gets nowhere.
  static bool originAllowed(const char* origin, const char* host, bool secure);
  // The value of one cookie in a Cookie header; empty when absent.
  static std::string cookieValue(const char* header, const std::string& name);

 private:
  static void onRequestStarted(SoupServer*, SoupServerMessage*, void*);
  static void onEarly(SoupServer*, SoupServerMessage*, const char*, GHashTable*, void*);
  static void onSession(SoupServer*, SoupServerMessage*, const char*, GHashTable*, void*);
  static void onFile(SoupServer*, SoupServerMessage*, const char*, GHashTable*, void*);
  static void onSocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection*,
                       void*);
  static int onIncoming(GSocketService*, GSocketConnection*, GObject*, void*);
  static void onStreamGone(void* data, GObject* stream);
  void accept(GSocketConnection* connection);
  // Refuses a request that does not come from our origin or from an address that is held off;
  // true when it was refused (the status is set).
  bool refusedBeforeCredentials(SoupServerMessage* msg);
  bool sessionMatches(const std::string& credential) const;
  // Cookies ignore ports, so each host's cookie is named after its port.
  std::string cookieName() const { return "vorn-session-" + std::to_string(port_); }
  void wrongCredential(SoupServerMessage* msg);
  // The viewer's socket stays open however quiet it is; its keep-alive pings watch it.
  void keepOpen(SoupServerMessage* msg);
  void adopt(SoupWebsocketConnection* connection);
  void drop(SoupWebsocketConnection* connection);

  struct Route {
    ViewerServer* server;
    Handler early, handler;
  };
  std::list<Route> routes_;
  std::string webRoot_;
  std::string token_;
  std::vector<std::string> sessions_;  // Cookies given out for the current token.
  Callbacks callbacks_;
  SoupServer* server_ = nullptr;
  GSocketService* service_ = nullptr;
  GTlsCertificate* certificate_ = nullptr;
  struct Connection {
    GSocket* socket;
    GObject* remote;  // The peer's address as handed to the server (held).
  };
  std::map<GObject*, Connection> streams_;  // Connections handed to the server, by their stream.
  size_t connectionLimit_ = 64;
  unsigned idleSeconds_ = 20;
  bool refusing_ = false;
  AttemptLimiter limiter_;
  SoupWebsocketConnection* viewer_ = nullptr;
  int port_ = 0;
};

}  // namespace vorn::host
