// Pixel scroll deltas as X wheel clicks.
#pragma once

namespace vorn::input {

// X wheel buttons: 4 up, 5 down, 6 left, 7 right.
struct WheelClicks {
  unsigned button = 0;
  int count = 0;
};

// Turns the viewer's pixel deltas into whole wheel clicks of one axis. The part
// of a delta below one click is carried to the next delta in the same
// direction; a change of direction drops it, so a reversal acts at once.
class ScrollWheel {
 public:
  // One wheel click scrolls about as far as one browser wheel notch.
  static constexpr double kPixelsPerClick = 100.0;
  // Larger deltas of one command are cut to this many pixels.
  static constexpr double kMaxDelta = 2000.0;

  // `negative` and `positive` are the buttons for each direction (4/5 or 6/7).
  ScrollWheel(unsigned negative, unsigned positive) : negative_(negative), positive_(positive) {}

  // A positive delta scrolls down (or right), as browser wheel deltas do.
  WheelClicks add(double pixels);

 private:
  unsigned negative_, positive_;
  double carried_ = 0;
};

}  // namespace vorn::input
