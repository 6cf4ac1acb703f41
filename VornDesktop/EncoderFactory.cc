/*
 * Offers codecs to the engine in preference order and builds encoders: H265 from
 * DesktopHevcEncoder only when hardware HEVC exists, every other codec from the base factory.
 * supportedCodecs and preferences both sort H.264 entries by rank, keeping the given order among
 * equal ranks, then put HEVC in front and the first VP8 behind. Codec names are compared without
 * regard to case.
 */
#include "EncoderFactory.h"

#include "HevcEncoder.h"
#include "vorn/rtc/HardwareHevc.h"

#include <algorithm>
#include <cctype>

namespace vorn {

namespace {

// Through unsigned char so tolower never sees a negative value.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool sameName(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// Stable: an element moves ahead only of elements of strictly lower rank.
template <typename T, typename Params>
void sortByRank(std::vector<T>& items, Params params) {
  // Higher rank first; ranks [1, 3, 2] come out as [3, 2, 1].
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return DesktopEncoderFactory::rank(params(a)) > DesktopEncoderFactory::rank(params(b));
  });
}

}  // namespace

DesktopEncoderFactory::DesktopEncoderFactory()
    : DesktopEncoderFactory(std::make_shared<rtc::DefaultVideoEncoderFactory>(), hevcHardware()) {}

DesktopEncoderFactory::DesktopEncoderFactory(std::shared_ptr<rtc::VideoEncoderFactory> base,
                                             bool hevcHardware)
    : base_(std::move(base)), hevcHardware_(hevcHardware) {}

const rtc::VideoCodecInfo& DesktopEncoderFactory::hevcInfo() {
  static const rtc::VideoCodecInfo info{
      "H265", {{"profile-id", "1"}, {"tier-flag", "0"}, {"level-id", "180"}, {"tx-mode", "SRST"}}};
  return info;
}

const rtc::VideoCodecInfo& DesktopEncoderFactory::highInfo() {
  static const rtc::VideoCodecInfo info{rtc::kVideoCodecH264Name,
                                        {{"profile-level-id", "640034"},
                                         {"level-asymmetry-allowed", "1"},
                                         {"packetization-mode", "1"}}};
  return info;
}

bool DesktopEncoderFactory::hevcHardware() {
  // A function-local static, so the hardware probe runs only once, even with several threads
  // calling.
  static const bool present = rtc::HardwareHevc::available();
  return present;
}

// Mode "1" with "640034" gives 3; mode "1" with "42e01f" gives 2; no parameters give 0.
int DesktopEncoderFactory::rank(const std::map<std::string, std::string>& parameters) {
  int rank = 0;
  auto mode = parameters.find("packetization-mode");
  if (mode != parameters.end() && mode->second == "1") rank += 2;
  auto level = parameters.find("profile-level-id");
  std::string id = level == parameters.end() ? "" : level->second;
  // True only when the id starts with "64", the High profile byte.
  if (id.rfind("64", 0) == 0) rank += 1;
  return rank;
}

std::vector<rtc::VideoCodecInfo> DesktopEncoderFactory::supportedCodecs() const {
  // highInfo comes first so it is offered even when the base lacks it; of equal entries the first
  // is kept.
  std::vector<rtc::VideoCodecInfo> h264{highInfo()};
  for (auto& info : base_->supportedCodecs())
    if (sameName(info.name, rtc::kVideoCodecH264Name)) h264.push_back(info);
  std::vector<rtc::VideoCodecInfo> unique;
  for (auto& info : h264) {
    bool seen = std::any_of(unique.begin(), unique.end(), [&](const rtc::VideoCodecInfo& u) {
      return u.isEqualToCodecInfo(info);
    });
    if (!seen) unique.push_back(info);
  }
  sortByRank(
      unique, [](const rtc::VideoCodecInfo& i) -> const auto& { return i.parameters; });
  // HEVC is added after sorting so rank never moves it from the front.
  if (hevcHardware_) unique.insert(unique.begin(), hevcInfo());
  // VP8 last: every browser decodes it, also one that ships without H.264.
  for (auto& info : base_->supportedCodecs()) {
    if (!sameName(info.name, rtc::kVideoCodecVp8Name)) continue;
    unique.push_back(info);
    break;
  }
  return unique;
}

std::unique_ptr<rtc::VideoEncoder> DesktopEncoderFactory::createEncoder(
    const rtc::VideoCodecInfo& info) const {
  if (sameName(info.name, "H265")) {
    // Without hardware no H265 encoder is made at all.
    if (!hevcHardware_) return nullptr;
    return std::make_unique<DesktopHevcEncoder>();
  }
  return base_->createEncoder(info);
}

std::vector<rtc::RtpCodecCapability> DesktopEncoderFactory::preferences(
    const std::vector<rtc::RtpCodecCapability>& capabilities, bool hevc) {
  std::vector<rtc::RtpCodecCapability> h264, hevcs, vp8, extras;
  for (auto& c : capabilities)
    if (sameName(c.name, rtc::kVideoCodecH264Name)) h264.push_back(c);
  sortByRank(
      h264, [](const rtc::RtpCodecCapability& c) -> const auto& { return c.parameters; });
  // Without H.264 the list is empty, even when HEVC or VP8 is there.
  if (h264.empty()) return {};
  if (hevc)
    for (auto& c : capabilities)
      if (sameName(c.name, "H265")) hevcs.push_back(c);
  for (auto& c : capabilities)
    if (sameName(c.name, rtc::kVideoCodecVp8Name) && vp8.empty()) vp8.push_back(c);
  for (auto& c : capabilities) {
    std::string name = lower(c.name);
    // RED and ULPFEC are always kept; RTX only when no HEVC is offered.
    if (name == "red" || name == "ulpfec" || (name == "rtx" && hevcs.empty())) extras.push_back(c);
  }
  std::vector<rtc::RtpCodecCapability> result = hevcs;
  result.insert(result.end(), h264.begin(), h264.end());
  result.insert(result.end(), vp8.begin(), vp8.end());
  result.insert(result.end(), extras.begin(), extras.end());
  return result;
}

}  // namespace vorn
