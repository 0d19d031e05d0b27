// Reads System Use Sharing Protocol entries (see iso_system_use.h).
//
// Follows IEEE P1281 (System Use Sharing Protocol 1.12) for the entries of a record's system
// use area: signature (2 bytes), length (1, at least 4), version (1), data; "ST" ends the area,
// "CE" continues it elsewhere (block, offset and length, each a both-endian 32-bit number).
// Every entry length is checked against the bytes left before it is stepped over, and at most
// kMaxContinuations areas of one record are followed, so a crafted chain costs a bounded read.
#include "filesystems/iso9660/iso_system_use.h"

#include <algorithm>
#include <array>

#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/iso9660/iso_reader.h"

namespace iso9660 {

namespace {

constexpr int kMaxContinuations = 16;
constexpr size_t kEntryHeader = 4;

std::span<const uint8_t> SystemUseArea(const ParsedRecord& record, uint8_t skip) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.raw);
  const size_t identifier = record.identifier.size();
  const size_t start = kDirectoryRecordFixedSize + identifier + (identifier % 2 == 0 ? 1 : 0) + skip;
  if (start >= record.length) return {};
  return {bytes + start, size_t{record.length} - start};
}

struct Continuation {
  uint32_t block = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

enum class AreaResult { kStopped, kEnd, kContinue };

// Visits the entries of one area; a "CE" entry leaves where the area goes on in `next`.
AreaResult VisitArea(std::span<const uint8_t> area, const SystemUseVisitor& visit, Continuation* next) {
  bool continues = false;
  while (area.size() >= kEntryHeader) {
    const uint8_t length = area[2];
    if (length < kEntryHeader || length > area.size()) break;
    const std::span<const uint8_t> entry = area.first(length);
    if (entry[0] == 'S' && entry[1] == 'T') break;
    if (entry[0] == 'C' && entry[1] == 'E' && length >= 28) {
      continues = ReadBothEndian32(entry.data() + 4, &next->block) &&
                  ReadBothEndian32(entry.data() + 12, &next->offset) &&
                  ReadBothEndian32(entry.data() + 20, &next->length);
    }
    if (!visit(entry)) return AreaResult::kStopped;
    area = area.subspan(length);
  }
  return continues ? AreaResult::kContinue : AreaResult::kEnd;
}

// The bytes of a continuation area, which lies within one sector.
bool ReadContinuation(ImageDocument* doc, const Continuation& where, std::array<uint8_t, kSectorSize>& sector,
                      std::span<const uint8_t>* area) {
  if (where.offset >= kSectorSize || where.length > kSectorSize - where.offset || where.block > INT32_MAX) {
    return false;
  }
  if (ReadImageSectors(doc, where.block, sector.data(), 1) != 1) return false;
  *area = std::span<const uint8_t>(sector).subspan(where.offset, where.length);
  return true;
}

}  // namespace

SystemUseProtocol PrimarySystemUseProtocol(ImageDocument* doc) {
  SystemUseProtocol protocol;
  if (doc == nullptr || doc->hasPrimaryDescriptor == 0) return protocol;
  const uint8_t* root = doc->primaryDescriptor.data() + 156;
  uint32_t extent = 0;
  if (!ReadBothEndian32(root + 2, &extent) || extent > INT32_MAX) return protocol;
  QuietReadsScope quiet(doc);
  std::array<uint8_t, kSectorSize> sector{};
  if (ReadImageSectors(doc, extent, sector.data(), 1) != 1) return protocol;
  ParsedRecord dot;
  if (ParseDirectoryRecord(sector, &dot) != RecordParse::kRecord || !IsSelfOrParentRecord(dot)) return protocol;
  // IEEE P1281 5.3: "SP", length 7, version 1, check bytes BE EF, then the bytes to skip.
  const std::span<const uint8_t> area = SystemUseArea(dot, 0);
  if (area.size() >= 7 && area[0] == 'S' && area[1] == 'P' && area[2] >= 7 && area[4] == 0xBE && area[5] == 0xEF) {
    protocol.used = true;
    protocol.skip = area[6];
  }
  return protocol;
}

void ForEachSystemUseEntry(ImageDocument* doc, const ParsedRecord& record, const SystemUseProtocol& protocol,
                           const SystemUseVisitor& visit) {
  if (!protocol.used) return;
  std::span<const uint8_t> area = SystemUseArea(record, protocol.skip);
  std::array<uint8_t, kSectorSize> sector{};
  for (int hop = 0; hop <= kMaxContinuations; ++hop) {
    Continuation next;
    if (VisitArea(area, visit, &next) != AreaResult::kContinue) return;
    QuietReadsScope quiet(doc);
    if (!ReadContinuation(doc, next, sector, &area)) return;
  }
}

bool ForEachDirectoryRecord(ImageDocument* doc, uint32_t extent, uint32_t length, const DirectoryRecordVisitor& visit) {
  const uint64_t sectors = (uint64_t{length} + kSectorSize - 1) / kSectorSize;
  if (length == 0 || sectors * kSectorSize > kMaxIsoDirectoryBytes || extent > INT32_MAX) return false;
  QuietReadsScope quiet(doc);
  std::array<uint8_t, kSectorSize> sector{};
  for (uint64_t s = 0; s < sectors; ++s) {
    if (ReadImageSectors(doc, int64_t{extent} + static_cast<int64_t>(s), sector.data(), 1) != 1) return false;
    const size_t end = std::min<uint64_t>(kSectorSize, length - s * kSectorSize);
    size_t pos = 0;
    while (pos < end) {
      ParsedRecord record;
      if (ParseDirectoryRecord(std::span<const uint8_t>(sector).subspan(pos, kSectorSize - pos), &record) !=
          RecordParse::kRecord) {
        break;
      }
      pos += record.length;
      visit(record);
    }
  }
  return true;
}

}  // namespace iso9660
