// A source file that fails on chosen byte ranges, as a disk with bad sectors does, for the
// targets that open an image and then meet the failures where they read it. The calls that read
// files are wrapped (the target is linked with -Wl,--wrap=pread,--wrap=pread64,--wrap=read,
// --wrap=splice, see CMakeLists.txt): a read of the chosen file that reaches a failing range
// stops where the range begins, and one that starts inside it fails with EIO, as the kernel
// answers for a disk. Every other file reads as it is.
//
// An input carries the ranges at its end: 8 bytes each (u32 offset, taken modulo the file's
// size; u32 length), then their count (at most kMaxFailingRanges) and the marker "VBFR". Without
// the marker nothing fails. Written by fuzz/add_failing_ranges.py.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

inline constexpr std::string_view kFailingRangesMarker = "VBFR";
inline constexpr std::size_t kMaxFailingRanges = 8;

struct FailingRangesInput {
  std::span<const uint8_t> rest;                      // the input without its ranges
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // (offset, length) as the input gives them
};
FailingRangesInput SplitFailingRanges(std::span<const uint8_t> input);

// From now on reads of the file `held` describes (its device and inode, whatever descriptor reads
// it) meet the ranges, their offsets taken modulo its size; false when no range is given.
bool StartFailing(const struct stat& held, const std::vector<std::pair<uint32_t, uint32_t>>& ranges);
// Every file reads as it is again.
void StopFailing();

}  // namespace fuzz
