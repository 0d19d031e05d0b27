// Shared UDF building blocks: tags (ECMA-167 3/7.2, 4/7.2), regid, charspec, extent and
// allocation descriptors, timestamps (1/7.3) and OSTA CS0 text (UDF 1.02 2.1.1-2.1.3).
#include "filesystems/udf/udf_descriptors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "core/byte_order.h"
#include "core/dates.h"

namespace {

// Encodes and decodes the small byte structures UDF descriptors are made of. The table built here
// is kept by CrcTable and drives UdfCrc, which BuildUdfTag uses to seal a descriptor and
// CheckUdfTag to verify one. Timestamps are written from a 7-byte ISO date, so an instant passes
// through that form first, while reading goes straight to an instant. The d-string functions wrap
// the CS0 pair and manage the length byte at the field's end.
std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    // Only bit 15 is tested, so bits pushed above it do no harm and the cast below drops them.
    // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth gives 0x11021,
    // stored as 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

const std::array<uint16_t, 256>& CrcTable() {
  // Built on the first call; C++ guarantees that concurrent first calls initialise it once.
  static const std::array<uint16_t, 256> table = MakeCrcTable();
  return table;
}

}  // namespace

uint16_t UdfCrc(const uint8_t* bytes, size_t length) {
  const auto& table = CrcTable();
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xFF]);
  }
  return crc;
}

uint8_t UdfTagChecksum(const uint8_t* tag) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kUdfTagSize; ++i) {
    // Skipping the checksum's own byte gives the same sum before and after it is stored, so
    // builder and checker can share this function.
    if (i != UDF_TAG_OFF_CHECKSUM) sum = static_cast<uint8_t>(sum + tag[i]);
  }
  return sum;
}

void BuildUdfTag(uint8_t* descriptor, uint16_t identifier, uint32_t location, uint32_t length) {
  // A length of 16 or less leaves no body; the test keeps the unsigned subtraction from wrapping.
  const uint32_t crcLength = length > kUdfTagSize ? length - static_cast<uint32_t>(kUdfTagSize) : 0;
  PutLe16(descriptor + UDF_TAG_OFF_IDENTIFIER, identifier);
  PutLe16(descriptor + UDF_TAG_OFF_VERSION, 2);
  descriptor[UDF_TAG_OFF_CHECKSUM] = 0;
  descriptor[5] = 0;
  PutLe16(descriptor + UDF_TAG_OFF_SERIAL, 0);
  PutLe16(descriptor + UDF_TAG_OFF_CRC, UdfCrc(descriptor + kUdfTagSize, crcLength));
  PutLe16(descriptor + UDF_TAG_OFF_CRC_LENGTH, static_cast<uint16_t>(crcLength));
  PutLe32(descriptor + UDF_TAG_OFF_LOCATION, location);
  // The sum covers the CRC, its length and the location, so a field changed after this would
  // invalidate the tag.
  descriptor[UDF_TAG_OFF_CHECKSUM] = UdfTagChecksum(descriptor);
}

UdfTagCheck CheckUdfTag(std::span<const uint8_t> descriptor, int64_t expectedLocation, bool checkCrc) {
  if (descriptor.size() < kUdfTagSize) return UdfTagCheck::kTooShort;
  const uint8_t* tag = descriptor.data();
  if (UdfTagChecksum(tag) != tag[UDF_TAG_OFF_CHECKSUM]) return UdfTagCheck::kBadChecksum;
  const uint16_t version = GetLe16(tag + UDF_TAG_OFF_VERSION);
  // This is also what rejects a zeroed sector: its checksum of 0 matches its sum of 0, but version
  // 0 does not pass.
  if (version != 2 && version != 3) return UdfTagCheck::kBadVersion;
  // The location is a sector number for volume descriptors, but a block within the partition for
  // those read through ReadUdfPartitionBlock.
  if (expectedLocation >= 0 && GetLe32(tag + UDF_TAG_OFF_LOCATION) != static_cast<uint64_t>(expectedLocation)) {
    return UdfTagCheck::kWrongLocation;
  }
  if (checkCrc) {
    const size_t crcLength = GetLe16(tag + UDF_TAG_OFF_CRC_LENGTH);
    // The size check at the top keeps this subtraction from wrapping.
    if (crcLength > descriptor.size() - kUdfTagSize) return UdfTagCheck::kTooShort;
    if (UdfCrc(tag + kUdfTagSize, crcLength) != GetLe16(tag + UDF_TAG_OFF_CRC)) return UdfTagCheck::kBadCrc;
  }
  return UdfTagCheck::kOk;
}

void PutUdfEntityId(uint8_t* out, uint8_t flags, std::string_view identifier, std::span<const uint8_t> suffix) {
  std::memset(out, 0, kUdfEntityIdSize);
  out[0] = flags;
  // Longer identifiers are cut to 23 bytes so they cannot run into the suffix at byte 24; shorter
  // ones keep the zero fill.
  if (!identifier.empty()) std::memcpy(out + 1, identifier.data(), std::min<size_t>(identifier.size(), 23));
  if (!suffix.empty()) std::memcpy(out + 24, suffix.data(), std::min<size_t>(suffix.size(), 8));
}

