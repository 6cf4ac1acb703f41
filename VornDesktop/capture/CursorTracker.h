// Samples the pointer 60 times a second on the main thread and reports what
// changed: its position relative to the captured display, whether it is on
// that display, and the identity of its shape, with the shape's image the
// first time it is seen (or when the shape switches).
//
// start, stop and setDisplay may be called from any thread: they post
// themselves to the main queue and take effect in call order. onChange runs
// on the main thread; the owner hops to its own queue. Callbacks from the
// timer hold the tracker weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "capture/CursorImage.h"
#include "capture/CursorSource.h"
#include "vorn/core/Cursor.h"
#include "vorn/dispatch.h"

namespace vorn {

class CursorTracker : public std::enable_shared_from_this<CursorTracker> {
 public:
  using OnChange = std::function<void(const CursorState&, const std::optional<CursorImage>&)>;

  // `source` defaults to the X11 one.
  static std::shared_ptr<CursorTracker> create(uint32_t displayID, OnChange onChange,
                                               std::unique_ptr<CursorSource> source = nullptr);
  ~CursorTracker();

  void start();
  void stop();
  void setDisplay(uint32_t displayID);

  // One sample, on the main thread (the timer's work; public for tests).
  void sample();

  // The shape's name: the pixels' FNV-1a hash, seeded with the bitmap size
  // and the hot spot. Pixels are hashed as the server gives them: 32-bit
  // premultiplied ARGB values, little-endian.
  static uint64_t hashOf(const PointerImage& image);

 private:
  CursorTracker(uint32_t displayID, OnChange onChange, std::unique_ptr<CursorSource> source);
  struct Identified {
    CursorImage image;
    bool isNew = false;
  };
  std::optional<Identified> identify(const Rect& bounds);

  OnChange onChange_;
  std::unique_ptr<CursorSource> source_;
  std::shared_ptr<RepeatingTimer> timer_;
  uint32_t displayID_;
  std::optional<CursorState> last_;
  std::map<uint64_t, CursorImage> images_;
  std::optional<CursorImage> currentImage_;
  int64_t tick_ = 0;
};

}  // namespace vorn
