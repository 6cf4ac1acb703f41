// Placeholders until the window, mode, caret and pasteboard services are built:
// their commands have no effect.
#include "CaretWatch.h"
#include "Modes.h"
#include "Pasteboard.h"
#include "Windows.h"

namespace vorn::guard {

struct Windows::State {};
Windows::Windows() : state_(nullptr) {}
Windows::~Windows() = default;
int Windows::moveIn(const Rect&, const std::vector<Rect>&) { return 0; }
int Windows::back() { return 0; }

struct Modes::State {};
Modes::Modes() : state_(nullptr) {}
Modes::~Modes() = default;
Json Modes::list(uint32_t) {
  return {{"type", "modes"}, {"modes", Json::array()}, {"w", 0}, {"h", 0}};
}
Json Modes::set(uint32_t, int64_t) { return {{"type", "mode"}, {"ok", false}}; }
void Modes::restore(std::optional<uint32_t>) {}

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
