// Capture costs per picture, per still and per pointer sample. Figures only;
// the X benchmarks need a display (the test desktop) and skip without one.
//
// Targets: grab + conversion at 1920x1080 <= 2 ms on one core, <= 5 ms while
// windows are left out; a small change on a still 1080p screen (grab and
// convert the damaged part, copy the picture out) <= 0.5 ms; one still at
// 1080p <= 30 ms; one pointer sample <= 0.1 ms.
#include <X11/extensions/Xcomposite.h>
#include <benchmark/benchmark.h>
#include <libyuv/scale.h>

#include <random>

#include "capture/Composer.h"
#include "capture/CursorTracker.h"
#include "capture/PictureConverter.h"
#include "capture/ScreenGrabber.h"
#include "capture/StillEncoder.h"
#include "vorn/x11_errors.h"

namespace {

using namespace vorn;

constexpr int kWidth = 1920, kHeight = 1080;

// Windows that give the composer something to paint.
struct Clutter {
  Display* display;
  std::vector<Window> windows;
  explicit Clutter(Display* d) : display(d) {
    for (int i = 0; i < 8; ++i) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      attributes.background_pixel = 0x203040u * (i + 1);
      windows.push_back(XCreateWindow(display, DefaultRootWindow(display), 60 * i, 40 * i, 800, 500,
                                      0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes));
      XMapWindow(display, windows.back());
    }
    XSync(display, False);
  }
  ~Clutter() {
    for (Window w : windows) XDestroyWindow(display, w);
    XSync(display, False);
  }
};

void GrabAndConvert1080p(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  x11::trapErrors(display);
  {
    ScreenGrabber grabber(display);
    PictureConverter converter;
    for (auto _ : state) {
      auto pixels = grabber.grab(DefaultRootWindow(display), 0, 0, kWidth, kHeight);
      auto buffer = converter.convert(pixels.data, pixels.width, pixels.height, pixels.stride,
                                      kWidth, kHeight);
      benchmark::DoNotOptimize(buffer);
    }
  }
  x11::releaseErrors(display);
  XCloseDisplay(display);
}
BENCHMARK(GrabAndConvert1080p)->Unit(benchmark::kMillisecond);

void GrabAndConvertLeavingWindowsOut1080p(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  x11::trapErrors(display);
  {
    Clutter clutter(display);
    XCompositeRedirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectAutomatic);
    ScreenGrabber grabber(display);
    Composer composer(display);
    PictureConverter converter;
    const std::vector<Window> leftOut{clutter.windows.back()};
    for (auto _ : state) {
      Pixmap picture = composer.compose(0, 0, kWidth, kHeight, leftOut);
      auto pixels = grabber.grab(picture, 0, 0, kWidth, kHeight);
      auto buffer = converter.convert(pixels.data, pixels.width, pixels.height, pixels.stride,
                                      kWidth, kHeight);
      benchmark::DoNotOptimize(buffer);
    }
    XCompositeUnredirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectAutomatic);
  }
  x11::releaseErrors(display);
  XCloseDisplay(display);
}
BENCHMARK(GrabAndConvertLeavingWindowsOut1080p)->Unit(benchmark::kMillisecond);

// A change on a still 1080p screen, taken by its damage: the changed part
// grabbed into the kept copy, scaled and converted into the kept picture, and
// the picture copied out for the encoder. Args: the part's width (200x60,
// like a clock in a corner; 1920 is the whole screen) and the output width.
void DamagedPart1080p(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  x11::trapErrors(display);
  {
    const int width = static_cast<int>(state.range(0));
    const int outWidth = static_cast<int>(state.range(1)), outHeight = outWidth * kHeight / kWidth;
    const PixelRect part = width >= kWidth ? PixelRect{0, 0, kWidth, kHeight}
                                           : PixelRect{kWidth - width - 40, 20, width, 60};
    ScreenGrabber grabber(display);
    PictureConverter converter;
    const Window root = DefaultRootWindow(display);
    auto pixels = grabber.grab(root, 0, 0, kWidth, kHeight);
    converter.update(pixels.data, pixels.width, pixels.height, pixels.stride, std::span(&part, 1),
                     outWidth, outHeight);
    for (auto _ : state) {
      grabber.refresh(root, 0, 0, kWidth, kHeight, part);
      pixels = grabber.copy();
      converter.update(pixels.data, pixels.width, pixels.height, pixels.stride, std::span(&part, 1),
                       outWidth, outHeight);
      auto buffer = converter.picture();
      benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(std::to_string(part.width) + "x" + std::to_string(part.height) + " to " +
                   std::to_string(outWidth));
  }
  x11::releaseErrors(display);
  XCloseDisplay(display);
}
BENCHMARK(DamagedPart1080p)
    ->Args({200, 1920})
    ->Args({1920, 1920})
    ->Args({200, 1280})
    ->Args({1920, 1280})
    ->Unit(benchmark::kMillisecond);

void Convert1080p(benchmark::State& state) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 0x80);
  PictureConverter converter;
  const int out = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto buffer =
        converter.convert(pixels.data(), kWidth, kHeight, kWidth * 4, out, out * kHeight / kWidth);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(Convert1080p)->Arg(1920)->Arg(1280)->Arg(960)->Unit(benchmark::kMillisecond);

// For comparison: converting at full size, then scaling NV12's planes (what
// the converter does not do: at ratios such as 2/3 libyuv scales the planes
// more slowly than the 4-byte pixels, and cannot scale a part of them exactly).
void ConvertThenScaleNv121080p(benchmark::State& state) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 0x80);
  const int out = static_cast<int>(state.range(0)), outHeight = out * kHeight / kWidth;
  PictureConverter converter;
  auto pool = rtc::PixelBufferPool::create(out, outHeight);
  for (auto _ : state) {
    auto full = converter.convert(pixels.data(), kWidth, kHeight, kWidth * 4, kWidth, kHeight);
    auto buffer = pool->take();
    libyuv::NV12Scale(full->dataY(), full->strideY(), full->dataUV(), full->strideUV(), kWidth,
                      kHeight, buffer->dataY(), buffer->strideY(), buffer->dataUV(),
                      buffer->strideUV(), out, outHeight, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(ConvertThenScaleNv121080p)->Arg(1280)->Arg(960)->Unit(benchmark::kMillisecond);

// A desktop-like picture: flat areas, gradients and fine detail.
rtc::PixelBuffer desktopPicture() {
  rtc::PixelBuffer buffer(kWidth, kHeight);
  std::mt19937 random(3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t v = static_cast<uint8_t>((x + y) / 12);
      if (y % 24 < 12 && x % 400 < 300 && y > 200) v = (random() & 1) ? 30 : 230;  // "Text".
      buffer.dataY()[y * buffer.strideY() + x] = v;
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth; ++x) buffer.dataUV()[y * buffer.strideUV() + x] = 128 + (x % 7);
  }
  return buffer;
}

void Still1080p(benchmark::State& state) {
  const auto picture = desktopPicture();
  const bool webp = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto still = StillEncoder::encode(picture, std::nullopt, webp);
    bytes = still ? still->data.size() : 0;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(webp ? "webp" : "jpeg");
}
BENCHMARK(Still1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void CursorSample(benchmark::State& state) {
  if (!XOpenDisplay(nullptr)) {  // The probe connection lives as long as the process.
    state.SkipWithError("no X display");
    return;
  }
  auto tracker = CursorTracker::create(0, [](const CursorState&, const auto&) {});
  tracker->sample();  // Connects and caches the first shape.
  for (auto _ : state) tracker->sample();
}
BENCHMARK(CursorSample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
