// Reads ISZ compressed disc images into a BlockMap.
//
// Format (little-endian): a 48-byte header at offset 0 of every file of a set ("IsZ!", sector
// size, total sectors, password type, segment size, chunk count and size, the offsets of the
// chunk pointer table, of the segment table and of the first stored chunk). The two tables are
// masked: every byte XORed with the complement of a byte of "IsZ!". A 3-byte chunk pointer holds
// a 22-bit stored length and a 2-bit kind (zeros, raw, zlib, bzip2); chunks follow each other
// from the data offset on, zero chunks taking no bytes. A split image lists its files in the
// segment table; an uncompressed split image without one cuts the stored bytes at the segment
// size, every later file starting with its own header. Encrypted images cipher every stored
// chunk with AES, each 16-byte block on its own, keyed by the password zero-padded to the key
// length; a trailing partial block stays clear.
//
// Strategy: check the header, switch to the set's first file when a later part was named,
// record the segment files as the map's volumes, then add one run per chunk. Every count, offset
// and size is checked against the file and the header before use. The last chunk yields only
// the image bytes left, so that a chunk that decodes short is always an error. The format does
// not verify a password: a wrong one shows up when the file system is not found (its chunks fail
// to inflate or read as noise), which the document reports as a wrong password.
#include "containers/blockmap/isz.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "containers/blockmap/block_map.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/services.h"

