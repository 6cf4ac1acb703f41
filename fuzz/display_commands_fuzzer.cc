// desktop-display's command lines through the parser and the helper, over a
// display slot that always works.
#include "Helper.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vorn::display;

namespace {

// A virtual screen that exists after create() and accepts every resize. It traps when asked for a
// side outside FitSize's bounds, so the fuzzer reports it.
class WorkingScreen final : public VirtualScreen {
 public:
  bool available() const override { return true; }
  bool exists() const override { return exists_; }
  // 77 while the screen exists, 0 otherwise.
  uint32_t id() const override { return exists_ ? 77 : 0; }
  // The last size resized to; none before the first resize or after release().
  std::optional<Size> bounds() const override { return shown_; }
  std::optional<std::string> create() override {
    exists_ = true;
    return std::nullopt;
  }
  bool resize(Size size) override {
    // What the helper asks for is always within the documented bounds.
    if (size.width < FitSize::minSide || size.height < FitSize::minSide ||
        size.width > FitSize::maxSide || size.height > FitSize::maxSide) {
      __builtin_trap();
    }
    shown_ = size;
    return true;
  }
  bool makeMain() override { return true; }
  void release() override {
    exists_ = false;
    shown_.reset();
  }
  void onGone(std::function<void()>) override {}
  int eventFd() const override { return -1; }
  void processEvents() override {}

 private:
  bool exists_ = false;
  std::optional<Size> shown_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WorkingScreen screen;
  bool ended = false;
  // Replies are serialized and dropped; the end callback sets `ended`, which stops the line loop
  // below.
  Helper helper(
      screen, [](const vorn::Json& reply) { (void)reply.dump(); }, [&] { ended = true; });
  helper.start();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Lines are fed one at a time until the input runs out or the helper ends. A final line without
  // a line feed is handled too, and empty lines are passed as they are.
  while (!input.empty() && !ended) {
    const size_t end = input.find('\n');
    helper.handleLine(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
