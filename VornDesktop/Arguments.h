// The agent's command-line rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct Arguments {
  bool disclaim = false;
  // The self test to run: "session" or a codec name; none in normal mode.
  std::optional<std::string> selfTest;

  static Arguments parse(const std::vector<std::string>& args);  // args without argv[0]
};

}  // namespace vorn
