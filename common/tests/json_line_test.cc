/*
 * Checks the JsonLine helpers. parseObject accepts only non-empty JSON objects, tolerates a
 * trailing carriage return, and turns invalid UTF-8 into replacement characters. encodeLine writes
 * one compact line ending in a newline, and fails on invalid UTF-8. number accepts only numeric
 * values. LineReader splits a pipe's bytes into lines.
 */
#include "vorn/json_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vorn {
namespace {

TEST(JsonLine, ParseObjectKeepsOnlyNonEmptyObjects) {
  struct Case {
    std::string line;
    bool accepted;
  } cases[] = {
      {"", false},
      {"hello", false},
      {"[1,2]", false},
      {"{}", false},
      {"\"text\"", false},
      {"{\"type\":1}", true},  // Object test only; the type rule is the caller's.
      {"{\"type\":\"start\"}", true},
      {"{\"type\":\"start\"}\r", true},
      {"{\"type\":\"start\"", false},
  };
  // Each case is checked on its own, and streaming c.line names the failing input in the message.
  for (const auto& c : cases) {
    EXPECT_EQ(JsonLine::parseObject(c.line).has_value(), c.accepted) << c.line;
  }
}

TEST(JsonLine, InvalidUtf8BecomesReplacementCharacter) {
  auto parsed = JsonLine::parseObject(
      "{\"type\":\"a\xff"
      "b\"}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["type"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(JsonLine::repairUtf8("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // 中 stays.
  EXPECT_EQ(JsonLine::repairUtf8("\xC0\x80"), "\xEF\xBF\xBD");      // Overlong.
}

TEST(JsonLine, EncodeIsCompactOneLineUtf8) {
  Json message = {{"type", "x"}, {"nested", {{"ok", true}}}, {"text", "a\nb"}, {"zh", "中"}};
  auto line = JsonLine::encodeLine(message);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->back(), '\n');
  // The terminator is the only raw newline, so the newline inside "text" must have been escaped.
  EXPECT_EQ(line->find('\n'), line->size() - 1);
  EXPECT_EQ(line->find(' '), std::string::npos);
  EXPECT_NE(line->find("true"), std::string::npos);
  EXPECT_NE(line->find("中"), std::string::npos);
  // The encoded line parses back to an equal value, so escaping and UTF-8 output lose nothing.
  EXPECT_EQ(Json::parse(*line), message);
}

TEST(JsonLine, EncodeFailsOnInvalidUtf8) {
  Json message = {{"bad", std::string("\xff")}};
  EXPECT_FALSE(JsonLine::encodeLine(message));
}

TEST(JsonLine, NumberRule) {
  Json object = Json::parse(R"({"i":3,"f":2.9,"s":"3","n":null,"b":true,"a":[1]})", nullptr, false);
  EXPECT_EQ(JsonLine::number(object, "i"), 3.0);
  // Fractions come back unchanged; truncating to an int is left to the caller.
  EXPECT_EQ(JsonLine::number(object, "f"), 2.9);
  EXPECT_FALSE(JsonLine::number(object, "s"));
  EXPECT_FALSE(JsonLine::number(object, "n"));
  EXPECT_FALSE(JsonLine::number(object, "b"));
  EXPECT_FALSE(JsonLine::number(object, "a"));
  EXPECT_FALSE(JsonLine::number(object, "missing"));
}

TEST(LineReader, ReadsLinesAndALastUnterminatedLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string input = "one\ntwo\r\n\nlast";
  ASSERT_TRUE(JsonLine::writeAll(fds[1], input));
  // Closing the write end is what lets next() return "last" without a newline and then report the
  // end.
  close(fds[1]);
  JsonLine::LineReader reader(fds[0]);
  EXPECT_EQ(reader.next(), "one");
  // Only the newline is stripped; the carriage return stays in the line.
  EXPECT_EQ(reader.next(), "two\r");
  EXPECT_EQ(reader.next(), "");
  EXPECT_EQ(reader.next(), "last");
  // End of input is reported only after the unterminated last line has been returned.
  EXPECT_EQ(reader.next(), std::nullopt);
  close(fds[0]);
}

}  // namespace
}  // namespace vorn
