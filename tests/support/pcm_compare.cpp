/*
 * Walks two strings of 16-bit samples in step and keeps the widest gap.
 */
#include "support/pcm_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace testsupport {

int MaxSampleDifference(const std::string& a, const std::string& b) {
  auto sample = [](const std::string& s, size_t i) {
    return static_cast<int16_t>(static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8);
  };
  int most = 0;
  // Stops at the shorter string and skips an odd last byte, so a length difference goes unnoticed
  // here.
  for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
    most = std::max(most, std::abs(int{sample(a, i)} - int{sample(b, i)}));
  }
  return most;
}

}  // namespace testsupport
