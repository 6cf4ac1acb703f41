// moving_scene: a full-screen window with a moving picture, redrawn at a
// steady frame rate, for the streaming benchmarks and tests.
//
//   moving_scene [--fps N] [--scene landscape|text]
//
// landscape (the default): a video-like picture, a textured landscape of soft
// gradients that the camera pans across along a slow, varying path, with
// shaded balls drifting over it.
// text: a screen full of random characters, all new in every frame, like a
// terminal flooded with random output, but at a fixed frame rate, so that it
// costs the machine the same whatever its speed (a flooded terminal takes
// every cycle it can get).
//
// The window is override-redirect, mapped on top once (a probe window may
// raise itself above it), and covers the whole root window. The first
// line on stdout is {"ready":true,"w":W,"h":H}; the program ends when stdin
// closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// How far the camera wanders from the middle of the landscape, in pixels.
constexpr int kWander = 240;

struct Rgb {
  double r, g, b;
};

uint32_t pack(const Rgb& c) {
  auto channel = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)); };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// Smooth value noise on a lattice of `cell` pixels (fixed seed: every run
// shows the same landscape).
class ValueNoise {
 public:
  explicit ValueNoise(unsigned seed) {
    values_.resize(kSize * kSize);
    for (auto& v : values_) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<double>((seed >> 8) & 0xffff) / 65535.0;
    }
  }
  double at(double x, double y) const {
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = smooth(x - x0), fy = smooth(y - y0);
    double a = lattice(x0, y0), b = lattice(x0 + 1, y0);
    double c = lattice(x0, y0 + 1), d = lattice(x0 + 1, y0 + 1);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
  }

 private:
  static constexpr int kSize = 256;
  static double smooth(double t) { return t * t * (3 - 2 * t); }
  double lattice(int x, int y) const {
    return values_[(y & (kSize - 1)) * kSize + (x & (kSize - 1))];
  }
  std::vector<double> values_;
};

// The landscape: sky above a horizon, hills below, both textured with
// several octaves of noise, as a camera would see a natural scene.
std::vector<uint32_t> makeLandscape(int width, int height) {
  ValueNoise noise(20261217u);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double n = 0, amplitude = 0.5, scale = 1.0 / 220;
      for (int octave = 0; octave < 5; ++octave) {
        n += amplitude * noise.at(x * scale + octave * 17.3, y * scale + octave * 5.1);
        amplitude *= 0.5;
        scale *= 2.1;
      }
      double horizon = height * (0.42 + 0.12 * std::sin(x / 310.0) + 0.05 * (n - 0.5));
      double v = static_cast<double>(y) / height;
      Rgb c;
      if (y < horizon) {
        double clouds = std::max(0.0, n - 0.45) * 2.2;
        c = {70 + 90 * v + 150 * clouds, 120 + 80 * v + 130 * clouds, 210 + 30 * v + 40 * clouds};
      } else {
        double depth = (y - horizon) / (height - horizon + 1);
        c = {60 + 90 * n + 40 * depth, 90 + 110 * n - 20 * depth, 40 + 50 * n * depth};
      }
      pixels[static_cast<size_t>(y) * width + x] = pack(c);
    }
  }
  return pixels;
}

struct Ball {
  double x, y, vx, vy, radius;
  Rgb colour;
};

void drawBall(uint32_t* frame, int width, int height, int stride, const Ball& ball) {
  int x0 = std::max(0, static_cast<int>(ball.x - ball.radius));
  int x1 = std::min(width - 1, static_cast<int>(ball.x + ball.radius));
  int y0 = std::max(0, static_cast<int>(ball.y - ball.radius));
  int y1 = std::min(height - 1, static_cast<int>(ball.y + ball.radius));
  // Lit from the upper left; the edge is blended over the background.
  double lx = ball.x - ball.radius * 0.35, ly = ball.y - ball.radius * 0.35;
  for (int y = y0; y <= y1; ++y) {
    uint32_t* row = frame + static_cast<size_t>(y) * stride;
    for (int x = x0; x <= x1; ++x) {
      double d = std::hypot(x - ball.x, y - ball.y);
      double alpha = std::clamp(ball.radius - d, 0.0, 1.0);
      if (alpha <= 0) continue;
      double light = 1.25 - std::hypot(x - lx, y - ly) / (ball.radius * 1.6);
      Rgb c{ball.colour.r * light, ball.colour.g * light, ball.colour.b * light};
      uint32_t old = row[x];
      Rgb b{static_cast<double>(old >> 16 & 0xff), static_cast<double>(old >> 8 & 0xff),
            static_cast<double>(old & 0xff)};
      row[x] =
          pack({b.r + (c.r - b.r) * alpha, b.g + (c.g - b.g) * alpha, b.b + (c.b - b.b) * alpha});
    }
  }
}

