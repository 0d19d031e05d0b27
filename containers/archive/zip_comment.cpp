// Reads a zip archive's comment and decides its code page.
//
// Format: PKWARE's APPNOTE. The end-of-central-directory record ("PK\5\6", 22 bytes) closes the
// file and ends in the comment's 16-bit length and the comment; the central directory before it
// holds one "PK\1\2" header (46 bytes, then name, extra field and comment) per entry, whose
// general-purpose bit 11 says that the entry's texts are UTF-8. The archive comment has no flag of
// its own; a zip whose entries say UTF-8 is taken to write its comment that way too.
//
// Strategy: the archive library gives the comment only as text decoded by its own guess, so the
// bytes are read here. The record is searched backwards in the file's last 65,557 bytes and
// taken only where its comment ends exactly at the end of the file (a "PK\5\6" inside a comment
// does not fit). The central directory is found by its size, counted back from the record, so
// that data put before the archive (a self-extractor) does not matter; zip64 archives keep the
// real values elsewhere, and for them the flag is not looked for. Every header is checked to lie
// inside the bytes read, and the directory read is bounded.
#include "containers/archive/zip_comment.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/archive_comment.h"
#include "core/byte_order.h"
#include "platform/file_io.h"

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentBytes = 0xFFFF;
constexpr size_t kCentralHeaderSize = 46;
// A bigger central directory is not read for the flag (about a million entries).
constexpr uint32_t kMaxCentralDirectoryBytes = 64u << 20;
constexpr uint16_t kUtf8Flag = 1u << 11;

bool HasSignature(const uint8_t* at, uint8_t third, uint8_t fourth) {
  return at[0] == 'P' && at[1] == 'K' && at[2] == third && at[3] == fourth;
}

// True when any entry header of the central directory carries the UTF-8 flag.
bool AnyEntryFlaggedUtf8(platform::FileHandle file, uint64_t recordOffset, const uint8_t* record) {
  const uint32_t directorySize = GetLe32(record + 12);
  const uint16_t entryCount = GetLe16(record + 10);
  if (directorySize == 0xFFFFFFFF || entryCount == 0xFFFF || directorySize > kMaxCentralDirectoryBytes ||
      directorySize > recordOffset) {
    return false;
  }
  std::vector<uint8_t> directory(directorySize);
  if (platform::ReadAt(file, directory.data(), directory.size(), recordOffset - directorySize) !=
      static_cast<int64_t>(directory.size())) {
    return false;
  }
  size_t at = 0;
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (directory.size() - at < kCentralHeaderSize || !HasSignature(&directory[at], 1, 2)) return false;
    const uint8_t* header = &directory[at];
    if ((GetLe16(header + 8) & kUtf8Flag) != 0) return true;
    const size_t variable = size_t{GetLe16(header + 28)} + GetLe16(header + 30) + GetLe16(header + 32);
    if (directory.size() - at - kCentralHeaderSize < variable) return false;
    at += kCentralHeaderSize + variable;
  }
  return false;
}

}  // namespace

std::optional<ZipComment> ReadZipFileComment(std::u16string_view path) {
  platform::UniqueFile file(platform::OpenFile(path, platform::OpenMode::kRead));
  if (!file) return std::nullopt;
  const std::optional<uint64_t> size = platform::GetSize(file.get());
  if (!size || *size < kEndRecordSize) return std::nullopt;
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(*size, kEndRecordSize + kMaxCommentBytes));
  const uint64_t tailOffset = *size - tailSize;
  std::vector<uint8_t> tail(tailSize);
  if (platform::ReadAt(file.get(), tail.data(), tail.size(), tailOffset) != static_cast<int64_t>(tail.size())) {
    return std::nullopt;
  }
  for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    const uint8_t* record = &tail[at];
    if (!HasSignature(record, 5, 6)) continue;
    const size_t length = GetLe16(record + 20);
    if (at + kEndRecordSize + length != tailSize) continue;
    ZipComment comment;
    comment.bytes.assign(reinterpret_cast<const char*>(record + kEndRecordSize), length);
    comment.codePage = ZipCommentCodePage(comment.bytes, AnyEntryFlaggedUtf8(file.get(), tailOffset + at, record));
    return comment;
  }
  return std::nullopt;
}
