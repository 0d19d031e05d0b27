// The 44-byte canonical WAV header of CD audio: RIFF/WAVE, one "fmt " chunk of 16 bytes (PCM,
// 2 channels, 44,100 Hz, 16 bits) and the "data" chunk. The sizes are 32-bit fields, so a
// file whose data would reach 4 GiB is refused rather than written with a wrapped size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace audio {

inline constexpr size_t kWavHeaderBytes = 44;

// The header for `sectors` CD sectors; nothing when the sizes do not fit their fields.
[[nodiscard]] std::optional<std::array<uint8_t, kWavHeaderBytes>> BuildWavHeader(uint64_t sectors);
// Writes the header at the descriptor's position: 0, or -1 when refused or short.
[[nodiscard]] int WriteWavHeader(int fd, uint64_t sectors);

}  // namespace audio
