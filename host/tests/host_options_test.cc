#include "HostOptions.h"

#include <gtest/gtest.h>

namespace vorn::host {
namespace {

TEST(HostOptions, ListenAndIceServers) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    bool ok;
    std::string host;
    int port;
    size_t servers;
  } cases[] = {
      {{}, nullptr, true, "127.0.0.1", 8080, 0},
      {{"--listen", "0.0.0.0:9000"}, nullptr, true, "0.0.0.0", 9000, 0},
      {{"--listen", "[::1]:8443"}, nullptr, true, "::1", 8443, 0},
      {{"--listen", "nocolon"}, nullptr, false, "", 0, 0},
      {{"--listen", "h:99999"}, nullptr, false, "", 0, 0},
      {{"--listen"}, nullptr, false, "", 0, 0},
      {{"--ice-servers", "stun:127.0.0.1:3478"}, nullptr, true, "127.0.0.1", 8080, 1},
      {{},
       R"([{"urls":["turn:t.example:3478"],"username":"u","credential":"c"}])",
       true,
       "127.0.0.1",
       8080,
       1},
      {{}, "not json", false, "", 0, 0},
      {{"--ice-servers", R"([{"nourls":1}])"}, nullptr, false, "", 0, 0},
      {{"--frobnicate"}, nullptr, false, "", 0, 0},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = HostOptions::parse(c.args, c.env, HostOptions{}, error);
    ASSERT_EQ(parsed.has_value(), c.ok) << error;
    if (!parsed) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(parsed->listenHost, c.host);
    EXPECT_EQ(parsed->listenPort, c.port);
    EXPECT_EQ(parsed->iceServers.size(), c.servers);
  }
}

TEST(HostOptions, ErrorsNeverRepeatCredentials) {
  std::string error;
  EXPECT_FALSE(HostOptions::parse({}, R"([{"urls":"turn:x","credential":"hunter2"},3])",
                                  HostOptions{}, error));
  EXPECT_EQ(error.find("hunter2"), std::string::npos);
}

TEST(HostOptions, TokensAreLongRandomHex) {
  std::string a = makeToken(), b = makeToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vorn::host
