// ICE server URLs as the agent takes them, and the choice of one STUN server
// out of several.
#include "IceUrls.h"
#include "StunChoice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vorn::rtc {
namespace {

using namespace std::chrono_literals;

TEST(IceUrls, ParsesWhatTheAgentCanUse) {
  struct Case {
    const char* url;
    bool usable;
    IceUrl::Scheme scheme = IceUrl::Scheme::Stun;
    const char* host = "";
    uint16_t port = 0;
    const char* transport = "";
  } cases[] = {
      {"stun:stun.example.org", true, IceUrl::Scheme::Stun, "stun.example.org", 3478},
      {"stun:192.0.2.7:19302", true, IceUrl::Scheme::Stun, "192.0.2.7", 19302},
      {"STUN:[2001:db8::1]:3479", true, IceUrl::Scheme::Stun, "2001:db8::1", 3479},
      {"stun://192.0.2.7", true, IceUrl::Scheme::Stun, "192.0.2.7", 3478},
      {"turn:192.0.2.1", true, IceUrl::Scheme::Turn, "192.0.2.1", 3478},
      {"turn:192.0.2.1:3480?transport=tcp", true, IceUrl::Scheme::Turn, "192.0.2.1", 3480, "tcp"},
      {"turn:[2001:db8::2]?transport=UDP", true, IceUrl::Scheme::Turn, "2001:db8::2", 3478, "udp"},
      {"turns:turn.example.org", true, IceUrl::Scheme::Turns, "turn.example.org", 5349},
      {"turns:turn.example.org:443?transport=tcp", true, IceUrl::Scheme::Turns, "turn.example.org",
       443, "tcp"},
      {"stuns:stun.example.org", false},                // no STUN over TLS in the agent
      {"turns:turn.example.org?transport=udp", false},  // no DTLS
      {"turn:192.0.2.1?transport=sctp", false},
      {"turn:192.0.2.1?foo=bar", false},
      {"stun:192.0.2.7?transport=udp", false},
      {"turn:192.0.2.1:0", false},
      {"turn:192.0.2.1:65536", false},
      {"turn:192.0.2.1:", false},
      {"turn:192.0.2.1:34x", false},
      {"turn:", false},
      {"turn:[2001:db8::2", false},
      {"turn:2001:db8::2", false},
      {"turn:bad host", false},
      {"turn:user@192.0.2.1", false},
      {"http://192.0.2.1", false},
      {"192.0.2.1:3478", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto url = IceUrls::parse(c.url);
    ASSERT_EQ(url.has_value(), c.usable) << c.url;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->transport, c.transport) << c.url;
  }
}

TEST(IceUrls, PlanKeepsEverySTUNServerInOrderAndEveryTURNServerWithItsCredentials) {
  std::vector<IceServer> servers{
      {{"stun:192.0.2.66", "stun:192.0.2.7:19302"}, std::nullopt, std::nullopt},
      {{"turn:192.0.2.66", "turn:192.0.2.1?transport=tcp", "turns:[2001:db8::2]:443"},
       "us:er@x",
       "p/ss:w%rd"},
      // Without credentials a TURN server cannot be used; its STUN URL can.
      {{"turn:192.0.2.9", "stun:192.0.2.9"}, "only-a-name", std::nullopt},
      {{"stun:192.0.2.7:19302", "ftp:192.0.2.5", "stuns:192.0.2.8"}, std::nullopt, std::nullopt},
  };
  IcePlan plan = IceUrls::plan(servers);
  EXPECT_EQ(plan.stun, (std::vector<StunEndpoint>{
                           {"192.0.2.66", 3478}, {"192.0.2.7", 19302}, {"192.0.2.9", 3478}}));
  EXPECT_EQ(plan.turn, (std::vector<std::string>{
                           "turn://us%3Aer%40x:p%2Fss%3Aw%25rd@192.0.2.66:3478",
                           "turn://us%3Aer%40x:p%2Fss%3Aw%25rd@192.0.2.1:3478?transport=tcp",
                           "turns://us%3Aer%40x:p%2Fss%3Aw%25rd@[2001:db8::2]:443",
                       }));
  EXPECT_TRUE(IceUrls::plan({}).stun.empty());
}

// A UDP socket on loopback; answers binding requests when `live`.
class FakeStunServer {
 public:
  explicit FakeStunServer(bool live) : live_(live) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeStunServer() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[1500];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n =
          recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 20 || buffer[0] != 0 || buffer[1] != 1) continue;
      requests_.fetch_add(1);
      if (!live_) continue;
      uint8_t answer[20];
      std::memcpy(answer, buffer, 20);
      answer[0] = 0x01;
      answer[1] = 0x01;
      answer[2] = answer[3] = 0;
      sendto(fd_, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  bool live_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(StunChoice, TakesTheFirstServerThatAnswers) {
  FakeStunServer dead(false), alsoDead(false), live(true), alsoLive(true);
  struct Case {
    const char* name;
    std::vector<StunEndpoint> servers;
    size_t chosen;
    bool answered;
  } cases[] = {
      {"a dead server first", {{"127.0.0.1", dead.port()}, {"127.0.0.1", live.port()}}, 1, true},
      {"all dead: the first, so the agent still tries it",
       {{"127.0.0.1", dead.port()}, {"127.0.0.1", alsoDead.port()}},
       0,
       false},
      {"one server: taken without asking", {{"127.0.0.1", dead.port()}}, 0, false},
  };
  for (const auto& c : cases) {
    auto chosen = StunChoice::start(c.servers, 400ms)->wait(5s);
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(chosen->index, c.chosen) << c.name;
    EXPECT_EQ(chosen->address, "127.0.0.1") << c.name;
    EXPECT_EQ(chosen->port, c.servers[c.chosen].port) << c.name;
    EXPECT_EQ(chosen->answered, c.answered) << c.name;
  }
  EXPECT_GT(dead.requests(), 0);
  // Both answer: whichever did first is taken, without waiting for the deadline.
  auto both =
      StunChoice::start({{"127.0.0.1", live.port()}, {"127.0.0.1", alsoLive.port()}}, 2s)->wait(5s);
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->answered);
}

}  // namespace
}  // namespace vorn::rtc
