// desktop-input: the viewer's mouse and keyboard, relayed by the parent as one
// JSON command per line on standard input, posted as local X input.
#include <csignal>

#include "InputInjector.h"
#include "vorn/json_line.h"

int main() {
  // A parent that stops reading must not kill us before held keys are let go.
  std::signal(SIGPIPE, SIG_IGN);

  auto send = [](const vorn::Json& report) {
    if (auto line = vorn::JsonLine::encodeLine(report)) vorn::JsonLine::writeAll(1, *line);
  };
  vorn::input::InputInjector injector(vorn::input::openX11InputDevice, send);
  send({{"type", "permissions"}, {"accessibility", injector.trusted()}});

  vorn::JsonLine::LineReader reader(0);
  while (auto line = reader.next()) {
    auto message = vorn::JsonLine::parseObject(*line);
    if (!message) continue;
    auto kind = vorn::JsonLine::string(*message, "t");
    if (!kind) continue;
    injector.handle(*kind, *message);
  }
  injector.releaseAll();
  return 0;
}
