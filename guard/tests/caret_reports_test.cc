/*
 * Unit tests of CaretReports with no desktop. Each call to next takes the current focus (element,
 * caret rectangle, frame rectangle) or nullopt and returns a message only when what it would write
 * differs from the last one. The number passed to the constructor is the last field number used,
 * and each newly focused element takes the next one. Parameterised cases cover how the rectangle
 * is chosen and rounded, and the editable rule over five accessibility flags; randomField is
 * checked for its range.
 */
#include "CaretReports.h"

#include <gtest/gtest.h>

namespace vorn::guard {
namespace {

// Argument order is element, caret, frame; the frame defaults to none.
CaretFocus at(const std::string& element, std::optional<Rect> caret,
              std::optional<Rect> frame = std::nullopt) {
  return CaretFocus{element, caret, frame};
}

Json caretMessage(int64_t field, double x, double y, double w, double h) {
  return {{"type", "caret"}, {"field", field}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

const Json kNoField = {{"type", "caret"}, {"field", nullptr}};

TEST(CaretReports, WritesOnlyChanges) {
  // Starting at 41, the first element gets field 42.
  CaretReports reports(41);
  EXPECT_EQ(reports.next(at("a", Rect{10, 20, 1, 16})), caretMessage(42, 10, 20, 1, 16));
  EXPECT_EQ(reports.next(at("a", Rect{10, 20, 1, 16})), std::nullopt);
  // A move that rounds to the same values is no change.
  EXPECT_EQ(reports.next(at("a", Rect{10.04, 20, 1, 16})), std::nullopt);
  // An 8-pixel move changes x, so it is written again under the same field.
  EXPECT_EQ(reports.next(at("a", Rect{18, 20, 1, 16})), caretMessage(42, 18, 20, 1, 16));
  // Losing the focus is written once as a null field; repeating it writes nothing.
  EXPECT_EQ(reports.next(std::nullopt), kNoField);
  EXPECT_EQ(reports.next(std::nullopt), std::nullopt);
}

TEST(CaretReports, FieldGoesUpOnEveryOtherElement) {
  CaretReports reports(7);
  EXPECT_EQ(reports.next(at("a", Rect{1, 1, 0, 10}))->at("field"), 8);
  EXPECT_EQ(reports.next(at("b", Rect{1, 1, 0, 10}))->at("field"), 9);
  // Going back is a focus change too: the number is not remembered per field.
  EXPECT_EQ(reports.next(at("a", Rect{1, 1, 0, 10}))->at("field"), 10);
  // Losing the focus and finding the same element again counts as a change.
  EXPECT_EQ(reports.next(std::nullopt), kNoField);
  EXPECT_EQ(reports.next(at("a", Rect{1, 1, 0, 10}))->at("field"), 11);
}

TEST(CaretReports, RestartWritesARepeatAndKeepsTheNumber) {
  CaretReports reports(100);
  ASSERT_TRUE(reports.next(at("a", Rect{5, 5, 1, 12})));
  reports.restart();
  // After restart the unchanged focus is written again, now as 102 (100, then 101 for the first
  // sighting, then 102): the counter goes on.
  EXPECT_EQ(reports.next(at("a", Rect{5, 5, 1, 12})), caretMessage(102, 5, 5, 1, 12));
  reports.restart();
  EXPECT_EQ(reports.next(std::nullopt), kNoField);
}

struct RectCase {
  const char* name;
  std::optional<Rect> caret, frame;
  Json expected;  // The message for field 1.
};

class CaretRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(CaretRectTest, ChoosesAndRoundsTheRectangle) {
  // Starting from 0, each case's element gets field 1.
  CaretReports reports(0);
  EXPECT_EQ(reports.next(at("e", GetParam().caret, GetParam().frame)), GetParam().expected);
}

const Rect kFrame{100, 200, 300, 30};

// Rounding is to one decimal with halves going away from zero: 1.25 gives 1.3, -2.25 gives -2.3,
// 0.05 gives 0.1, 14.449 gives 14.4. A caret 1 or 400 high, or no caret, falls back to the frame;
// a zero-width frame leaves only the field.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaretRectTest,
    ::testing::Values(
        RectCase{"caret", Rect{110, 205, 0, 18}, kFrame, caretMessage(1, 110, 205, 0, 18)},
        RectCase{"roundsHalvesAway", Rect{1.25, -2.25, 0.05, 14.449}, kFrame,
                 caretMessage(1, 1.3, -2.3, 0.1, 14.4)},
        RectCase{"flatCaretUsesFrame", Rect{110, 205, 0, 1}, kFrame,
                 caretMessage(1, 100, 200, 300, 30)},
        RectCase{"tallCaretUsesFrame", Rect{110, 205, 0, 400}, kFrame,
                 caretMessage(1, 100, 200, 300, 30)},
        RectCase{"noCaretUsesFrame", std::nullopt, kFrame, caretMessage(1, 100, 200, 300, 30)},
        RectCase{"emptyFrameGivesFieldOnly", std::nullopt, Rect{100, 200, 0, 30},
                 Json{{"type", "caret"}, {"field", 1}}},
        RectCase{"nothingGivesFieldOnly", std::nullopt, std::nullopt,
                 Json{{"type", "caret"}, {"field", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EditableCase {
  const char* name;
  bool textRole, passwordRole, editableState, enabled, sensitive, expected;
};

class EditableTest : public ::testing::TestWithParam<EditableCase> {};

TEST_P(EditableTest, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(
      CaretReports::editable(c.textRole, c.passwordRole, c.editableState, c.enabled, c.sensitive),
      c.expected);
}

// Only text or password roles qualify; a text role also needs the editable state, while password
// does not. Either enabled or sensitive suffices, so only both false disables.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditableTest,
    ::testing::Values(EditableCase{"entry", true, false, true, true, true, true},
                      EditableCase{"readOnlyEntry", true, false, false, true, true, false},
                      EditableCase{"password", false, true, false, true, true, true},
                      EditableCase{"disabledEntry", true, false, true, false, false, false},
                      EditableCase{"disabledPassword", false, true, true, false, false, false},
                      EditableCase{"onlySensitive", true, false, true, false, true, true},
                      EditableCase{"button", false, false, false, true, true, false},
                      EditableCase{"editableNonText", false, false, true, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaretReports, RandomFieldsStayInRangeAndDiffer) {
  std::set<int64_t> seen;
  // Eight draws must all lie in 1 to 999999 and include at least two different values.
  for (int i = 0; i < 8; ++i) {
    int64_t field = CaretReports::randomField();
    EXPECT_GE(field, 1);
    EXPECT_LE(field, 999999);
    seen.insert(field);
  }
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace vorn::guard
