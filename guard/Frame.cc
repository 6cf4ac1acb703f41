/*
 * Parses each command line as a JSON object and dispatches on its "op" to the Guard, the modes,
 * the caret watch or the window mover, writing replies through emit(). The CommandValues readers
 * coerce loosely typed members into the values the calls expect. Window moves run on the window
 * serial queue and post their replies back to the main queue. shutdown() counts its outstanding
 * steps in a shared group and calls exit once the last one finishes.
 */
#include "Frame.h"

#include "Emit.h"
#include "Rect.h"

#include <cmath>
#include <limits>
#include <string>

namespace vorn::guard {

namespace CommandValues {

bool boolean(const Json& command, std::string_view key) {
  return JsonLine::boolean(command, key).value_or(false);
}

std::optional<uint32_t> displayId(const Json& command, std::string_view key) {
  auto value = JsonLine::number(command, key);
  if (!value) return std::nullopt;
  // Fractions are cut toward zero, so 3.7 gives display 3.
  double whole = std::trunc(*value);
  // An id out of range names no display; the largest id is never an XID.
  if (whole < 0 || whole > double(std::numeric_limits<uint32_t>::max())) {
    // For example, -1 and 5e9 both become 4294967295 rather than nothing.
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(whole);
}

int64_t integer(const Json& command, std::string_view key, int64_t fallback) {
  auto value = JsonLine::number(command, key);
  if (!value) return fallback;
  double whole = std::trunc(*value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return fallback;
  return static_cast<int64_t>(whole);
}

}  // namespace CommandValues

void Frame::handle(std::string_view line) {
  auto parsed = JsonLine::parseObject(line);
  if (!parsed) return;
  const Json& command = *parsed;
  auto op = JsonLine::string(command, "op");
  if (!op) return;
  Guard& guardian = *parts_.guardian;

  if (*op == "cover") {
    guardian.setCover(CommandValues::boolean(command, "on"));
  } else if (*op == "wake") {
    guardian.wake();
  } else if (*op == "lock") {
    // Lock and verify replies may be written before handle() returns, since lock() can call back
    // at once.
    guardian.lock([](bool ok, std::optional<std::string> reason) {
      Json reply = {{"type", "lock"}, {"ok", ok}};
      if (reason) reply["reason"] = *reason;
      emit(reply);
    });
  } else if (*op == "unlock") {
    // The password goes to unlock() and nowhere else.
    std::string password = JsonLine::string(command, "p").value_or("");
    guardian.unlock(std::move(password), [](const std::string& result) {
      emit({{"type", "unlock"}, {"result", result}});
    });
  } else if (*op == "verify") {
    guardian.verify([](bool ok, std::optional<std::string> reason) {
      Json reply = {{"type", "verify"}, {"ok", ok}};
      if (reason) reply["reason"] = *reason;
      emit(reply);
    });
  } else if (*op == "paste") {
    guardian.paste();
  } else if (*op == "watch-pb") {
    guardian.watchPasteboard(CommandValues::boolean(command, "on"));
  } else if (*op == "clip-set") {
    // The text goes to the clipboard only; the reply never repeats it.
    auto text = JsonLine::string(command, "text");
    // A missing or non-string "text" gets no reply at all.
    if (!text) return;
    // An empty reason means success; any other string is sent back as the reason, for example
    // "unavailable" when there is no pasteboard.
    std::string reason = guardian.setClipboardText(std::move(*text));
    Json reply = {{"type", "clip-set"}, {"ok", reason.empty()}};
    if (!reason.empty()) reply["reason"] = reason;
    emit(reply);
  } else if (*op == "clip-files") {
    // Files placed here are offered as copied files, for a paste in a file manager.
    auto files = command.find("files");
    if (files == command.end() || !files->is_array()) return;
    std::vector<std::string> paths;
    for (const auto& f : *files) {
      // Non-strings, empty strings and relative paths are dropped silently, and an empty list is
      // still passed on.
      if (f.is_string() && !f.get<std::string>().empty() && f.get<std::string>()[0] == '/')
        paths.push_back(f.get<std::string>());
    }
    std::string reason = guardian.setClipboardFiles(paths);
    Json reply = {{"type", "clip-files"}, {"ok", reason.empty()}};
    if (!reason.empty()) reply["reason"] = reason;
    emit(reply);
  } else if (*op == "watch-clip") {
    guardian.watchClipboardText(CommandValues::boolean(command, "on"));
  } else if (*op == "watch-caret") {
    parts_.caretWatch->set(CommandValues::boolean(command, "on"));
  } else if (*op == "modes") {
    // An absent or non-numeric display becomes 0 here, while "restore" below passes nothing
    // through.
    emit(parts_.modes->list(CommandValues::displayId(command, "display").value_or(0)));
  } else if (*op == "mode") {
    // A missing or unusable "id" is sent as -1.
    emit(parts_.modes->set(CommandValues::displayId(command, "display").value_or(0),
                           CommandValues::integer(command, "id", -1)));
  } else if (*op == "restore") {
    parts_.modes->restore(CommandValues::displayId(command, "display"));
    // This reply is ok whatever restore did.
    emit({{"type", "restore"}, {"ok", true}});
  } else if (*op == "windows-in") {
    windowsIn(command);
  } else if (*op == "windows-back") {
    windowsBack();
  }
}

void Frame::windowsIn(const Json& command) {
  auto to = command.contains("to") ? rectOf(command["to"]) : std::nullopt;
  if (!to) return;
  std::vector<Rect> from;
  if (command.contains("from") && command["from"].is_array()) {
    for (const Json& element : command["from"]) {
      if (auto rect = rectOf(element)) from.push_back(*rect);
    }
  }
  Windows* windows = parts_.windows;
  // The rects are moved into the job, and Windows is used only on this queue. The count comes back
  // through the main queue because emit() is for the main thread only.
  parts_.windowQueue->async([windows, to = *to, from = std::move(from)] {
    int moved = windows->moveIn(to, from);
    MainQueue::shared().async([moved] { emit({{"type", "windows-in"}, {"moved", moved}}); });
  });
}

void Frame::windowsBack() {
  Windows* windows = parts_.windows;
  parts_.windowQueue->async([windows] {
    int count = windows->back();
    MainQueue::shared().async([count] { emit({{"type", "windows-back"}, {"count", count}}); });
  });
}

void Frame::shutdown(std::function<void()> exit) {
  // A count of the steps still running; the last to finish calls `exit`.
  struct Group {
    // Starting at one keeps exit from firing while steps are still being added; the final leave()
    // below drops that hold.
    int pending = 1;
    std::function<void()> exit;
    void leave() {
      // Exit is posted rather than called, so it never runs inside a step's own callback.
      if (--pending == 0) MainQueue::shared().async(exit);
    }
  };
  auto group = std::make_shared<Group>();
  group->exit = std::move(exit);

  parts_.modes->restore(std::nullopt);

  // With the cover up, pending goes from 1 to 2 (windows) to 3 (lock). The two finishing steps and
  // the closing leave() bring it to 0 in any order.
  ++group->pending;
  Windows* windows = parts_.windows;
  parts_.windowQueue->async([windows, group] {
    windows->back();
    MainQueue::shared().async([group] { group->leave(); });
  });

  // The lock is requested only while covering, so an uncovered shutdown leaves the lock state as
  // it was.
  if (parts_.guardian->covering()) {
    ++group->pending;
    parts_.guardian->lock([group](bool, std::optional<std::string>) { group->leave(); });
  }
  group->leave();
}

}  // namespace vorn::guard
