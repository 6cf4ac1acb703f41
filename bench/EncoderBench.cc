// The agent's H.264 encoder on synthetic 1920×1080 screens at 30 frames a
// second, one line per content and rate: frames the encoder could keep up
// with, bitrate, mean quantiser, CPU cores at 30 frames a second; busy
// content encoded at 3/4 and 1/2 size with what the scaling costs; and for a
// screen that stops, how far the refinement passes get. Prints figures and
// the goals beside them; asserts nothing.
//   bench/encoder_bench [seconds]
#include "ScaledPictures.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vorn::rtc;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// A terminal of 8 × 16 cells; `glyphOf(row, column)` picks each cell's strokes.
void paintText(PixelBuffer& p, const std::function<uint32_t(int, int)>& glyphOf) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint32_t g = glyphOf(y / 16, x / 8);
      int cx = x % 8, cy = y % 16;
      bool inGlyph = g != 0 && cx >= 1 && cx <= 5 && cy >= 3 && cy <= 13;
      bool stroke = inGlyph && (((g >> (cx + 3)) & 1 && (cy == 3 || cy == 8 || cy == 13)) ||
                                ((g >> (cy + 8)) & 1 && (cx == 1 || cx == 5)));
      p.dataY()[y * p.strideY() + x] = stroke ? 230 : 16;
    }
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth; ++x) p.dataUV()[y * p.strideUV() + x] = 128;
}

std::shared_ptr<PixelBuffer> picture(const std::string& content, int frame) {
  auto p = std::make_shared<PixelBuffer>(kWidth, kHeight);
  if (content == "text scrolling") {
    // Lines of prose, 40–110 characters long, one line up per picture.
    paintText(*p, [frame](int row, int column) -> uint32_t {
      uint32_t line = static_cast<uint32_t>(row + frame);
      int length = 40 + static_cast<int>(hash(line) % 70);
      if (column >= length || hash(line * 131 + column) % 6 == 0) return 0;
      return hash(line * 977 + column) | 1;
    });
  } else if (content == "random characters") {
    paintText(*p, [frame](int row, int column) -> uint32_t {
      return hash(static_cast<uint32_t>(frame * 100003 + row * 1009 + column)) | 1;
    });
  } else if (content == "video-like") {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        p->dataY()[y * p->strideY() + x] = static_cast<uint8_t>(
            128 + 60 * ((x + 7 * frame) % 256 < 128 ? 1 : -1) * ((y + 3 * frame) % 200) / 200 +
            (hash(static_cast<uint32_t>(y * kWidth + x + frame)) & 15));
    for (int y = 0; y < kHeight / 2; ++y)
      for (int x = 0; x < kWidth; ++x)
        p->dataUV()[y * p->strideUV() + x] = static_cast<uint8_t>(128 + (x + frame) % 40 - 20);
  } else {  // still
    paintText(*p, [](int row, int column) -> uint32_t {
      return column < 90 ? hash(static_cast<uint32_t>(row * 977 + column)) | 1 : 0;
    });
  }
  return p;
}

struct Result {
  double fps = 0, kbps = 0, meanQp = 0, cores = 0, scaleMs = 0;
};

// At width × height (smaller than the screen: scaled as the sender does,
// the scaling counted in the figures and also given per picture).
Result run(const std::string& content, unsigned kbps, double seconds, int width = kWidth,
           int height = kHeight) {
  auto encoder = makeX264Encoder({kVideoCodecH264Name, {{"profile-level-id", "42e01f"}}});
  int64_t bytes = 0, frames = 0, qpSum = 0;
  encoder->setCallback([&](const EncodedImage& image, const CodecSpecificInfo*) {
    bytes += static_cast<int64_t>(image.buffer.size());
    qpSum += image.qp;
    ++frames;
    return true;
  });
  VideoEncoderSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.startBitrate = settings.maxBitrate = kbps;
  settings.maxFramerate = 60;  // What the preset tells it; the screen gives 30.
  encoder->startEncode(settings, 1);
  int count = static_cast<int>(seconds * kFps);
  std::vector<std::shared_ptr<PixelBuffer>> pictures;
  for (int i = 0; i < count; ++i) pictures.push_back(picture(content, i));
  ScaledPictures scaler;
  double scaleSeconds = 0;
  double cpu0 = processCpuSeconds();
  auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    VideoFrame frame{pictures[i], 1'000'000'000LL + i * 1'000'000'000LL / kFps};
    auto scale0 = std::chrono::steady_clock::now();
    frame = scaler.scale(frame, width, height);
    scaleSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - scale0).count();
    encoder->encode(frame, nullptr, {FrameType::Delta});
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double cpu = processCpuSeconds() - cpu0;
  Result r;
  r.scaleMs = count ? scaleSeconds * 1000 / count : 0;
  r.fps = frames / wall;
  r.kbps = bytes * 8.0 / seconds / 1000;
  r.meanQp = frames ? static_cast<double>(qpSum) / frames : 0;
  r.cores = cpu / seconds;  // CPU per second of 30-frame video.
  return r;
}

