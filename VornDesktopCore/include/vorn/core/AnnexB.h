// Length-prefixed HEVC (each NAL unit behind a 1-4 byte big-endian length) to
// an Annex B byte stream (each NAL unit behind the four-byte start code).
// Stateless; failures are reported only through the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn {

namespace HevcHvccToAnnexB {

using Bytes = std::vector<std::uint8_t>;

// 00 00 00 01: written before every NAL unit and parameter set, whatever the
// input's length-field size (the three-byte form is never used).
inline constexpr std::array<std::uint8_t, 4> startCode = {0, 0, 0, 1};

// Appends every unit of `input` to `out`, each behind `startCode`. True when
// the whole input was converted. A `nalLengthSize` outside 1...4 gives false
// and empty input gives true, both leaving `out` alone. On any other failure
// (a zero length, a unit running past the end, stray trailing bytes) `out` is
// cut back to exactly what it held at entry.
bool append(std::span<const std::uint8_t> input, int nalLengthSize, Bytes& out);
// The same for a raw pointer; a null base counts as empty input.
bool append(const std::uint8_t* data, std::size_t size, int nalLengthSize, Bytes& out);

// The non-empty parameter sets in order, each behind `startCode`; empty sets
// contribute nothing.
Bytes annexB(std::span<const Bytes> parameterSets);

// Parameter sets followed by the converted input; nothing when the input does
// not convert (the parameter sets are not returned alone).
std::optional<Bytes> convert(const Bytes& input, int nalLengthSize,
                             std::span<const Bytes> parameterSets);

}  // namespace HevcHvccToAnnexB

}  // namespace vorn
