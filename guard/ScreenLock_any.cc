#include "ScreenLock_any.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace vorn::guard {
namespace {

class AnyScreenLock : public ScreenLock {
 public:
  AnyScreenLock(std::vector<std::unique_ptr<ScreenLock>> lockers, XConnection* connection)
      : lockers_(std::move(lockers)), x_(connection) {
    last_ = locked();
    for (auto& locker : lockers_) {
      locker->watch([this](bool) {
        bool now = locked();
        if (now == last_) return;
        last_ = now;
        if (changed_) changed_(now);
      });
    }
  }

  bool present() override {
    for (auto& locker : lockers_)
      if (locker->present()) return true;
    return false;
  }

  bool locked() override {
    for (auto& locker : lockers_)
      if (locker->locked()) return true;
    return false;
  }

  void requestLock() override {
    for (auto& locker : lockers_)
      if (locker->present()) locker->requestLock();
  }

  void wake() override {
    if (x_) {
      Display* display = x_->display();
      XResetScreenSaver(display);
      int event = 0, error = 0;
      if (DPMSQueryExtension(display, &event, &error) && DPMSCapable(display)) {
        DPMSForceLevel(display, DPMSModeOn);
      }
      XFlush(display);
    }
    for (auto& locker : lockers_)
      if (locker->present()) locker->wake();
  }

  void watch(std::function<void(bool)> changed) override { changed_ = std::move(changed); }

 private:
  std::vector<std::unique_ptr<ScreenLock>> lockers_;
  XConnection* x_;
  bool last_ = false;
  std::function<void(bool)> changed_;
};

}  // namespace

std::unique_ptr<ScreenLock> makeAnyScreenLock(std::vector<std::unique_ptr<ScreenLock>> lockers,
                                              XConnection* connection) {
  return std::make_unique<AnyScreenLock>(std::move(lockers), connection);
}

}  // namespace vorn::guard
