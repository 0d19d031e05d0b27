/*
 * Lays out the fixed WAV header for a given number of CD sectors in memory, field by field in
 * little-endian order, and writes it to a descriptor in one piece.
 */
#include "devices/audio/wav_header.h"

#include <cstring>
#include <limits>

#include "platform/file_io.h"

namespace audio {

namespace {

constexpr uint64_t kSectorBytes = 2352;

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::optional<std::array<uint8_t, kWavHeaderBytes>> BuildWavHeader(uint64_t sectors) {
  // The RIFF size is the data size plus 36, so that sum is what must fit 32 bits. Dividing before
  // comparing avoids overflow for huge counts: 1,826,091 sectors pass and 1,826,092 are refused.
  constexpr uint64_t kLargestData = std::numeric_limits<uint32_t>::max() - 36;
  if (sectors > kLargestData / kSectorBytes) return std::nullopt;
  const auto dataBytes = static_cast<uint32_t>(sectors * kSectorBytes);
  std::array<uint8_t, kWavHeaderBytes> header{};
  std::memcpy(&header[0], "RIFF", 4);
  // Counts everything after this field, the 44 header bytes less the first 8, plus the data: 2388
  // for one sector.
  Put32(&header[4], dataBytes + 36);
  std::memcpy(&header[8], "WAVEfmt ", 8);
  Put32(&header[16], 16);
  Put16(&header[20], 1);       // PCM
  Put16(&header[22], 2);       // channels
  Put32(&header[24], 44100);   // samples a second
  Put32(&header[28], 176400);  // bytes a second
  Put16(&header[32], 4);       // block align
  Put16(&header[34], 16);      // bits a sample
  std::memcpy(&header[36], "data", 4);
  Put32(&header[40], dataBytes);
  return header;
}

int WriteWavHeader(int fd, uint64_t sectors) {
  const auto header = BuildWavHeader(sectors);
  if (!header) return -1;
  return platform::Write(fd, header->data(), header->size()) == static_cast<int64_t>(header->size()) ? 0 : -1;
}

}  // namespace audio
