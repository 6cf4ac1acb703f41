#include "ViewerServer.h"

#include <libsoup/soup.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorn::host {

namespace {

std::string queryToken(GHashTable* query) {
  if (!query) return "";
  auto* value = static_cast<const char*>(g_hash_table_lookup(query, "token"));
  return value ? value : "";
}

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

ViewerServer::ViewerServer(std::string webRoot, std::string token, Callbacks callbacks)
    : webRoot_(std::move(webRoot)), token_(std::move(token)), callbacks_(std::move(callbacks)) {
  server_ = soup_server_new("server-header", "desktop-host", nullptr);
  soup_server_add_early_handler(server_, "/ws", &ViewerServer::onEarly, this, nullptr);
  soup_server_add_websocket_handler(server_, "/ws", nullptr, nullptr, &ViewerServer::onSocket, this,
                                    nullptr);
  soup_server_add_handler(server_, "/", &ViewerServer::onFile, this, nullptr);
}

ViewerServer::~ViewerServer() {
  if (viewer_) {
    g_signal_handlers_disconnect_by_data(viewer_, this);
    g_object_unref(viewer_);
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

bool ViewerServer::listen(const std::string& host, int port, std::string& error) {
  std::string literal = host == "localhost" ? "127.0.0.1" : host;
  GInetAddress* address = g_inet_address_new_from_string(literal.c_str());
  if (!address) {
    error = "not an IP address: " + host;
    return false;
  }
  GSocketAddress* socketAddress = g_inet_socket_address_new(address, static_cast<guint16>(port));
  g_object_unref(address);
  GError* gerror = nullptr;
  bool ok =
      soup_server_listen(server_, socketAddress, static_cast<SoupServerListenOptions>(0), &gerror);
  g_object_unref(socketAddress);
  if (!ok) {
    error = gerror->message;
    g_error_free(gerror);
    return false;
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

bool ViewerServer::tokenMatches(const std::string& given, const std::string& token) {
  if (token.empty()) return false;
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  }
  return difference == 0;
}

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

void ViewerServer::onEarly(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                           void* data) {
  auto* self = static_cast<ViewerServer*>(data);
  if (!tokenMatches(queryToken(query), self->token_)) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
  }
}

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

void ViewerServer::onSocket(SoupServer*, SoupServerMessage*, const char*,
                            SoupWebsocketConnection* connection, void* data) {
  static_cast<ViewerServer*>(data)->adopt(connection);
}

void ViewerServer::adopt(SoupWebsocketConnection* connection) {
  if (viewer_) {
    SoupWebsocketConnection* old = viewer_;
    send({{"type", "bye"}, {"reason", "taken-over"}});
    drop(old);
    soup_websocket_connection_close(old, SOUP_WEBSOCKET_CLOSE_NORMAL, "taken over");
    g_object_unref(old);
  }
  viewer_ = static_cast<SoupWebsocketConnection*>(g_object_ref(connection));
  soup_websocket_connection_set_keepalive_interval(connection, 15);
  // Room for clipboard text (1 MiB of UTF-8, escaped in JSON).
  soup_websocket_connection_set_max_incoming_payload_size(connection, 8 << 20);
  g_signal_connect(
      connection, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        auto* self = static_cast<ViewerServer*>(data);
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize size = 0;
        auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto message = JsonLine::parseObject(std::string_view(text ? text : "", size));
        if (message && self->callbacks_.message) self->callbacks_.message(*message);
      }),
      this);
  g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                     auto* self = static_cast<ViewerServer*>(data);
                     if (self->viewer_ != c) return;
                     self->drop(c);
                     g_object_unref(c);
                   }),
                   this);
  if (callbacks_.joined) callbacks_.joined();
}

void ViewerServer::drop(SoupWebsocketConnection* connection) {
  g_signal_handlers_disconnect_by_data(connection, this);
  if (viewer_ == connection) {
    viewer_ = nullptr;
    if (callbacks_.left) callbacks_.left();
  }
}

void ViewerServer::send(const Json& message) {
  if (!viewer_ || soup_websocket_connection_get_state(viewer_) != SOUP_WEBSOCKET_STATE_OPEN) {
    return;
  }
  auto line = JsonLine::encodeLine(message);
  if (!line) return;
  line->pop_back();
  soup_websocket_connection_send_text(viewer_, line->c_str());
}

}  // namespace vorn::host
