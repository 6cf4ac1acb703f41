// "--selftest <name>": the codec self test and the loopback session test.
#pragma once

#include "vorn/json_line.h"

#include <string>

namespace vorn::SelfTest {

// Starts the codec self test for the codec name; the process ends through its verdict.
void run(const std::string& codec);
// Starts the loopback session test; the process ends through its verdict.
void runSession();

// Writes the verdict line ("type": "selftest" plus the result's members) and
// ends the process: status 0 when the result's "ok" is true, else 1.
[[noreturn]] void finish(Json result);

}  // namespace vorn::SelfTest
