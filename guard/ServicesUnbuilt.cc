// Placeholders until the caret and pasteboard services are built:
// their commands have no effect.
#include "CaretWatch.h"
#include "Pasteboard.h"

namespace vorn::guard {

struct CaretWatch::State {};
CaretWatch::CaretWatch() : state_(nullptr) {}
CaretWatch::~CaretWatch() = default;
void CaretWatch::set(bool) {}

struct Pasteboard::State {};
Pasteboard::Pasteboard() : state_(nullptr) {}
Pasteboard::~Pasteboard() = default;
void Pasteboard::watch(bool) {}
void Pasteboard::paste() {}

}  // namespace vorn::guard
