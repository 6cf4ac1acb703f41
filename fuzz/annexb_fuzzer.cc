// Length-prefixed HEVC to Annex B: any bytes with any length size either
// convert into well-formed Annex B or are refused, never read out of bounds.
#include "vorn/core/AnnexB.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the length size (1 to 4 are valid; others must be refused)
  // and how many parameter sets the second byte's bytes make.
  const int nalLengthSize = data[0] % 6;
  const size_t setBytes = std::min<size_t>(data[1], size - 2);
  std::vector<HevcHvccToAnnexB::Bytes> sets;
  for (size_t at = 2; at < 2 + setBytes; at += 7) {
    sets.emplace_back(data + at, data + std::min(at + 7, 2 + setBytes));
  }
  const HevcHvccToAnnexB::Bytes input(data + 2 + setBytes, data + size);

  HevcHvccToAnnexB::Bytes appended;
  const bool ok = HevcHvccToAnnexB::append(input, nalLengthSize, appended);
  if (ok && (nalLengthSize < 1 || nalLengthSize > 4)) __builtin_trap();
  // Each length prefix becomes a 4-byte start code: the sizes tell.
  if (ok && appended.size() < input.size()) __builtin_trap();

  // The parameter sets first, then the same units.
  auto converted = HevcHvccToAnnexB::convert(input, nalLengthSize, sets);
  if (converted.has_value() != ok) __builtin_trap();
  if (converted) {
    HevcHvccToAnnexB::Bytes expected = HevcHvccToAnnexB::annexB(sets);
    expected.insert(expected.end(), appended.begin(), appended.end());
    if (*converted != expected) __builtin_trap();
  }
  return 0;
}
