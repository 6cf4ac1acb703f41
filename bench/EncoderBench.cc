// The agent's H.264 encoder on synthetic 1920×1080 screens at 30 frames a
// second, one line per content and rate: frames the encoder could keep up
// with, bitrate, mean quantiser, CPU cores at 30 frames a second; busy
// content encoded at 3/4 and 1/2 size with what the scaling costs; each
// picture's encoding time (p50 / p95) and CPU with 1, 2 and 4 slice threads;
// and for a screen that stops, how far the refinement passes get. Prints figures and
// the goals beside them; asserts nothing.
//   bench/encoder_bench [seconds]
#include "FixedRate.h"
#include "ScaledPictures.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <unistd.h>
#include <x264.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A terminal of 8 × 16 cells; `glyphOf(row, column)` picks each cell's
// strokes. The page is `scroll` pixels up.
void paintText(PixelBuffer& p, const std::function<uint32_t(int, int)>& glyphOf, int scroll = 0) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint32_t g = glyphOf((y + scroll) / 16, x / 8);
      int cx = x % 8, cy = (y + scroll) % 16;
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
  // Lines of prose, 40–110 characters long.
  auto prose = [](int row, int column) -> uint32_t {
    uint32_t line = static_cast<uint32_t>(row);
    int length = 40 + static_cast<int>(hash(line) % 70);
    if (column >= length || hash(line * 131 + column) % 6 == 0) return 0;
    return hash(line * 977 + column) | 1;
  };
  if (content == "text scrolling") {
    paintText(*p, prose, 16 * frame);  // One line up per picture.
  } else if (content == "text, 1.5 lines") {
    paintText(*p, prose, 24 * frame);  // Not along the encoder's blocks.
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
  double p50Ms = 0, p95Ms = 0;  // One picture's encoding, scaling left out.
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// At width × height (smaller than the screen: scaled as the sender does,
// the scaling counted in the figures and also given per picture).
Result run(const std::string& content, unsigned kbps, double seconds, int width = kWidth,
           int height = kHeight) {
  auto encoder = testing::makeBaselineX264();
  int64_t bytes = 0, frames = 0, qpSum = 0;
  encoder->setCallback([&](const EncodedImage& image, const CodecSpecificInfo*) {
    bytes += static_cast<int64_t>(image.buffer.size());
    qpSum += image.qp;
    ++frames;
    return true;
  });
  // Told what the preset tells it; the screen gives 30.
  testing::startAtFixedRate(*encoder, kWidth, kHeight, kbps, 60);
  int count = static_cast<int>(seconds * kFps);
  std::vector<std::shared_ptr<PixelBuffer>> pictures;
  for (int i = 0; i < count; ++i) pictures.push_back(picture(content, i));
  ScaledPictures scaler;
  double scaleSeconds = 0;
  std::vector<double> encodeMs;
  double cpu0 = processCpuSeconds();
  auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    VideoFrame frame{pictures[i], 1'000'000'000LL + i * 1'000'000'000LL / kFps};
    auto scale0 = std::chrono::steady_clock::now();
    frame = scaler.scale(frame, width, height);
    scaleSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - scale0).count();
    auto encode0 = std::chrono::steady_clock::now();
    encoder->encode(frame, nullptr, {FrameType::Delta});
    encodeMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - encode0)
            .count());
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double cpu = processCpuSeconds() - cpu0;
  Result r;
  r.scaleMs = count ? scaleSeconds * 1000 / count : 0;
  r.fps = frames / wall;
  r.kbps = bytes * 8.0 / seconds / 1000;
  r.meanQp = frames ? static_cast<double>(qpSum) / frames : 0;
  r.cores = cpu / seconds;  // CPU per second of 30-frame video.
  r.p50Ms = percentile(encodeMs, 0.5);
  r.p95Ms = percentile(encodeMs, 0.95);
  return r;
}

