// Reads the runs described by a BlockMap: the shared back end of the DMG, UIF and ISZ readers.
//
// Runs are placed in the order they were added; a sector request is split over the runs it
// covers (found by binary search on the run ends) and each piece is produced by its run: zeros,
// raw bytes read straight from the file, or a zlib (RFC 1950) or bzip2 stream decoded whole into
// a 4-slot cache of decoded runs, because the file-system readers read small pieces of the same
// run over and over. Encrypted ISZ runs are read whole through the work buffer and deciphered
// before they are decoded.
//
// A run must decode to exactly its output length: a stream that ends early or runs long is a read
// error, never the stale bytes of a reused cache slot. Compressions this reader does not decode
// (ADC, LZFSE, LZMA) fail the read with an error that names them.
#include "containers/blockmap/block_map.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "containers/compression_libraries.h"
#include "core/chunk_cache.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/messages.h"

namespace {

constexpr int kCacheSlots = 4;
constexpr size_t kWorkBufferSlack = 65536;
constexpr int kUserSectorPiece = 64;
constexpr int kReadErrorTextId = 30830;

// Sets the read error the document's reader reports ("Error reading archive. " and, for a
// compression this reader cannot decode, its name).
void SetBlockMapReadError(ImageDocument* doc, std::u16string_view detail = {}) {
  std::u16string text = GetLangString(kReadErrorTextId, u"Error reading archive. ");
  text += detail;
  SetLastErrorText(text);
  if (!doc->quietReads) g_lastErrorCode = ERR_IMAGE_READ_FAILED;
}

bool EnsureBlockMapWorkBuffer(BlockMap* map, uint64_t length) {
  if (length > kMaxBlockRunBytes) return false;
  if (length <= map->workCapacity) return true;
  const size_t capacity = static_cast<size_t>(length) + kWorkBufferSlack;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
  if (!grown) return false;
  map->work = std::move(grown);
  map->workCapacity = capacity;
  return true;
}

// Index of the first run that ends after `position`; runs.size() when none does.
size_t LocateBlockMapRun(const BlockMap* map, uint64_t position) {
  const auto it = std::upper_bound(map->runs.begin(), map->runs.end(), position,
                                   [](uint64_t pos, const BlockRun& run) { return pos < run.outputStart + run.outputLength; });
  return static_cast<size_t>(it - map->runs.begin());
}

// The bytes a run's stream decodes into: its output, or its padded length when larger.
uint64_t DecodedCapacity(const BlockRun& run) { return std::max(run.outputLength, run.paddedLength); }

bool DecodedWhole(const BlockRun& run, uint64_t produced) {
  return produced == run.outputLength || (run.paddedLength > run.outputLength && produced == run.paddedLength);
}

bool InflateRun(const uint8_t* stored, const BlockRun& run, uint8_t* out) {
  z_stream stream{};
  if (compression::InflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(stored);
  stream.avail_in = static_cast<uInt>(run.storedLength);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(DecodedCapacity(run));
  const int result = compression::Inflate(&stream, Z_FINISH);
  const bool complete = result == Z_STREAM_END && DecodedWhole(run, stream.total_out);
  compression::InflateEnd(&stream);
  return complete;
}

bool Bunzip2Run(uint8_t* stored, const BlockRun& run, uint8_t* out) {
  // ISZ stores its bzip2 streams with "ISz" in place of the "BZh" signature.
  if (run.storedLength >= 3 && std::memcmp(stored, "ISz", 3) == 0) std::memcpy(stored, "BZh", 3);
  unsigned int produced = static_cast<unsigned int>(DecodedCapacity(run));
  const int result = compression::Bzip2DecompressBuffer(reinterpret_cast<char*>(out), &produced,
                                                        reinterpret_cast<char*>(stored),
                                                        static_cast<unsigned int>(run.storedLength), 0, 0);
  return result == BZ_OK && DecodedWhole(run, produced);
}

// The whole stored run in the work buffer, deciphered when the map is encrypted.
bool LoadStoredRun(BlockMap* map, const BlockRun& run) {
  if (!EnsureBlockMapWorkBuffer(map, run.storedLength)) return false;
  if (!ReadBlockMapStored(map, map->work.get(), run.storedOffset, run.storedLength)) return false;
  if (map->encrypted) DecryptIszChunk(map, map->work.get(), static_cast<size_t>(run.storedLength));
  return true;
}

bool DecodeCompressedSegment(ImageDocument* doc, BlockMap* map, size_t index, uint64_t offset, uint64_t length,
                             uint8_t* out) {
  const BlockRun& run = map->runs[index];
  const uint32_t key = static_cast<uint32_t>(index);
  int cachedSize = 0;
  if (uint8_t* cached = CChunkCache::Find(map->cache, key, &cachedSize); cached != nullptr) {
    std::memcpy(out, cached + offset, static_cast<size_t>(length));
    CChunkCache::Touch(map->cache, key);
    return true;
  }
  if (!LoadStoredRun(map, run)) {
    SetBlockMapReadError(doc);
    return false;
  }
  const int slot = CChunkCache::GetSlot(map->cache, static_cast<int>(DecodedCapacity(run)));
  if (slot < 0) return false;
  CChunkCacheSlot& cacheSlot = map->cache->slots[slot];
  const bool decoded = run.kind == BLOCK_RUN_ZLIB ? InflateRun(map->work.get(), run, cacheSlot.buffer)
                                                  : Bunzip2Run(map->work.get(), run, cacheSlot.buffer);
  if (!decoded) {
    // The slot must never answer a lookup with what a failed decode left in it.
    cacheSlot.buffer = static_cast<uint8_t*>(MemFree(cacheSlot.buffer));
    cacheSlot.bufferSize = 0;
    SetBlockMapReadError(doc);
    return false;
  }
  std::memcpy(out, cacheSlot.buffer + offset, static_cast<size_t>(length));
  CChunkCache::SetKey(map->cache, slot, key);
  return true;
}

// Produces `length` image bytes from `offset` within run `index`.
bool DecodeBlockMapSegment(ImageDocument* doc, BlockMap* map, size_t index, uint64_t offset, uint64_t length,
                           uint8_t* out) {
  const BlockRun& run = map->runs[index];
  switch (run.kind) {
    case BLOCK_RUN_ZERO:
      std::memset(out, 0, static_cast<size_t>(length));
      return true;
    case BLOCK_RUN_RAW:
      if (!map->encrypted) {
        if (ReadBlockMapStored(map, out, run.storedOffset + offset, length)) return true;
        SetBlockMapReadError(doc);
        return false;
      }
      if (!LoadStoredRun(map, run)) {
        SetBlockMapReadError(doc);
        return false;
      }
      std::memcpy(out, map->work.get() + offset, static_cast<size_t>(length));
      return true;
    case BLOCK_RUN_ZLIB:
    case BLOCK_RUN_BZIP2:
      return DecodeCompressedSegment(doc, map, index, offset, length, out);
    default:
      SetBlockMapReadError(doc, u"(unsupported compression: " + BlockRunCompressionName(run.kind) + u")");
      return false;
  }
}

bool ReadVolumeBytes(const IszVolume& volume, uint8_t* buffer, uint64_t fileOffset, uint64_t length) {
  const FileHandle file = OpenFileRead(volume.fileName);
  if (file == kNoFile) return false;
  const bool ok = ReadAt(file, buffer, fileOffset, static_cast<size_t>(length));
  CloseHandleSafe(file);
  return ok;
}

}  // namespace

std::u16string BlockRunCompressionName(uint32_t kind) {
  switch (kind) {
    case BLOCK_RUN_ADC: return u"ADC";
    case BLOCK_RUN_LZFSE: return u"LZFSE";
    case BLOCK_RUN_LZMA: return u"LZMA";
    case BLOCK_RUN_ZLIB: return u"zlib";
    case BLOCK_RUN_BZIP2: return u"bzip2";
    default: break;
  }
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = u"0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(kind >> shift) & 0xF];
  return text;
}

bool IsDecodableBlockRunKind(uint32_t kind) {
  return kind == BLOCK_RUN_RAW || kind == BLOCK_RUN_ZERO || kind == BLOCK_RUN_ZLIB || kind == BLOCK_RUN_BZIP2;
}

BlockMap* NewBlockMap() {
  BlockMap* map = new (std::nothrow) BlockMap;
  if (map == nullptr) return nullptr;
  map->cache = CChunkCache::Create(kCacheSlots);
  if (map->cache == nullptr) {
    FreeBlockMap(map);
    return nullptr;
  }
  // The work buffer comes with the first stored run read (EnsureBlockMapWorkBuffer): probing a
  // file that turns out not to be this container then allocates nothing large.
  return map;
}

void FreeBlockMap(BlockMap* map) {
  if (map == nullptr) return;
  CChunkCache::Destroy(map->cache);
  delete map;
}

void FreeDocumentBlockMap(ImageDocument* doc) {
  if (doc == nullptr) return;
  FreeBlockMap(doc->blockMap);
  doc->blockMap = nullptr;
}

BlockMap* NewDocumentBlockMap(ImageDocument* doc) {
  if (doc->discLayout != nullptr) return nullptr;
  FreeDocumentBlockMap(doc);
  BlockMap* map = NewBlockMap();
  if (map == nullptr) return nullptr;
  map->file = doc->imageFile;
  return map;
}

void SetContainerGeometry(ImageDocument* doc) {
  doc->sectorSize = 2048;
  doc->userDataOffset = 0;
  doc->dataOffset = 0;
}

int AddBlockMapRun(BlockMap* map, uint32_t kind, uint64_t storedOffset, uint64_t storedLength, uint64_t outputLength) {
  if (map->runs.size() >= kMaxBlockMapRuns) return -1;
  if (outputLength > std::numeric_limits<uint64_t>::max() - map->outputTotal) return -1;
  const uint64_t total = map->outputTotal + outputLength;
  const uint64_t sectorSize = static_cast<uint64_t>(map->sectorSize);
  const uint64_t sectors = total / sectorSize + (total % sectorSize != 0 ? 1 : 0);
  if (sectors > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return -1;
  if (kind != BLOCK_RUN_ZERO && IsDecodableBlockRunKind(kind)) {
    if (storedLength > map->storedLimit || storedOffset > map->storedLimit - storedLength) return -1;
    if (kind == BLOCK_RUN_RAW && storedLength < outputLength) return -1;
    if (kind != BLOCK_RUN_RAW && (storedLength > kMaxBlockRunBytes || outputLength > kMaxBlockRunBytes)) return -1;
  }
  map->runs.push_back(BlockRun{storedOffset, storedLength, map->outputTotal, outputLength, kind});
  map->outputTotal = total;
  map->sectorTotal = static_cast<int32_t>(sectors);
  return 0;
}

bool SetBlockMapGeometry(BlockMap* map, int32_t sectorSize, int32_t userDataOffset) {
  if (sectorSize < 2048 || sectorSize > 4096 || userDataOffset < 0 || userDataOffset > sectorSize - 2048) return false;
  if (!map->runs.empty()) return false;
  map->sectorSize = sectorSize;
  map->userDataOffset = userDataOffset;
  return true;
}

bool SetBlockMapKeyText(BlockMap* map, std::string_view password) {
  if (map == nullptr) return false;
  map->keyText.fill('\0');
  const size_t n = std::min(password.size(), map->keyText.size() - 1);
  std::memcpy(map->keyText.data(), password.data(), n);
  if (AesSetKey(&map->aes, map->keyText.data(), map->keyLength) != 0) return false;
  map->encrypted = true;
  return true;
}

bool ReadBlockMapStored(BlockMap* map, uint8_t* buffer, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  if (length > std::numeric_limits<size_t>::max()) return false;
  if (map->volumes.empty()) {
    uint64_t position = offset;
    if (map->embeddedOffset != kNoEmbeddedRange) {
      if (length > map->embeddedLength || offset > map->embeddedLength - length) return false;
      position += map->embeddedOffset;
    }
    return ReadAt(map->file, buffer, position, static_cast<size_t>(length));
  }
  size_t index = 0;
  while (index < map->volumes.size()) {
    const IszVolume& volume = map->volumes[index];
    const uint64_t extent = index == 0 ? volume.fileSize : volume.dataLength;
    if (offset < extent) break;
    offset -= extent;
    ++index;
  }
  while (length > 0) {
    if (index >= map->volumes.size()) return false;
    const IszVolume& volume = map->volumes[index];
    const uint64_t extent = index == 0 ? volume.fileSize : volume.dataLength;
    const uint64_t skip = index == 0 ? 0 : volume.fileSize - volume.dataLength;
    const uint64_t piece = std::min(length, extent - offset);
    if (!ReadVolumeBytes(volume, buffer, offset + skip, piece)) {
      SetStatusText(volume.fileName);
      return false;
    }
    buffer += piece;
    length -= piece;
    offset = 0;
    ++index;
  }
  return true;
}

void DecryptIszChunk(const BlockMap* map, uint8_t* buffer, size_t length) {
  for (size_t at = 0; at + 16 <= length; at += 16) AesDecryptBlock(&map->aes, buffer + at, buffer + at);
}

int ReadBlockMapSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  BlockMap* map = doc != nullptr ? doc->blockMap : nullptr;
  if (map == nullptr || lba < 0 || count <= 0) return 0;
  const uint64_t sectorSize = static_cast<uint64_t>(map->sectorSize);
  if (static_cast<uint64_t>(lba) > std::numeric_limits<uint64_t>::max() / sectorSize) return 0;
  uint64_t position = static_cast<uint64_t>(lba) * sectorSize;
  const uint64_t wanted = static_cast<uint64_t>(count) * sectorSize;
  uint64_t left = wanted;
  size_t index = LocateBlockMapRun(map, position);
  if (index >= map->runs.size()) return 0;
  uint64_t produced = 0;
  for (; left > 0 && index < map->runs.size(); ++index) {
    const BlockRun& run = map->runs[index];
    const uint64_t offset = position - run.outputStart;
    const uint64_t length = std::min(left, run.outputLength - offset);
    if (length == 0) continue;
    if (!DecodeBlockMapSegment(doc, map, index, offset, length, buffer + produced)) return 0;
    position += length;
    left -= length;
    produced += length;
  }
  // Only the last sector may reach past the mapped data (the image's length need not be whole
  // sectors); a read that asks for a sector wholly beyond it fails, as one starting there does.
  if (wanted - produced >= sectorSize) return 0;
  if (produced < wanted) std::memset(buffer + produced, 0, static_cast<size_t>(wanted - produced));
  return count;
}

int ReadBlockMapUserSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  BlockMap* map = doc != nullptr ? doc->blockMap : nullptr;
  if (map == nullptr) return 0;
  if (map->sectorSize == 2048) return ReadBlockMapSectors(doc, lba, buffer, count);
  if (!map->userSectors) {
    map->userSectors.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kUserSectorPiece) * map->sectorSize]);
    if (!map->userSectors) return 0;
  }
  for (int done = 0; done < count;) {
    const int piece = std::min(kUserSectorPiece, count - done);
    if (ReadBlockMapSectors(doc, lba + done, map->userSectors.get(), piece) != piece) return 0;
    for (int i = 0; i < piece; ++i) {
      std::memcpy(buffer + static_cast<size_t>(done + i) * 2048,
                  map->userSectors.get() + static_cast<size_t>(i) * map->sectorSize + map->userDataOffset, 2048);
    }
    done += piece;
  }
  return count;
}
