/*
 * Runs the viewer's HTTP(S) server: libsoup handles the requests, but connections come from this
 * class's own GSocketService, which hands each one to accept(). accept() optionally wraps the
 * connection in TLS, answers 503 past the connection limit, and otherwise records it in streams_
 * with a weak reference so the count falls again when libsoup lets it go. Each request passes the
 * origin and rate-limit checks in refusedBeforeCredentials(), then a credential check: the
 * start-up token or a session cookie for /ws, the token alone for /session, and a cookie alone for
 * handlers from addViewerHandler(). Other paths serve files from the web root. At most one
 * WebSocket viewer is held in viewer_; its text frames are parsed as JSON and passed to
 * callbacks_.
 */
#include "ViewerServer.h"

#include "HostOptions.h"

#include <libsoup/soup.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorn::host {

namespace {

// Returns empty both when there is no query and when it has no "token" key. Callers treat an empty
// result as "no token given", so "?token=" with nothing after it counts as absent.
std::string queryToken(GHashTable* query) {
  if (!query) return "";
  auto* value = static_cast<const char*>(g_hash_table_lookup(query, "token"));
  return value ? value : "";
}

// Chooses the type by a case-sensitive suffix, so "app.JS" is served as application/octet-stream.
// This matters because every response carries "X-Content-Type-Options: nosniff".
const char* contentType(const std::string& path) {
  auto ends = [&](const char* suffix) {
    std::string s(suffix);
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace

// Nothing is served until listen() starts the socket service, because connections only reach
// server_ through accept(). libsoup routes a request to the most specific registered path, so "/"
// only receives what /ws and /session do not. The /ws early handler checks credentials before the
// WebSocket handler does the handshake.
ViewerServer::ViewerServer(std::string webRoot, std::string token, Callbacks callbacks)
    : webRoot_(std::move(webRoot)), token_(std::move(token)), callbacks_(std::move(callbacks)) {
  server_ = soup_server_new("server-header", "desktop-host", nullptr);
  g_signal_connect(server_, "request-started", G_CALLBACK(&ViewerServer::onRequestStarted), this);
  soup_server_add_early_handler(server_, "/ws", &ViewerServer::onEarly, this, nullptr);
  soup_server_add_websocket_handler(server_, "/ws", nullptr, nullptr, &ViewerServer::onSocket, this,
                                    nullptr);
  soup_server_add_handler(server_, "/session", &ViewerServer::onSession, this, nullptr);
  soup_server_add_handler(server_, "/", &ViewerServer::onFile, this, nullptr);
}

// Signal handlers and weak references that carry `this` are removed before the objects are
// released, so no callback can reach a destroyed server. The remote addresses held in streams_ are
// released here.
ViewerServer::~ViewerServer() {
  if (service_) {
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  if (viewer_) {
    g_signal_handlers_disconnect_by_data(viewer_, this);
    g_object_unref(viewer_);
  }
  g_signal_handlers_disconnect_by_data(server_, this);
  soup_server_disconnect(server_);
  g_object_unref(server_);
  for (auto& [stream, connection] : streams_) {
    g_object_weak_unref(stream, &ViewerServer::onStreamGone, this);
    if (connection.remote) g_object_unref(connection.remote);
  }
  if (certificate_) g_object_unref(certificate_);
}

// On failure, the certificate already in use is kept. accept() reads certificate_ for each new
// connection, so a certificate set after listen() applies only to connections accepted later.
bool ViewerServer::useCertificate(const std::string& certFile, const std::string& keyFile,
                                  std::string& error) {
  GError* gerror = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_files(certFile.c_str(), keyFile.c_str(), &gerror);
  if (!certificate) {
    error = gerror->message;
    g_error_free(gerror);
    return false;
  }
  if (certificate_) g_object_unref(certificate_);
  certificate_ = certificate;
  return true;
}

bool ViewerServer::listen(const std::string& host, int port, std::string& error) {
  // Only "localhost" is translated, and only to the IPv4 loopback; any other name fails below as
  // not an IP address.
  std::string literal = host == "localhost" ? "127.0.0.1" : host;
  GInetAddress* address = g_inet_address_new_from_string(literal.c_str());
  if (!address) {
    error = "not an IP address: " + host;
    return false;
  }
  GSocketAddress* socketAddress = g_inet_socket_address_new(address, static_cast<guint16>(port));
  g_object_unref(address);
  // Our own listener, so every connection is counted and each ends up closed.
  service_ = g_socket_service_new();
  GSocketAddress* bound = nullptr;
  GError* gerror = nullptr;
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), socketAddress,
                                          G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                          &bound, &gerror);
  g_object_unref(socketAddress);
  if (!ok) {
    error = gerror->message;
    g_error_free(gerror);
    g_object_unref(service_);
    service_ = nullptr;
    return false;
  }
  // Port 0 becomes the port the system chose. cookieName() is built from port_, so cookies carry
  // the real port.
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_signal_connect(service_, "incoming", G_CALLBACK(&ViewerServer::onIncoming), this);
  g_socket_service_start(service_);
  return true;
}

// Clearing sessions_ makes every cookie handed out so far worthless. An already open viewer
// WebSocket is not touched.
void ViewerServer::setToken(std::string token) {
  token_ = std::move(token);
  sessions_.clear();
}

// Returning TRUE marks the connection as handled by this handler.
int ViewerServer::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, void* data) {
  static_cast<ViewerServer*>(data)->accept(connection);
  return TRUE;
}

// Runs when a stream tracked by accept() is finalized. Resetting refusing_ lets the next overflow
// be logged again: with a limit of 64, one stream closing leaves 63, which is below the limit.
void ViewerServer::onStreamGone(void* data, GObject* stream) {
  auto* self = static_cast<ViewerServer*>(data);
  if (auto it = self->streams_.find(stream); it != self->streams_.end()) {
    if (it->second.remote) g_object_unref(it->second.remote);
    self->streams_.erase(it);
  }
  if (self->refusing_ && self->streams_.size() < self->connectionLimit_) self->refusing_ = false;
}

void ViewerServer::accept(GSocketConnection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  // An idle connection ends after a while; the viewer's socket is exempt once it is in.
  g_socket_set_timeout(socket, idleSeconds_);
  // The service releases its own reference once the incoming handler returns, so this reference is
  // what keeps the connection alive.
  GIOStream* stream = G_IO_STREAM(g_object_ref(connection));
  if (certificate_) {
    // The TLS stream holds the base stream itself, so our reference moves to the TLS stream. If
    // creating it fails, the connection is simply abandoned.
    GIOStream* tls = g_tls_server_connection_new(stream, certificate_, nullptr);
    g_object_unref(stream);
    if (!tls) return;
    stream = tls;
  }
  // The check comes after TLS wrapping, so a refused client with a certificate in use still gets
  // the 503 over TLS.
  if (streams_.size() >= connectionLimit_) {
    if (!refusing_) {
      std::fprintf(stderr, "desktop-host: %zu connections are open; refusing more\n",
                   streams_.size());
      refusing_ = true;
    }
    // A short answer that says why, then the connection is closed.
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 5\r\n"
        "Content-Type: text/plain\r\nContent-Length: 35\r\n\r\n"
        "desktop-host: too many connections\n";
    // Limits how long a slow peer can hold a refused connection open.
    g_socket_set_timeout(socket, 5);
    // The reference to `stream` passes to the completion callback, which closes and releases it.
    // That is why nothing is released before the return below.
    g_output_stream_write_all_async(
        g_io_stream_get_output_stream(stream), kBusy, sizeof kBusy - 1, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* out, GAsyncResult* result, gpointer data) {
          g_output_stream_write_all_finish(G_OUTPUT_STREAM(out), result, nullptr, nullptr);
          auto* stream = static_cast<GIOStream*>(data);
          g_io_stream_close(stream, nullptr, nullptr);
          g_object_unref(stream);
        },
        stream);
    return;
  }
  GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  // The remote address is held by object identity: keepOpen() finds the viewer's socket by
  // comparing the address a message reports with this pointer.
  streams_[G_OBJECT(stream)] = {socket, remote ? G_OBJECT(g_object_ref(remote)) : nullptr};
  // The weak reference is set before libsoup gets the stream, so the entry is removed even if the
  // stream is dropped at once.
  g_object_weak_ref(G_OBJECT(stream), &ViewerServer::onStreamGone, this);
  if (!soup_server_accept_iostream(server_, stream, local, remote, nullptr)) {
    g_io_stream_close(stream, nullptr, nullptr);
  }
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  // Our reference is dropped. From here libsoup's hold on the stream decides when onStreamGone
  // runs.
  g_object_unref(stream);
}

