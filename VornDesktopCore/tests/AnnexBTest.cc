/*
 * Checks append, annexB and convert against hand-built byte tables. Every append case starts from
 * a two-byte prefix. A success must add exactly the expected bytes after it. A failure must leave
 * the vector as it was on entry, whether it failed before reading or after writing some units.
 */
#include "vorn/core/AnnexB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using HevcHvccToAnnexB::Bytes;

// Non-empty so that a rollback that cuts too far, or leftover partial output, would show.
const Bytes kPrefix = {0xEE, 0xFF};  // what the caller's vector held before

TEST(AnnexB, AppendTable) {
  struct Case {
    const char* name;
    Bytes input;
    int nalLengthSize;
    bool ok;
    Bytes gained;  // appended after kPrefix when ok
  } cases[] = {
      {"size 0", {0, 0, 0, 1, 0xAA}, 0, false, {}},
      {"size 5", {0, 0, 0, 0, 1, 0xAA}, 5, false, {}},
      {"size negative", {0, 0, 0, 1, 0xAA}, -1, false, {}},
      {"empty input, size 1", {}, 1, true, {}},
      {"empty input, size 4", {}, 4, true, {}},
      {"one unit, size 4", {0, 0, 0, 2, 0xAA, 0xBB}, 4, true, {0, 0, 0, 1, 0xAA, 0xBB}},
      {"two units, size 2",
       {0, 2, 0xAA, 0xBB, 0, 1, 0xCC},
       2,
       true,
       {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}},
      {"two units, size 1",
       {1, 0xAA, 2, 0xBB, 0xCC},
       1,
       true,
       {0, 0, 0, 1, 0xAA, 0, 0, 0, 1, 0xBB, 0xCC}},
      {"size 3", {0, 0, 1, 0x42}, 3, true, {0, 0, 0, 1, 0x42}},
      {"zero length first", {0, 0, 0, 0}, 4, false, {}},
      {"zero length after a good unit", {0, 1, 0xAA, 0, 0, 0, 1, 0xBB}, 2, false, {}},
      {"length past the end", {0, 0, 0, 5, 0xAA, 0xBB}, 4, false, {}},
      {"second length past the end", {0, 1, 0xAA, 0, 9, 0xBB}, 2, false, {}},
      {"stray byte after last unit", {0, 0, 0, 1, 0xAA, 0x00}, 4, false, {}},
      {"input shorter than one field", {0, 0, 1}, 4, false, {}},
  };
  // Each case gets its own copy of the prefix. The "two units, size 1" case reads length 1 and
  // then length 2 from single-byte fields.
  for (const auto& c : cases) {
    Bytes out = kPrefix;
    EXPECT_EQ(HevcHvccToAnnexB::append(c.input, c.nalLengthSize, out), c.ok) << c.name;
    Bytes expected = kPrefix;
    // Failure cases expect only the prefix, which covers both the early size check and the
    // rollback after a written unit.
    if (c.ok) expected.insert(expected.end(), c.gained.begin(), c.gained.end());
    EXPECT_EQ(out, expected) << c.name;
  }
}

TEST(AnnexB, AppendNullBaseIsEmpty) {
  Bytes out = kPrefix;
  // A null base with a non-zero size is treated as empty and succeeds.
  EXPECT_TRUE(HevcHvccToAnnexB::append(nullptr, 12, 4, out));
  EXPECT_EQ(out, kPrefix);
  // The size check runs before the null check, so a bad size still fails.
  EXPECT_FALSE(HevcHvccToAnnexB::append(nullptr, 0, 7, out));
  EXPECT_EQ(out, kPrefix);
}

TEST(AnnexB, LargeUnitWithFourByteLength) {
  Bytes payload(70000);
  // Varying bytes make a shifted or dropped byte show up.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  // A length that needs three of the four bytes shows that the field is read whole.
  Bytes input = {0x00, 0x01, 0x11, 0x70};  // 70000
  input.insert(input.end(), payload.begin(), payload.end());
  Bytes out;
  ASSERT_TRUE(HevcHvccToAnnexB::append(input, 4, out));
  Bytes expected = {0, 0, 0, 1};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(out, expected);
}

TEST(AnnexB, ParameterSetsSkipEmptyOnes) {
  // The empty set in the middle must leave no lone start code.
  const std::vector<Bytes> sets = {{0x40, 0x01}, {}, {0x42}, {0x44, 0x01}};
  EXPECT_EQ(HevcHvccToAnnexB::annexB(sets),
            (Bytes{0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x42, 0, 0, 0, 1, 0x44, 0x01}));
  EXPECT_EQ(HevcHvccToAnnexB::annexB({}), Bytes{});
  EXPECT_EQ(HevcHvccToAnnexB::annexB(std::vector<Bytes>{{}, {}}), Bytes{});
}

TEST(AnnexB, ConvertTable) {
  const std::vector<Bytes> sets = {{0x40}, {}, {0x42}};
  struct Case {
    const char* name;
    Bytes input;
    int nalLengthSize;
    std::optional<Bytes> expected;
  } cases[] = {
      {"sets then unit",
       {0, 1, 0x26},
       2,
       Bytes{0, 0, 0, 1, 0x40, 0, 0, 0, 1, 0x42, 0, 0, 0, 1, 0x26}},
      {"empty input gives the sets", {}, 4, Bytes{0, 0, 0, 1, 0x40, 0, 0, 0, 1, 0x42}},
      {"bad input gives nothing", {0, 0, 0, 0}, 4, std::nullopt},
      {"bad size gives nothing", {0, 1, 0x26}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The empty-input case gets the sets alone because append reports success. A bad size gives
    // nothing even though the sets are fine.
    EXPECT_EQ(HevcHvccToAnnexB::convert(c.input, c.nalLengthSize, sets), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vorn
