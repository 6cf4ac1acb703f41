#include "ResolutionScaler.h"

#include <algorithm>

namespace vorn::rtc {

namespace {
// Numerator and denominator of each level's share of the width and height.
constexpr std::pair<int, int> kLevels[] = {{1, 1}, {3, 4}, {1, 2}};
constexpr int kLowest = 2;
// Narrower pictures are not worth making: the viewer would see blocks.
constexpr int kMinWidth = 320;
// Quantisers (H.264 scale) of coarse and of fine pictures.
constexpr double kCoarseQp = 36;
constexpr double kFineQp = 24;
// A step up needs this much more than the minimum at the larger size.
constexpr double kUpMargin = 1.5;
constexpr int64_t kSecondNs = 1'000'000'000;
// Between two steps down; a step up taken back within kFlapNs doubles the
// wait before the next step up, up to kMaxUpWaitNs.
constexpr int64_t kDownWaitNs = kSecondNs;
constexpr int64_t kFlapNs = 10 * kSecondNs;
constexpr int64_t kMaxUpWaitNs = 16 * kSecondNs;
// A rate this many times the one at which a step up was taken back ends the longer waits.
constexpr int64_t kRateGrewPast = 2;
// Pictures that would need this many times the rate at the offered frame
// rate are too large for it (an encoder under its rate control stays near 1).
constexpr double kMaxOvershoot = 1.5;
}  // namespace

std::pair<int, int> ResolutionScaler::sizeAt(int level, int width, int height) {
  auto [num, den] = kLevels[level];
  int w = static_cast<int>(static_cast<int64_t>(width) * num / den) & ~1;
  int h = static_cast<int>(static_cast<int64_t>(height) * num / den) & ~1;
  return {std::max(w, 2), std::max(h, 2)};
}

double ResolutionScaler::bitsPerPixel(int level, int width, int height, int64_t rateBps,
                                      double fps) const {
  auto [w, h] = sizeAt(level, width, height);
  return static_cast<double>(rateBps) / (static_cast<double>(w) * h * std::max(fps, 1.0));
}

void ResolutionScaler::change(int level, int64_t nowNs, int64_t rateBps) {
  if (level < level_) {
    steppedUpNs_ = nowNs;
  } else if (steppedUpNs_) {
    // The step up is taken back: the next one waits longer.
    upWaitNs_ = std::min(upWaitNs_ * 2, kMaxUpWaitNs);
    takenBackAtBps_ = rateBps;
    steppedUpNs_.reset();
  }
  level_ = level;
  changedNs_ = nowNs;
  qp_.reset();
  bytes_.reset();
}

std::pair<int, int> ResolutionScaler::next(int64_t nowNs, int width, int height, int64_t rateBps,
                                           double maxFps, bool mayScale, double offeredFps) {
  recentNs_.push_back(nowNs);
  if (!changedNs_) changedNs_ = nowNs;  // The frame rate is known after a second.
  while (!recentNs_.empty() && recentNs_.front() <= nowNs - kSecondNs) recentNs_.pop_front();
  if (steppedUpNs_ && nowNs - *steppedUpNs_ >= kFlapNs) {
    steppedUpNs_.reset();  // That step held.
    upWaitNs_ = kFirstUpWaitNs;
  }
  if (upWaitNs_ > kFirstUpWaitNs && rateBps >= kRateGrewPast * takenBackAtBps_) {
    upWaitNs_ = kFirstUpWaitNs;  // What took the step back is gone.
  }
  if (!mayScale || width < 2 || height < 2) {
    if (level_ != 0) {
      level_ = 0;
      changedNs_ = nowNs;
      qp_.reset();
    }
    return sizeAt(0, std::max(width, 2), std::max(height, 2));
  }
  // The pictures of the last second (or those the screen offered, when the
  // sender had to skip some), as many as the ceiling lets through.
  double fps =
      std::min(std::max(static_cast<double>(recentNs_.size()), offeredFps), std::max(maxFps, 1.0));
  int64_t since = nowNs - *changedNs_;
  bool coarse = qpUnknown_ || (qp_ && *qp_ >= kCoarseQp);
  bool fine = qp_ && *qp_ <= kFineQp;
  // An encoder that reports no quantiser is judged by its pictures' size:
  // what they would need at the frame rate the screen offers. One that
  // cannot get them under the rate (its coarsest quantiser is not coarse
  // enough for the content) needs smaller pictures however many bits a pixel
  // the rate seems to give, and larger ones only once they would fit.
  double demandBps = bytes_ && qpUnknown_
                         ? *bytes_ * 8 *
                               std::max(static_cast<double>(recentNs_.size()),
                                        std::min(offeredFps, std::max(maxFps, 1.0)))
                         : 0;
  auto [w, h] = sizeAt(level_, width, height);
  double overshoot = demandBps / static_cast<double>(std::max<int64_t>(rateBps, 1));
  double upOvershoot = 0;
  if (level_ > 0) {
    auto [upW, upH] = sizeAt(level_ - 1, width, height);
    upOvershoot = overshoot * (static_cast<double>(upW) * upH) / (static_cast<double>(w) * h);
  }
  if (level_ < kLowest && since >= kDownWaitNs && coarse &&
      sizeAt(level_ + 1, width, height).first >= kMinWidth &&
      (overshoot > kMaxOvershoot ||
       bitsPerPixel(level_, width, height, rateBps, fps) < kMinBitsPerPixel)) {
    change(level_ + 1, nowNs, rateBps);
  } else if (level_ > 0 && since >= upWaitNs_ && upOvershoot <= 1 &&
             (fine || bitsPerPixel(level_ - 1, width, height, rateBps, fps) >=
                          kUpMargin * kMinBitsPerPixel)) {
    change(level_ - 1, nowNs, rateBps);
  }
  return sizeAt(level_, width, height);
}

void ResolutionScaler::onPictureBytes(int64_t bytes) {
  bytes_ = bytes_ ? 0.8 * *bytes_ + 0.2 * static_cast<double>(bytes) : static_cast<double>(bytes);
}

void ResolutionScaler::onQuantiser(int qp) {
  qpUnknown_ = qp < 0;
  if (qp < 0) return;
  qp_ = qp_ ? 0.8 * *qp_ + 0.2 * qp : qp;
}

}  // namespace vorn::rtc
