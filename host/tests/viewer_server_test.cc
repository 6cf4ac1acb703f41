#include "ViewerServer.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>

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
  SoupWebsocketConnection* connect(const std::string& token, guint* status = nullptr) {
    std::string url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/ws?token=" + token;
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    struct Result {
      SoupWebsocketConnection* connection = nullptr;
      bool done = false;
    } result;
    soup_session_websocket_connect_async(
        session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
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

}  // namespace
}  // namespace vorn::host
