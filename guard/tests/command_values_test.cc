/*
 * Tests CommandValues' readers of one key in a parsed JSON command: boolean, a 32-bit display id,
 * and an integer with a fallback, covering absent, mistyped and out-of-range values.
 */
#include "Frame.h"

#include <gtest/gtest.h>

namespace vorn::guard {
namespace {

TEST(CommandValuesTest, BooleansAreTrueOnlyForJsonTrue) {
  // Only JSON true counts; the string "true", 1 and null are all false, as is a missing key.
  const std::pair<const char*, bool> cases[] = {
      {R"({"on":true})", true},    {R"({"on":false})", false}, {R"({})", false},
      {R"({"on":"true"})", false}, {R"({"on":1})", false},     {R"({"on":null})", false},
  };
  for (auto& [text, expected] : cases) {
    EXPECT_EQ(CommandValues::boolean(Json::parse(text), "on"), expected) << text;
  }
}

TEST(CommandValuesTest, DisplayIdsAreUnsigned32BitNumbers) {
  // Fractions truncate (77.9 gives 77), and both -1 and 1e20 come out as 4294967295; strings, null
  // and a missing key give nullopt.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {R"({"display":0})", 0u},
      {R"({"display":1234})", 1234u},
      {R"({"display":4294967295})", 4294967295u},
      {R"({"display":77.9})", 77u},
      {R"({"display":-1})", 4294967295u},
      {R"({"display":1e20})", 4294967295u},
      {R"({"display":"5"})", std::nullopt},
      {R"({"display":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (auto& [text, expected] : cases) {
    EXPECT_EQ(CommandValues::displayId(Json::parse(text), "display"), expected) << text;
  }
}

TEST(CommandValuesTest, IntegersFallBackWhenAbsentMistypedOrOutOfRange) {
  // 2.5 truncates to 2; values beyond 64 bits, strings, booleans and a missing key all give the
  // fallback -1.
  const std::pair<const char*, int64_t> cases[] = {
      {R"({"id":3})", 3}, {R"({"id":-7})", -7},   {R"({"id":2.5})", 2},    {R"({"id":"3"})", -1},
      {R"({})", -1},      {R"({"id":1e30})", -1}, {R"({"id":-1e30})", -1}, {R"({"id":true})", -1},
  };
  for (auto& [text, expected] : cases) {
    EXPECT_EQ(CommandValues::integer(Json::parse(text), "id", -1), expected) << text;
  }
}

}  // namespace
}  // namespace vorn::guard
