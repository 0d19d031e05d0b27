// Reader of the Xing/Info frame (the first frame of an MP3 written by LAME and FFmpeg) and its
// LAME extension. Layout of the frame: a 4-byte MPEG header, the side information (17 or 32
// bytes for MPEG-1, 9 or 17 for MPEG-2/2.5, mono or not, plus 2 for a CRC), then "Xing" or
// "Info", a big-endian flags word and, by flag, the frame count (1), the byte count (2), a
// 100-byte seek table (4) and a quality (8). The LAME extension follows: a 9-byte version text,
// then at +21 three bytes holding the encoder delay and the padding as two 12-bit numbers.
// Every read is checked against the span; nothing is trusted from the file.
#include "devices/audio/mp3_info_tag.h"

#include <array>
#include <cstring>

namespace audio {

namespace {

constexpr std::array<uint32_t, 4> kMpeg1Rates = {44100, 48000, 32000, 0};

uint32_t BigEndian32(std::span<const uint8_t> bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         uint32_t{bytes[at + 3]};
}

bool HasText(std::span<const uint8_t> bytes, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return at + n <= bytes.size() && std::memcmp(bytes.data() + at, text, n) == 0;
}

}  // namespace

uint64_t Mp3InfoTag::SampleCount() const {
  const uint64_t total = uint64_t{frames} * samplesPerFrame;
  const uint64_t dropped = uint64_t{encoderDelay} + padding;
  return total > dropped ? total - dropped : 0;
}

uint64_t Id3v2TagBytes(std::span<const uint8_t> head) {
  if (head.size() < 10 || !HasText(head, 0, "ID3")) return 0;
  uint64_t size = 0;
  for (size_t i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return 0;  // not a sync-safe size
    size = (size << 7) | head[i];
  }
  const bool footer = (head[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

std::optional<Mp3InfoTag> ReadMp3InfoTag(std::span<const uint8_t> frame) {
  if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (frame[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  const int layer = (frame[1] >> 1) & 3;    // 1 layer III
  const bool crc = (frame[1] & 1) == 0;
  const int rateIndex = (frame[2] >> 2) & 3;
  const bool mono = ((frame[3] >> 6) & 3) == 3;
  if (version == 1 || layer != 1 || kMpeg1Rates[rateIndex] == 0) return std::nullopt;

  Mp3InfoTag tag;
  const bool mpeg1 = version == 3;
  tag.sampleRate = kMpeg1Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  tag.samplesPerFrame = mpeg1 ? 1152 : 576;
  const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  size_t at = 4 + sideInfo + (crc ? 2 : 0);
  if (!HasText(frame, at, "Xing") && !HasText(frame, at, "Info")) return std::nullopt;
  at += 4;
  if (at + 4 > frame.size()) return std::nullopt;
  const uint32_t flags = BigEndian32(frame, at);
  at += 4;
  if ((flags & 1) == 0 || at + 4 > frame.size()) return std::nullopt;
  tag.frames = BigEndian32(frame, at);
  at += 4;
  if (flags & 2) at += 4;
  if (flags & 4) at += 100;
  if (flags & 8) at += 4;
  // The extension starts with the encoder's name: "LAME", or "Lavc"/"Lavf" from FFmpeg.
  if (!HasText(frame, at, "LAME") && !HasText(frame, at, "Lavc") && !HasText(frame, at, "Lavf")) {
    return std::nullopt;
  }
  if (at + 24 > frame.size()) return std::nullopt;
  const uint8_t* gaps = frame.data() + at + 21;
  tag.encoderDelay = (uint32_t{gaps[0]} << 4) | (gaps[1] >> 4);
  tag.padding = ((uint32_t{gaps[1]} & 0x0F) << 8) | gaps[2];
  return tag;
}

}  // namespace audio
