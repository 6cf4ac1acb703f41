/*
 * Routes JSON between one viewer and the agent, input, guard and display children. A viewer
 * "hello" opens a session; the agent only hears commands tagged with that session id, and its
 * reports count only when they carry it. Display commands are queued so the display helper has one
 * in flight at a time. The captured display id is pushed to both the input helper and the agent
 * whenever it changes. Cover handling is delegated to Protection, whose viewer messages are
 * dropped while no viewer is present.
 */
#include "Switchboard.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vorn::host {

const char* childName(Child child) {
  switch (child) {
    case Child::Agent:
      return "agent";
    case Child::Input:
      return "input";
    case Child::Guard:
      return "guard";
    case Child::Display:
      return "display";
  }
  return "?";
}

namespace {

// Each name becomes a key in the agent's "features" object, false unless the viewer's hello turns
// it on.
const char* const kFeatureNames[] = {"cursor", "aux",        "display", "audio", "vscreen",
                                     "files",  "iceRestart", "move",    "webp"};

// Guard commands a viewer may give; every other op is refused here.
const std::set<std::string> kGuardOps = {"cover", "wake", "lock", "unlock", "verify", "paste",
                                         "watch-pb", "watch-caret", "modes", "mode", "restore",
                                         "windows-in", "windows-back",
                                         // Clipboard text, shared with the viewer's consent.
                                         "clip-set", "watch-clip"};

// The result always holds all nine names. For example, a hello with features
// {"audio":true,"foo":true} gives audio true, the rest false, and no "foo".
Json featuresFrom(const Json& hello) {
  Json features = Json::object();
  auto it = hello.find("features");
  for (const char* name : kFeatureNames) {
    bool on = false;
    if (it != hello.end() && it->is_object()) on = JsonLine::boolean(*it, name).value_or(false);
    features[name] = on;
  }
  return features;
}

// Limits stay inside the doubles' exact integer range, and fractions are truncated toward zero:
// 3.9 gives 3 and -2.5 gives -2. A missing or non-number value gives nothing.
std::optional<int64_t> integer(const Json& message, const char* key) {
  auto value = JsonLine::number(message, key);
  if (!value || std::fabs(*value) > 9e15) return std::nullopt;
  return static_cast<int64_t>(std::trunc(*value));
}

}  // namespace

Switchboard::Switchboard(SwitchboardOutputs outputs, Json iceServers)
    : out_(std::move(outputs)),
      iceServers_(iceServers.is_array() ? std::move(iceServers) : Json::array()),
      protection_({[this](const Json& command) { out_.toChild(Child::Guard, command); },
                   [this](const Json& message) {
                     // Protection's reports reach the viewer only while one is present.
                     if (viewerPresent_) out_.toViewer(message);
                   }}) {}

void Switchboard::viewerJoined() { viewerPresent_ = true; }

// The session is stopped first, while its id still tags the agent's "stop". The guard's watches
// are then turned off and windows and modes restored.
void Switchboard::viewerLeft() {
  viewerPresent_ = false;
  copiedFiles_.clear();
  stopSession();
  // Put the machine back as the viewer found it; a covered screen gets locked
  // first, and only a confirmed lock lowers the cover.
  protection_.viewerLeft();
  out_.toChild(Child::Guard, {{"op", "watch-pb"}, {"on", false}});
  out_.toChild(Child::Guard, {{"op", "watch-clip"}, {"on", false}});
  out_.toChild(Child::Guard, {{"op", "watch-caret"}, {"on", false}});
  out_.toChild(Child::Guard, {{"op", "windows-back"}});
  out_.toChild(Child::Guard, {{"op", "restore"}});
  if (fitted_) askDisplay({{"op", "off"}});
}

// Without a session, agent commands are dropped, so calls like setCapturedDisplay are harmless
// before "hello".
void Switchboard::toAgent(Json command) {
  if (!session_) return;
  command["session"] = *session_;
  out_.toChild(Child::Agent, command);
}

