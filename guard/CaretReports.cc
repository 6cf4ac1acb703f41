/*
 * Turns one tick's focus finding into a caret message. A new element identity advances the field
 * number. The caret rectangle is used when plausible, else the element's frame, and coordinates
 * are rounded to one decimal. A message whose JSON text equals the last one sent is suppressed;
 * restart() clears the element and the last text, so the next message goes out.
 */
#include "CaretReports.h"

#include <cmath>
#include <random>

namespace vorn::guard {
namespace {

double round1(double value) { return std::round(value * 10) / 10; }  // Halves away from zero.

std::optional<Rect> usableCaret(const std::optional<Rect>& r) {
  // A caret needs a height strictly between 1 and 400; width 0 is allowed, as for a caret after
  // the last character.
  if (r && r->h > 1 && r->h < 400 && r->w >= 0) return r;
  return std::nullopt;
}

std::optional<Rect> usableFrame(const std::optional<Rect>& r) {
  if (r && r->w > 0 && r->h > 0) return r;
  return std::nullopt;
}

}  // namespace

int64_t CaretReports::randomField() {
  std::random_device seed;
  std::mt19937_64 engine(seed());
  return std::uniform_int_distribution<int64_t>(1, 999999)(engine);
}

bool CaretReports::editable(bool textRole, bool passwordRole, bool editableState, bool enabled,
                            bool sensitive) {
  if (!textRole && !passwordRole) return false;
  // A widget counts as disabled only when it is neither enabled nor sensitive; either one is
  // enough.
  if (!enabled && !sensitive) return false;  // Disabled widgets lose both.
  return editableState || passwordRole;
}

std::optional<Json> CaretReports::next(const std::optional<CaretFocus>& focus) {
  Json message = {{"type", "caret"}, {"field", nullptr}};
  if (focus) {
    // Each change of element bumps the field, e.g. 41 to 42; coming back to an earlier element
    // bumps it again.
    if (!element_ || *element_ != focus->element) {
      element_ = focus->element;
      ++field_;
    }
    message["field"] = field_;
    auto rect = usableCaret(focus->caret);
    if (!rect) rect = usableFrame(focus->frame);
    if (rect) {
      message["x"] = round1(rect->x);
      message["y"] = round1(rect->y);
      message["w"] = round1(rect->w);
      message["h"] = round1(rect->h);
    }
  } else {
    // Losing focus forgets the element, so even refocusing the same one gets a new field number.
    element_.reset();
  }
  std::string text = message.dump();  // Keys come sorted.
  // Compared as dumped text, so with nothing focused the first {"field":null} message goes out and
  // its repeats don't.
  if (last_ && *last_ == text) return std::nullopt;
  last_ = std::move(text);
  return message;
}

void CaretReports::restart() {
  element_.reset();
  last_.reset();
}

}  // namespace vorn::guard
