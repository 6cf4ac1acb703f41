// The parent's routing policy between one browser viewer and the four children.
//
// Everything arrives here as JSON on the main loop: viewer messages from the
// WebSocket, report lines from the agent, the input helper, the guard and the
// display helper. The switchboard decides what each child is told and what the
// viewer sees. It holds no sockets or processes, so it is tested with plain
// recorders.
//
// Viewer protocol (WebSocket text frames, one JSON object each):
//   viewer → host: "hello" {features, quality, fit:{w,h}?}, "answer" {sdp, attempt},
//     "ice" {candidate, sdpMLineIndex, sdpMid, attempt}, "restart" {ice}, "quality" {quality},
//     "sound" {on}, "jpeg", "fit" {w, h}, "unfit", "guard" {op, ...} (clipboard text:
//     "guard" {op:"clip-set", text} and {op:"watch-clip", on}),
//     "monitor" {id} (watch that monitor; 0: the main one)
//   host → viewer: "welcome" {session, iceServers, agent, input, guard, display, monitors,
//       captured},
//     "monitors" {monitors, captured} when the local monitors change,
//     the agent's reports unchanged (offer, ice, failed, missing, sound, frame, aux, aux-open),
//     "guard" {message}, "display" {message}, "bye" {reason}
#pragma once

#include "Protection.h"
#include "vorn/json_line.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::host {

enum class Child { Agent, Input, Guard, Display };

struct SwitchboardOutputs {
  std::function<void(Child, const Json&)> toChild;
  std::function<void(const Json&)> toViewer;
  std::function<std::string()> newSessionId;
};

class Switchboard {
 public:
  Switchboard(SwitchboardOutputs outputs, Json iceServers);

  // A viewer was let in (any earlier one is gone by now).
  void viewerJoined();
  // The window shown on the local screen while covered (none: it cannot be
  // shown); `clock` gives the local time it names ("14:05").
  void useLocalCover(LocalCover* cover, std::function<std::string()> clock) {
    protection_.useCover(cover, std::move(clock));
  }
  // The viewer went away: its session ends and the machine is put back in order.
  void viewerLeft();
  void fromViewer(const Json& message);

  // A child's first line (its capabilities), and every later line.
  void childStarted(Child child, const Json& firstLine);
  void fromChild(Child child, const Json& message);
  // The child ended; it will be started again by its owner.
  void childEnded(Child child);
  // The local monitors changed (see MonitorWatch.h for the list's form).
  void monitorsChanged(const Json& monitors);

  const std::optional<std::string>& session() const { return session_; }
  // Whether the remote user has this file on the clipboard as copied, as the
  // guard's clipboard watch last reported (the viewer may download those).
  bool copied(const std::string& path) const;
  // A file the viewer sent arrived here.
  void uploaded(const std::string& path);
  uint32_t capturedDisplay() const { return display_; }
  bool covered() const { return protection_.covered(); }

 private:
  void startSession(const Json& hello);
  void stopSession();
  void fromAgent(const Json& report);
  void fromDisplay(const Json& message);
  void fromGuard(const Json& message);
  void askDisplay(Json command);
  void setCapturedDisplay(uint32_t id);
  void toAgent(Json command);
  void chooseMonitor(const Json& message);
  bool knownMonitor(uint32_t id) const;

  SwitchboardOutputs out_;
  Json iceServers_;
  bool viewerPresent_ = false;
  std::optional<std::string> session_;
  int64_t attempt_ = 0;
  uint32_t display_ = 0;  // The display being captured; 0: the main one.
  Protection protection_;
  Json monitors_ = Json::array();
  std::vector<std::string> copiedFiles_;
  std::vector<std::string> uploads_;  // Files the viewer sent during this run.
  Json childLines_ = Json::object();  // First line of each child, for "welcome".
  // The display helper answers one command at a time.
  std::deque<Json> displayQueue_;
  bool displayBusy_ = false;
  bool displayReady_ = false;
  bool displayAvailable_ = false;
  bool fitted_ = false;
};

const char* childName(Child child);

}  // namespace vorn::host
