/*
 * Checks CommandParser::parse, which turns one input line into an optional command. A "fit" line
 * yields a FitCommand whose sides are read as integers, and an "off" line yields an OffCommand.
 * Any other line yields nothing at all.
 */
#include "Command.h"

#include <gtest/gtest.h>

namespace vorn::display {
namespace {

TEST(CommandParser, ReadsFitSizesAsIntegers) {
  // Fractions are cut toward zero (1440.9 gives 1440), and a side that is missing, a string, a
  // bool or null reads as 0. Out-of-range numbers clamp to the int limits, so 1e300 gives
  // 2147483647. Negative values pass through unchanged, so rejecting them is left to whoever
  // handles the command.
  const std::pair<const char*, FitCommand> cases[] = {
      {R"({"op":"fit","w":1920,"h":1080})", {1920, 1080}},
      {R"({"op":"fit","w":1440.9,"h":900.2})", {1440, 900}},
      {R"({"op":"fit","h":900})", {0, 900}},            // Missing: 0.
      {R"({"op":"fit","w":"1920","h":true})", {0, 0}},  // Not numbers: 0.
      {R"({"op":"fit","w":-5,"h":null})", {-5, 0}},
      {R"({"op":"fit","w":1e300,"h":-1e300})", {2147483647, -2147483648}},
  };
  for (const auto& [line, expected] : cases) {
    auto command = CommandParser::parse(line);
    ASSERT_TRUE(command.has_value()) << line;
    ASSERT_TRUE(std::holds_alternative<FitCommand>(*command)) << line;
    EXPECT_EQ(std::get<FitCommand>(*command), expected) << line;
  }
}

TEST(CommandParser, ReadsOff) {
  auto command = CommandParser::parse(R"({"op":"off","extra":1})");
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(std::holds_alternative<OffCommand>(*command));
}

TEST(CommandParser, IgnoresLinesThatAreNotKnownCommands) {
  const char* lines[] = {
      "",
      "not json",
      "[1,2]",
      R"("fit")",
      "{}",
      R"({"w":1,"h":1})",
      R"({"op":3,"w":1,"h":1})",
      R"({"op":"Fit","w":1,"h":1})",
      R"({"op":"resize","w":1,"h":1})",
      R"({"type":"off"})",
      R"({"op":"fit","w":1)",
  };
  // Only a JSON object whose "op" is exactly the string "fit" or "off" counts. Case matters ("Fit"
  // fails), an unknown op or a key other than "op" fails, and cut-off JSON fails.
  for (const char* line : lines) EXPECT_FALSE(CommandParser::parse(line).has_value()) << line;
}

}  // namespace
}  // namespace vorn::display