void PutUdfCharspec(uint8_t* out) {
  static constexpr char kOsta[] = "OSTA Compressed Unicode";
  std::memset(out, 0, kUdfCharspecSize);
  out[0] = 0;
  std::memcpy(out + 1, kOsta, sizeof kOsta - 1);
}

void PutUdfExtent(uint8_t* out, uint32_t length, uint32_t location) {
  PutLe32(out, length);
  PutLe32(out + 4, location);
}

void PutUdfShortAd(uint8_t* out, uint32_t length, uint32_t block) {
  PutLe32(out, length);
  PutLe32(out + 4, block);
}

void PutUdfLongAd(uint8_t* out, uint32_t length, uint32_t block, uint16_t partition, uint32_t uniqueId) {
  PutLe32(out, length);
  PutLe32(out + 4, block);
  PutLe16(out + 8, partition);
  PutLe16(out + 10, 0);
  PutLe32(out + 12, uniqueId);
}

void IsoDateToUdfTimestamp(const uint8_t* isoDate, uint8_t* out) {
  std::memset(out, 0, kUdfTimestampSize);
  // The ISO offset is a signed count of quarter hours: 0xFC is -4, so -60 minutes, which the next
  // line packs as 0x1FC4.
  const int offsetMinutes = static_cast<int8_t>(isoDate[6]) * 15;
  PutLe16(out, static_cast<uint16_t>(0x1000 | (static_cast<uint16_t>(offsetMinutes) & 0x0FFF)));
  PutLe16(out + 2, static_cast<uint16_t>(isoDate[0] + 1900));
  out[4] = isoDate[1];
  out[5] = isoDate[2];
  out[6] = isoDate[3];
  out[7] = isoDate[4];
  out[8] = isoDate[5];
}

void TimeToUdfTimestamp(int64_t t, uint8_t* out) {
  uint8_t iso[kIsoDirDateSize];
  MakeIsoDirDate(iso, t);
  IsoDateToUdfTimestamp(iso, out);
}

int64_t UdfTimestampToTime(std::span<const uint8_t> stamp) {
  if (stamp.size() < kUdfTimestampSize) return 0;
  const uint16_t typeAndZone = GetLe16(stamp.data());
  const int year = GetLe16(stamp.data() + 2);
  const int month = stamp[4], day = stamp[5], hour = stamp[6], minute = stamp[7], second = stamp[8];
  // A second of 60 passes as a leap second, and day 31 passes in any month; timegm carries the
  // excess into the next minute or month.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return 0;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  int64_t t = static_cast<int64_t>(timegm(&fields));
  if ((typeAndZone >> 12) == 1) {
    int zone = typeAndZone & 0x0FFF;
    // 0xFC4 becomes 4036 - 4096 = -60, and subtracting it below moves 12:00 local to 13:00
    // universal time.
    if (zone & 0x0800) zone -= 0x1000;  // 12-bit two's complement
    if (zone != -2047 && zone >= -1440 && zone <= 1440) t -= int64_t{zone} * 60;
  }
  return t;
}

size_t EncodeCs0(uint8_t* destination, size_t room, std::u16string_view text) {
  if (room == 0 || text.empty()) return 0;
  text = text.substr(0, std::min<size_t>(text.size(), 512));
  const bool narrow = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
  if (narrow) {
    const size_t count = std::min(text.size(), room - 1);
    destination[0] = 8;
    for (size_t i = 0; i < count; ++i) destination[1 + i] = static_cast<uint8_t>(text[i]);
    return 1 + count;
  }
  // One byte goes to the id and two to each character: 31 bytes of room hold 15 characters here,
  // against 30 in the narrow form.
  const size_t count = std::min(text.size(), (room - 1) / 2);
  destination[0] = 16;
  for (size_t i = 0; i < count; ++i) PutBe16(destination + 1 + 2 * i, text[i]);
  return 1 + 2 * count;
}

std::u16string DecodeCs0(std::span<const uint8_t> encoded) {
  std::u16string text;
  if (encoded.empty()) return text;
  const auto body = encoded.subspan(1);
  if (encoded[0] == 8) {
    text.reserve(body.size());
    for (uint8_t b : body) text.push_back(static_cast<char16_t>(b));
  } else if (encoded[0] == 16) {
    text.reserve(body.size() / 2);
    for (size_t i = 0; i + 1 < body.size(); i += 2) text.push_back(static_cast<char16_t>(GetBe16(body.data() + i)));
  }
  return text;
}

void MakeUdfDstring(uint8_t* field, size_t fieldLength, std::u16string_view text) {
  if (fieldLength == 0) return;
  std::memset(field, 0, fieldLength);
  // The last byte is held back for the length. "ABC" in a 32-byte field puts 8 in byte 0, the
  // letters in bytes 1-3 and 4 in byte 31; an empty text leaves the field all zero.
  const size_t used = EncodeCs0(field, fieldLength - 1, text);
  field[fieldLength - 1] = static_cast<uint8_t>(used);
}

std::u16string DecodeUdfDstring(std::span<const uint8_t> field) {
  if (field.size() < 2) return {};
  const size_t used = std::min<size_t>(field.back(), field.size() - 1);
  return DecodeCs0(field.first(used));
}
