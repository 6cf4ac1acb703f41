// CPU cost per picture of the two video encoders the agent offers, on 1080p30
// scrolling text (a terminal or a web page being read): x264 as the agent
// runs it (ultrafast, zero latency, one thread) and VP8 (vp8enc, real time).
// Prints one line per codec: CPU and wall milliseconds per picture, the bit
// rate reached and the key frames. Figures only, no verdict.
//
// Usage: codec_bench [pictures=300] [kbit/s=3000]
#include "FixedRate.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vorn::rtc;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A page of "text": rows of glyph-like strokes on white, 20 px per line,
// scrolled up by `offset` pixels.
class TextPage {
 public:
  TextPage() : page_(static_cast<size_t>(kWidth) * kPageHeight, 255) {
    std::mt19937 random(7);
    for (int line = 0; line < kPageHeight / 20; ++line) {
      int x = 12, length = 400 + static_cast<int>(random() % 1400);
      while (x < std::min(length, kWidth - 20)) {
        int glyph = 6 + static_cast<int>(random() % 5);
        if (random() % 7 == 0) {  // A space.
          x += 9;
          continue;
        }
        for (int y = 4; y < 17; ++y)
          for (int dx = 0; dx < glyph; ++dx)
            if ((random() % 3) == 0)
              page_[static_cast<size_t>(line * 20 + y) * kWidth + x + dx] = 30;
        x += glyph + 2;
      }
    }
  }

  std::shared_ptr<PixelBuffer> picture(int offset) const {
    auto buffer = std::make_shared<PixelBuffer>(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* row = &page_[static_cast<size_t>((y + offset) % kPageHeight) * kWidth];
      std::copy(row, row + kWidth, buffer->dataY() + static_cast<size_t>(y) * buffer->strideY());
    }
    std::fill(buffer->dataUV(),
              buffer->dataUV() + static_cast<size_t>(buffer->strideUV()) * kHeight / 2, 128);
    return buffer;
  }

 private:
  static constexpr int kPageHeight = 4000;
  std::vector<uint8_t> page_;
};

struct Result {
  double cpuPerPicture = 0, wallPerPicture = 0, kbps = 0;
  int keyFrames = 0, encoded = 0;
};

Result run(VideoEncoder& encoder, const TextPage& page, int pictures, unsigned kbps) {
  Result result;
  size_t bytes = 0;
  encoder.setCallback([&](const EncodedImage& image, const CodecSpecificInfo*) {
    bytes += image.buffer.size();
    result.encoded++;
    if (image.frameType == FrameType::Key) result.keyFrames++;
    return true;
  });
  testing::startAtFixedRate(encoder, kWidth, kHeight, kbps, kFps);
  encoder.setBitrate(kbps, kFps);
  // Pictures are made before the clock starts.
  std::vector<std::shared_ptr<PixelBuffer>> frames;
  for (int i = 0; i < pictures; ++i) frames.push_back(page.picture(i * 6));  // 6 px a picture
  std::vector<FrameType> delta{FrameType::Delta};
  double cpu = cpuMs(), wall = wallMs();
  for (int i = 0; i < pictures; ++i) {
    VideoFrame frame{frames[static_cast<size_t>(i)], static_cast<int64_t>(i) * 1000000000LL / kFps};
    encoder.encode(frame, nullptr, delta);
  }
  result.cpuPerPicture = (cpuMs() - cpu) / pictures;
  result.wallPerPicture = (wallMs() - wall) / pictures;
  result.kbps = bytes * 8.0 / 1000.0 / (static_cast<double>(pictures) / kFps);
  encoder.releaseEncoder();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int pictures = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  unsigned kbps = argc > 2 ? static_cast<unsigned>(std::max(100, std::atoi(argv[2]))) : 3000;
  TextPage page;
  std::printf("1920x1080 at %d fps, scrolling text, %d pictures, target %u kbit/s\n", kFps,
              pictures, kbps);
  std::printf("%-28s %12s %12s %10s %6s\n", "encoder", "CPU ms/pic", "wall ms/pic", "kbit/s",
              "keys");
  struct Entry {
    const char* name;
    std::unique_ptr<VideoEncoder> encoder;
  };
  std::vector<Entry> entries;
  entries.push_back(
      {"x264 (ultrafast, 1 thread)",
       makeX264Encoder(
           {kVideoCodecH264Name, {{"profile-level-id", "640034"}, {"packetization-mode", "1"}}})});
  entries.push_back({"VP8 (vp8enc, real time)", makeVp8Encoder({kVideoCodecVp8Name, {}})});
  for (auto& e : entries) {
    Result r = run(*e.encoder, page, pictures, kbps);
    std::printf("%-28s %12.2f %12.2f %10.0f %6d\n", e.name, r.cpuPerPicture, r.wallPerPicture,
                r.kbps, r.keyFrames);
  }
  return 0;
}