void refinement(unsigned kbps) {
  auto encoder = makeX264Encoder({kVideoCodecH264Name, {{"profile-level-id", "42e01f"}}});
  std::vector<std::pair<int, int64_t>> out;
  encoder->setCallback([&](const EncodedImage& image, const CodecSpecificInfo*) {
    out.emplace_back(image.qp, static_cast<int64_t>(image.buffer.size()));
    return true;
  });
  VideoEncoderSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.startBitrate = settings.maxBitrate = kbps;
  settings.maxFramerate = 60;
  encoder->startEncode(settings, 1);
  int64_t t = 1'000'000'000;
  for (int i = 0; i < 30; ++i, t += 33'000'000)
    encoder->encode({picture("random characters", i), t}, nullptr, {FrameType::Delta});
  auto still = picture("still", 0);
  encoder->encode({still, t}, nullptr, {FrameType::Delta});
  std::printf("  still after busy, %5u kbit/s: moving QP %d", kbps, out.back().first);
  // The sender's schedule: 100 ms after the last picture, then every 120 ms.
  t += 100'000'000;
  for (int pass = 0; pass < 4; ++pass, t += 120'000'000) {
    encoder->refine({still, t});
    std::printf(", pass %d at %3d ms: QP %d (%lld kB)", pass + 1, 100 + 120 * pass,
                out.back().first, static_cast<long long>(out.back().second / 1000));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (!(seconds > 0)) seconds = 3.0;
  std::printf("x264 as the agent drives it, %dx%d, %d pictures a second, %.0f s each\n", kWidth,
              kHeight, kFps, seconds);
  std::printf("%-18s %8s %10s %12s %8s %8s\n", "content", "rate", "could fps", "bitrate", "mean QP",
              "cores");
  if (std::getenv("VORN_BENCH_REFINE_ONLY")) seconds = 0;
  for (const char* content : {"text scrolling", "random characters", "video-like", "still"}) {
    if (seconds <= 0) break;
    for (unsigned kbps : {6000u, 20000u}) {
      Result r = run(content, kbps, seconds);
      std::printf("%-18s %5u kb %10.1f %8.0f kb/s %8.1f %8.2f\n", content, kbps, r.fps, r.kbps,
                  r.meanQp, r.cores);
    }
  }
  std::printf(
      "goals: 30 fps at 1080p; bitrate up to the rate when the content needs it; "
      "text scrolling sharp (QP ~10-20); CPU <= 0.35 core at 6000 kb\n");
  if (seconds > 0) {
    // Maintain-framerate at a short rate encodes smaller pictures.
    std::printf("smaller pictures (maintain-framerate at a short rate), random characters:\n");
    std::printf("%-10s %5s %10s %10s %12s %8s %8s\n", "size", "rate", "scale ms", "could fps",
                "bitrate", "mean QP", "cores");
    for (auto [w, h] : {std::pair{kWidth, kHeight}, {1440, 810}, {960, 540}}) {
      Result r = run("random characters", 3000, seconds, w, h);
      std::printf("%4dx%-5d %5u %10.2f %10.1f %7.0f kb/s %8.1f %8.2f\n", w, h, 3000u, r.scaleMs,
                  r.fps, r.kbps, r.meanQp, r.cores);
    }
    std::printf("goal: scaling costs a small part of encoding (a few ms a picture at most)\n");
  }
  std::printf("refinement of a still screen (goal: sharp within 500 ms):\n");
  for (unsigned kbps : {3000u, 20000u}) refinement(kbps);
  std::printf(
      "not measured here: capture-to-display latency, first frame, Chromium's view, "
      "the ffmpeg and GStreamer peers\n");
  return 0;
}
