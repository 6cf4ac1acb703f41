/*
 * Tracks the pointer on one display. A repeating main-queue timer calls sample, which reads the
 * display bounds and pointer location from the CursorSource. On alternate ticks it also
 * re-identifies the pointer's shape through identify, then calls onChange with the state and, when
 * the shape is new or has switched, its image. Shapes are named by hashOf and cached in images_
 * with their PNG, so a shape seen before is reported without encoding it again. start, stop and
 * setDisplay only post work to the main queue, so every field is touched there.
 */
#include "capture/CursorTracker.h"

#include <cmath>

#include "capture/Base64.h"
#include "capture/PointerPng.h"

namespace vorn {

namespace {

// Negative, NaN and infinite values become 0; others are truncated, so 2.9 gives 2.
uint64_t unsignedOf(double value) {
  return value < 0 || !std::isfinite(value) ? 0 : static_cast<uint64_t>(value);
}

// Lowercase base-36 digits, most significant first: 71 is 1*36 + 35, giving "1z".
std::string base36(uint64_t value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  }
  return digits;
}

}  // namespace

std::shared_ptr<CursorTracker> CursorTracker::create(uint32_t displayID, OnChange onChange,
                                                     std::unique_ptr<CursorSource> source) {
  // A null source means the X11 one, so source_ is never null.
  if (!source) source = CursorSource::x11();
  // Plain new because the constructor is private; being owned by a shared_ptr is what lets
  // weak_from_this work in start, stop and setDisplay.
  return std::shared_ptr<CursorTracker>(
      new CursorTracker(displayID, std::move(onChange), std::move(source)));
}

CursorTracker::CursorTracker(uint32_t displayID, OnChange onChange,
                             std::unique_ptr<CursorSource> source)
    : onChange_(std::move(onChange)), source_(std::move(source)), displayID_(displayID) {}

CursorTracker::~CursorTracker() {
  if (timer_) timer_->cancel();
}

void CursorTracker::start() {
  std::weak_ptr<CursorTracker> weak = weak_from_this();
  MainQueue::shared().async([weak] {
    auto self = weak.lock();
    // A second start while the timer exists does nothing; the first sample runs at once instead of
    // 16 ms later.
    if (!self || self->timer_) return;
    // 1/60 s, rounded down to whole milliseconds.
    self->timer_ = MainQueue::shared().every(std::chrono::milliseconds(16), [weak] {
      if (auto tracker = weak.lock()) tracker->sample();
    });
    self->sample();
  });
}

void CursorTracker::stop() {
  std::weak_ptr<CursorTracker> weak = weak_from_this();
  MainQueue::shared().async([weak] {
    auto self = weak.lock();
    if (!self || !self->timer_) return;
    self->timer_->cancel();
    self->timer_.reset();
  });
}

void CursorTracker::setDisplay(uint32_t displayID) {
  std::weak_ptr<CursorTracker> weak = weak_from_this();
  MainQueue::shared().async([weak, displayID] {
    auto self = weak.lock();
    if (!self) return;
    self->displayID_ = displayID;
    // The cached ids carry the old display's size and their w and h are fractions of it, so they
    // are dropped; clearing last_ makes the immediate sample report even an unchanged position.
    self->images_.clear();
    self->currentImage_.reset();
    self->last_.reset();
    self->sample();
  });
}

uint64_t CursorTracker::hashOf(const PointerImage& image) {
  const uint64_t pw = static_cast<uint64_t>(image.width);
  const uint64_t ph = static_cast<uint64_t>(image.height);
  // The seed mixes the bitmap size with the hot spot in sixteenths of a pixel (a hotX of 2.5 adds
  // 40 << 16), so equal pixels with another size or hot spot get another name.
  const uint64_t seed = fnv1aOffsetBasis ^ ((pw << 32) | ph) ^ unsignedOf(image.hotY * 16.0) ^
                        (unsignedOf(image.hotX * 16.0) << 16);
  return fnv1a(image.pixels.data(), image.pixels.size() * sizeof(uint32_t), seed);
}

void CursorTracker::sample() {
  const Rect bounds = source_->bounds(displayID_);
  if (!(bounds.width > 0)) return;
  const auto location = source_->location();
  if (!location) return;
  ++tick_;
  std::optional<CursorImage> report;
  // While a shape is known, it is examined on every second sample only.
  if (!currentImage_ || tick_ % 2 == 0) {
    if (auto identified = identify(bounds)) {
      // A cached shape is reported again when it replaces another, so the receiver gets the image
      // on every switch, not only the first time it is seen.
      if (identified->isNew || !currentImage_ || identified->image.id != currentImage_->id) {
        report = identified->image;
      }
      currentImage_ = identified->image;
    }
  }
  // Nothing is reported until some shape has been identified.
  if (!currentImage_) return;
  const auto position = cursorPosition(location->x, location->y, bounds);
  CursorState state{position.x, position.y, position.inside, currentImage_->id};
  // Without a new image, onChange runs only when CursorState::differs finds the state changed from
  // the last one reported.
  if (!report && !state.differs(last_)) return;
  last_ = state;
  if (onChange_) onChange_(state, report);
}

std::optional<CursorTracker::Identified> CursorTracker::identify(const Rect& bounds) {
  // When the shape cannot be read or encoded, the current image stands, marked not new, so a
  // passing failure neither loses nor re-reports it.
  auto fallback = [this]() -> std::optional<Identified> {
    if (!currentImage_) return std::nullopt;
    return Identified{*currentImage_, false};
  };
  auto shape = source_->shape();
  // Points are pixels on X, so the shape's size in points is its pixel size.
  if (!shape || shape->width < 1 || shape->height < 1) return fallback();
  const uint64_t hash = hashOf(*shape);
  if (auto found = images_.find(hash); found != images_.end()) {
    return Identified{found->second, false};
  }
  auto png = PointerPng::encode(*shape);
  if (!png) return fallback();
  CursorImage image;
  // The id adds the display size to the hash, as in "1z-1920x1080"; the cache is keyed by the hash
  // alone, and setDisplay empties it when the display changes.
  image.id = base36(hash) + "-" + std::to_string(static_cast<int64_t>(bounds.width)) + "x" +
             std::to_string(static_cast<int64_t>(bounds.height));
  image.png = Base64::encode(*png);
  // w and h are the shape's size as fractions of the display, hx and hy the hot spot as fractions
  // of the shape: a 32 px shape on a 1920 px wide display gives w 1/60.
  image.w = shape->width / bounds.width;
  image.h = shape->height / bounds.height;
  image.hx = static_cast<double>(shape->hotX) / shape->width;
  image.hy = static_cast<double>(shape->hotY) / shape->height;
  image.image = std::move(*shape);
  // The cache is emptied whole once it holds more than 64 shapes, so it holds at most 65.
  if (images_.size() > 64) images_.clear();
  images_[hash] = image;
  return Identified{std::move(image), true};
}

}  // namespace vorn
