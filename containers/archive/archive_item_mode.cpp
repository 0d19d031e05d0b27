// Reads what the archive library reports of an item's Unix mode.
//
// Zip and 7z keep DOS attributes; a maker on Unix sets the bit 0x8000 and puts the whole st_mode
// in the high 16 bits (the zip's external attributes of a Unix host, 7z's attributes as `7z a`
// on Linux writes them), and the library hands both on as kpidAttrib. Unix formats (tar, cpio,
// ar, the Unix file systems the library reads) give st_mode as kpidPosixAttrib, the file type
// taken from the member's type where the header keeps it apart. A symbolic link has the type
// S_IFLNK either way; the library gives its target as the item's data.
#include "containers/archive/archive_item_mode.h"

#include <optional>

#include "containers/archive/archive_support.h"

using namespace sevenzip;

namespace {

constexpr uint32_t kModeBits = 0177777;  // type and permissions: what st_mode holds

std::optional<uint64_t> ItemNumber(IInArchive* handler, uint32_t index, PROPID id) {
  PropertyValue value;
  if (handler->GetProperty(index, id, value.put()) != S_OK || value.type() == VT_EMPTY) return std::nullopt;
  return PropertyToUInt64(value.get());
}

}  // namespace

uint32_t ReadArchiveItemMode(IInArchive* handler, uint32_t index) {
  if (handler == nullptr) return 0;
  if (const std::optional<uint64_t> attributes = ItemNumber(handler, index, kpidAttrib);
      attributes && (*attributes & kFileAttributeUnixExtension) != 0) {
    const uint32_t mode = static_cast<uint32_t>(*attributes >> 16) & kModeBits;
    if (mode != 0) return mode;
  }
  if (const std::optional<uint64_t> mode = ItemNumber(handler, index, kpidPosixAttrib)) {
    return static_cast<uint32_t>(*mode) & kModeBits;
  }
  return 0;
}
