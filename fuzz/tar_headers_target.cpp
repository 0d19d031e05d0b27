// The tar member-header reader that checks the archive library's reading of old GNU headers
// (containers/archive/tar_headers.h): the input is the archive, read through the reader's
// callback as a file would be, bounded to as many members as a large archive holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "containers/archive/tar_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> archive(data, size);
  const TarReadAt readAt = [archive](uint64_t offset, std::span<uint8_t> buffer) -> size_t {
    if (offset >= archive.size()) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), archive.size() - offset));
    std::memcpy(buffer.data(), archive.data() + offset, count);
    return count;
  };
  constexpr size_t kMembers = 100000;
  const std::vector<TarMemberHeader> members = ReadTarMemberHeaders(readAt, kMembers);
  if (members.size() > kMembers) __builtin_trap();
  return 0;
}
