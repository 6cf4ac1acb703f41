/*
 * Checks UsKeymap::translate, which turns text into KeyStrokes, each a character plus a shift flag
 * for a US layout. The result is empty for text holding any character outside the table. The table
 * cases fix which symbols need shift, the sweep requires all printable ASCII to be mapped, and the
 * refusal cases show that one unmapped character refuses the whole text.
 */
#include "UsKeymap.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::guard {
namespace {

TEST(UsKeymapTest, MapsCharactersToKeysymsAndShift) {
  struct Case {
    std::string text;
    std::vector<KeyStroke> strokes;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {{'a', false}}},
      {"A", {{'A', true}}},
      {"z9 ", {{'z', false}, {'9', false}, {' ', false}}},
      {"!@#", {{'!', true}, {'@', true}, {'#', true}}},
      {"~`", {{'~', true}, {'`', false}}},
      {"{}[]|\\",
       {{'{', true}, {'}', true}, {'[', false}, {']', false}, {'|', true}, {'\\', false}}},
      {"\"'<>?,./",
       {{'"', true},
        {'\'', false},
        {'<', true},
        {'>', true},
        {'?', true},
        {',', false},
        {'.', false},
        {'/', false}}},
      {"_+-=:;", {{'_', true}, {'+', true}, {'-', false}, {'=', false}, {':', true}, {';', false}}},
  };
  for (const Case& c : cases) {
    auto strokes = UsKeymap::translate(c.text);
    ASSERT_TRUE(strokes) << c.text;
    EXPECT_EQ(*strokes, c.strokes) << c.text;
  }
}

TEST(UsKeymapTest, EveryPrintableAsciiCharacterIsOnTheMap) {
  std::string all;
  // 0x20 through 0x7e inclusive is 0x7e - 0x20 + 1 = 95 characters; the loop stops at 0x7f, which
  // still fits in a char.
  for (char c = 0x20; c <= 0x7e; ++c) all.push_back(c);
  auto strokes = UsKeymap::translate(all);
  ASSERT_TRUE(strokes);
  EXPECT_EQ(strokes->size(), 95u);
}

TEST(UsKeymapTest, RefusesTextWithAnyCharacterOffTheMap) {
  const char* cases[] = {"\t",
                         "pass\n",
                         "ab\r",
                         "caf\xc3\xa9",
                         "\xe4\xb8\xad",
                         "\x7f",
                         "e\xcc\x81" /* e + combining acute */,
                         "ok\xff"};
  // Every case is refused as a whole even when most of it is plain, as in "pass\n": tab, CR, LF,
  // DEL, multibyte UTF-8, a combining accent and the stray byte 0xff are all off the map.
  for (const char* text : cases)
    EXPECT_FALSE(UsKeymap::translate(text)) << testing::PrintToString(text);
}

}  // namespace
}  // namespace vorn::guard
