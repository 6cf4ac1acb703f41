// Video source, capturer and tracks. They live apart from peer connections:
// a connection rebuilt on the same tracks keeps the source and its capture.
#pragma once

#include "vorn/rtc/Media.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::rtc {

// Takes pictures from a capturer and hands each to every sender attached to
// it. Thread-safe; a picture is passed on by reference, never copied.
class VideoSource {
 public:
  using Sink = std::function<void(const VideoFrame&)>;

  explicit VideoSource(bool isScreencast) : isScreencast_(isScreencast) {}
  bool isScreencast() const { return isScreencast_; }

  void onFrame(const VideoFrame& frame) {
    std::vector<std::shared_ptr<Sink>> sinks;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (auto it = sinks_.begin(); it != sinks_.end();) {
        if (auto sink = it->lock()) {
          sinks.push_back(std::move(sink));
          ++it;
        } else {
          it = sinks_.erase(it);
        }
      }
    }
    for (auto& sink : sinks) (*sink)(frame);
  }

  // The source holds sinks weakly: a sink ends when its owner drops it.
  void addSink(const std::shared_ptr<Sink>& sink) {
    std::lock_guard<std::mutex> guard(mutex_);
    sinks_.push_back(sink);
  }

 private:
  bool isScreencast_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Sink>> sinks_;
};

// Hands frames to a source (rotation 0, time stamp in nanoseconds).
class VideoCapturer {
 public:
  explicit VideoCapturer(std::shared_ptr<VideoSource> source) : source_(std::move(source)) {}
  void capturer(const VideoFrame& frame) { source_->onFrame(frame); }

 private:
  std::shared_ptr<VideoSource> source_;
};

class AudioSource {};

class MediaStreamTrack {
 public:
  MediaStreamTrack(std::string kind, std::string trackId)
      : kind_(std::move(kind)), trackId_(std::move(trackId)) {}
  virtual ~MediaStreamTrack() = default;
  const std::string& kind() const { return kind_; }
  const std::string& trackId() const { return trackId_; }
  bool isEnabled() const { return enabled_.load(); }
  void setEnabled(bool enabled) { enabled_.store(enabled); }

 private:
  std::string kind_, trackId_;
  std::atomic<bool> enabled_{true};
};

class VideoTrack : public MediaStreamTrack {
 public:
  VideoTrack(std::shared_ptr<VideoSource> source, std::string trackId)
      : MediaStreamTrack("video", std::move(trackId)), source_(std::move(source)) {}
  const std::shared_ptr<VideoSource>& source() const { return source_; }

 private:
  std::shared_ptr<VideoSource> source_;
};

// A disabled audio track sends silence.
class AudioTrack : public MediaStreamTrack {
 public:
  AudioTrack(std::shared_ptr<AudioSource> source, std::string trackId)
      : MediaStreamTrack("audio", std::move(trackId)), source_(std::move(source)) {}

 private:
  std::shared_ptr<AudioSource> source_;
};

}  // namespace vorn::rtc