// Any earlier session is stopped first, and negotiation attempts restart from 0 under the new id.
void Switchboard::startSession(const Json& hello) {
  stopSession();
  session_ = out_.newSessionId();
  attempt_ = 0;

  bool waitDisplay = false;
  auto fit = hello.find("fit");
  // A fit is asked for only when the display helper reported itself available. waitDisplay then
  // tells the agent that a fitted display may follow.
  if (fit != hello.end() && fit->is_object() && displayAvailable_) {
    auto w = integer(*fit, "w"), h = integer(*fit, "h");
    if (w && h) {
      waitDisplay = true;
      askDisplay({{"op", "fit"}, {"w", *w}, {"h", *h}});
    }
  }

  Json start = {{"type", "start"},
                {"features", featuresFrom(hello)},
                {"quality", JsonLine::string(hello, "quality").value_or("auto")},
                {"iceServers", iceServers_},
                {"waitDisplay", waitDisplay}};
  // A zero display_ is left out of the agent's "start", which means the main display. The input
  // helper is always told the id, 0 included.
  if (display_ != 0) start["display"] = display_;
  toAgent(start);
  out_.toChild(Child::Input, {{"t", "display"}, {"id", display_}});

  Json welcome = {{"type", "welcome"}, {"session", *session_}, {"iceServers", iceServers_}};
  // childLines_ holds the first line of each child started and not yet ended, keyed by childName,
  // so the viewer learns each child's capabilities.
  for (auto& [name, line] : childLines_.items()) welcome[name] = line;
  welcome["monitors"] = monitors_;
  welcome["captured"] = display_;
  out_.toViewer(welcome);
  // A viewer joining while the machine is covered learns the cover's state right after the
  // welcome.
  if (auto cover = protection_.stateForNewViewer()) out_.toViewer(*cover);
}

void Switchboard::stopSession() {
  if (!session_) return;
  toAgent({{"type", "stop"}});
  session_.reset();
  out_.toChild(Child::Input, {{"t", "release"}});
}

void Switchboard::fromViewer(const Json& message) {
  auto type = JsonLine::string(message, "type");
  // Nothing is handled without a viewer. Every type except "hello" needs a session.
  if (!type || !viewerPresent_) return;
  if (*type == "hello") {
    startSession(message);
    return;
  }
  if (!session_) return;

  if (*type == "answer") {
    auto sdp = JsonLine::string(message, "sdp");
    if (!sdp) return;
    // Answers and ICE candidates are rebuilt from known fields only, with non-string or non-number
    // fields dropped.
    Json answer = {{"type", "answer"}, {"sdp", *sdp}};
    if (auto n = integer(message, "attempt")) answer["attempt"] = *n;
    toAgent(answer);
  } else if (*type == "ice") {
    auto candidate = JsonLine::string(message, "candidate");
    if (!candidate) return;
    Json ice = {{"type", "ice"}, {"candidate", *candidate}};
    if (auto n = integer(message, "sdpMLineIndex")) ice["sdpMLineIndex"] = *n;
    if (auto mid = JsonLine::string(message, "sdpMid")) ice["sdpMid"] = *mid;
    if (auto n = integer(message, "attempt")) ice["attempt"] = *n;
    toAgent(ice);
  } else if (*type == "restart") {
    // Every new negotiation gets a number above all earlier ones.
    ++attempt_;
    // The first restart in a session is numbered 1, the next 2, and so on.
    toAgent({{"type", "restart"},
             {"attempt", attempt_},
             {"ice", JsonLine::boolean(message, "ice").value_or(false)}});
  } else if (*type == "quality") {
    toAgent(
        {{"type", "quality"}, {"quality", JsonLine::string(message, "quality").value_or("auto")}});
  } else if (*type == "sound") {
    toAgent({{"type", "sound"}, {"on", JsonLine::boolean(message, "on").value_or(true)}});
  } else if (*type == "jpeg") {
    toAgent({{"type", "jpeg"}});
  } else if (*type == "fit") {
    auto w = integer(message, "w"), h = integer(message, "h");
    if (!w || !h) return;
    // An unavailable display helper is answered here, in the helper's own reply form, without
    // queueing.
    if (!displayAvailable_) {
      out_.toViewer({{"type", "display"},
                     {"message", {{"type", "fit"}, {"ok", false}, {"reason", "unavailable"}}}});
      return;
    }
    askDisplay({{"op", "fit"}, {"w", *w}, {"h", *h}});
  } else if (*type == "monitor") {
    chooseMonitor(message);
  } else if (*type == "unfit") {
    if (fitted_) askDisplay({{"op", "off"}});
  } else if (*type == "clip-files") {
    // Only files the viewer itself sent go on the clipboard.
    Json files = Json::array();
    auto list = message.find("files");
    if (list == message.end() || !list->is_array()) return;
    // A name is kept only if uploaded() recorded it. For example, ["a.txt","b.txt"] with only
    // a.txt uploaded sends ["a.txt"], and an empty result sends nothing.
    for (const auto& f : *list) {
      if (f.is_string() &&
          std::find(uploads_.begin(), uploads_.end(), f.get<std::string>()) != uploads_.end()) {
        files.push_back(f);
      }
    }
    if (!files.empty()) out_.toChild(Child::Guard, {{"op", "clip-files"}, {"files", files}});
  } else if (*type == "guard") {
    auto op = JsonLine::string(message, "op");
    // Any op outside kGuardOps, or a missing op, is dropped silently.
    if (!op || !kGuardOps.count(*op)) return;
    if (*op == "cover")
      return protection_.coverAsked(JsonLine::boolean(message, "on").value_or(false));
    // Other ops reach the guard as given, without the viewer's "type" field.
    Json command = message;
    command.erase("type");
    out_.toChild(Child::Guard, command);
  }
}

