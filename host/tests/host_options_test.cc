/*
 * Tests how HostOptions parses the command line and the environment. It covers the listen address,
 * ICE servers given as an argument, as environment text or as a file, when TLS is required, and
 * tokens. Each case passes an empty HostOptions as defaults, so results come only from the
 * arguments and the parser's own fallbacks.
 */
#include "HostOptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vorn::host {
namespace {

TEST(HostOptions, ListenAndIceServers) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    bool ok;
    std::string host;
    int port;
    // Number of ICE server entries parsed; a bare URL string given to --ice-servers yields one.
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

// The parse fails, and its message must not echo the credential from the valid first entry.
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

TEST(HostOptions, PlainHttpOnlyOnLoopback) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool tls;
  } cases[] = {
      {{}, true, false},
      {{"--listen", "localhost:1"}, true, false},
      {{"--listen", "[::1]:1"}, true, false},
      {{"--listen", "0.0.0.0:1"}, true, true},
      {{"--listen", "[::]:1"}, true, true},
      {{"--listen", "192.168.1.5:1"}, true, true},
      {{"--listen", "127.0.0.2:1"}, true, true},
      {{"--cert", "c.pem", "--key", "k.pem"}, true, true},
      {{"--cert", "c.pem"}, false, false},
      {{"--key", "k.pem"}, false, false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = HostOptions::parse(c.args, nullptr, HostOptions{}, error);
    ASSERT_EQ(parsed.has_value(), c.ok) << (c.args.empty() ? "" : c.args.back()) << error;
    if (parsed) {
      EXPECT_EQ(parsed->tls(), c.tls) << (c.args.empty() ? "" : c.args.back());
    }
  }
}

TEST(HostOptions, IceServersFileMustBePrivate) {
  namespace fs = std::filesystem;
  fs::path file = fs::temp_directory_path() / ("vorn-ice-" + std::to_string(getpid()));
  std::ofstream(file) << R"([{"urls":"turn:t.example:3478","username":"u","credential":"hunter2"}])"
                      << "\n";
  struct Case {
    mode_t mode;
    bool ok;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0666, false}};
  // Any group or other permission bit gets the file refused; owner read-only or read-write is
  // accepted.
  for (const auto& c : cases) {
    chmod(file.c_str(), c.mode);
    std::string error;
    auto parsed =
        HostOptions::parse({"--ice-servers-file", file.string()}, nullptr, HostOptions{}, error);
    ASSERT_EQ(parsed.has_value(), c.ok) << std::oct << c.mode;
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
    if (parsed) {
      EXPECT_EQ(parsed->iceServers[0]["credential"], "hunter2");
      // Servers read from a file are not marked as command-line, so main does not warn that their
      // credentials are exposed.
      EXPECT_FALSE(parsed->iceServersOnCommandLine);
    }
  }
  std::string error;
  EXPECT_FALSE(HostOptions::parse({"--ice-servers-file", file.string() + ".missing"}, nullptr,
                                  HostOptions{}, error));
  chmod(file.c_str(), 0600);
  std::ofstream(file) << "hunter2 is not json";
  // Text that starts with the secret but is not JSON must fail without quoting the file's
  // contents.
  EXPECT_FALSE(
      HostOptions::parse({"--ice-servers-file", file.string()}, nullptr, HostOptions{}, error));
  EXPECT_EQ(error.find("hunter2"), std::string::npos);
  fs::remove(file);
}

}  // namespace
}  // namespace vorn::host
