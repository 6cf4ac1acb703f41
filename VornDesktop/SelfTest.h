// "--selftest <name>": the codec self test and the loopback session test.
#pragma once

#include <string>

namespace vorn::SelfTest {

// Starts the codec self test for the codec name; the process ends through its verdict.
void run(const std::string& codec);
// Starts the loopback session test; the process ends through its verdict.
void runSession();

}  // namespace vorn::SelfTest
