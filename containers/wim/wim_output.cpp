// The output sink of the WIM decoders and LZX's E8 post-processing (the inverse of the call
// translation the LZX compressor applies to x86 code: a relative CALL operand v at position p
// was stored as p + v; positions and the translation size follow the LZX format as WIM uses it,
// with a fixed translation size of 12,000,000 and positions counted from the chunk start).
#include "containers/wim/wim_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "platform/last_error.h"

namespace {

constexpr int32_t kE8TranslationSize = 12'000'000;
constexpr std::size_t kE8TailBytes = 10;

}  // namespace

void ResetWimOutputSink(WimOutputSink* sink, bool hashing) {
  sink->count = 0;
  sink->hashing = hashing;
  Sha1Init(&sink->sha1);
}

bool WriteWimOutput(WimOutputSink* sink, std::span<const uint8_t> bytes, std::size_t* taken) {
  std::size_t accepted = bytes.size();
  bool complete = true;
  if (sink->memory != nullptr) {
    WimMemoryBuffer& memory = *sink->memory;
    const std::size_t room = memory.capacity - std::min(memory.bytes.size(), memory.capacity);
    accepted = std::min(accepted, room);
    memory.bytes.insert(memory.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(accepted));
    complete = accepted == bytes.size();
  } else if (sink->file != platform::kNoFile) {
    const int64_t written = WriteAt(sink->file, bytes.data(), kCurrentFilePosition, bytes.size());
    if (written != static_cast<int64_t>(bytes.size())) {
      if (written >= 0) platform::SetLastSystemError(ENOSPC);  // a short write is a full disk
      accepted = written > 0 ? static_cast<std::size_t>(written) : 0;
      complete = false;
    }
  }
  if (sink->hashing) Sha1Update(&sink->sha1, bytes.first(accepted));
  sink->count += accepted;
  if (taken != nullptr) *taken = accepted;
  return complete;
}

void TranslateE8Frame(std::span<uint8_t> frame, uint32_t framePosition) {
  if (frame.size() <= kE8TailBytes) return;
  uint8_t* const begin = frame.data();
  uint8_t* const end = begin + (frame.size() - kE8TailBytes);
  for (uint8_t* at = begin; at < end; at += 5) {
    at = static_cast<uint8_t*>(std::memchr(at, 0xE8, static_cast<std::size_t>(end - at)));
    if (at == nullptr) break;
    uint8_t* operand = at + 1;
    const int32_t value = static_cast<int32_t>(uint32_t{operand[0]} | (uint32_t{operand[1]} << 8) |
                                               (uint32_t{operand[2]} << 16) | (uint32_t{operand[3]} << 24));
    const int64_t position = int64_t{framePosition} + (at - begin);
    if (value >= -position && value < kE8TranslationSize) {
      const int64_t relative = value < 0 ? int64_t{value} + kE8TranslationSize : int64_t{value} - position;
      const uint32_t stored = static_cast<uint32_t>(relative);
      operand[0] = static_cast<uint8_t>(stored);
      operand[1] = static_cast<uint8_t>(stored >> 8);
      operand[2] = static_cast<uint8_t>(stored >> 16);
      operand[3] = static_cast<uint8_t>(stored >> 24);
    }
  }
}
