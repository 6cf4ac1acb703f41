// The agent's memory over many sessions in one process: starts the real agent
// (on the current DISPLAY), runs sessions that each negotiate an offer and a
// first candidate, and prints the resident size after the first session and
// after the last. Once with the agent's own arena limit, once with glibc's
// many arenas (MALLOC_ARENA_MAX=64) for comparison.
//
//   build/bench/session_memory [sessions=100]
#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::json;
using vorn::test::ChildOptions;
using vorn::test::ChildProcess;

long rssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Starts `id` and waits for its offer and first candidate.
bool negotiate(ChildProcess& agent, const std::string& id) {
  agent.write(Json{{"type", "start"},
                   {"session", id},
                   {"features", {{"cursor", true}, {"aux", true}, {"move", true}}}}
                  .dump() +
              "\n");
  bool offer = false, ice = false;
  while (!(offer && ice)) {
    auto line = agent.readLine(15000);
    if (!line) return false;
    Json report = Json::parse(*line, nullptr, false);
    if (!report.is_object() || report.value("session", "") != id) continue;
    if (report["type"] == "failed") return false;
    offer = offer || report["type"] == "offer";
    ice = ice || report["type"] == "ice";
  }
  return true;
}

bool run(const char* name, std::optional<std::string> arenas, int sessions) {
  ChildOptions options;
  options.path = VORN_DESKTOP_PATH;
  options.argv = {VORN_DESKTOP_PATH};
  options.env["MALLOC_ARENA_MAX"] = arenas;
  ChildProcess agent(options);
  if (!agent.readLine(10000)) return false;
  long first = 0;
  for (int i = 0; i < sessions; ++i) {
    std::string id = "m" + std::to_string(i);
    if (!negotiate(agent, id)) {
      std::fprintf(stderr, "%s: session %d did not negotiate\n", name, i);
      return false;
    }
    agent.write(Json{{"type", "stop"}, {"session", id}}.dump() + "\n");
    if (i == 0) first = rssKb(agent.pid());
  }
  long last = rssKb(agent.pid());
  std::printf("%-34s RSS after session 1: %6.1f MB, after session %d: %6.1f MB\n", name,
              first / 1024.0, sessions, last / 1024.0);
  agent.closeStdin();
  agent.wait(20000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "session_memory needs a display (the test desktop)\n");
    return 1;
  }
  bool ok = run("agent (arena limit)", std::nullopt, sessions);
  ok = run("agent with MALLOC_ARENA_MAX=64", std::string("64"), sessions) && ok;
  return ok ? 0 : 1;
}
