/*
 * Reads the flags: "--disclaim" anywhere sets disclaim; the first "--selftest" takes the next
 * argument as its test, or "h265" when it comes last.
 */
#include "Arguments.h"

namespace vorn {

Arguments Arguments::parse(const std::vector<std::string>& args) {
  Arguments result;
  for (const auto& arg : args) {
    if (arg == "--disclaim") result.disclaim = true;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--selftest") continue;
    result.selfTest = i + 1 < args.size() ? args[i + 1] : std::string("h265");
    break;
  }
  return result;
}

}  // namespace vorn
