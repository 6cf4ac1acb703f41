// Real sessions in the real agent on the test desktop: each "start" negotiates,
// and ending sessions leaves no threads or descriptors behind.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace vorn::test {
namespace {

using Json = nlohmann::json;

size_t entries(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class AgentSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    ChildOptions options;
    options.path = VORN_DESKTOP_PATH;
    options.argv = {VORN_DESKTOP_PATH};
    agent = std::make_unique<ChildProcess>(options);
    auto first = agent->readLine();
    ASSERT_TRUE(first);
    ASSERT_EQ(Json::parse(*first)["screen"], true);
  }

  // Starts session `id` and reads until its offer and a first candidate came.
  void startAndNegotiate(const std::string& id) {
    agent->write(Json{{"type", "start"},
                      {"session", id},
                      {"features", {{"cursor", true}, {"aux", true}, {"move", true}}}}
                     .dump() +
                 "\n");
    bool offer = false, ice = false, seen = false;
    while (!(offer && ice)) {
      auto line = agent->readLine(10000);
      ASSERT_TRUE(line) << "no offer and candidate for " << id;
      Json report = Json::parse(*line);
      // The previous session may still have lines in the pipe, written before it
      // stopped; once this one has spoken, none may follow.
      if (report["session"] != id) {
        ASSERT_FALSE(seen) << "a stopped session reported: " << *line;
        continue;
      }
      seen = true;
      if (report["type"] == "offer") {
        offer = true;
        EXPECT_EQ(report["attempt"], 0);
        EXPECT_EQ(report["features"]["move"], true);
      }
      if (report["type"] == "ice") ice = true;
      ASSERT_NE(report["type"], "failed") << *line;
    }
  }

  std::unique_ptr<ChildProcess> agent;
};

TEST_F(AgentSessions, FiftySessionsComeAndGoWithoutLeaks) {
  std::string proc = "/proc/" + std::to_string(agent->pid());
  size_t threads = 0, fds = 0;
  for (int i = 0; i < 50; ++i) {
    std::string id = "s" + std::to_string(i);
    startAndNegotiate(id);
    // Odd sessions end with "stop", even ones with the next "start".
    if (i % 2) agent->write(Json{{"type", "stop"}, {"session", id}}.dump() + "\n");
    if (i == 4) {
      usleep(500000);
      threads = entries(proc + "/task");
      fds = entries(proc + "/fd");
    }
  }
  startAndNegotiate("last");  // Ends s49 and shows it stays silent.
  agent->write(Json{{"type", "stop"}, {"session", "last"}}.dump() + "\n");
  // The last session's threads and descriptors go once it has wound down (a
  // little slack for pool threads that come and go); a leak never gets there.
  auto settled = [&] {
    return entries(proc + "/task") <= threads + 4 && entries(proc + "/fd") <= fds + 4;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!settled() && std::chrono::steady_clock::now() < deadline) usleep(50000);
  EXPECT_LE(entries(proc + "/task"), threads + 4);
  EXPECT_LE(entries(proc + "/fd"), fds + 4);
  agent->closeStdin();
  EXPECT_EQ(agent->wait(20000), 0);
}

// A session stopped while picture changes are still queued for its capture:
// once the agent hung here for good (the capture's end waited for a lock its
// own last step needed), and with more changes a queued step ran on a capture
// already gone. Each round: start a twice, six or twelve quality changes, stop
// a, then b must still negotiate; at the end the agent exits normally.
TEST_F(AgentSessions, AStopWithQualityChangesQueuedNeitherHangsNorCrashes) {
  auto command = [&](Json message) { agent->write(message.dump() + "\n"); };
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
    command({{"type", "start"}, {"session", a}});
    command({{"type", "start"}, {"session", a}});
    int changes = round % 2 ? 12 : 6;
    for (int i = 0; i < changes; ++i) {
      command({{"type", "quality"}, {"session", a}, {"quality", i % 2 ? "hd" : "saver"}});
    }
    command({{"type", "stop"}, {"session", a}});
    startAndNegotiate(b);
    if (HasFatalFailure()) return;
    command({{"type", "stop"}, {"session", b}});
  }
  agent->closeStdin();
  auto status = agent->wait(30000);
  if (!status) kill(agent->pid(), SIGKILL);
  EXPECT_EQ(status, 0) << agent->drainStderr();
}

TEST_F(AgentSessions, EndOfInputStopsTheSessionAndExitsZero) {
  startAndNegotiate("only");
  agent->closeStdin();
  EXPECT_EQ(agent->wait(20000), 0);
}

}  // namespace
}  // namespace vorn::test
