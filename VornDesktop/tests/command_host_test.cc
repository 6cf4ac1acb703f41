/*
 * Tests how CommandHost routes commands by session id. The maker journals each creation, and every
 * RecordingSession journals its start, other commands and stop into one shared Journal, so each
 * test compares the exact order of those calls. run() builds a fresh host, feeds each command
 * under its own type field, then shuts the host down and returns the journal.
 */
#include "CommandHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace vorn {
namespace {

// Records what the host asks of its sessions, in order, across all sessions.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard<std::mutex> guard(mutex);
    entries.push_back(std::move(entry));
  }
};

class RecordingSession : public HostedSession {
 public:
  RecordingSession(std::string id, Journal& journal) : id_(std::move(id)), journal_(journal) {}
  const std::string& id() const override { return id_; }
  void start(const Message&) override { journal_.add("start " + id_); }
  void handle(const std::string& type, const Message&) override { journal_.add(type + " " + id_); }
  void stop() override { journal_.add("stop " + id_); }

 private:
  std::string id_;
  Journal& journal_;
};

class CommandHostTest : public ::testing::Test {
 protected:
  std::vector<std::string> run(const std::vector<Json>& commands) {
    // The maker runs only for a start with a usable id, and its entry comes before that session's
    // start.
    CommandHost host([this](const std::string& id) {
      journal.add("create " + id);
      return std::make_shared<RecordingSession>(id, journal);
    });
    for (const auto& command : commands) host.handle(command["type"], command);
    // Shutdown is where a session that is still running gets its stop.
    host.shutdown();
    return journal.entries;
  }
  Journal journal;
};

using ::testing::ElementsAre;

TEST_F(CommandHostTest, StartStopsTheOldSessionBeforeCreatingTheNew) {
  auto seen = run({{{"type", "start"}, {"session", "A"}}, {{"type", "start"}, {"session", "B"}}});
  EXPECT_THAT(seen, ElementsAre("create A", "start A", "stop A", "create B", "start B", "stop B"));
}

// A start with a missing, empty or non-string session stops A and creates nothing. The later stop
// for A then finds no session and adds no entry.
TEST_F(CommandHostTest, StartWithoutUsableSessionStopsAndLeavesNone) {
  auto seen = run({{{"type", "start"}, {"session", "A"}},
                   {{"type", "start"}},
                   {{"type", "stop"}, {"session", "A"}},
                   {{"type", "start"}, {"session", ""}},
                   {{"type", "start"}, {"session", 7}}});
  EXPECT_THAT(seen, ElementsAre("create A", "start A", "stop A"));
}

// Ids compare exactly, so B and a are ignored. A gets every other type, unknown ones included, and
// after stop A the ice command finds no session.
TEST_F(CommandHostTest, CommandsForOtherIdsAreDropped) {
  auto seen = run({{{"type", "start"}, {"session", "A"}},
                   {{"type", "answer"}, {"session", "B"}},
                   {{"type", "answer"}, {"session", "a"}},
                   {{"type", "answer"}},
                   {{"type", "answer"}, {"session", "A"}},
                   {{"type", "whatever"}, {"session", "A"}},
                   {{"type", "stop"}, {"session", "B"}},
                   {{"type", "stop"}, {"session", "A"}},
                   {{"type", "ice"}, {"session", "A"}}});
  EXPECT_THAT(seen, ElementsAre("create A", "start A", "answer A", "whatever A", "stop A"));
}

TEST_F(CommandHostTest, ShutdownStopsTheRunningSessionAfterEarlierCommands) {
  auto seen = run({{{"type", "start"}, {"session", "A"}}, {{"type", "quality"}, {"session", "A"}}});
  EXPECT_THAT(seen, ElementsAre("create A", "start A", "quality A", "stop A"));
}

// A maker returning null leaves the host without a session, so stop and shutdown have nothing to
// call.
TEST_F(CommandHostTest, NoSessionWhenTheMakerGivesNone) {
  CommandHost host([](const std::string&) { return nullptr; });
  host.handle("start", {{"type", "start"}, {"session", "A"}});
  host.handle("stop", {{"type", "stop"}, {"session", "A"}});
  host.shutdown();
  SUCCEED();  // Nothing to crash on: no session was pretended.
}

}  // namespace
}  // namespace vorn
