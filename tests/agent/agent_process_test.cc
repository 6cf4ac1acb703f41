// Drives the real VornDesktop executable through pipes, without a display.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace vorn::test {
namespace {

// Path of the agent binary, fixed when the test is built.
const char* kAgent = VORN_DESKTOP_PATH;

// DISPLAY and WAYLAND_DISPLAY are removed so the agent finds no display, and
// VORN_DESKTOP_DISCLAIMED so it is not taken for an already relaunched copy.
ChildOptions agentWithoutDisplay(std::vector<std::string> args = {}) {
  ChildOptions options;
  options.path = kAgent;
  options.argv = {kAgent};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {{"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"VORN_DESKTOP_DISCLAIMED", std::nullopt}};
  return options;
}

// The first line must be the permissions report with both values false, compared as parsed JSON so
// key order does not matter. Blank, non-JSON, non-object, typeless, unknown-session, invalid UTF-8
// and unterminated lines must all pass without output, and end of input must end the agent with
// status 0.
TEST(AgentProcess, PermissionsFirstThenSilenceForMalformedLinesThenExitZero) {
  ChildProcess agent(agentWithoutDisplay());
  auto first = agent.readLine();
  ASSERT_TRUE(first);
  EXPECT_EQ(
      nlohmann::json::parse(*first),
      nlohmann::json::parse(R"({"type":"permissions","screen":false,"accessibility":false})"));
  agent.write(
      "\n"
      "plain text\n"
      "[1,2,3]\n"
      "{}\n"
      "{\"type\":3}\n"
      "{\"session\":\"a\"}\n"
      "{\"type\":\"answer\",\"session\":\"nobody\"}\n"
      "{\"type\":\"start\",\"session\":\"a\"}\n"
      "{\"type\":\"stop\",\"session\":\"a\"}\n"
      "\xff\xfe\n"
      "{\"type\":\"stop\"");  // A last line without a line feed is still read.
  agent.closeStdin();
  EXPECT_EQ(agent.wait(), 0);
  EXPECT_EQ(agent.drainStdout(), "");
  EXPECT_EQ(agent.drainStderr(), "");
}

// With --selftest the agent prints a selftest verdict in place of the permissions line and exits 0
// when ok is true, 1 otherwise; the long timeouts leave room for slow checks.
TEST(AgentProcess, SelfTestModeWritesNoPermissionsAndReadsNoInput) {
  ChildProcess agent(agentWithoutDisplay({"--selftest", "nothing-to-test"}));
  auto line = agent.readLine(60000);
  ASSERT_TRUE(line);
  auto verdict = nlohmann::json::parse(*line);
  EXPECT_EQ(verdict["type"], "selftest");
  EXPECT_TRUE(verdict.contains("ok"));
  agent.closeStdin();
  auto status = agent.wait(60000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, verdict["ok"] == true ? 0 : 1);
}

// The agent, or the copy it started, reported its permissions first and, its
// input closed, ended with status 0.
void expectPermissionsThenCleanExit(ChildProcess& agent) {
  auto first = agent.readLine();
  ASSERT_TRUE(first);
  EXPECT_EQ(nlohmann::json::parse(*first)["type"], "permissions");
  agent.closeStdin();
  EXPECT_EQ(agent.wait(), 0);
}

// A stand-in for the relaunched copy: a script that reports and ends as told.
class Relaunch : public ::testing::Test {
 protected:
  // The directory name carries the process id and the test name, so concurrent runs and separate
  // tests do not share scripts.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn-relaunch-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // owner_all makes the script executable by its owner.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // Runs the agent's binary with argv[0] naming `argv0`, which is what gets relaunched.
  ChildOptions options(const std::string& argv0) {
    ChildOptions o = agentWithoutDisplay();
    // --disclaim asks for the relaunch, and the working directory lets a relative argv[0] resolve
    // to a script in dir_.
    o.argv = {argv0, "--disclaim"};
    o.workingDirectory = dir_.string();
    return o;
  }

  std::filesystem::path dir_;
};

// A copy's exit status is passed on, but death by a signal comes back as 1, not the shell-style
// 137.
TEST_F(Relaunch, CopyStatusIsPassedOn) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"exit 3", 3},
      {"exit 0", 0},
      {"kill -9 $$", 1},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same script name.
    std::string copy = script("copy", c.body);
    ChildProcess agent(options(copy));
    EXPECT_EQ(agent.wait(), c.status) << c.body;
    EXPECT_EQ(agent.drainStdout(), "") << "the waiting process never reports";
  }
}

// The copy must see the marker set to 1, its own path as $0 and --disclaim as $1, and it must lead
// a new session, so its session id equals its pid.
TEST_F(Relaunch, CopyGetsTheMarkerTheArgumentsAndItsOwnSession) {
  std::string copy =
      script("copy", "echo \"$VORN_DESKTOP_DISCLAIMED|$0|$1|$(ps -o sid= -p $$ | tr -d ' ')|$$\"");
  ChildProcess agent(options(copy));
  auto line = agent.readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(agent.wait(), 0);
  // marker | argv[0] | --disclaim | session id | pid: the copy leads its own session.
  auto field = [&](int i) {
    // Field i starts after the i-th '|' and runs to the next one, or to the end of the line.
    size_t start = 0;
    for (int k = 0; k < i; ++k) start = line->find('|', start) + 1;
    return line->substr(start, line->find('|', start) - start);
  };
  EXPECT_EQ(field(0), "1");
  EXPECT_EQ(field(1), copy);
  EXPECT_EQ(field(2), "--disclaim");
  EXPECT_EQ(field(3), field(4));
}

// The argv[0] "./copy" is resolved against the working directory, and the copy's output and status
// 5 come through.
TEST_F(Relaunch, RelativePathIsMadeAbsoluteWithTheWorkingDirectory) {
  script("copy", "echo relaunched; exit 5");
  ChildProcess agent(options("./copy"));
  EXPECT_EQ(agent.readLine(), "relaunched");
  EXPECT_EQ(agent.wait(), 5);
}

// When the copy cannot be started, the agent writes one line to stderr and goes on as itself,
// reporting permissions and ending with 0.
TEST_F(Relaunch, FailedSpawnIsLoggedAndTheAgentRunsItself) {
  ChildProcess agent(options("does-not-exist"));
  ASSERT_NO_FATAL_FAILURE(expectPermissionsThenCleanExit(agent));
  EXPECT_EQ(agent.drainStderr(), "没能以独立身份重新启动，沿用当前进程\n");
}

// With the marker set, even to an empty value, the agent skips the relaunch despite --disclaim and
// logs nothing.
TEST_F(Relaunch, AlreadyRelaunchedRunsInTheSameProcess) {
  ChildOptions o = agentWithoutDisplay({"--disclaim"});
  o.env["VORN_DESKTOP_DISCLAIMED"] = "";  // Any value counts, even empty.
  ChildProcess agent(o);
  ASSERT_NO_FATAL_FAILURE(expectPermissionsThenCleanExit(agent));
  EXPECT_EQ(agent.drainStderr(), "");
}

// argv[0] is the agent itself, so the copy is a real agent whose permissions line reaches the
// shared stdout; the empty remainder shows the waiting parent wrote nothing more.
TEST_F(Relaunch, RealRelaunchAnswersOnceThroughTheCopy) {
  ChildOptions o = agentWithoutDisplay({"--disclaim"});
  ChildProcess agent(o);
  ASSERT_NO_FATAL_FAILURE(expectPermissionsThenCleanExit(agent));
  EXPECT_EQ(agent.drainStdout(), "");
}

}  // namespace
}  // namespace vorn::test
