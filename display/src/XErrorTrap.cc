/*
 * Counts X errors through one process-wide handler while a trap is set; ok() syncs, compares the
 * count with its mark, then moves the mark forward.
 */
#include "XErrorTrap.h"

namespace vorn::display {
namespace {

int errorCount = 0;

int countError(Display*, XErrorEvent*) {
  ++errorCount;
  return 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display)
    : display_(display), previous_(XSetErrorHandler(countError)), errorsBefore_(errorCount) {}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
}

bool XErrorTrap::ok() {
  XSync(display_, False);
  const bool clean = errorCount == errorsBefore_;
  errorsBefore_ = errorCount;
  return clean;
}

}  // namespace vorn::display
