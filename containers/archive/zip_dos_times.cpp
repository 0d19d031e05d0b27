// Sets the DOS times of a freshly written zip from the UTC times of its NTFS extra fields.
//
// Follows PKWARE's APPNOTE: the end of central directory record (and, when a field overflows,
// the zip64 locator and record before it), the central directory headers (46 bytes, then name,
// extra field and comment), the local file headers (30 bytes), the zip64 extra field (0x0001)
// and the NTFS extra field (0x000a: 4 reserved bytes, then tag 1 of 24 bytes holding the
// modification, access and creation times as FILETIMEs). Every count, size and offset is
// checked against the file before use; the central directory is read whole, up to a bound.
#include "containers/archive/zip_dos_times.h"

#include <ctime>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/files.h"

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint64_t kMaxCentralDirectory = 256u << 20;  // far beyond what memory should hold
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

struct CentralDirectory {
  uint64_t count = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The library writes the end record last and no comment (one is added later).
std::optional<CentralDirectory> FindCentralDirectory(const ZipBytes& file, uint64_t fileSize) {
  uint8_t end[kEndRecordSize];
  if (fileSize < kEndRecordSize || !file.read(fileSize - kEndRecordSize, end, kEndRecordSize) ||
      GetLe32(end) != kEndSignature) {
    return std::nullopt;
  }
  CentralDirectory cd{GetLe16(end + 10), GetLe32(end + 16), GetLe32(end + 12)};
  if (cd.count == 0xFFFF || cd.offset == 0xFFFFFFFFu || cd.size == 0xFFFFFFFFu) {
    uint8_t locator[20];
    uint8_t record[56];
    if (fileSize < kEndRecordSize + sizeof locator ||
        !file.read(fileSize - kEndRecordSize - sizeof locator, locator, sizeof locator) ||
        GetLe32(locator) != kZip64LocatorSignature) {
      return std::nullopt;
    }
    const uint64_t at = GetLe64(locator + 8);
    if (at > fileSize || fileSize - at < sizeof record || !file.read(at, record, sizeof record) ||
        GetLe32(record) != kZip64EndSignature) {
      return std::nullopt;
    }
    cd = {GetLe64(record + 32), GetLe64(record + 48), GetLe64(record + 40)};
  }
  if (cd.offset > fileSize || cd.size > fileSize - cd.offset || cd.size > kMaxCentralDirectory) return std::nullopt;
  return cd;
}

// The DOS date (high half) and time (low half) of the moment, in its own local time; nothing
// for a moment DOS dates cannot hold.
std::optional<uint32_t> LocalDosDateTime(uint64_t fileTime) {
  if (fileTime < kFileTimeUnixEpoch) return std::nullopt;
  uint64_t seconds = (fileTime - kFileTimeUnixEpoch + 9999999) / 10000000;
  seconds += seconds & 1;  // DOS times have whole even seconds: round up, never to earlier
  const auto moment = static_cast<time_t>(seconds);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) return std::nullopt;
  const uint32_t date = static_cast<uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const uint32_t time =
      static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
  return (date << 16) | time;
}

// The modification time of an NTFS extra field and the local header offset (from the zip64
// field when the header's own is full) in one item's extra field.
struct ExtraTimes {
  std::optional<uint64_t> modified;
  uint64_t localOffset = 0;
};

ExtraTimes ReadExtra(const uint8_t* header, const uint8_t* extra, size_t length) {
  ExtraTimes found;
  found.localOffset = GetLe32(header + 42);
  for (size_t at = 0; length - at >= 4;) {
    const uint16_t id = GetLe16(extra + at);
    const size_t size = GetLe16(extra + at + 2);
    if (size > length - at - 4) break;
    const uint8_t* data = extra + at + 4;
    if (id == 0x000a && size >= 32 && GetLe16(data + 4) == 1 && GetLe16(data + 6) >= 24) {
      found.modified = GetLe64(data + 8);
    } else if (id == 0x0001) {
      // The fields present are those whose header value is full, in this order.
      size_t field = 0;
      for (const size_t headerField : {24u, 20u}) {
        if (GetLe32(header + headerField) == 0xFFFFFFFFu) field += 8;
      }
      if (found.localOffset == 0xFFFFFFFFu && size >= field + 8) found.localOffset = GetLe64(data + field);
    }
    at += 4 + size;
  }
  return found;
}

}  // namespace

bool FixZipDosTimes(const ZipBytes& file) {
  const uint64_t fileSize = file.size;
  const std::optional<CentralDirectory> cd = FindCentralDirectory(file, fileSize);
  if (!cd) return false;
  std::vector<uint8_t> records(static_cast<size_t>(cd->size));
  if (!records.empty() && !file.read(cd->offset, records.data(), records.size())) return false;
  // Every record is checked before anything is written: (local header offset, DOS date and time).
  std::vector<std::pair<uint64_t, uint32_t>> patches;
  size_t at = 0;
  for (uint64_t item = 0; item < cd->count; ++item) {
    if (records.size() - at < kCentralHeaderSize || GetLe32(&records[at]) != kCentralSignature) return false;
    uint8_t* header = &records[at];
    const size_t nameLength = GetLe16(header + 28);
    const size_t extraLength = GetLe16(header + 30);
    const size_t commentLength = GetLe16(header + 32);
    if (records.size() - at - kCentralHeaderSize < nameLength + extraLength + commentLength) return false;
    const ExtraTimes extra = ReadExtra(header, header + kCentralHeaderSize + nameLength, extraLength);
    at += kCentralHeaderSize + nameLength + extraLength + commentLength;
    const std::optional<uint32_t> dos = extra.modified ? LocalDosDateTime(*extra.modified) : std::nullopt;
    const uint32_t stored = (uint32_t{GetLe16(header + 14)} << 16) | GetLe16(header + 12);
    if (!dos || *dos == stored) continue;
    uint8_t local[kLocalHeaderSize];
    if (extra.localOffset > fileSize || fileSize - extra.localOffset < kLocalHeaderSize ||
        !file.read(extra.localOffset, local, kLocalHeaderSize) || GetLe32(local) != kLocalSignature ||
        ((uint32_t{GetLe16(local + 12)} << 16) | GetLe16(local + 10)) != stored) {
      return false;
    }
    PutLe16(header + 12, static_cast<uint16_t>(*dos));
    PutLe16(header + 14, static_cast<uint16_t>(*dos >> 16));
    patches.emplace_back(extra.localOffset, *dos);
  }
  for (const auto& [offset, dos] : patches) {
    uint8_t field[4];
    PutLe16(field, static_cast<uint16_t>(dos));
    PutLe16(field + 2, static_cast<uint16_t>(dos >> 16));
    if (!file.write(offset + 10, field, sizeof field)) return false;
  }
  return patches.empty() || file.write(cd->offset, records.data(), records.size());
}

bool FixZipDosTimes(platform::FileHandle file) {
  ZipBytes bytes;
  bytes.read = [file](uint64_t offset, void* buffer, size_t count) { return ReadAt(file, buffer, offset, count); };
  bytes.write = [file](uint64_t offset, const void* buffer, size_t count) {
    return WriteAt(file, buffer, offset, count) == static_cast<int64_t>(count);
  };
  bytes.size = GetFileSize64(file);
  return FixZipDosTimes(bytes);
}
