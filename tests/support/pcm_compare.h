// Comparing decoded audio with an outside tool's decode of the same file.
#pragma once

#include <string>

namespace testsupport {

// The largest difference between the 16-bit little-endian samples the two byte strings share.
int MaxSampleDifference(const std::string& a, const std::string& b);

}  // namespace testsupport