namespace {

constexpr uint8_t kIszMagic[4] = {'I', 's', 'Z', '!'};
constexpr size_t kSegmentEntrySize = 24;
constexpr uint32_t kChunkPointerLength = 3;

struct SegmentEntry {
  uint64_t fileSize;
  uint32_t chunkCount;
  uint32_t firstChunk;
  uint32_t firstChunkOffset;
  uint32_t carriedBytes;
};

uint64_t TotalImageBytes(const IszHeader& header) {
  return uint64_t{header.totalSectors} * header.sectorSize;
}

int KeyLengthForPasswordType(uint8_t type) {
  if (type == 4) return 32;
  if (type == 3) return 24;
  return 16;
}

bool ReadHeader(FileHandle file, IszHeader* header) {
  std::array<uint8_t, kIszHeaderSize> bytes{};
  return ReadAt(file, bytes.data(), 0, bytes.size()) && ParseIszHeader(bytes, header);
}

// (a) The files listed in the segment table.
bool ReadSegmentTable(const ImageDocument* doc, const IszHeader& header, std::vector<IszVolume>* volumes) {
  if (header.dataOffset <= header.segmentTableOffset) return false;
  const size_t tableBytes = std::min<size_t>(header.dataOffset - header.segmentTableOffset,
                                             (kMaxIszVolumes + 1) * kSegmentEntrySize);
  std::vector<uint8_t> table(tableBytes);
  if (!ReadAt(doc->imageFile, table.data(), header.segmentTableOffset, table.size())) return false;
  UnmaskIszTable(table);
  uint32_t previousCarried = 0;
  for (size_t at = 0; at + kSegmentEntrySize <= table.size(); at += kSegmentEntrySize) {
    const uint8_t* p = table.data() + at;
    const SegmentEntry entry{GetLe64(p), GetLe32(p + 8), GetLe32(p + 12), GetLe32(p + 16), GetLe32(p + 20)};
    if (entry.chunkCount == 0) break;
    if (volumes->size() >= static_cast<size_t>(kMaxIszVolumes)) return false;  // more than the set may hold
    IszVolume volume;
    volume.fileSize = entry.fileSize;
    volume.firstChunk = static_cast<int32_t>(entry.firstChunk);
    volume.chunkCount = static_cast<int32_t>(entry.chunkCount);
    volume.lastChunk = static_cast<int32_t>(entry.firstChunk + entry.chunkCount - 1);
    volume.firstChunkOffset = static_cast<int32_t>(entry.firstChunkOffset);
    volume.carriedBytes = static_cast<int32_t>(entry.carriedBytes);
    if (!volumes->empty()) {
      // The data of a later file starts after its header, with the tail of the split chunk.
      if (entry.firstChunkOffset < previousCarried) return false;
      const uint64_t skip = entry.firstChunkOffset - previousCarried;
      if (skip > entry.fileSize) return false;
      volume.dataLength = entry.fileSize - skip;
    }
    previousCarried = entry.carriedBytes;
    volumes->push_back(std::move(volume));
  }
  return !volumes->empty();
}

// (b) An uncompressed image cut at the segment size, each later file behind its own header.
bool PlanUncompressedSplit(const IszHeader& header, std::vector<IszVolume>* volumes) {
  const uint64_t total = TotalImageBytes(header);
  if (header.segmentSize <= header.dataOffset || header.segmentSize <= header.headerSize) return false;
  IszVolume first;
  first.fileSize = header.segmentSize;
  volumes->push_back(first);
  const uint64_t inFirst = header.segmentSize - header.dataOffset;
  uint64_t left = total > inFirst ? total - inFirst : 0;
  const uint64_t perFile = header.segmentSize - header.headerSize;
  while (left > 0) {
    if (volumes->size() >= static_cast<size_t>(kMaxIszVolumes)) return false;
    IszVolume volume;
    if (left > perFile) {
      volume.fileSize = header.segmentSize;
      volume.dataLength = perFile;
    } else {
      volume.fileSize = left + header.headerSize;
      volume.dataLength = left;
    }
    left -= volume.dataLength;
    volumes->push_back(volume);
  }
  return true;
}

bool ReadVolumes(ImageDocument* doc, BlockMap* map, const IszHeader& header) {
  std::vector<IszVolume> volumes;
  if (header.segmentTableOffset != 0) {
    if (!ReadSegmentTable(doc, header, &volumes)) return false;
  } else if (header.pointerTableOffset == 0 && header.segmentSize != 0 &&
             TotalImageBytes(header) + header.headerSize > header.segmentSize) {
    if (!PlanUncompressedSplit(header, &volumes)) return false;
  }
  if (volumes.empty()) return true;
  map->partNaming = GetIszPartNaming(doc->imagePath);
  uint64_t stored = 0;
  for (size_t i = 0; i < volumes.size(); ++i) {
    volumes[i].fileName = i == 0 ? doc->imagePath : MakeIszPartName(doc->imagePath, map->partNaming, static_cast<int>(i));
    const uint64_t extent = i == 0 ? volumes[i].fileSize : volumes[i].dataLength;
    if (extent > std::numeric_limits<uint64_t>::max() - stored) return false;
    stored += extent;
  }
  map->volumes = std::move(volumes);
  map->storedLimit = stored;
  return true;
}

bool AddChunkRuns(ImageDocument* doc, BlockMap* map, const IszHeader& header) {
  const uint64_t total = TotalImageBytes(header);
  const uint64_t chunkSize = header.chunkSize;
  // Every chunk yields chunkSize bytes but the last, which yields what is left of the image
  // (whether its stream holds just that or a whole chunk).
  if (header.chunkCount == 0 || header.chunkCount > kMaxBlockMapRuns) return false;
  if ((total + chunkSize - 1) / chunkSize != header.chunkCount) return false;
  const uint64_t lastOutput = total - chunkSize * (header.chunkCount - 1);

  std::vector<uint8_t> pointers;
  if (header.pointerTableOffset != 0) {
    const uint64_t bytes = uint64_t{kChunkPointerLength} * header.chunkCount;
    if (bytes > doc->fileSize || header.pointerTableOffset > doc->fileSize - bytes) return false;
    pointers.resize(static_cast<size_t>(bytes));
    if (!ReadAt(doc->imageFile, pointers.data(), header.pointerTableOffset, pointers.size())) return false;
    UnmaskIszTable(pointers);
  }
  uint64_t storedOffset = header.dataOffset;
  for (uint32_t chunk = 0; chunk < header.chunkCount; ++chunk) {
    const bool last = chunk + 1 == header.chunkCount;
    const uint64_t output = last ? lastOutput : chunkSize;
    uint32_t kind = BLOCK_RUN_RAW;
    uint64_t storedLength = output;
    if (!pointers.empty()) {
      uint32_t length = 0;
      DecodeIszChunkPointer(pointers.data() + size_t{chunk} * kChunkPointerLength, &length, &kind);
      storedLength = length;
    }
    if (AddBlockMapRun(map, kind, storedOffset, storedLength, output) != 0) return false;
    // Writers may compress the last chunk at the full chunk size, zeros past the image's end.
    if (last) map->runs.back().paddedLength = chunkSize;
    if (kind != BLOCK_RUN_ZERO) storedOffset += storedLength;
  }
  return true;
}

// Asks for the password of an encrypted image; false when the user declined.
bool QueryIszPassword(ImageDocument* doc, BlockMap* map, const IszHeader& header) {
  map->keyLength = KeyLengthForPasswordType(header.passwordType);
  map->keyText.fill('\0');
  map->encrypted = false;
  // The password service takes its length limit (32 for ISZ) from the document's kind.
  doc->kind = DOC_KIND_ISZ;
  if (QueryArchivePassword(doc, nullptr) != 1) {
    doc->iszPasswordMissing = 1;
    return false;
  }
  // The password service stores the key text in the map; one that only filled the document's
  // password is taken from there.
  if (!map->encrypted) {
    const char* text = doc->openPassword.isSet ? doc->openPassword.text.data() : "";
    if (!SetBlockMapKeyText(map, std::string_view(text, strnlen(text, doc->openPassword.text.size())))) return false;
  }
  doc->iszPasswordWrong = 1;
  return true;
}

// Switches the document to the set's first file when a later part was opened.
bool SwitchToFirstSegment(ImageDocument* doc, BlockMap* map) {
  const std::u16string first = FindIszFirstSegment(doc);
  if (first.empty()) return true;
  CloseHandleSafe(doc->imageFile);
  doc->imagePath = first;
  doc->imageFile = OpenFileRead(first);
  map->file = doc->imageFile;
  if (doc->imageFile == kNoFile) return false;
  doc->fileSize = GetFileSize64(doc->imageFile);
  return true;
}

bool HeaderIsUsable(const IszHeader& header) {
  if (header.pointerLength != kChunkPointerLength) return false;
  if (header.sectorSize == 0 || header.totalSectors == 0) return false;
  if (header.chunkSize == 0 || header.chunkSize > kMaxBlockRunBytes) return false;
  return true;
}

int BuildIszMap(ImageDocument* doc, BlockMap* map) {
  if (doc->fileSize <= kIszHeaderSize) return -1;
  IszHeader header;
  if (!ReadHeader(doc->imageFile, &header)) return -1;
  if (!SwitchToFirstSegment(doc, map)) return -1;
  if (!ReadHeader(doc->imageFile, &header) || !HeaderIsUsable(header)) return -1;
  map->storedLimit = doc->fileSize;
  if (!ReadVolumes(doc, map, header)) return -1;
  if (!AddChunkRuns(doc, map, header)) return -1;
  if (header.passwordType != 0 && !QueryIszPassword(doc, map, header)) return -1;
  return 0;
}

}  // namespace

