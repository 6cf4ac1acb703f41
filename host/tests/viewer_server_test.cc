#include "ViewerServer.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TlsIdentity.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace vorn::host {
namespace {

namespace fs = std::filesystem;

class WebRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vorn-web-" + std::to_string(getpid()));
    fs::create_directories(root / "js");
    std::ofstream(root / "index.html") << "<html>viewer</html>";
    std::ofstream(root / "js" / "app.js") << "export {}";
    std::ofstream(root.parent_path() / ("vorn-secret-" + std::to_string(getpid()))) << "no";
    fs::create_symlink("/etc/passwd", root / "passwd");
  }
  void TearDown() override {
    fs::remove_all(root);
    fs::remove(root.parent_path() / ("vorn-secret-" + std::to_string(getpid())));
  }
  fs::path root;
};

TEST_F(WebRoot, ServesOnlyPlainFilesBelowTheRoot) {
  std::string r = root.string();
  std::string secret = "/../vorn-secret-" + std::to_string(getpid());
  struct Case {
    std::string path;
    bool served;
  } cases[] = {
      {"/", true},
      {"/index.html", true},
      {"/js/app.js", true},
      {secret, false},
      {"/js/../index.html", false},
      {"/missing.js", false},
      {"/passwd", false},
      {"/js", false},
      {"/index.html%00", false},
      {"//etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!ViewerServer::fileFor(r, c.path).empty(), c.served) << c.path;
  }
}

TEST(ViewerServerToken, OnlyTheExactTokenMatches) {
  EXPECT_TRUE(ViewerServer::tokenMatches("abc123", "abc123"));
  EXPECT_FALSE(ViewerServer::tokenMatches("abc12", "abc123"));
  EXPECT_FALSE(ViewerServer::tokenMatches("abc1234", "abc123"));
  EXPECT_FALSE(ViewerServer::tokenMatches("", "abc123"));
  EXPECT_FALSE(ViewerServer::tokenMatches("", ""));
}

// A real server and real WebSocket clients on 127.0.0.1.
class LiveServer : public WebRoot {
 protected:
  void SetUp() override {
    WebRoot::SetUp();
    server = std::make_unique<ViewerServer>(
        root.string(), "tok3n",
        ViewerServer::Callbacks{[this] { ++joined; },
                                [this](const Json& m) { received.push_back(m); },
                                [this] { ++left; }});
    std::string error;
    ASSERT_TRUE(server->listen("127.0.0.1", 0, error)) << error;
    session = soup_session_new();
  }
  void TearDown() override {
    server.reset();
    g_object_unref(session);
    WebRoot::TearDown();
  }

  // Connects; returns the connection or nullptr, with the HTTP status seen.
  std::string base(const char* scheme) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server->port());
  }
  SoupWebsocketConnection* connect(const std::string& token, guint* status = nullptr,
                                   const char* origin = nullptr, const std::string& cookie = "") {
    std::string url = base(server->secure() ? "wss" : "ws") + "/ws";
    if (!token.empty()) url += "?token=" + token;
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    acceptAnyCertificate(msg);
    if (!cookie.empty()) {
      soup_message_headers_replace(soup_message_get_request_headers(msg), "Cookie", cookie.c_str());
    }
    struct Result {
      SoupWebsocketConnection* connection = nullptr;
      bool done = false;
    } result;
    soup_session_websocket_connect_async(
        session, msg, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          r->connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, nullptr);
          r->done = true;
        },
        &result);
    while (!result.done) g_main_context_iteration(nullptr, TRUE);
    if (status) *status = soup_message_get_status(msg);
    g_object_unref(msg);
    if (result.connection) {
      g_signal_connect(result.connection, "message",
                       G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer d) {
                         gsize n;
                         auto* t = static_cast<const char*>(g_bytes_get_data(bytes, &n));
                         static_cast<std::vector<std::string>*>(d)->emplace_back(t, n);
                       }),
                       &clientReceived);
    }
    return result.connection;
  }
  static void acceptAnyCertificate(SoupMessage* msg) {
    g_signal_connect(msg, "accept-certificate",
                     G_CALLBACK(+[](SoupMessage*, GTlsCertificate*, GTlsCertificateFlags,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  struct Reply {
    guint status = 0;
    std::map<std::string, std::string> headers;
  };
  // One HTTP request; status 0 when it failed below HTTP.
  Reply request(const char* method, const std::string& url,
                std::map<std::string, std::string> headers = {}) {
    SoupMessage* msg = soup_message_new(method, url.c_str());
    acceptAnyCertificate(msg);
    for (auto& [name, value] : headers) {
      soup_message_headers_replace(soup_message_get_request_headers(msg), name.c_str(),
                                   value.c_str());
    }
    bool done = false;
    soup_session_send_and_read_async(
        session, msg, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), res, nullptr);
          if (body) g_bytes_unref(body);
          *static_cast<bool*>(data) = true;
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    Reply reply;
    reply.status = soup_message_get_status(msg);
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) reply.headers[name] = value;
    g_object_unref(msg);
    return reply;
  }
  // The session cookie ("name=value") handed out for the token.
  std::string trade(const std::string& token) {
    Reply reply = request("POST", base(server->secure() ? "https" : "http") + "/session",
                          {{"Authorization", "Bearer " + token}});
    if (reply.status != SOUP_STATUS_NO_CONTENT) return "";
    std::string cookie = reply.headers["Set-Cookie"];
    return cookie.substr(0, cookie.find(';'));
  }
  void spin(int ms) {
    auto until = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  }

  std::unique_ptr<ViewerServer> server;
  SoupSession* session = nullptr;
  int joined = 0, left = 0;
  std::vector<Json> received;
  std::vector<std::string> clientReceived;
};

TEST_F(LiveServer, WrongTokenIsRefusedBeforeTheHandshake) {
  guint status = 0;
  for (std::string token : {"", "tok3", "tok3nn", "TOK3N"}) {
    EXPECT_EQ(connect(token, &status), nullptr) << token;
    EXPECT_EQ(status, SOUP_STATUS_FORBIDDEN) << token;
  }
  EXPECT_EQ(joined, 0);
}

TEST_F(LiveServer, TheRightTokenGetsInAndANewcomerTakesOver) {
  SoupWebsocketConnection* first = connect("tok3n");
  ASSERT_NE(first, nullptr);
  spin(50);
  EXPECT_EQ(joined, 1);
  soup_websocket_connection_send_text(first, R"({"type":"hello"})");
  spin(100);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["type"], "hello");

  SoupWebsocketConnection* second = connect("tok3n");
  ASSERT_NE(second, nullptr);
  spin(200);
  EXPECT_EQ(joined, 2);
  EXPECT_EQ(left, 1);
  ASSERT_FALSE(clientReceived.empty());
  EXPECT_NE(clientReceived.back().find("taken-over"), std::string::npos);
  EXPECT_NE(soup_websocket_connection_get_state(first), SOUP_WEBSOCKET_STATE_OPEN);
  EXPECT_TRUE(server->hasViewer());

  soup_websocket_connection_close(second, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  spin(200);
  EXPECT_EQ(left, 2);
  EXPECT_FALSE(server->hasViewer());
  g_object_unref(first);
  g_object_unref(second);
}

TEST(ViewerServerOrigin, OnlyTheServedOriginGetsIn) {
  struct Case {
    const char* origin;
    const char* host;
    bool secure;
    bool allowed;
  } cases[] = {
      {nullptr, "127.0.0.1:8080", false, true},  // Not a browser page.
      {"http://127.0.0.1:8080", "127.0.0.1:8080", false, true},
      {"http://localhost:8080", "localhost:8080", false, true},
      {"http://[::1]:8080", "[::1]:8080", false, true},
      {"https://desk.example:8443", "desk.example:8443", true, true},
      {"https://DESK.example:8443", "desk.example:8443", true, true},
      {"http://evil.example", "127.0.0.1:8080", false, false},
      {"http://127.0.0.1:9999", "127.0.0.1:8080", false, false},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", false, false},
      {"http://desk.example:8443", "desk.example:8443", true, false},
      {"null", "127.0.0.1:8080", false, false},
      {"http://127.0.0.1:8080", nullptr, false, false},
      // A foreign name made to resolve to this machine, over plain HTTP.
      {"http://rebound.example:8080", "rebound.example:8080", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViewerServer::originAllowed(c.origin, c.host, c.secure), c.allowed)
        << (c.origin ? c.origin : "(none)") << " on " << (c.host ? c.host : "(none)");
  }
}

TEST(ViewerServerCookie, FindsOneCookieByName) {
  EXPECT_EQ(ViewerServer::cookieValue("a=1; vorn-session-80=abc; b=2", "vorn-session-80"), "abc");
  EXPECT_EQ(ViewerServer::cookieValue("vorn-session-800=abc", "vorn-session-80"), "");
  EXPECT_EQ(ViewerServer::cookieValue("xvorn-session-80=abc", "vorn-session-80"), "");
  EXPECT_EQ(ViewerServer::cookieValue(nullptr, "vorn-session-80"), "");
}

TEST_F(LiveServer, TheTokenIsTradedForACookieThatOpensTheSocket) {
  std::string cookie = trade("tok3n");
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(cookie.rfind("vorn-session-" + std::to_string(server->port()) + "=", 0), 0u);
  Reply reply = request("POST", base("http") + "/session", {{"Authorization", "Bearer tok3n"}});
  std::string set = reply.headers["Set-Cookie"];
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  EXPECT_EQ(set.find("Secure"), std::string::npos) << set;  // Plain HTTP on loopback.
  EXPECT_EQ(trade("wrong"), "");
  EXPECT_EQ(request("GET", base("http") + "/session").status, SOUP_STATUS_METHOD_NOT_ALLOWED);

  guint status = 0;
  SoupWebsocketConnection* viewer = connect("", &status, nullptr, cookie);
  ASSERT_NE(viewer, nullptr) << status;
  spin(50);
  EXPECT_EQ(joined, 1);
  std::string made = cookie.substr(0, cookie.find('=') + 1) + "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(connect("", &status, nullptr, made), nullptr);
  EXPECT_EQ(status, SOUP_STATUS_FORBIDDEN);
  EXPECT_EQ(connect("", &status), nullptr);
  EXPECT_EQ(status, SOUP_STATUS_FORBIDDEN);
  g_object_unref(viewer);
}

TEST_F(LiveServer, ANewTokenMakesTheOldTokenAndItsCookiesWorthless) {
  std::string cookie = trade("tok3n");
  ASSERT_FALSE(cookie.empty());
  server->setToken("fr3sh");
  guint status = 0;
  EXPECT_EQ(connect("", &status, nullptr, cookie), nullptr);
  EXPECT_EQ(status, SOUP_STATUS_FORBIDDEN);
  EXPECT_EQ(connect("tok3n", &status), nullptr);
  EXPECT_EQ(trade("tok3n"), "");
  std::string fresh = trade("fr3sh");
  ASSERT_FALSE(fresh.empty());
  SoupWebsocketConnection* viewer = connect("", &status, nullptr, fresh);
  EXPECT_NE(viewer, nullptr) << status;
  if (viewer) g_object_unref(viewer);
}

TEST_F(LiveServer, AForeignOriginIsRefusedEvenWithTheToken) {
  std::string origin = base("http");
  guint status = 0;
  for (const char* foreign : {"http://evil.example", "http://127.0.0.1:1", "null"}) {
    EXPECT_EQ(connect("tok3n", &status, foreign), nullptr) << foreign;
    EXPECT_EQ(status, SOUP_STATUS_FORBIDDEN) << foreign;
    EXPECT_EQ(request("POST", base("http") + "/session",
                      {{"Authorization", "Bearer tok3n"}, {"Origin", foreign}})
                  .status,
              SOUP_STATUS_FORBIDDEN)
        << foreign;
  }
  SoupWebsocketConnection* viewer = connect("tok3n", &status, origin.c_str());
  EXPECT_NE(viewer, nullptr) << status;
  EXPECT_EQ(joined, viewer ? 1 : 0);
  if (viewer) g_object_unref(viewer);
}

TEST_F(LiveServer, WrongTokensFromOneAddressAreHeldOff) {
  guint status = 0;
  int refused = 0, held = 0;
  for (int i = 0; i < 12; ++i) {
    connect("guess" + std::to_string(i), &status);
    refused += status == SOUP_STATUS_FORBIDDEN;
    held += status == 429;
  }
  EXPECT_GE(refused, 5);
  EXPECT_LE(refused, 7);
  EXPECT_GE(held, 5);
  // While held off, even the right token gets no answer but 429.
  EXPECT_EQ(trade("tok3n"), "");
  EXPECT_EQ(connect("tok3n", &status), nullptr);
  EXPECT_EQ(status, 429u);
  EXPECT_EQ(joined, 0);
}

// A plain TCP connection to the server.
int openRaw(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(LiveServer, PastTheLimitNewConnectionsAreToldWhyAndClosed) {
  server->setConnectionLimit(3);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(openRaw(server->port()));
  auto until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (server->connections() < 3 && g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_EQ(server->connections(), 3u);
  int extra = openRaw(server->port());
  std::string answer;
  char buffer[512];
  until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
    ssize_t n = recv(extra, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    if (n == 0) break;
  }
  close(extra);
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("too many connections"), std::string::npos);
  size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(answer.size() - body - 4)),
            std::string::npos)
      << answer;
  for (int fd : idle) close(fd);
  until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (server->connections() > 0 && g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(server->connections(), 0u);
  EXPECT_EQ(request("GET", base("http") + "/index.html").status, SOUP_STATUS_OK);
}

TEST_F(LiveServer, IdleConnectionsEndButTheViewersSocketStays) {
  server->setIdleTimeout(1);
  int idle = openRaw(server->port());
  SoupWebsocketConnection* viewer = connect("tok3n");
  ASSERT_NE(viewer, nullptr);
  auto until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (server->connections() > 1 && g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(server->connections(), 1u);  // The quiet one is gone.
  spin(1500);                            // Longer than the timeout, without a word on the socket.
  EXPECT_EQ(soup_websocket_connection_get_state(viewer), SOUP_WEBSOCKET_STATE_OPEN);
  EXPECT_TRUE(server->hasViewer());
  EXPECT_EQ(left, 0);
  close(idle);
  g_object_unref(viewer);
}

TEST_F(LiveServer, EveryAnswerClosesItsConnection) {
  Reply reply = request("GET", base("http") + "/index.html", {{"Connection", "keep-alive"}});
  EXPECT_EQ(reply.status, SOUP_STATUS_OK);
  EXPECT_EQ(reply.headers["Connection"], "close");
  auto until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (server->connections() > 0 && g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(server->connections(), 0u);
}

// The same server over TLS with a self-signed certificate.
class SecureServer : public LiveServer {
 protected:
  void SetUp() override {
    WebRoot::SetUp();
    std::string error;
    auto identity = TlsIdentity::selfSigned((root / "state").string(), error);
    ASSERT_TRUE(identity) << error;
    server = std::make_unique<ViewerServer>(
        root.string(), "tok3n",
        ViewerServer::Callbacks{[this] { ++joined; }, [](const Json&) {}, [this] { ++left; }});
    ASSERT_TRUE(server->useCertificate(identity->certFile, identity->keyFile, error)) << error;
    ASSERT_TRUE(server->listen("127.0.0.1", 0, error)) << error;
    session = soup_session_new();
  }
};

TEST_F(SecureServer, ServesHttpsAndWssOnlyWithSecureCookies) {
  EXPECT_EQ(request("GET", base("https") + "/index.html").status, SOUP_STATUS_OK);
  EXPECT_NE(request("GET", base("http") + "/index.html").status, SOUP_STATUS_OK);
  Reply reply = request("POST", base("https") + "/session", {{"Authorization", "Bearer tok3n"}});
  EXPECT_EQ(reply.status, SOUP_STATUS_NO_CONTENT);
  EXPECT_NE(reply.headers["Set-Cookie"].find("; Secure"), std::string::npos);
  std::string cookie = trade("tok3n");
  guint status = 0;
  SoupWebsocketConnection* viewer = connect("", &status, base("https").c_str(), cookie);
  ASSERT_NE(viewer, nullptr) << status;
  EXPECT_EQ(connect("tok3n", &status, base("http").c_str()), nullptr);
  EXPECT_EQ(status, SOUP_STATUS_FORBIDDEN);
  spin(50);
  EXPECT_EQ(joined, 1);
  g_object_unref(viewer);
}

}  // namespace
}  // namespace vorn::host
