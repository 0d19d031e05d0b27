/*
 * Starts disk writes for a byte range through sync_file_range, silently skipping ranges that off_t
 * cannot hold.
 */
#include "platform/writeback.h"

#include <fcntl.h>

#include <limits>

namespace platform {

void StartWriteback(FileHandle file, uint64_t offset, uint64_t length) {
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  // Comparing by subtraction avoids the wraparound that offset + length could cause.
  if (file == kNoFile || offset > kMaxOffset || length > kMaxOffset - offset) return;
  ::sync_file_range(file, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace platform
