// Picture-quality figures of the x264 encoder, for benchmarks only. With
// VORN_ENCODER_QUALITY=1 in the environment x264 measures every picture's
// PSNR and SSIM against its input, and when the encoder closes one line on
// standard error gives their means over its pictures. Off by default: the
// analysis costs CPU that the stream should not pay.
#pragma once

#include <cstdint>

#include <x264.h>

#include <string>

namespace vorn::rtc {

class X264Quality {
 public:
  // Reads the switch and, when it is on, asks x264 for the analysis (which it
  // only does at its informational log level; its own log lines are dropped).
  void configure(x264_param_t& params);
  // One encoded picture's figures.
  void add(const x264_picture_t& out);
  // Logs the means of the pictures since the last report, if any.
  void report();

  // The line report() writes: the means over `pictures` of per-picture PSNR
  // (luma, dB) and SSIM (luma), the latter also in dB.
  static std::string line(int pictures, double psnrSum, double ssimSum);

 private:
  bool on_ = false;
  int pictures_ = 0;
  double psnrSum_ = 0;
  double ssimSum_ = 0;
};

}  // namespace vorn::rtc
