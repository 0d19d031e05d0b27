// What the capacity bars of the compilation dialogs measure against: an audio CD holds 75
// minutes; a data disc the smallest common medium that takes the compilation.
#pragma once

#include <cstdint>

inline constexpr int32_t kAudioCdFrames = 75 * 60 * 75;

// Bytes of the smallest of CD (700 MB), DVD, DVD DL, BD and BD DL that holds `bytes`; the
// largest when none does.
[[nodiscard]] uint64_t DataDiscCapacityFor(uint64_t bytes);