bool ParseIszHeader(std::span<const uint8_t, kIszHeaderSize> bytes, IszHeader* header) {
  const uint8_t* p = bytes.data();
  if (std::memcmp(p, kIszMagic, 4) != 0) return false;
  header->headerSize = p[4];
  header->sectorSize = GetLe16(p + 10);
  header->totalSectors = GetLe32(p + 12);
  header->passwordType = p[16];
  header->segmentSize = GetLe64(p + 17);
  header->chunkCount = GetLe32(p + 25);
  header->chunkSize = GetLe32(p + 29);
  header->pointerLength = p[33];
  header->segmentNumber = p[34];
  header->pointerTableOffset = GetLe32(p + 35);
  header->segmentTableOffset = GetLe32(p + 39);
  header->dataOffset = GetLe32(p + 43);
  return true;
}

bool IsIszFirstSegmentHeader(std::span<const uint8_t, kIszHeaderSize> bytes) {
  IszHeader header;
  if (!ParseIszHeader(bytes, &header)) return false;
  if (header.pointerTableOffset != 0) return header.segmentTableOffset != 0 && header.segmentNumber == 0;
  return header.segmentSize != 0 && TotalImageBytes(header) + header.headerSize > header.segmentSize;
}

void UnmaskIszTable(std::span<uint8_t> table) {
  for (size_t i = 0; i < table.size(); ++i) table[i] ^= static_cast<uint8_t>(~kIszMagic[i % 4]);
}

void DecodeIszChunkPointer(const uint8_t* pointer, uint32_t* storedLength, uint32_t* kind) {
  *storedLength = uint32_t{pointer[0]} | uint32_t{pointer[1]} << 8 | uint32_t{pointer[2] & 0x3Fu} << 16;
  switch (pointer[2] & 0xC0) {
    case 0x00: *kind = BLOCK_RUN_ZERO; break;
    case 0x40: *kind = BLOCK_RUN_RAW; break;
    case 0x80: *kind = BLOCK_RUN_ZLIB; break;
    default: *kind = BLOCK_RUN_BZIP2; break;
  }
}

int ReadIszHeader(ImageDocument* doc) {
  BlockMap* map = NewDocumentBlockMap(doc);
  if (map == nullptr) return -1;
  doc->blockMap = map;  // the password service finds the map here
  if (BuildIszMap(doc, map) != 0) {
    FreeDocumentBlockMap(doc);
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  doc->kind = DOC_KIND_ISZ;
  doc->userDataOffset = 0;
  return 0;
}

int OpenIsz(ImageDocument* doc) {
  if (ReadIszHeader(doc) == 0 && ProbeFileSystem(doc, DOC_KIND_ISZ) == 0) {
    doc->sectorCount = doc->blockMap->sectorTotal;
    SetContainerGeometry(doc);
    return 0;
  }
  FreeDocumentBlockMap(doc);
  doc->kind = DOC_KIND_UNKNOWN;
  return -1;
}
