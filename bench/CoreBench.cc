// Figures for the per-sample and per-frame paths of the policy core: cursor
// samples (tens a second), cursor image hashing, Annex B conversion of an
// encoded frame, and the answer rewrites.
#include "vorn/core/AnnexB.h"
#include "vorn/core/Cursor.h"
#include "vorn/core/Sdp.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// Moves x right 0.7 px per iteration across the 2560-wide display and times cursorPosition plus
// the differs check. The previous state is never updated, so every iteration compares against the
// same state.
void cursorSample(benchmark::State& state) {
  const Rect display{0, 0, 2560, 1440};
  CursorState previous{0.5, 0.5, true, "cursor-1"};
  double x = 0;
  for (auto _ : state) {
    x = x > 2560 ? 0 : x + 0.7;
    auto p = cursorPosition(x, 700, display);
    CursorState now{p.x, p.y, p.inside, previous.id};
    benchmark::DoNotOptimize(now.differs(previous));
  }
}
BENCHMARK(cursorSample);

void cursorImageHash(benchmark::State& state) {
  // A 64x64 RGBA cursor at 2x scale.
  std::vector<std::uint8_t> pixels(128 * 128 * 4, 0x5a);
  // Each iteration hashes all 65536 bytes. Bytes processed is iterations times that size, so the
  // output shows throughput.
  for (auto _ : state) benchmark::DoNotOptimize(fnv1a(pixels, fnv1aOffsetBasis));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}
BENCHMARK(cursorImageHash);

void annexBFrame(benchmark::State& state) {
  // A key frame of a few slices, 4-byte lengths.
  const std::size_t frameBytes = static_cast<std::size_t>(state.range(0));
  const std::size_t slices = 4;
  std::vector<std::uint8_t> input;
  // Builds four slices, each a big-endian 4-byte length followed by that many 0x26 bytes. For
  // example, 16 << 10 gives four 4096-byte slices, which is 16400 input bytes. Any remainder of
  // frameBytes / 4 is dropped.
  for (std::size_t s = 0; s < slices; ++s) {
    std::uint32_t len = static_cast<std::uint32_t>(frameBytes / slices);
    input.push_back(static_cast<std::uint8_t>(len >> 24));
    input.push_back(static_cast<std::uint8_t>(len >> 16));
    input.push_back(static_cast<std::uint8_t>(len >> 8));
    input.push_back(static_cast<std::uint8_t>(len));
    input.insert(input.end(), len, 0x26);
  }
  const std::vector<HevcHvccToAnnexB::Bytes> sets = {{0x40, 1, 2}, {0x42, 1, 2, 3}, {0x44, 1}};
  for (auto _ : state) benchmark::DoNotOptimize(HevcHvccToAnnexB::convert(input, 4, sets));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
// Runs once with 16 KiB frames and once with 512 KiB frames.
BENCHMARK(annexBFrame)->Arg(16 << 10)->Arg(512 << 10);

void answerRewrite(benchmark::State& state) {
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n";
  sdp += "a=fmtp:111 minptime=10;useinbandfec=1\r\n";
  sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99\r\n";
  // pt takes the values 96, 98 … 108. That gives seven H264 payloads, each paired with an rtx
  // payload one above it and tied to it by an apt fmtp line.
  for (int pt = 96; pt < 110; pt += 2) {
    sdp += "a=rtpmap:" + std::to_string(pt) + " H264/90000\r\n";
    sdp += "a=rtcp-fb:" + std::to_string(pt) + " nack\r\n";
    sdp += "a=rtpmap:" + std::to_string(pt + 1) + " rtx/90000\r\n";
    sdp += "a=fmtp:" + std::to_string(pt + 1) + " apt=" + std::to_string(pt) + "\r\n";
  }
  const VideoProfile hd = profile(Quality::hd);
  // Times both rewrites applied to the same unchanged sdp on every iteration: the audio one first,
  // then the bitrate one for the hd profile.
  for (auto _ : state) benchmark::DoNotOptimize(withBitrateHints(withAudioHints(sdp), hd));
}
BENCHMARK(answerRewrite);

}  // namespace
}  // namespace vorn

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
