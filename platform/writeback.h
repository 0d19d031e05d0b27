// Starting the write-out of a finished part of a long output while the rest is still being made.
#pragma once

#include <cstdint>

#include "platform/file_io.h"

namespace platform {

// Asks the system to start writing the range to the disk now, without waiting for it. Only a
// hint: errors are left to the flush that ends the output. An output written this way leaves
// little for that flush to wait for.
void StartWriteback(FileHandle file, uint64_t offset, uint64_t length);

}  // namespace platform
