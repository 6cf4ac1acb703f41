/*
 * Sums x264's per-picture luma PSNR and SSIM while the environment switch is exactly "1"; report()
 * writes their means as one line on standard error and clears the sums. configure() alone sets
 * on_, so add() and report() stay idle until it has run.
 */
#include "X264Quality.h"

#include "vorn/json_line.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn::rtc {

namespace {

constexpr const char* kSwitch = "VORN_ENCODER_QUALITY";

void dropLog(void*, int, const char*, va_list) {}

}  // namespace

void X264Quality::configure(x264_param_t& params) {
  const char* value = std::getenv(kSwitch);
  on_ = value && std::strcmp(value, "1") == 0;
  if (!on_) return;
  params.analyse.b_psnr = 1;
  params.analyse.b_ssim = 1;
  params.i_log_level = X264_LOG_INFO;
  params.pf_log = dropLog;
}

void X264Quality::add(const x264_picture_t& out) {
  if (!on_) return;
  ++pictures_;
  psnrSum_ += out.prop.f_psnr[0];
  ssimSum_ += out.prop.f_ssim;
}

void X264Quality::report() {
  if (on_ && pictures_ > 0) JsonLine::writeAll(STDERR_FILENO, line(pictures_, psnrSum_, ssimSum_));
  // Cleared even when nothing was written, so the next report covers only later pictures.
  pictures_ = 0;
  psnrSum_ = ssimSum_ = 0;
}

std::string X264Quality::line(int pictures, double psnrSum, double ssimSum) {
  double ssim = pictures > 0 ? ssimSum / pictures : 0;
  double psnr = pictures > 0 ? psnrSum / pictures : 0;
  // As x264 itself gives SSIM in dB; a perfect picture stops at 100 dB.
  double ssimDb = ssim < 1 ? -10 * std::log10(1 - ssim) : 100;
  char text[160];
  std::snprintf(text, sizeof text,
                "x264 画质：%d 帧，PSNR Y 平均 %.3f dB，SSIM Y 平均 %.7f（%.3f dB）\n", pictures,
                psnr, ssim, ssimDb);
  return text;
}

}  // namespace vorn::rtc