// The loop always runs over the whole token, so the time taken does not depend on where a mismatch
// occurs. A length difference starts `difference` at 1: for token "abc", "ab" fails even though
// its bytes match. An empty token matches nothing, which locks out everyone.
bool ViewerServer::tokenMatches(const std::string& given, const std::string& token) {
  if (token.empty()) return false;
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  }
  return difference == 0;
}

// Example: "/js/app.js" passes the name checks and resolves to rootReal + "/js/app.js". realpath
// follows symlinks, so a link pointing outside the root fails the prefix test below. Missing files
// and directories give "".
std::string ViewerServer::fileFor(const std::string& webRoot, const std::string& path) {
  std::string relative = path == "/" ? "/index.html" : path;
  // Plain names only: letters, digits, '-', '_', '.', '/', and no "..".
  for (char c : relative) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
          c == '/')) {
      return "";
    }
  }
  if (relative.find("..") != std::string::npos || relative.find("//") != std::string::npos) {
    return "";
  }
  char rootReal[PATH_MAX], fileReal[PATH_MAX];
  if (!realpath(webRoot.c_str(), rootReal)) return "";
  std::string candidate = std::string(rootReal) + relative;
  if (!realpath(candidate.c_str(), fileReal)) return "";
  std::string resolved = fileReal, root = std::string(rootReal) + "/";
  if (resolved.compare(0, root.size(), root) != 0) return "";
  if (!g_file_test(fileReal, G_FILE_TEST_IS_REGULAR)) return "";
  return resolved;
}

