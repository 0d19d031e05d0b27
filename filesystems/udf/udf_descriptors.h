// On-disc building blocks shared by the UDF writer and the UDF reader: descriptor tags with
// their checksum and CRC, entity identifiers, character set descriptors (charspec), extent and
// allocation descriptors, timestamps and OSTA compressed Unicode (CS0) names and d-strings.
//
// Follows ECMA-167 3rd edition (parts 1/7, 3/7, 4/14) as profiled by OSTA UDF 1.02. All
// integers are little-endian; every accessor works byte by byte. Builders write into a caller's
// buffer that the caller has sized; readers take a span and check it before every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr uint32_t kUdfBlockSize = 2048;

// Tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum UdfTagId : uint16_t {
  UDF_TAG_PRIMARY_VOLUME = 1,
  UDF_TAG_ANCHOR = 2,
  UDF_TAG_VOLUME_POINTER = 3,
  UDF_TAG_IMPLEMENTATION_USE = 4,
  UDF_TAG_PARTITION = 5,
  UDF_TAG_LOGICAL_VOLUME = 6,
  UDF_TAG_UNALLOCATED_SPACE = 7,
  UDF_TAG_TERMINATING = 8,
  UDF_TAG_INTEGRITY = 9,
  UDF_TAG_FILE_SET = 256,
  UDF_TAG_FILE_IDENTIFIER = 257,
  UDF_TAG_ALLOCATION_EXTENT = 258,
  UDF_TAG_FILE_ENTRY = 261,
  UDF_TAG_EXTENDED_FILE_ENTRY = 266,
};

// Descriptor tag (16 bytes) offsets.
inline constexpr size_t kUdfTagSize = 16;
enum UdfTagOffset : size_t {
  UDF_TAG_OFF_IDENTIFIER = 0,   // u16
  UDF_TAG_OFF_VERSION = 2,      // u16
  UDF_TAG_OFF_CHECKSUM = 4,     // u8: sum of bytes 0-15 without byte 4, modulo 256
  UDF_TAG_OFF_SERIAL = 6,       // u16
  UDF_TAG_OFF_CRC = 8,          // u16: CRC-CCITT of the bytes after the tag
  UDF_TAG_OFF_CRC_LENGTH = 10,  // u16
  UDF_TAG_OFF_LOCATION = 12,    // u32: the block the descriptor is recorded in
};

// CRC-CCITT as ECMA-167 7.2.6 defines it: polynomial 0x1021, initial value 0, not reflected,
// no final xor.
uint16_t UdfCrc(const uint8_t* bytes, size_t length);
// The 8-bit sum of tag bytes 0-15 with byte 4 counted as 0.
uint8_t UdfTagChecksum(const uint8_t* tag);
// Writes the tag at the start of a descriptor of `length` bytes whose body is already filled:
// identifier, version 2, serial 0, location, CRC over length - 16 bytes, checksum last.
void BuildUdfTag(uint8_t* descriptor, uint16_t identifier, uint32_t location, uint32_t length);

// What CheckUdfTag found.
enum class UdfTagCheck {
  kOk,
  kTooShort,       // fewer than 16 bytes, or fewer than 16 + CRC length
  kBadChecksum,
  kBadVersion,     // not 2 or 3
  kWrongLocation,
  kBadCrc,
};
// Checks a descriptor's tag: checksum, version, the expected location (unless expectedLocation
// is negative) and, when checkCrc is set, the CRC over the CRC length (which must fit the span).
UdfTagCheck CheckUdfTag(std::span<const uint8_t> descriptor, int64_t expectedLocation, bool checkCrc);
inline uint16_t UdfTagIdentifier(const uint8_t* descriptor) {
  return static_cast<uint16_t>(descriptor[0] | (descriptor[1] << 8));
}

// Entity identifier (regid, 32 bytes): flags, 23-byte identifier, 8-byte suffix.
inline constexpr size_t kUdfEntityIdSize = 32;
void PutUdfEntityId(uint8_t* out, uint8_t flags, std::string_view identifier,
                    std::span<const uint8_t> suffix = {});

// Character set descriptor (charspec, 64 bytes): type 0, "OSTA Compressed Unicode".
inline constexpr size_t kUdfCharspecSize = 64;
void PutUdfCharspec(uint8_t* out);

// extent_ad (8 bytes): length, location.
void PutUdfExtent(uint8_t* out, uint32_t length, uint32_t location);
// short_ad (8 bytes): length (top two bits the extent type), block.
void PutUdfShortAd(uint8_t* out, uint32_t length, uint32_t block);
// long_ad (16 bytes): length, block, partition reference, six bytes of implementation use;
// UDF keeps a file entry's 32-bit unique ID in implementation-use bytes 2-5.
void PutUdfLongAd(uint8_t* out, uint32_t length, uint32_t block, uint16_t partition, uint32_t uniqueId = 0);

// Extent types in the top two bits of an allocation descriptor's length.
inline constexpr uint32_t kUdfExtentLengthMask = 0x3FFFFFFF;
inline constexpr uint32_t kUdfExtentTypeShift = 30;
// The largest extent a writer records: the largest multiple of the block size below 2^30.
inline constexpr uint32_t kUdfMaxExtentBytes = 0x3FFFF800;

// Timestamp (12 bytes): type and time zone u16, year u16, month, day, hour, minute, second,
// centiseconds, hundreds of microseconds, microseconds.
inline constexpr size_t kUdfTimestampSize = 12;
// From a 7-byte ISO 9660 directory date: type 1 (local time) with its offset in minutes; the
// fields are copied, fractions 0.
void IsoDateToUdfTimestamp(const uint8_t* isoDate, uint8_t* out);
// The same for an instant (through the ISO date of the local time at that instant).
void TimeToUdfTimestamp(int64_t t, uint8_t* out);
// The instant of a timestamp, or 0 when its fields are out of range. Type 1 stamps subtract
// their offset (-2047 = unspecified counts as 0); type 0 and 2 are taken as universal time.
int64_t UdfTimestampToTime(std::span<const uint8_t> stamp);

// OSTA CS0 (UDF 2.1.1): compression id 8 stores one byte per character, id 16 big-endian
// UCS-2. Encodes at most 512 characters into room bytes: id 8 when every character is below
// 0x80, else id 16 for the whole name, cut so that the result fits. Returns the bytes written
// including the id byte (0 when room is 0 or the text is empty).
size_t EncodeCs0(uint8_t* destination, size_t room, std::u16string_view text);
// Decodes a CS0 run (id byte first): id 8 as ISO-8859-1, id 16 as UCS-2 big-endian (an odd
// last byte is dropped); any other id, or an empty run, gives an empty text.
std::u16string DecodeCs0(std::span<const uint8_t> encoded);
// d-string (UDF 2.1.3): the CS0 text in the field less its last byte, the encoded length in
// the last byte, zero fill.
void MakeUdfDstring(uint8_t* field, size_t fieldLength, std::u16string_view text);
// Reads a d-string; a length byte beyond the field is clamped to the field.
std::u16string DecodeUdfDstring(std::span<const uint8_t> field);
