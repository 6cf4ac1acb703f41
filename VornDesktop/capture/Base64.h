#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::Base64 {

// Standard alphabet, with padding, no line breaks.
std::string encode(const std::vector<uint8_t>& bytes);

}  // namespace vorn::Base64
