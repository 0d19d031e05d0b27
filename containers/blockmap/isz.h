// ISZ compressed disc images: a 48-byte header, an optional masked table of 3-byte chunk
// pointers, an optional masked table of segment files, and chunks of a fixed output size stored
// raw, as zeros, zlib or bzip2, optionally AES-encrypted, in one file or split over several.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct ImageDocument;

inline constexpr size_t kIszHeaderSize = 48;

// The header fields this reader uses (little-endian on disk).
struct IszHeader {
  uint8_t headerSize = 0;
  uint16_t sectorSize = 0;
  uint32_t totalSectors = 0;
  uint8_t passwordType = 0;     // 0 none; 3 -> 24-byte key; 4 -> 32-byte key; other -> 16
  uint64_t segmentSize = 0;     // 0 = not split by size
  uint32_t chunkCount = 0;
  uint32_t chunkSize = 0;       // output bytes of every chunk but the last
  uint8_t pointerLength = 0;    // must be 3
  uint8_t segmentNumber = 0;
  uint32_t pointerTableOffset = 0;  // 0 = none: the image is stored uncompressed
  uint32_t segmentTableOffset = 0;  // 0 = none
  uint32_t dataOffset = 0;
};

// False when the 48 bytes do not start with "IsZ!".
bool ParseIszHeader(std::span<const uint8_t, kIszHeaderSize> bytes, IszHeader* header);
// True when the header is that of the first file of a set.
bool IsIszFirstSegmentHeader(std::span<const uint8_t, kIszHeaderSize> bytes);
// XORs every byte with the complement of byte (i mod 4) of "IsZ!"; applying it twice restores.
void UnmaskIszTable(std::span<uint8_t> table);
// Stored length and run kind (BlockRunKind) of a 3-byte chunk pointer.
void DecodeIszChunkPointer(const uint8_t* pointer, uint32_t* storedLength, uint32_t* kind);

// Part naming schemes: 1 ".part01.isz", 2 ".part001.isz", 0 otherwise (extension i01, i02 ...).
int GetIszPartNaming(std::u16string_view path);
// The name of part n (n >= 1) of the set whose first file is `path`.
std::u16string MakeIszPartName(std::u16string_view path, int scheme, int n);
// The candidate name of the set's first file for a later part's name, empty when the name does
// not look like a later part.
std::u16string IszFirstSegmentCandidate(std::u16string_view path);
// The path of the set's first file when it is another file whose header is a first-segment
// header; empty otherwise.
std::u16string FindIszFirstSegment(const ImageDocument* doc);

// Reads the header and tables into a new BlockMap held by the document; 0, or -1 with the map
// freed. On success kind is DOC_KIND_ISZ.
int ReadIszHeader(ImageDocument* doc);
// The opener of kind 6: the map and the file-system probe; 0, or -1 with kind -1.
int OpenIsz(ImageDocument* doc);