// Runs for every request before any handler, so even 403 and 404 answers carry these headers.
// "Connection: close" makes each connection end after one answer, which brings connections() back
// down.
void ViewerServer::onRequestStarted(SoupServer*, SoupServerMessage* msg, void*) {
  // One request per connection: a closed keep-alive connection can never be left behind.
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Connection", "close");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
}

bool ViewerServer::originAllowed(const char* origin, const char* host, bool secure) {
  if (!origin) return true;
  if (!host || !*host) return false;
  std::string expected = std::string(secure ? "https://" : "http://") + host;
  if (g_ascii_strcasecmp(origin, expected.c_str()) != 0) return false;
  if (secure) return true;
  std::string name = host;
  // The port is cut at the last ':' unless the host ends in ']'. So "[::1]:8080" becomes "[::1]",
  // while a bare "[::1]" is kept whole.
  if (auto colon = name.rfind(':'); colon != std::string::npos && name.back() != ']') {
    name.resize(colon);
  }
  return name == "127.0.0.1" || name == "[::1]" ||
         g_ascii_strcasecmp(name.c_str(), "localhost") == 0;
}

// The first pair with exactly `name` followed by '=' wins. "vorn-session-80" therefore never
// matches "vorn-session-8080=…". "name=" with no value returns "", the same as an absent cookie.
std::string ViewerServer::cookieValue(const char* header, const std::string& name) {
  if (!header) return "";
  std::string_view text(header);
  while (!text.empty()) {
    auto end = text.find(';');
    std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
        pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return "";
}

// The origin check runs first; only then is the attempt limiter consulted. A request with no
// remote host is checked under the empty string.
bool ViewerServer::refusedBeforeCredentials(SoupServerMessage* msg) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  if (!originAllowed(soup_message_headers_get_one(request, "Origin"),
                     soup_message_headers_get_one(request, "Host"), secure())) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return true;
  }
  const char* address = soup_server_message_get_remote_host(msg);
  if (!limiter_.allowed(address ? address : "", g_get_monotonic_time())) {
    soup_server_message_set_status(msg, 429, "Too Many Requests");
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Retry-After", "1");
    return true;
  }
  return false;
}

