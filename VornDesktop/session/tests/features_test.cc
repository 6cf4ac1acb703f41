/*
 * Table tests for parsing the start command's features and ICE servers and for the dictionary
 * agreed builds; each case pairs JSON text with the expected value, and a failure prints the
 * input.
 */
#include "Features.h"
#include "IceServers.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// A non-object gives all false, and inside an object a string, number or null is ignored even
// under a known name.
TEST(Features, OnlyBooleanMembersCount) {
  struct Case {
    const char* json;
    Features expected;
  } cases[] = {
      {R"("cursor")", {}},
      {R"(["cursor"])", {}},
      {R"(null)", {}},
      {R"({"cursor":true,"audio":"yes","move":1,"webp":false,"aux":null})", {.cursor = true}},
      {R"({"aux":true,"display":true,"vscreen":true,"files":true,"iceRestart":true})",
       {.aux = true, .display = true, .vscreen = true, .files = true, .iceRestart = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Features::from(Json::parse(c.json)), c.expected) << c.json;
  }
}

// In these cases restart, cursor and hold are always present, webp never is, and display, vscreen
// and files never appear without aux.
TEST(Features, AgreedLeavesOutWhatIsOffOrUnsupported) {
  struct Case {
    Features features;
    const char* expected;
  } cases[] = {
      {{}, R"({"restart":true,"cursor":false,"hold":true})"},
      {{.display = true, .vscreen = true, .files = true, .webp = true},
       R"({"restart":true,"cursor":false,"hold":true})"},
      {{.cursor = true,
        .aux = true,
        .display = true,
        .audio = true,
        .vscreen = true,
        .files = true,
        .iceRestart = true,
        .move = true,
        .webp = true},
       R"({"restart":true,"cursor":true,"hold":true,"aux":true,"display":true,"audio":true,
           "vscreen":true,"files":true,"iceRestart":true,"move":true})"},
      {{.aux = true, .vscreen = true}, R"({"restart":true,"cursor":false,"hold":true,"aux":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(agreed(c.features), Json::parse(c.expected));
}

// A non-object element or a non-array value gives zero servers; an entry with empty or non-string
// URLs is skipped, as in the third and sixth cases.
TEST(IceServers, Parsing) {
  struct Case {
    const char* json;
    size_t servers;
  } cases[] = {
      {R"([{"urls":"stun:a"}])", 1},
      {R"([{"urls":["stun:a","stun:b"],"username":"u","credential":"c"}])", 1},
      {R"([{"urls":[]},{"urls":"turn:b"}])", 1},
      {R"([{"urls":"stun:a"},3])", 0},
      {R"({"urls":"stun:a"})", 0},
      {R"([{"urls":7},{"nothing":true}])", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iceServersFrom(Json::parse(c.json)).size(), c.servers) << c.json;
  }
  auto full = iceServersFrom(
      Json::parse(R"([{"urls":["turn:b"],"username":"u","credential":"c","other":1}])"));
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].urls, std::vector<std::string>{"turn:b"});
  EXPECT_EQ(full[0].username, "u");
  EXPECT_EQ(full[0].credential, "c");
  // A non-string username leaves the field unset instead of dropping the entry.
  auto noNames = iceServersFrom(Json::parse(R"([{"urls":"stun:a","username":5}])"));
  EXPECT_FALSE(noNames[0].username);
}

}  // namespace
}  // namespace vorn
