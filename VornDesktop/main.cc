// VornDesktop: the streaming agent's entry point.
#include "Arguments.h"
#include "CommandHost.h"
#include "Engine.h"
#include "Permissions.h"
#include "Responsibility.h"
#include "SelfTest.h"
#include "SessionMaker.h"
#include "Wire.h"
#include "vorn/dispatch.h"
#include "vorn/rtc/PeerConnectionFactory.h"

#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vorn;

namespace {

void readCommands(CommandHost& host) {
  setThreadName("vorn.desktop.stdin");
  JsonLine::LineReader reader(STDIN_FILENO);
  while (auto line = reader.next()) {
    auto message = JsonLine::parseObject(*line);
    if (!message) continue;
    auto type = JsonLine::string(*message, "type");
    if (!type) continue;
    host.handle(*type, std::move(*message));
  }
  host.shutdown();
  // Closing connections give back what they hold (TURN allocations) before the process ends.
  Engine::factory()->awaitClosed(std::chrono::seconds(3));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Every session brings threads of its own (its queue, the capture, the
  // engine's streaming threads) that end with it; glibc gives each new thread
  // an arena of its own and keeps what it holds, so a long-running agent grew
  // with every session. A few shared arenas keep it bounded. An explicit
  // MALLOC_ARENA_MAX still wins.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
  std::vector<std::string> args(argv + 1, argv + argc);
  Arguments arguments = Arguments::parse(args);
  if (arguments.disclaim) Responsibility::disclaimIfNeeded(argc, argv);

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  MainQueue& main = MainQueue::shared();

  if (arguments.selfTest) {
    std::string name = *arguments.selfTest;
    main.async([name] {
      if (name == "session") {
        SelfTest::runSession();
      } else {
        SelfTest::run(name);
      }
    });
    main.run();
    return 0;
  }

  rtc::prepareEngine();
  // Lives for the whole process: the reader thread ends the process itself.
  auto* host = new CommandHost(makeSessionMaker());
  Permissions::Report permissions = Permissions::check();
  Wire::send({{"type", "permissions"},
              {"screen", permissions.screen},
              {"accessibility", permissions.accessibility}});

  std::thread(readCommands, std::ref(*host)).detach();
  main.run();
  return 0;
}
