/*
 * Turns length-prefixed HEVC units into start-code form. The span overload and convert both end in
 * the pointer overload of append, which reads one big-endian length field at a time and copies
 * each unit behind a start code. convert first writes the parameter sets with annexB, so a frame
 * that fails to convert drops them too.
 */
#include "vorn/core/AnnexB.h"

namespace vorn::HevcHvccToAnnexB {

bool append(std::span<const std::uint8_t> input, int nalLengthSize, Bytes& out) {
  return append(input.data(), input.size(), nalLengthSize, out);
}

bool append(const std::uint8_t* data, std::size_t size, int nalLengthSize, Bytes& out) {
  if (nalLengthSize < 1 || nalLengthSize > 4) return false;
  if (data == nullptr || size == 0) return true;

  const std::size_t mark = out.size();
  const auto fieldSize = static_cast<std::size_t>(nalLengthSize);
  std::size_t pos = 0;
  while (true) {
    // pos never passes size, so this subtraction cannot wrap. Leftover bytes shorter than one
    // field end in failure.
    if (size - pos < fieldSize) break;
    std::size_t length = 0;
    for (std::size_t i = 0; i < fieldSize; ++i) length = (length << 8) | data[pos + i];
    pos += fieldSize;
    // Compared as a remaining count rather than as pos + length, so a huge length cannot overflow.
    if (length == 0 || size - pos < length) break;
    out.insert(out.end(), startCode.begin(), startCode.end());
    out.insert(out.end(), data + pos, data + pos + length);
    pos += length;
    // Success needs the last unit to end exactly at size. Stray bytes go round the loop again and
    // fail one of the checks above.
    if (pos == size) return true;
  }
  out.resize(mark);
  return false;
}

Bytes annexB(std::span<const Bytes> parameterSets) {
  Bytes out;
  std::size_t total = 0;
  for (const auto& set : parameterSets) total += set.empty() ? 0 : set.size() + startCode.size();
  out.reserve(total);
  for (const auto& set : parameterSets) {
    if (set.empty()) continue;
    out.insert(out.end(), startCode.begin(), startCode.end());
    out.insert(out.end(), set.begin(), set.end());
  }
  return out;
}

std::optional<Bytes> convert(const Bytes& input, int nalLengthSize,
                             std::span<const Bytes> parameterSets) {
  Bytes out = annexB(parameterSets);
  // A frame holds a handful of units; each grows by at most three bytes.
  out.reserve(out.size() + input.size() + 64);
  if (!append(input, nalLengthSize, out)) return std::nullopt;
  return out;
}

}  // namespace vorn::HevcHvccToAnnexB
