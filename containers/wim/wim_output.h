// Where decoded WIM bytes go: a memory buffer or an output file, with a byte count and an
// optional SHA-1 of everything taken. One sink serves one resource at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/sha1.h"
#include "platform/file_io.h"

// A memory target: `bytes` holds what arrived, at most `capacity` bytes. It grows as output
// arrives: a resource's declared size is read from the image, and is no reason to allocate and
// zero that much before its stored bytes prove it.
struct WimMemoryBuffer {
  std::vector<uint8_t> bytes;
  std::size_t capacity = 0;
};

struct WimOutputSink {
  WimMemoryBuffer* memory = nullptr;        // memory target, or null
  platform::FileHandle file = platform::kNoFile;  // output file (written at its position), or none
  uint64_t count = 0;                       // bytes taken since the reset
  Sha1Context sha1;                         // of the bytes taken, while hashing
  bool hashing = false;
};

// Starts a resource: count 0, SHA-1 restarted, hashing as asked.
void ResetWimOutputSink(WimOutputSink* sink, bool hashing = true);
// Hands bytes to the target. True when every byte was taken: a full memory target takes what
// fits; a short file write (a full disk) fails with ENOSPC as the system error.
[[nodiscard]] bool WriteWimOutput(WimOutputSink* sink, std::span<const uint8_t> bytes, std::size_t* taken = nullptr);

// LZX's E8 call translation undone over one frame (a chunk) whose first byte is at stream
// position `framePosition`: operands of 0xE8 bytes before the last 10 bytes go back from
// absolute to relative form, as the LZX format with translation size 12,000,000 defines.
void TranslateE8Frame(std::span<uint8_t> frame, uint32_t framePosition);