// Every session is compared without stopping early, so timing does not show which stored cookie
// matched.
bool ViewerServer::sessionMatches(const std::string& credential) const {
  bool any = false;
  for (const auto& session : sessions_) any |= tokenMatches(credential, session);
  return any;
}

// The failure recorded here is what later makes refusedBeforeCredentials() answer 429.
void ViewerServer::wrongCredential(SoupServerMessage* msg) {
  const char* address = soup_server_message_get_remote_host(msg);
  limiter_.failed(address ? address : "", g_get_monotonic_time());
  // What was sent stays out of the log: it may be a mistyped real token.
  std::fprintf(stderr, "desktop-host: refused a wrong token or session from %s\n",
               address ? address : "an unknown address");
  soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
}

// Runs once the headers are in, before the WebSocket handshake; setting a status stops the
// upgrade. A query token must match token_ by itself, so a wrong token is not rescued by a good
// cookie. A request with no credential gets a plain 403 that is not counted as a failure.
void ViewerServer::onEarly(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                           void* data) {
  auto* self = static_cast<ViewerServer*>(data);
  if (self->refusedBeforeCredentials(msg)) return;
  std::string given = queryToken(query);
  std::string cookie = cookieValue(
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie"),
      self->cookieName());
  bool in = (!given.empty() && tokenMatches(given, self->token_)) ||
            (given.empty() && !cookie.empty() && self->sessionMatches(cookie));
  if (in) {
    self->keepOpen(msg);
    // The upgrade answers with its own "Connection: Upgrade".
    soup_message_headers_remove(soup_server_message_get_response_headers(msg), "Connection");
    return;
  }
  if (given.empty() && cookie.empty()) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
  } else {
    self->wrongCredential(msg);
  }
}

// A timeout of 0 disables the idle timeout on the socket whose remote address object is the one
// this message reports.
void ViewerServer::keepOpen(SoupServerMessage* msg) {
  // Before the handshake, so no read on the socket is ever armed with the idle timeout.
  GObject* remote = G_OBJECT(soup_server_message_get_remote_address(msg));
  for (auto& [stream, connection] : streams_) {
    if (remote && connection.remote == remote) g_socket_set_timeout(connection.socket, 0);
  }
}

// Only POST with "Authorization: Bearer <token>" is accepted. The "Bearer " prefix is matched
// case-sensitively and is 7 characters long.
void ViewerServer::onSession(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                             void* data) {
  auto* self = static_cast<ViewerServer*>(data);
  if (g_strcmp0(soup_server_message_get_method(msg), "POST") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  if (self->refusedBeforeCredentials(msg)) return;
  const char* authorization =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
  std::string given = authorization && g_str_has_prefix(authorization, "Bearer ")
                          ? std::string(authorization + 7)
                          : std::string();
  if (!tokenMatches(given, self->token_)) {
    self->wrongCredential(msg);
    return;
  }
  // A handful of live sessions (tabs, browsers) is plenty; the oldest goes first.
  if (self->sessions_.size() >= 8) self->sessions_.erase(self->sessions_.begin());
  self->sessions_.push_back(makeToken());
  std::string cookie = self->cookieName() + "=" + self->sessions_.back() +
                       "; Path=/; HttpOnly; SameSite=Strict" + (self->secure() ? "; Secure" : "");
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_append(headers, "Set-Cookie", cookie.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
}

// The whole file is read into memory. SOUP_MEMORY_TAKE hands the buffer to libsoup, which frees
// it. A refused path and an unreadable file both give 404.
void ViewerServer::onFile(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                          void* data) {
  auto* self = static_cast<ViewerServer*>(data);
  const char* method = soup_server_message_get_method(msg);
  if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  std::string file = fileFor(self->webRoot_, path ? path : "/");
  gchar* contents = nullptr;
  gsize length = 0;
  if (file.empty() || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, contentType(file), SOUP_MEMORY_TAKE, contents, length);
}

// routes_ is a std::list, so the pointer to the new Route stays valid as more routes are added.
// That pointer is the user data both handlers receive.
void ViewerServer::addViewerHandler(const char* path, Handler early, Handler handler) {
  routes_.push_back({this, std::move(early), std::move(handler)});
  Route* route = &routes_.back();
  soup_server_add_early_handler(
      server_, path,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, void* data) {
        auto* route = static_cast<Route*>(data);
        ViewerServer* self = route->server;
        if (self->refusedBeforeCredentials(msg)) return;
        std::string cookie = cookieValue(
            soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie"),
            self->cookieName());
        // Only a session cookie is accepted here; a token in the query is ignored.
        if (cookie.empty() || !self->sessionMatches(cookie)) {
          if (cookie.empty()) {
            soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
          } else {
            self->wrongCredential(msg);
          }
          return;
        }
        if (route->early) route->early(msg, path, query);
      },
      route, nullptr);
  soup_server_add_handler(
      server_, path,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, void* data) {
        auto* route = static_cast<Route*>(data);
        if (route->handler) route->handler(msg, path, query);
      },
      route, nullptr);
}