void refinement(unsigned kbps) {
  auto encoder = testing::makeBaselineX264();
  std::vector<std::pair<int, int64_t>> out;
  encoder->setCallback([&](const EncodedImage& image, const CodecSpecificInfo*) {
    out.emplace_back(image.qp, static_cast<int64_t>(image.buffer.size()));
    return true;
  });
  testing::startAtFixedRate(*encoder, kWidth, kHeight, kbps, 60);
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

// Picture quality at an equal bitrate: the agent's encoder beside x264 as
// `ffmpeg -c:v libx264 -preset ultrafast -tune zerolatency -b:v RATE` drives
// it (average bitrate, no rate buffer, told the real 30 pictures a second),
// both on the same pictures, both measured by x264 itself. The agent's
// figures come from its own quality line (VORN_ENCODER_QUALITY).
struct Quality {
  double kbps = 0, ssimDb = 0, psnr = 0;
};

double ssimDb(double ssim) { return ssim < 1 ? -10 * std::log10(1 - ssim) : 100; }

Quality peerQuality(const std::vector<std::shared_ptr<PixelBuffer>>& pictures, unsigned kbps) {
  x264_param_t p;
  x264_param_default_preset(&p, "ultrafast", "zerolatency");
  p.i_width = kWidth;
  p.i_height = kHeight;
  p.i_csp = X264_CSP_NV12;
  p.i_fps_num = kFps;
  p.i_fps_den = 1;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = static_cast<int>(kbps);
  // x264 measures only at its informational log level; its lines are dropped.
  p.analyse.b_ssim = p.analyse.b_psnr = 1;
  p.i_log_level = X264_LOG_INFO;
  p.pf_log = [](void*, int, const char*, va_list) {};
  x264_t* encoder = x264_encoder_open(&p);
  Quality q;
  if (!encoder) return q;
  int64_t bytes = 0;
  int frames = 0;
  double ssimSum = 0, psnrSum = 0;
  auto account = [&](int size, const x264_picture_t& out) {
    if (size <= 0) return;
    bytes += size;
    ++frames;
    ssimSum += out.prop.f_ssim;
    psnrSum += out.prop.f_psnr[0];
  };
  x264_nal_t* nals;
  int count;
  x264_picture_t in, out;
  for (size_t i = 0; i < pictures.size(); ++i) {
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = pictures[i]->dataY();
    in.img.i_stride[0] = pictures[i]->strideY();
    in.img.plane[1] = pictures[i]->dataUV();
    in.img.i_stride[1] = pictures[i]->strideUV();
    in.i_pts = static_cast<int64_t>(i);
    account(x264_encoder_encode(encoder, &nals, &count, &in, &out), out);
  }
  while (x264_encoder_delayed_frames(encoder) > 0)
    account(x264_encoder_encode(encoder, &nals, &count, nullptr, &out), out);
  x264_encoder_close(encoder);
  q.kbps = bytes * 8.0 * kFps / std::max<size_t>(pictures.size(), 1) / 1000;
  q.ssimDb = frames ? ssimDb(ssimSum / frames) : 0;
  q.psnr = frames ? psnrSum / frames : 0;
  return q;
}

// The agent's encoder at `fps` pictures a second (of the 30 the content has:
// a faster screen gives it more pictures of the same motion).
Quality agentQuality(const std::vector<std::shared_ptr<PixelBuffer>>& pictures, unsigned kbps,
                     unsigned presetFps) {
  char path[] = "/tmp/encoder_bench.XXXXXX";
  int file = mkstemp(path);
  if (file < 0) return {};
  unlink(path);
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  int64_t bytes = 0;
  {
    auto encoder = testing::makeBaselineX264();
    encoder->setCallback([&](const EncodedImage& image, const CodecSpecificInfo*) {
      bytes += static_cast<int64_t>(image.buffer.size());
      return true;
    });
    testing::startAtFixedRate(*encoder, kWidth, kHeight, kbps, presetFps);
    for (size_t i = 0; i < pictures.size(); ++i)
      encoder->encode(
          {pictures[i], 1'000'000'000LL + static_cast<int64_t>(i) * 1'000'000'000 / kFps}, nullptr,
          {FrameType::Delta});
  }  // Closing logs the quality line.
  dup2(saved, STDERR_FILENO);
  close(saved);
  char text[512] = {};
  if (pread(file, text, sizeof text - 1, 0) < 0) text[0] = 0;
  close(file);
  Quality q;
  q.kbps = bytes * 8.0 * kFps / std::max<size_t>(pictures.size(), 1) / 1000;
  double ssim = 0;
  const char* psnrAt = std::strstr(text, "PSNR Y 平均 ");
  const char* ssimAt = std::strstr(text, "SSIM Y 平均 ");
  if (psnrAt) q.psnr = std::atof(psnrAt + std::strlen("PSNR Y 平均 "));
  if (ssimAt) ssim = std::atof(ssimAt + std::strlen("SSIM Y 平均 "));
  q.ssimDb = ssimAt ? ssimDb(ssim) : 0;
  return q;
}

void equalRate(double seconds) {
  setenv("VORN_ENCODER_QUALITY", "1", 1);
  std::printf(
      "quality at an equal bitrate (x264's own SSIM/PSNR of luma), agent beside ffmpeg's "
      "x264 settings at the agent's bitrate:\n");
  std::printf("%-18s %5s %12s %9s %9s %12s %9s %9s\n", "content", "rate", "agent kb/s", "SSIM dB",
              "PSNR", "ffmpeg kb/s", "SSIM dB", "PSNR");
  int count = static_cast<int>(seconds * kFps);
  for (const char* content :
       {"text scrolling", "text, 1.5 lines", "random characters", "video-like"}) {
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(picture(content, i));
    for (unsigned kbps : {6000u, 20000u}) {
      Quality a = agentQuality(pictures, kbps, 60);
      Quality f = peerQuality(pictures, static_cast<unsigned>(std::max(a.kbps, 50.0)));
      std::printf("%-18s %5u %12.0f %9.2f %9.2f %12.0f %9.2f %9.2f\n", content, kbps, a.kbps,
                  a.ssimDb, a.psnr, f.kbps, f.ssimDb, f.psnr);
    }
  }
  unsetenv("VORN_ENCODER_QUALITY");
  std::printf("goal: the agent's SSIM at least the peer's at the same bitrate\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (!(seconds > 0)) seconds = 3.0;
  std::printf("x264 as the agent drives it, %dx%d, %d pictures a second, %.0f s each\n", kWidth,
              kHeight, kFps, seconds);
  std::printf("%-18s %8s %10s %12s %8s %8s %14s\n", "content", "rate", "could fps", "bitrate",
              "mean QP", "cores", "ms p50 / p95");
  if (std::getenv("VORN_BENCH_QUALITY_ONLY")) {
    equalRate(seconds);
    return 0;
  }
  if (std::getenv("VORN_BENCH_REFINE_ONLY")) seconds = 0;
  for (const char* content : {"text scrolling", "random characters", "video-like", "still"}) {
    if (seconds <= 0) break;
    for (unsigned kbps : {6000u, 20000u}) {
      Result r = run(content, kbps, seconds);
      std::printf("%-18s %5u kb %10.1f %8.0f kb/s %8.1f %8.2f %6.1f / %5.1f\n", content, kbps,
                  r.fps, r.kbps, r.meanQp, r.cores, r.p50Ms, r.p95Ms);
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
  if (seconds > 0) {
    // Slices encoded side by side: each picture's time against the CPU.
    std::printf(
        "slice threads, 20000 kb (the agent takes 2 where it may use 4 cores; "
        "VORN_X264_THREADS sets them):\n");
    std::printf("%-18s %7s %10s %8s %8s %14s\n", "content", "threads", "could fps", "mean QP",
                "cores", "ms p50 / p95");
    const char* kept = std::getenv("VORN_X264_THREADS");
    const std::string keptValue = kept ? kept : "";
    for (const char* content : {"text scrolling", "random characters", "video-like"}) {
      for (const char* threads : {"1", "2", "4"}) {
        setenv("VORN_X264_THREADS", threads, 1);
        Result r = run(content, 20000, seconds);
        std::printf("%-18s %7s %10.1f %8.1f %8.2f %6.1f / %5.1f\n", content, threads, r.fps,
                    r.meanQp, r.cores, r.p50Ms, r.p95Ms);
      }
    }
    if (kept) {
      setenv("VORN_X264_THREADS", keptValue.c_str(), 1);
    } else {
      unsetenv("VORN_X264_THREADS");
    }
  }
  if (seconds > 0) equalRate(seconds);
  std::printf("refinement of a still screen (goal: sharp within 500 ms):\n");
  for (unsigned kbps : {3000u, 20000u}) refinement(kbps);
  std::printf(
      "not measured here: capture-to-display latency, first frame, Chromium's view, "
      "the ffmpeg and GStreamer peers\n");
  return 0;
}
