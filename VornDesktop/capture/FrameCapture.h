// The capture protocol the session talks to: one display's pictures (and, on
// request, its sound) handed on as they change.
//
// Asynchronous operations complete through their callback exactly once, on
// the capturer's own queue; callers run them one at a time (each after the
// previous one completed). Nothing here throws.
#pragma once

#include "vorn/rtc/Media.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorn {

// What the session wants from the capture. Equal when all four fields are equal.
struct CaptureShape {
  int64_t maxWidth = 1920;   // Widest picture wanted, pixels.
  int64_t fps = 30;          // Frames per second wanted.
  bool showsCursor = false;  // Draw the pointer into the picture.
  bool audio = false;        // Capture the system sound as well.

  friend bool operator==(const CaptureShape&, const CaptureShape&) = default;
};

// The result of a successful start.
struct CaptureStarted {
  // A particular display was asked for and is not there, so another was taken.
  bool missing = false;
  // true: sound is captured; false: sound was asked for but only pictures run;
  // absent: sound was not asked for.
  std::optional<bool> audio;

  friend bool operator==(const CaptureStarted&, const CaptureStarted&) = default;
};

// The one capture failure: no display could be captured. `message` is the
// complete text for the user (and the error's description).
struct CaptureError {
  enum class Kind { noDisplay };
  Kind kind = Kind::noDisplay;
  std::string message;

  const std::string& description() const { return message; }
  static CaptureError noDisplay(std::string message) {
    return CaptureError{Kind::noDisplay, std::move(message)};
  }
};

// Either a value or a CaptureError.
template <class T>
class CaptureResult {
 public:
  CaptureResult(T value) : value_(std::move(value)) {}
  CaptureResult(CaptureError error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  const CaptureError& error() const { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<CaptureError> error_;
};

struct PixelSize {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

class FrameCapture {
 public:
  using StartDone = std::function<void(CaptureResult<CaptureStarted>)>;
  using SwitchDone = std::function<void(CaptureResult<bool>)>;  // The `missing` flag.
  using Done = std::function<void()>;

  virtual ~FrameCapture() = default;

  // The display being captured (x11_display_id.h rule).
  virtual uint32_t displayID() const = 0;
  virtual CaptureShape shape() const = 0;
  // The display's size in pixels.
  virtual PixelSize fullSize() const = 0;
  // The size of the pictures delivered.
  virtual PixelSize size() const = 0;

  // Starts capture of the display `target` (none: the main display).
  virtual void start(std::optional<uint32_t> target, StartDone done) = 0;
  // Changes picture width and frame rate in place; never fails.
  virtual void reshape(int64_t maxWidth, int64_t fps, Done done) = 0;
  // Moves to another display; completes with `missing`.
  virtual void switchTo(std::optional<uint32_t> target, SwitchDone done) = 0;
  // Stops capture and drops the last picture. Synchronous; not from the capture queue.
  virtual void stop() = 0;
  // The last picture delivered, if any. Synchronous; not from the capture queue.
  virtual std::optional<rtc::VideoFrame> latest() = 0;
  // Re-reads which windows are kept out of the picture; never fails.
  virtual void refreshWindows(Done done) = 0;
  // Told, from any thread, when sound that was captured is lost (false) and
  // when it is back (true). Sound that never started is the start's result.
  virtual void setSoundListener(std::function<void(bool live)> listener) { (void)listener; }
};

}  // namespace vorn
