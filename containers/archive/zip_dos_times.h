// The DOS date and time of the items of a zip archive the archive library wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/file_io.h"

// The library turns each item's time into the local DOS date and time with the offset from UTC
// in force now, so a summer file written in winter is stored an hour off (and the other way
// round). Where an item also holds its time in UTC (the NTFS extra field, which the library
// writes for every item), this sets its DOS date and time in the central directory and in its
// local header to the local time of that moment with that moment's own offset, rounded up to
// even seconds as zip makers do. False when the archive's records are not what the library
// writes (nothing is changed then) or a write failed.
bool FixZipDosTimes(platform::FileHandle file);

// The same over bytes reached through `read` and `write` (a zip cut into volumes), `size` long.
struct ZipBytes {
  std::function<bool(uint64_t offset, void* buffer, size_t count)> read;
  std::function<bool(uint64_t offset, const void* buffer, size_t count)> write;
  uint64_t size = 0;
};
bool FixZipDosTimes(const ZipBytes& bytes);
