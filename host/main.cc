// desktop-host: the reference parent. Starts the four children, serves the
// browser viewer and relays between them. See Switchboard.h for the protocol.
#include "ChildRunner.h"
#include "FileTransfer.h"
#include "HostOptions.h"
#include "LocalCover.h"
#include "MonitorWatch.h"
#include "Switchboard.h"
#include "TlsIdentity.h"
#include "ViewerServer.h"
#include "vorn/dispatch.h"
#include "vorn/x11_connection.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>

using namespace vorn;
using namespace vorn::host;

namespace {

// How long children may take once their input closes; a guard that locks a
// covered screen on its way out gets longer.
constexpr int kChildGraceMs = 3000;
constexpr int kLockingGuardGraceMs = 15000;
constexpr int kTermGraceMs = 2000;

struct Shown {
  std::string scheme, host, fingerprint;
  int port = 0;
};

void printLink(const Shown& shown, const std::string& token) {
  if (!shown.fingerprint.empty()) {
    std::printf("Certificate SHA-256 fingerprint: %s\n", shown.fingerprint.c_str());
  }
  std::printf("Open %s://%s:%d/#token=%s\n", shown.scheme.c_str(), shown.host.c_str(), shown.port,
              token.c_str());
  std::fflush(stdout);
}

bool holdsCredentials(const Json& servers) {
  for (const auto& server : servers) {
    if (server.is_object() && (server.contains("credential") || server.contains("username"))) {
      return true;
    }
  }
  return false;
}

}  // namespace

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

  if (options->iceServersOnCommandLine && holdsCredentials(options->iceServers)) {
    std::fprintf(stderr,
                 "desktop-host: --ice-servers shows its credentials to every local user; use "
                 "--ice-servers-file or VORN_ICE_SERVERS\n");
  }
  std::optional<TlsIdentity> identity;
  if (options->tls()) {
    identity = options->certFile.empty()
                   ? TlsIdentity::selfSigned(options->stateDir, error)
                   : TlsIdentity::load(options->certFile, options->keyFile, error);
    if (!identity) {
      std::fprintf(stderr, "desktop-host: %s\n", error.c_str());
      return 1;
    }
  }

  // Signals are ours from the start (and stay so during shutdown), so none
  // ends the host before it has ended its children.
  std::function<void()> rotate;
  auto quit = +[](gpointer) -> gboolean {
    MainQueue::shared().quit();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, quit, nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        if (auto& rotate = *static_cast<std::function<void()>*>(data)) rotate();
        return G_SOURCE_CONTINUE;
      },
      &rotate);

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
  // The host's one X connection: the cover and the monitor list share it.
  std::unique_ptr<XConnection> x = XConnection::open();
  // The window that hides the local screen while the privacy cover is up.
  std::unique_ptr<LocalCover> localCover = makeX11LocalCover(x.get());
  board.useLocalCover(localCover.get(), [] {
    std::time_t now = std::time(nullptr);
    char text[16] = "";
    std::strftime(text, sizeof text, "%H:%M", std::localtime(&now));
    return std::string(text);
  });

  // The viewer may pick which local monitor to watch.
  auto monitorWatch =
      makeX11MonitorWatch(x.get(), [&board](const Json& list) { board.monitorsChanged(list); });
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
  // Copied files to the viewer, the viewer's files to this machine.
  FileTransfer files(
      *server,
      {options->downloadsDir.empty() ? FileTransfer::defaultDownloadsDir() : options->downloadsDir,
       options->maxUploadBytes, [&board](const std::string& path) { return board.copied(path); },
       [&board](const std::string& path) { board.uploaded(path); }});
  if (identity && !server->useCertificate(identity->certFile, identity->keyFile, error)) {
    std::fprintf(stderr, "desktop-host: cannot use the certificate %s: %s\n",
                 identity->certFile.c_str(), error.c_str());
    return 1;
  }
  if (!server->listen(options->listenHost, options->listenPort, error)) {
    std::fprintf(stderr, "desktop-host: cannot listen on %s:%d: %s\n", options->listenHost.c_str(),
                 options->listenPort, error.c_str());
    return 1;
  }
  // A link with "0.0.0.0" in it leads nowhere; the machine's name is a better start.
  std::string shownHost = options->listenHost;
  if (shownHost == "0.0.0.0" || shownHost == "::") {
    shownHost = g_get_host_name();
  } else if (shownHost.find(':') != std::string::npos) {
    shownHost = "[" + shownHost + "]";
  }
  Shown shown{identity ? "https" : "http", shownHost, identity ? identity->fingerprint : "",
              server->port()};
  printLink(shown, token);

  // SIGUSR1: a fresh link; the old token and the sessions made with it stop working.
  rotate = [&] {
    token = makeToken();
    server->setToken(token);
    std::fprintf(stderr, "desktop-host: new token; the old link no longer works\n");
    printLink(shown, token);
  };
  MainQueue& main = MainQueue::shared();
  main.run();

  // Put things back: the viewer's session ends, then every child is asked to
  // end, and made to when it does not.
  rotate = nullptr;
  bool guardLocks = board.covered();
  if (server->hasViewer()) board.viewerLeft();
  server.reset();
  std::vector<ChildRunner::Ending> endings;
  for (auto& [child, runner] : children) {
    bool longer = child == Child::Guard && guardLocks;
    endings.push_back({runner, longer ? kLockingGuardGraceMs : kChildGraceMs});
  }
  ChildRunner::endAll(endings, kTermGraceMs);
  return 0;
}
