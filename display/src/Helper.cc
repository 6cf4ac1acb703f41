/*
 * Turns parsed commands into actions on the VirtualScreen and JSON replies. start sends the ready
 * line, and each later line goes through CommandParser to fit or off. fit either resizes an
 * existing display or creates one, releasing it again if creation or sizing fails, and reports
 * through succeed or fail. off, endOfInput and gone each release the screen and call exit_; ended_
 * then turns every later command or end event into a no-op, so exit_ runs once.
 */
#include "Helper.h"

#include <type_traits>

namespace vorn::display {

Helper::Helper(VirtualScreen& screen, Reply reply, Exit exit)
    : screen_(screen), reply_(std::move(reply)), exit_(std::move(exit)) {}

void Helper::start() { reply_({{"type", "ready"}, {"available", screen_.available()}}); }

void Helper::handleLine(std::string_view line) {
  if (auto command = CommandParser::parse(line)) handle(*command);
}

void Helper::handle(const Command& command) {
  if (ended_) return;
  std::visit(
      [this](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, FitCommand>) {
          fit(c.w, c.h);
        } else {
          off();
        }
      },
      command);
}

void Helper::fit(int w, int h) {
  // A w or h of 0 also covers what the parser gives for a missing or non-numeric value.
  if (w <= 0 || h <= 0) return fail("failed");
  const Size size = FitSize::forRequest(w, h);

  if (screen_.exists()) {
    // A size that does not take keeps the display as it was.
    if (!screen_.resize(size)) return succeed(/*kept=*/true);
    return screen_.makeMain() ? succeed(false) : fail("failed");
  }

  // create returns an error text on failure, and that text becomes the reason in the reply.
  if (auto error = screen_.create()) {
    screen_.release();
    return fail(*error);
  }
  if (!screen_.resize(size)) {
    screen_.release();
    return fail("failed");
  }
  screen_.makeMain() ? succeed(false) : fail("failed");
}

void Helper::succeed(bool kept) {
  // Bounds that cannot be read are reported as 0×0 rather than as a failure.
  const Size bounds = screen_.bounds().value_or(Size{});
  Json report = {{"type", "fit"},
                 {"ok", true},
                 {"id", screen_.id()},
                 {"w", bounds.width},
                 {"h", bounds.height}};
  if (kept) report["kept"] = true;
  reply_(report);
}

void Helper::fail(const std::string& reason) {
  reply_({{"type", "fit"}, {"ok", false}, {"reason", reason}});
}

void Helper::off() {
  screen_.release();
  reply_({{"type", "off"}});
  ended_ = true;
  exit_();
}

void Helper::endOfInput() {
  if (ended_) return;
  screen_.release();
  ended_ = true;
  exit_();
}

void Helper::gone() {
  if (ended_) return;
  // The display is no longer ours; release() still puts back the layout.
  screen_.release();
  reply_({{"type", "gone"}});
  ended_ = true;
  exit_();
}

}  // namespace vorn::display