// Called each time a child starts, including restarts, so the state below is rebuilt from its
// first line.
void Switchboard::childStarted(Child child, const Json& firstLine) {
  childLines_[childName(child)] = firstLine;
  switch (child) {
    case Child::Display:
      displayReady_ = true;
      displayAvailable_ = JsonLine::boolean(firstLine, "available").value_or(false);
      displayBusy_ = false;
      // A restarted display helper takes the oldest command that waited while none was ready.
      if (!displayQueue_.empty()) {
        Json next = displayQueue_.front();
        displayQueue_.pop_front();
        askDisplay(next);
      }
      break;
    case Child::Input:
      // A new input helper starts without the captured display, so it is told again.
      out_.toChild(Child::Input, {{"t", "display"}, {"id", display_}});
      break;
    case Child::Guard:
      protection_.guardStarted();
      break;
    case Child::Agent:
      break;
  }
}

void Switchboard::childEnded(Child child) {
  childLines_.erase(childName(child));
  switch (child) {
    case Child::Agent:
      // The session ends here without an agent "stop", and the viewer hears why.
      if (session_) {
        session_.reset();
        out_.toViewer({{"type", "bye"}, {"reason", "agent"}});
      }
      break;
    case Child::Display:
      displayReady_ = false;
      displayBusy_ = false;
      // A fitted display goes with its helper, so capture returns to the main display.
      if (fitted_) {
        fitted_ = false;
        setCapturedDisplay(0);
      }
      break;
    case Child::Guard:
      protection_.guardEnded();
      break;
    case Child::Input:
      break;
  }
}

void Switchboard::fromChild(Child child, const Json& message) {
  switch (child) {
    case Child::Agent:
      fromAgent(message);
      break;
    case Child::Display:
      fromDisplay(message);
      break;
    case Child::Guard:
      fromGuard(message);
      break;
    case Child::Input:
      // The input helper only ever reports a missing permission.
      if (viewerPresent_) out_.toViewer({{"type", "input-error"}, {"message", message}});
      break;
  }
}

void Switchboard::fromAgent(const Json& report) {
  auto type = JsonLine::string(report, "type");
  // A report whose "session" is missing or names another session is dropped, which discards lines
  // from a session already stopped.
  if (!type || !session_ || JsonLine::string(report, "session") != *session_) return;
  if (*type == "input") {
    auto event = report.find("event");
    // Input events travel from the agent to the input helper and never to the viewer.
    if (event != report.end() && event->is_object()) out_.toChild(Child::Input, *event);
    return;
  }
  if (viewerPresent_) out_.toViewer(report);
}

// Commands wait while the helper is not ready or busy. The busy flag is cleared only by its "fit",
// "off" or "gone" reply, or by the helper ending.
void Switchboard::askDisplay(Json command) {
  if (!displayReady_ || displayBusy_) {
    displayQueue_.push_back(std::move(command));
    return;
  }
  displayBusy_ = true;
  out_.toChild(Child::Display, command);
}

