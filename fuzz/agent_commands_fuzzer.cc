// The agent's command lines, as main() reads them, through the command host
// into a session over the engine and capture doubles: "start", "answer",
// "ice", "restart", "quality", "jpeg", "aux", "reacquire", "sound", "stop".
#include "CommandHost.h"
#include "FuzzSession.h"
#include "vorn/json_line.h"

#include <cstddef>
#include <cstdint>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzSession doubles;
  {
    CommandHost host(doubles.maker());
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::string_view line : fuzz::lines(input)) {
      auto message = JsonLine::parseObject(line);
      if (!message) continue;
      auto type = JsonLine::string(*message, "type");
      if (!type) continue;
      host.handle(*type, std::move(*message));
    }
    host.queue().sync([] {});
    doubles.settle();
    host.shutdown();
  }
  return 0;
}