// Called once the handshake on /ws has completed.
void ViewerServer::onSocket(SoupServer*, SoupServerMessage*, const char*,
                            SoupWebsocketConnection* connection, void* data) {
  static_cast<ViewerServer*>(data)->adopt(connection);
}

// On takeover, "bye" is sent while viewer_ still points at the old viewer. drop() then clears
// viewer_ and calls `left` before `joined` runs for the newcomer. Its handlers are disconnected
// first, so the close that follows does not come back through "closed".
void ViewerServer::adopt(SoupWebsocketConnection* connection) {
  if (viewer_) {
    SoupWebsocketConnection* old = viewer_;
    send({{"type", "bye"}, {"reason", "taken-over"}});
    drop(old);
    soup_websocket_connection_close(old, SOUP_WEBSOCKET_CLOSE_NORMAL, "taken over");
    g_object_unref(old);
  }
  viewer_ = static_cast<SoupWebsocketConnection*>(g_object_ref(connection));
  // Pings every 15 seconds watch the viewer's socket, since keepOpen() removed its idle timeout.
  soup_websocket_connection_set_keepalive_interval(connection, 15);
  // Room for clipboard text (1 MiB of UTF-8, escaped in JSON).
  soup_websocket_connection_set_max_incoming_payload_size(connection, 8 << 20);
  g_signal_connect(
      connection, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        auto* self = static_cast<ViewerServer*>(data);
        // Binary frames and text that does not parse as a JSON object are dropped without notice.
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize size = 0;
        auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto message = JsonLine::parseObject(std::string_view(text ? text : "", size));
        if (message && self->callbacks_.message) self->callbacks_.message(*message);
      }),
      this);
  g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                     auto* self = static_cast<ViewerServer*>(data);
                     // A close from a connection that is no longer the viewer is ignored.
                     // Otherwise the reference taken in adopt() is released here.
                     if (self->viewer_ != c) return;
                     self->drop(c);
                     g_object_unref(c);
                   }),
                   this);
  if (callbacks_.joined) callbacks_.joined();
}

// Removes every handler on the connection that carries `this`. `left` is called only when this was
// the current viewer.
void ViewerServer::drop(SoupWebsocketConnection* connection) {
  g_signal_handlers_disconnect_by_data(connection, this);
  if (viewer_ == connection) {
    viewer_ = nullptr;
    if (callbacks_.left) callbacks_.left();
  }
}

// The message is silently dropped when there is no open viewer or when encoding fails.
void ViewerServer::send(const Json& message) {
  if (!viewer_ || soup_websocket_connection_get_state(viewer_) != SOUP_WEBSOCKET_STATE_OPEN) {
    return;
  }
  auto line = JsonLine::encodeLine(message);
  if (!line) return;
  // Removes the last character of the encoded line before sending it as a single text frame.
  line->pop_back();
  soup_websocket_connection_send_text(viewer_, line->c_str());
}

}  // namespace vorn::host