// Random glyphs in 8×16 cells: light strokes on black, a few cells blank.
class RandomText {
 public:
  RandomText() {
    for (auto& glyph : glyphs_) {
      for (int y = 0; y < kCellH; ++y) {
        for (int x = 0; x < kCellW; ++x) {
          // Ink inside a 6×11 box, as a font leaves a margin around its glyphs.
          bool inBox = x >= 1 && x <= 6 && y >= 3 && y <= 13;
          glyph[y * kCellW + x] = inBox && next() % 100 < 40 ? 0xd0d0d0 : 0;
        }
      }
    }
  }

  void draw(uint32_t* frame, int width, int height, int stride) {
    for (int top = 0; top + kCellH <= height; top += kCellH) {
      for (int left = 0; left + kCellW <= width; left += kCellW) {
        uint32_t pick = next();
        if (pick % 16 == 0) {
          for (int y = 0; y < kCellH; ++y) {
            std::memset(frame + static_cast<size_t>(top + y) * stride + left, 0, kCellW * 4);
          }
          continue;
        }
        const uint32_t* glyph = glyphs_[(pick >> 4) % kGlyphs];
        for (int y = 0; y < kCellH; ++y) {
          std::memcpy(frame + static_cast<size_t>(top + y) * stride + left, glyph + y * kCellW,
                      kCellW * 4);
        }
      }
    }
  }

 private:
  static constexpr int kCellW = 8, kCellH = 16, kGlyphs = 128;
  uint32_t next() {  // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t state_ = 20261217u;
  uint32_t glyphs_[kGlyphs][kCellW * kCellH];
};

double seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

bool parse(int argc, char** argv, int& fps, bool& text) {
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[i + 1];
    if (name == "--scene") {
      if (value != "landscape" && value != "text") return false;
      text = value == "text";
    } else if (name == "--fps") {
      char* end = nullptr;
      long number = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || number < 1 || number > 240) return false;
      fps = static_cast<int>(number);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int fps = 30;
  bool text = false;
  if (!parse(argc, argv, fps, text)) {
    std::fprintf(stderr, "usage: moving_scene [--fps N] [--scene landscape|text]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "moving_scene: cannot open the display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  if (DefaultDepth(display, screen) != 24 || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "moving_scene: needs a 24-bit TrueColor screen with MIT-SHM\n");
    return 1;
  }

  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &shm, width, height);
  if (!image || image->bits_per_pixel != 32) {
    std::fprintf(stderr, "moving_scene: no 32-bit shared image\n");
    return 1;
  }
  shm.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    std::fprintf(stderr, "moving_scene: no shared memory\n");
    return 1;
  }
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);  // Goes once both sides detach.

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, "moving_scene");
  XMapRaised(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);

  int landW = width + 2 * kWander, landH = height + 2 * kWander;
  std::vector<uint32_t> land = text ? std::vector<uint32_t>() : makeLandscape(landW, landH);
  RandomText randomText;
  std::vector<Ball> balls = {
      {300, 300, 9.0, 5.5, 110, {220, 60, 50}},
      {1200, 500, -6.5, 7.5, 80, {240, 200, 60}},
      {800, 800, 5.0, -8.0, 140, {80, 160, 230}},
  };
  XSync(display, False);
  std::printf("{\"ready\":true,\"w\":%d,\"h\":%d}\n", width, height);
  std::fflush(stdout);

  uint32_t* frame = reinterpret_cast<uint32_t*>(image->data);
  int stride = image->bytes_per_line / 4;
  double start = seconds(), interval = 1.0 / fps;
  // Text leaves the strip past the last whole cell black.
  if (text) std::memset(frame, 0, static_cast<size_t>(image->bytes_per_line) * height);
  for (long n = 0;; ++n) {
    double t = n * interval;
    if (text) {
      randomText.draw(frame, width, height, stride);
    } else {
      // The camera: two slow sines at unrelated rates, so the motion speeds
      // up, slows down and turns like a hand-held pan.
      int ox = kWander + static_cast<int>(kWander * std::sin(t * 0.53) * std::cos(t * 0.21));
      int oy = kWander + static_cast<int>(kWander * 0.6 * std::sin(t * 0.37 + 1.0));
      for (int y = 0; y < height; ++y) {
        std::memcpy(frame + static_cast<size_t>(y) * stride,
                    land.data() + static_cast<size_t>(y + oy) * landW + ox,
                    static_cast<size_t>(width) * 4);
      }
      for (auto& ball : balls) {
        ball.x += ball.vx;
        ball.y += ball.vy;
        if (ball.x < ball.radius || ball.x > width - ball.radius) ball.vx = -ball.vx;
        if (ball.y < ball.radius || ball.y > height - ball.radius) ball.vy = -ball.vy;
        drawBall(frame, width, height, stride, ball);
      }
    }
    XShmPutImage(display, window, gc, image, 0, 0, 0, 0, width, height, False);
    XSync(display, False);

    // Until the next frame is due, or stdin closes.
    double wait = start + (n + 1) * interval - seconds();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, std::max(0, static_cast<int>(wait * 1000))) > 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  XShmDetach(display, &shm);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  shmdt(shm.shmaddr);
  return 0;
}
