#include "ChildRunner.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>

namespace vorn::host {
namespace {

// Real children (sh) that take their input in different ways.
TEST(ChildRunner, InputNeverBlocksTheLoopAndEveryChildIsEndedInTheEnd) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string ready = R"(echo '{"type":"ready"}'; )";
  struct Case {
    const char* name;
    std::string script;
    int status;         // How it ended.
    bool reportsCount;  // Reads everything and says how much it got when its input ends.
  } cases[] = {
      // The pause lets its last line be read before its exit is seen.
      {"counter", ready + R"(n=$(wc -c); echo "{\"type\":\"got\",\"n\":$n}"; sleep 1)", 0, true},
      {"deaf", ready + "exec sleep 600", 128 + SIGTERM, false},
      {"stubborn", "trap '' TERM; " + ready + "exec sleep 600", 128 + SIGKILL, false},
  };
  for (const auto& c : cases) {
    bool started = false;
    int status = -1;
    int64_t got = -1;
    auto runner = ChildRunner::create(c.name, {"/bin/sh", "-c", c.script},
                                      {[&](const Json&) { started = true; },
                                       [&](const Json& line) {
                                         if (line.value("type", "") == "got")
                                           got = line.value("n", int64_t(-1));
                                       },
                                       [&](int s) { status = s; }});
    runner->start();
    while (!started) g_main_context_iteration(nullptr, TRUE);
    // About a megabyte: many times what a pipe holds, so a child that reads
    // nothing would have blocked a writing loop for good.
    Json command = {{"type", "pad"}, {"text", std::string(1000, 'x')}};
    size_t bytes = JsonLine::encodeLine(command)->size() * 1000;
    for (int i = 0; i < 1000; ++i) runner->send(command);
    // Its input closes once all is written; only then does the counter answer.
    ChildRunner::endAll({{runner, c.reportsCount ? 20000 : 300}}, 300);
    EXPECT_FALSE(runner->running()) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    if (c.reportsCount) {
      EXPECT_EQ(got, static_cast<int64_t>(bytes)) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorn::host
