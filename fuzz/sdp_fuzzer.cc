// SDP editing, agent side (the viewer's answer rewritten with bitrate and
// audio hints, candidates matched to their description) and engine side
// (codecs, ICE credentials, message size, the chosen codec of an
// offer/answer pair). Any text is edited or left alone, never crashes.
#include "SdpEdit.h"
#include "vorn/core/Sdp.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vorn;
using namespace vorn::rtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Splitting into sections and joining gives the text back.
  if (SdpText::join(SdpText::sections(text)) != text) __builtin_trap();
  for (Quality quality : {Quality::automatic, Quality::saver, Quality::hd}) {
    (void)withBitrateHints(withAudioHints(text), profile(quality));
  }
  (void)candidateUfrag(text);
  // A candidate line and a description: the text split at its first NUL.
  const size_t split = text.find('\0');
  const std::string first = text.substr(0, split);
  const std::string second = split == std::string::npos ? text : text.substr(split + 1);
  (void)candidateBelongs(first, second);
  (void)candidateBelongs(first, std::nullopt);

  (void)SdpEdit::withVideoCodecs(text, 96, {"H264", {{"profile-level-id", "42e01f"}}},
                                 {{"VP8", {}}, {"H265", {{"level-id", "93"}}}});
  (void)SdpEdit::withIceCredentials(text, "ufrag", "password0123456789abcd");
  (void)SdpEdit::withMaxMessageSize(text, 262144);
  (void)SdpEdit::withVideoCodecsNamed(text, {"H265", "H264"});
  (void)SdpEdit::videoPayloadNamed(text, "H264");
  (void)SdpEdit::iceUfrag(text);
  (void)SdpEdit::chosenVideoCodec(first, second);
  (void)SdpEdit::videoFormats(text);
  (void)SdpEdit::opusDtx(text);
  (void)SdpEdit::formatParameters(SdpEdit::parseParameters(first));
  return 0;
}
