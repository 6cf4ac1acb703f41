// timecode_window: shows the wall clock as a machine-readable code in a corner
// of the screen, redrawn every few milliseconds, so a viewer that reads the code
// back from the decoded picture knows how old each picture is.
//
//   timecode_window [--x X] [--y Y] [--block PX] [--hz N]
//
// The code is a grid of kColumns x kRows square blocks of PX pixels (row after
// row, left to right): block 0 white and block 1 black (the reader's reference
// levels), then 32 bits of CLOCK_REALTIME in milliseconds (the low 32 bits,
// most significant first; white = 1), then their CRC-8 (polynomial 0x07, over
// the four bytes, most significant first), then the marker bits 1 0 1 1 0 0.
// tests/e2e/lib/timecode.mjs reads it.
//
// The window is override-redirect and raised again every second, so it stays
// above other windows (e.g. a full-screen terminal). The first line on stdout
// is {"ready":true,...} with the geometry; the program ends when stdin closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kColumns = 16;
constexpr int kRows = 3;
constexpr int kDataBits = 32;
constexpr int kCheckBits = 8;
constexpr std::array<bool, 6> kMarker = {true, false, true, true, false, false};
static_assert(2 + kDataBits + kCheckBits + kMarker.size() == kColumns * kRows);

struct Options {
  int x = 0;
  int y = 0;
  int block = 24;
  int hz = 250;
};

bool parseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    bool ok = false;
    if (name == "--x") ok = parseInt(value, 0, 65535, options.x);
    if (name == "--y") ok = parseInt(value, 0, 65535, options.y);
    if (name == "--block") ok = parseInt(value, 4, 256, options.block);
    if (name == "--hz") ok = parseInt(value, 1, 1000, options.hz);
    if (!ok) return false;
  }
  return true;
}

uint8_t crc8(uint32_t value) {
  uint8_t crc = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    crc ^= static_cast<uint8_t>(value >> shift);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    }
  }
  return crc;
}

// The blocks of one code, white = true.
std::array<bool, kColumns * kRows> blocksOf(uint32_t ms) {
  std::array<bool, kColumns * kRows> blocks{};
  size_t i = 0;
  blocks[i++] = true;
  blocks[i++] = false;
  for (int bit = kDataBits - 1; bit >= 0; --bit) blocks[i++] = (ms >> bit) & 1u;
  uint8_t check = crc8(ms);
  for (int bit = kCheckBits - 1; bit >= 0; --bit) blocks[i++] = (check >> bit) & 1u;
  for (bool b : kMarker) blocks[i++] = b;
  return blocks;
}

uint64_t realtimeMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: timecode_window [--x X] [--y Y] [--block PX] [--hz N]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "timecode_window: cannot open the display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  unsigned long white = WhitePixel(display, screen);
  unsigned long black = BlackPixel(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = black;
  const int width = kColumns * options.block;
  const int height = kRows * options.block;
  Window window = XCreateWindow(display, RootWindow(display, screen), options.x, options.y, width,
                                height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, "timecode");
  XMapRaised(display, window);
  GC whiteGc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, whiteGc, white);
  GC blackGc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, blackGc, black);
  XSync(display, False);

  std::printf(
      "{\"ready\":true,\"window\":%lu,\"x\":%d,\"y\":%d,\"block\":%d,\"columns\":%d,\"rows\":%d}\n",
      static_cast<unsigned long>(window), options.x, options.y, options.block, kColumns, kRows);
  std::fflush(stdout);

  const int64_t period = 1000000000 / options.hz;
  int64_t next = monotonicNs();
  int64_t raiseAt = next + 1000000000;
  std::vector<XRectangle> on, off;
  for (;;) {
    const auto blocks = blocksOf(static_cast<uint32_t>(realtimeMs()));
    on.clear();
    off.clear();
    for (int i = 0; i < kColumns * kRows; ++i) {
      XRectangle r{static_cast<short>((i % kColumns) * options.block),
                   static_cast<short>((i / kColumns) * options.block),
                   static_cast<unsigned short>(options.block),
                   static_cast<unsigned short>(options.block)};
      (blocks[i] ? on : off).push_back(r);
    }
    XFillRectangles(display, window, whiteGc, on.data(), static_cast<int>(on.size()));
    XFillRectangles(display, window, blackGc, off.data(), static_cast<int>(off.size()));
    const int64_t now = monotonicNs();
    if (now >= raiseAt) {
      XRaiseWindow(display, window);
      raiseAt = now + 1000000000;
    }
    XSync(display, True);  // drawn before the next tick; events are of no interest

    next += period;
    if (next < now) next = now + period;  // fell behind: no burst to catch up
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int wait = static_cast<int>((next - monotonicNs()) / 1000000);
    // poll() has millisecond steps; the rest of the tick is slept exactly.
    if (poll(&input, 1, wait > 0 ? wait : 0) > 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    const int64_t rest = next - monotonicNs();
    if (rest > 0) {
      timespec t{static_cast<time_t>(rest / 1000000000), static_cast<long>(rest % 1000000000)};
      nanosleep(&t, nullptr);
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
