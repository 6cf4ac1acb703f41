// desktop-host: the reference parent. Starts the four children, serves the
// browser viewer and relays between them. See Switchboard.h for the protocol.
#include "ChildRunner.h"
#include "HostOptions.h"
#include "LocalCover.h"
#include "MonitorWatch.h"
#include "Switchboard.h"
#include "ViewerServer.h"
#include "vorn/dispatch.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>

using namespace vorn;
using namespace vorn::host;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  HostOptions defaults;
  defaults.webRoot = VORN_WEB_ROOT;
  defaults.agent = VORN_AGENT_PATH;
  defaults.input = VORN_INPUT_PATH;
  defaults.guard = VORN_GUARD_PATH;
  defaults.display = VORN_DISPLAY_PATH;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(HostOptions::usage(), stdout);
      return 0;
    }
  }
  auto options = HostOptions::parse(std::vector<std::string>(argv + 1, argv + argc),
                                    std::getenv("VORN_ICE_SERVERS"), defaults, error);
  if (!options) {
    std::fprintf(stderr, "desktop-host: %s\n%s", error.c_str(), HostOptions::usage());
    return 2;
  }

  std::string token = makeToken();
  std::map<Child, std::shared_ptr<ChildRunner>> children;
  std::unique_ptr<ViewerServer> server;

  Switchboard board(SwitchboardOutputs{[&](Child child, const Json& command) {
                                         if (auto it = children.find(child); it != children.end())
                                           it->second->send(command);
                                       },
                                       [&](const Json& message) {
                                         if (server) server->send(message);
                                       },
                                       [] { return makeToken().substr(0, 12); }},
                    options->iceServers);
  // The window that hides the local screen while the privacy cover is up.
  std::unique_ptr<LocalCover> localCover = makeX11LocalCover();
  board.useLocalCover(localCover.get(), [] {
    std::time_t now = std::time(nullptr);
    char text[16] = "";
    std::strftime(text, sizeof text, "%H:%M", std::localtime(&now));
    return std::string(text);
  });

  // The viewer may pick which local monitor to watch.
  auto monitorWatch =
      makeX11MonitorWatch([&board](const Json& list) { board.monitorsChanged(list); });
  if (monitorWatch) board.monitorsChanged(monitorWatch->monitors());

  auto add = [&](Child child, std::vector<std::string> argv) {
    children[child] = ChildRunner::create(
        childName(child), std::move(argv),
        {[&board, child](const Json& first) { board.childStarted(child, first); },
         [&board, child](const Json& line) { board.fromChild(child, line); },
         [&board, child](int status) {
           std::fprintf(stderr, "desktop-host: %s ended with status %d\n", childName(child),
                        status);
           board.childEnded(child);
         }});
  };
  std::vector<std::string> agentArgs = {options->agent};
  if (options->disclaim) agentArgs.push_back("--disclaim");
  add(Child::Agent, agentArgs);
  add(Child::Input, {options->input});
  add(Child::Guard, {options->guard});
  add(Child::Display, {options->display});
  for (auto& [child, runner] : children) runner->start();

  server = std::make_unique<ViewerServer>(
      options->webRoot, token,
      ViewerServer::Callbacks{[&] { board.viewerJoined(); },
                              [&](const Json& message) { board.fromViewer(message); },
                              [&] { board.viewerLeft(); }});
  if (!server->listen(options->listenHost, options->listenPort, error)) {
    std::fprintf(stderr, "desktop-host: cannot listen on %s:%d: %s\n", options->listenHost.c_str(),
                 options->listenPort, error.c_str());
    return 1;
  }
  std::string shownHost = options->listenHost.find(':') != std::string::npos
                              ? "[" + options->listenHost + "]"
                              : options->listenHost;
  std::printf("Open http://%s:%d/#token=%s\n", shownHost.c_str(), server->port(), token.c_str());
  std::fflush(stdout);

  MainQueue& main = MainQueue::shared();
  auto quit = +[](gpointer) -> gboolean {
    MainQueue::shared().quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  main.run();

  // Put things back: the viewer's session ends, then every child is asked to end.
  if (server->hasViewer()) board.viewerLeft();
  server.reset();
  for (auto& [child, runner] : children) runner->finish();
  auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  auto anyRunning = [&] {
    for (auto& [child, runner] : children) {
      if (runner->running()) return true;
    }
    return false;
  };
  while (anyRunning() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
