// The size pictures are encoded at while the sender keeps its frame rate.
//
// A busy screen at a low rate gets too few bits per pixel: the quantiser
// climbs to its worst and text turns to mush at every size. Keeping the frame
// rate then means fewer pixels: the picture is encoded at 3/4 or 1/2 of the
// captured size (even dimensions; the stream restarts with a key frame of the
// new size, which receivers take), and goes back up, one step at a time, once
// the rate gives the larger size enough bits again. Steps down come when both
// the bits per pixel are short and the pictures come out coarse (an encoder
// that reports no quantiser is judged by bits alone), or, for such an
// encoder, when its pictures would need well over the rate at the screen's
// frame rate (its rate control cannot reach the rate on that content; it
// steps up only once the larger pictures would fit); steps up wait longer,
// and longer still after a step up had to be taken back, so that content near
// the line does not switch sizes (and send key frames) again and again; but
// no longer once the rate grew far past the one at which a step up was taken
// back (the bottleneck went).
//
// Pure: the caller gives the time; no threads.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace vorn::rtc {

// Below this many bits per pixel and picture, screen text smears.
constexpr double kMinBitsPerPixel = 0.08;

class ResolutionScaler {
 public:
  // A picture of width × height is about to be encoded at nowNs, with the
  // rate (bit/s) and the frame-rate ceiling of that moment. `mayScale`: the
  // sender gives up resolution rather than frame rate. `offeredFps`: pictures
  // a second the screen gives, when the sender skips some of them to keep to
  // the rate (the frame rate it would keep). The size to encode at.
  std::pair<int, int> next(int64_t nowNs, int width, int height, int64_t rateBps, double maxFps,
                           bool mayScale, double offeredFps = 0);
  // The quantiser the last picture came out with; negative: not reported.
  void onQuantiser(int qp);
  // The size (bytes) of the last picture encoded.
  void onPictureBytes(int64_t bytes);
  // 0: full size, 1: three quarters, 2: half.
  int level() const { return level_; }
  // The size a picture of width × height is encoded at now.
  std::pair<int, int> size(int width, int height) const { return sizeAt(level_, width, height); }

 private:
  static std::pair<int, int> sizeAt(int level, int width, int height);
  double bitsPerPixel(int level, int width, int height, int64_t rateBps, double fps) const;
  void change(int level, int64_t nowNs, int64_t rateBps);

  int level_ = 0;
  std::deque<int64_t> recentNs_;  // Pictures within the last second.
  std::optional<double> qp_;      // Smoothed, at the current level.
  std::optional<double> bytes_;   // Smoothed picture size, at the current level.
  bool qpUnknown_ = false;        // The encoder does not report it.
  std::optional<int64_t> changedNs_;
  std::optional<int64_t> steppedUpNs_;
  int64_t upWaitNs_ = kFirstUpWaitNs;
  int64_t takenBackAtBps_ = 0;  // The rate when the last step up was taken back.

  static constexpr int64_t kFirstUpWaitNs = 2'000'000'000;
};

}  // namespace vorn::rtc
