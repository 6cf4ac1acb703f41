// Self tests need the streaming engine; until it is built in, they fail honestly.
#include "SelfTest.h"

#include "Wire.h"

#include <cstdlib>

namespace vorn::SelfTest {

static void unavailable(const std::string& name) {
  Wire::send({{"type", "selftest"}, {"ok", false}, {"why", "self test not built: " + name}});
  std::exit(1);
}

void run(const std::string& codec) { unavailable(codec); }
void runSession() { unavailable("session"); }

}  // namespace vorn::SelfTest
