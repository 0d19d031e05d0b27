// Bounds-checked parsing of ECMA-119 directory records (see iso_records.h for the layout).
#include "filesystems/iso9660/iso_records.h"

namespace iso9660 {

// On a mismatch, *value still holds the little-endian half.
bool ReadBothEndian32(const uint8_t* p, uint32_t* value) {
  *value = Le32(p);
  return *value == Be32(p + 4);
}

bool ReadBothEndian16(const uint8_t* p, uint16_t* value) {
  *value = Le16(p);
  return *value == Be16(p + 2);
}

RecordParse ParseDirectoryRecord(std::span<const uint8_t> bytes, ParsedRecord* out) {
  if (bytes.empty()) return RecordParse::kMalformed;
  const uint8_t length = bytes[0];
  if (length == 0) return RecordParse::kPadding;
  // This must precede the read of identifierLength at offset 32 and the unsigned subtraction
  // below, which would wrap for a length under 33.
  if (length < kDirectoryRecordFixedSize) return RecordParse::kMalformed;
  if (length > bytes.size()) return RecordParse::kMalformed;
  const auto* raw = reinterpret_cast<const DirectoryRecord*>(bytes.data());
  const size_t identifierLength = raw->identifierLength;
  // A length of 34 leaves one byte, so an identifier length of 1 passes and 2 is malformed.
  if (identifierLength > length - kDirectoryRecordFixedSize) return RecordParse::kMalformed;

  ParsedRecord record;
  record.length = length;
  record.raw = raw;
  record.flags = raw->flags;
  // Separate calls, not one && expression, so that dataLength is filled even when the extent
  // halves disagree.
  const bool extentOk = ReadBothEndian32(raw->extentLe, &record.extent);
  const bool lengthOk = ReadBothEndian32(raw->dataLengthLe, &record.dataLength);
  record.bothEndianConsistent = extentOk && lengthOk;
  // The identifier and raw point into the caller's bytes and are valid only while that buffer
  // lives.
  record.identifier = bytes.subspan(kDirectoryRecordFixedSize, identifierLength);
  *out = record;
  // Disagreeing halves still give kRecord, so callers must check bothEndianConsistent themselves.
  return RecordParse::kRecord;
}

}  // namespace iso9660