void Switchboard::fromDisplay(const Json& message) {
  auto type = JsonLine::string(message, "type");
  if (!type) return;
  if (*type == "fit") {
    displayBusy_ = false;
    if (JsonLine::boolean(message, "ok").value_or(false)) {
      fitted_ = true;
      auto id = JsonLine::number(message, "id");
      // Only ids from 1 to 4294967295 are taken. 0, a missing id or a larger one falls back to the
      // main display.
      setCapturedDisplay(id && *id > 0 && *id < 4294967296.0 ? static_cast<uint32_t>(*id) : 0);
    } else if (session_) {
      // The agent may be waiting for a fitted display: let it capture the current one.
      setCapturedDisplay(display_);
    }
  } else if (*type == "off" || *type == "gone") {
    // The helper exits after either; its owner starts a new one.
    displayBusy_ = false;
    // The helper stays unready until childStarted sees its successor, so queued commands wait for
    // it.
    displayReady_ = false;
    fitted_ = false;
    setCapturedDisplay(0);
  }
  // Every display reply reaches a present viewer, then the next queued command is sent.
  if (viewerPresent_) out_.toViewer({{"type", "display"}, {"message", message}});
  if (!displayBusy_ && displayReady_ && !displayQueue_.empty()) {
    Json next = displayQueue_.front();
    displayQueue_.pop_front();
    askDisplay(next);
  }
}

void Switchboard::monitorsChanged(const Json& monitors) {
  // Anything but an array is stored as an empty list.
  monitors_ = monitors.is_array() ? monitors : Json::array();
  // A chosen monitor that went away: back to the main one. A fitted display
  // is followed by the display helper's own "gone".
  if (display_ != 0 && !fitted_ && !knownMonitor(display_)) setCapturedDisplay(0);
  if (viewerPresent_)
    out_.toViewer({{"type", "monitors"}, {"monitors", monitors_}, {"captured", display_}});
}

bool Switchboard::knownMonitor(uint32_t id) const {
  for (const auto& m : monitors_) {
    // Ids are compared as doubles, matching the JSON number form.
    if (m.is_object() && JsonLine::number(m, "id") == static_cast<double>(id)) return true;
  }
  return false;
}

void Switchboard::chooseMonitor(const Json& message) {
  auto id = integer(message, "id");
  // Ids outside 0 to 4294967295 and unknown nonzero ids are ignored without reply.
  if (!id || *id < 0 || *id > 0xFFFFFFFFll) return;
  auto display = static_cast<uint32_t>(*id);
  // For example, with monitors_ [{"id":7,"primary":true},{"id":9}], choosing 7 captures 0 and
  // choosing 9 captures 9.
  if (display != 0 && !knownMonitor(display)) return;
  // The primary monitor is what 0 captures anyway; name it as 0 so a new
  // primary is followed.
  if (display != 0 && !monitors_.empty() && JsonLine::number(monitors_[0], "id") == *id &&
      JsonLine::boolean(monitors_[0], "primary").value_or(false))
    display = 0;
  if (display != display_) setCapturedDisplay(display);
  // The viewer always gets the list and the captured id back, even when nothing changed.
  out_.toViewer({{"type", "monitors"}, {"monitors", monitors_}, {"captured", display_}});
}

void Switchboard::setCapturedDisplay(uint32_t id) {
  display_ = id;
  out_.toChild(Child::Input, {{"t", "display"}, {"id", id}});
  Json reacquire = {{"type", "reacquire"}};
  // 0 goes to the agent as a reacquire without "display", meaning the main one.
  if (id != 0) reacquire["display"] = id;
  toAgent(reacquire);
}

bool Switchboard::copied(const std::string& path) const {
  return std::find(copiedFiles_.begin(), copiedFiles_.end(), path) != copiedFiles_.end();
}

// Each path is stored once, and the list is not cleared when a viewer leaves.
void Switchboard::uploaded(const std::string& path) {
  if (std::find(uploads_.begin(), uploads_.end(), path) == uploads_.end()) {
    uploads_.push_back(path);
  }
}

void Switchboard::fromGuard(const Json& message) {
  if (JsonLine::string(message, "type") == "pasteboard") {
    // Each pasteboard report replaces the whole list. Non-string entries are skipped, and a report
    // without files empties it.
    copiedFiles_.clear();
    auto files = message.find("files");
    if (files != message.end() && files->is_array()) {
      for (const auto& f : *files) {
        if (f.is_string()) copiedFiles_.push_back(f.get<std::string>());
      }
    }
  }
  // Every guard line passes through Protection, which may add screen fields before the viewer sees
  // it.
  auto shown = protection_.fromGuard(message);
  if (shown && viewerPresent_) out_.toViewer({{"type", "guard"}, {"message", *shown}});
}

}  // namespace vorn::host
