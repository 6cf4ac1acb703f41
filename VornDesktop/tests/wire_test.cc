/*
 * Tests Wire's output rules by redirecting standard output into a pipe. Each message must be one
 * compact JSON line, lines from concurrent senders must stay whole, an installed sink must take
 * messages in place of standard output, and number and displayId must convert JSON values.
 */
#include "Wire.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <thread>

namespace vorn {
namespace {

// Captures what Wire writes to standard output.
class StdoutCapture {
 public:
  // Points standard output at the pipe's write end and keeps the original to restore. The reader
  // thread appends until read returns end of file or an error.
  StdoutCapture() {
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(fds_[1], STDOUT_FILENO);
    // Closed so that fd 1 is the only write end left, letting the reader see end of file once
    // finish restores it.
    close(fds_[1]);
    reader_ = std::thread([this] {
      char buffer[65536];
      ssize_t got;
      while ((got = read(fds_[0], buffer, sizeof buffer)) > 0) out_.append(buffer, got);
    });
  }
  // Must run once before destruction, since the reader thread is joined only here.
  std::string finish() {
    dup2(saved_, STDOUT_FILENO);  // Closes our end; the reader sees the end.
    close(saved_);
    reader_.join();
    close(fds_[0]);
    return out_;
  }

 private:
  int fds_[2];
  int saved_;
  std::string out_;
  std::thread reader_;
};

TEST(Wire, OneCompactLinePerMessage) {
  StdoutCapture capture;
  Wire::send({{"type", "x"}, {"nested", {{"ok", false}}}, {"text", "a\nb"}, {"n", 3}});
  std::string out = capture.finish();
  ASSERT_FALSE(out.empty());
  // The only newline is the last byte, so the newline inside text was escaped.
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  EXPECT_NE(out.find("\"ok\":false"), std::string::npos);
  EXPECT_NE(out.find("\"n\":3"), std::string::npos);
}

TEST(Wire, LinesFromManyThreadsNeverInterleave) {
  StdoutCapture capture;
  auto writer = [](int who) {
    for (int i = 0; i < 1000; ++i) Wire::send({{"type", "t"}, {"who", who}, {"i", i}});
  };
  std::thread a(writer, 1), b(writer, 2);
  a.join();
  b.join();
  std::string out = capture.finish();
  size_t lines = 0, start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    auto parsed = Json::parse(out.substr(start, end - start), nullptr, false);
    EXPECT_FALSE(parsed.is_discarded());
    ++lines;
  }
  // Two threads of 1000 sends each, and every line must parse on its own.
  EXPECT_EQ(lines, 2000u);
}

TEST(Wire, SinkTakesMessagesInsteadOfStdout) {
  std::vector<Message> seen;
  Wire::setSink([&](const Message& message) { seen.push_back(message); });
  StdoutCapture capture;
  Wire::send({{"type", "offer"}});
  std::string out = capture.finish();
  // Cleared so that later output goes to standard output again.
  Wire::setSink(nullptr);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["type"], "offer");
}

TEST(Wire, NumberAndDisplayIdRules) {
  Message m = Json::parse(R"({"a":3,"b":2.9,"c":"3","d":null,"e":-5,"f":1e12})");
  EXPECT_EQ(Wire::number(m, "a"), 3.0);
  EXPECT_EQ(Wire::number(m, "b"), 2.9);
  EXPECT_EQ(static_cast<int>(*Wire::number(m, "b")), 2);
  EXPECT_FALSE(Wire::number(m, "c"));
  EXPECT_FALSE(Wire::number(m, "d"));
  EXPECT_EQ(Wire::displayId(*Wire::number(m, "e")), 0u);
  // displayId clamps to the unsigned 32-bit range and truncates: -5 gives 0, 1e12 gives
  // 4294967295, and 7.9 gives 7.
  EXPECT_EQ(Wire::displayId(*Wire::number(m, "f")), 4294967295u);
  EXPECT_EQ(Wire::displayId(7.9), 7u);
}

}  // namespace
}  // namespace vorn
