// Reader of DAA and KSI images (the program's own chunked image container; the layout is in
// daa_format.h and daa_context.h). Strategy: find the main header (behind a host trailer, behind
// a self-extractor trailer, or at offset 0), check its CRC, read the whole header area once
// (descriptors for volumes, comment and password), read and unpack the chunk table, and turn it
// into an array of chunk offsets in the image's stream, checking that every chunk lies inside
// the stream and fits the work buffer. Sectors are then served from decoded chunks kept in a
// four-slot cache.
//
// Where the format leaves choices to each implementation (a third magic, the key and digest of
// the bytes in front of a header, the byte mixing under the "KSI" magic), we accept only "DAA"
// and "KSI", treat keyed and digested images as of a newer version (open code 15), and read
// "KSI" tables without extra mixing.
#include <algorithm>
#include <bit>
#include <cstring>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_format.h"
#include "containers/daa/daa_volumes.h"
#include "containers/daa/daa_writer.h"
#include "containers/daa/lzma86.h"
#include "core/byte_order.h"
#include "core/chunk_cache.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/services.h"

namespace {

// A header area holds at most the volume descriptors, a 64 KB comment, the password check and
// the self-extractor trailer.
constexpr uint32_t kMaxHeaderArea = 1 << 20;
constexpr uint32_t kWorkSlack = 66560;
constexpr int kMaxEntryBits = 32;
constexpr uint32_t kMinStoredChunk = 5;  // a CRC and at least one byte
// The stub's resource items (icons, texts) are small; more is not a resource record.
constexpr uint32_t kMaxSfxResources = 16u << 20;
// The largest table an image of 2^31 sectors needs (3 bytes per 64 KB chunk) is 192 MB.
constexpr uint64_t kMaxTableSize = uint64_t{1} << 28;

bool ReadFirstFile(DaaContext* ctx, void* buffer, uint64_t offset, size_t length) {
  return ReadAt(ctx->firstFile, buffer, offset, length);
}

// The comment of descriptor 4 into the document; false for a malformed descriptor.
bool ReadComment(DaaContext* ctx, const uint8_t* descriptor) {
  const uint32_t length = GetLe32(descriptor + 4);
  if (length < 12 || GetLe32(descriptor + 8) != 0) return false;
  const uint32_t streamLength = length - 12;
  if (streamLength < 5) return true;  // no comment
  const uint8_t* stream = descriptor + 12;
  if (GetLe32(stream) > kDaaMaxComment) return false;
  uint8_t* text = nullptr;
  if (DecompressChunked(stream, static_cast<int>(streamLength), &text, nullptr) != 0) return false;
  const uint32_t total = GetLe32(stream);
  ctx->document->archiveComment.assign(reinterpret_cast<const char*>(text), total);
  MemFree(text);
  return true;
}

// Asks for (or takes the known) password; false when the user gave none that fits.
bool AcceptPassword(DaaContext* ctx, uint8_t* descriptor) {
  ImageDocument* doc = ctx->document;
  if (doc->openPassword.isSet && CheckDaaPassword(doc, doc->openPassword.text.data(), descriptor) == 1) return true;
  return QueryArchivePassword(doc, descriptor) == 1 && ctx->hasPassword;
}

uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(value)); }

// Entry i of a bit-packed table: stored length and method.
void DecodeEntry(const DaaContext* ctx, uint32_t i, uint32_t* length, uint32_t* method) {
  const uint32_t width = static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits);
  const uint64_t firstBit = uint64_t{i} * width;
  uint64_t value = 0;
  for (uint32_t b = 0; b < width; ++b) {
    const uint64_t bit = firstBit + b;
    value |= static_cast<uint64_t>((ctx->table[bit >> 3] >> (bit & 7)) & 1) << b;
  }
  if (ctx->mixedEntries) value ^= DaaEntryMix(i, ctx->product) & ((uint64_t{1} << width) - 1);
  *length = static_cast<uint32_t>(value & ((uint64_t{1} << ctx->lengthBits) - 1)) + 5;
  *method = static_cast<uint32_t>(value >> ctx->lengthBits);
}

// Reads the table from the stream and unpacks it; false when it does not fit or is corrupt.
bool ReadTable(DaaContext* ctx, uint64_t base, uint64_t endOffset) {
  const bool atEnd = (ctx->chunkWord & kDaaTableAtEnd) != 0 && ctx->tableFormat == DAA_TABLE_FORMAT_BITS;
  const bool packed = (ctx->headerBits & kDaaFlagPackedTable) != 0 && ctx->tableFormat == DAA_TABLE_FORMAT_BITS;
  const uint64_t storedSize = packed ? ctx->packedTableLength : ctx->tableSize;
  // A deflate stream never needs more than the data and a little per block.
  if (packed && (storedSize == 0 || storedSize > ctx->streamSize || storedSize > uint64_t{ctx->tableSize} + 65536)) return false;
  uint64_t position = base + static_cast<uint32_t>(ctx->headerAreaSize);
  if (atEnd) {
    if (storedSize > endOffset) return false;
    position = endOffset - storedSize;
  }
  if (position > ctx->streamSize || storedSize > ctx->streamSize - position) return false;
  ctx->table = NewArray<uint8_t>(size_t{ctx->tableSize} + 8);
  if (!ctx->table) return false;
  if (!packed) {
    if (!ReadDaaStream(ctx, ctx->table.get(), position, ctx->tableSize)) return false;
    if (ctx->rollingMix) ctx->table[0] = static_cast<uint8_t>(ctx->table[0] - DaaRollingSum(ctx->sectorCount, ctx->tableSize));
    return true;
  }
  auto stored = NewArray<uint8_t>(storedSize);
  auto unpacked = NewArray<uint8_t>(size_t{ctx->tableSize} + 65536);
  if (!stored || !unpacked || !ReadDaaStream(ctx, stored.get(), position, storedSize)) return false;
  InflateContext inflate{};
  inflate.variant = 0;
  const int got = InflateChunkTo(&inflate, stored.get(), unpacked.get(), static_cast<int>(storedSize),
                                 static_cast<int>(ctx->tableSize) + 65536);
  if (got < 0 || static_cast<uint32_t>(got) != ctx->tableSize) return false;
  std::memcpy(ctx->table.get(), unpacked.get(), ctx->tableSize);
  return true;
}

// Chunk offsets from the table; every chunk must lie inside the image data.
bool ComputeChunkOffsets(DaaContext* ctx, uint64_t base, uint64_t endOffset) {
  ctx->chunkOffsets = NewArray<uint64_t>(size_t{ctx->chunkCount} + 1);
  if (!ctx->chunkOffsets) return false;
  uint64_t offset = base + (ctx->chunkWord & kDaaChunkOffsetMask);
  const uint64_t maxStored = uint64_t{ctx->chunkSize} + 65536;
  for (uint32_t i = 0; i < ctx->chunkCount; ++i) {
    uint32_t length = 0;
    uint32_t method = 1;
    if (ctx->tableFormat == DAA_TABLE_FORMAT_BYTES) {
      const uint8_t* e = &ctx->table[size_t{i} * 3];
      length = (uint32_t{e[0]} & 0x7F) << 16 | uint32_t{e[1]} | uint32_t{e[2]} << 8;
    } else {
      DecodeEntry(ctx, i, &length, &method);
    }
    if (length < kMinStoredChunk || length > maxStored) return false;
    if (offset > endOffset || length > endOffset - offset) return false;
    ctx->chunkOffsets[i] = offset;
    offset += length;
  }
  ctx->chunkOffsets[ctx->chunkCount] = offset;
  return true;
}

// Resets a context for the next attempt at another header position.
void ClearAttempt(DaaContext* ctx) {
  ImageDocument* doc = ctx->document;
  const FileHandle file = ctx->firstFile;
  CloseDaaVolumeFile(ctx);
  ctx->~DaaContext();
  new (ctx) DaaContext();
  ctx->document = doc;
  ctx->firstFile = file;
}

bool TryHeaders(DaaContext* ctx, uint64_t offset, uint64_t streamEnd) {
  ctx->streamSize = streamEnd;
  if (ReadDaaHeaders(ctx, offset) == 0) return true;
  ClearAttempt(ctx);
  return false;
}

// Descriptor 7 of a self-extractor (the stub's resource items), kept as it stands.
void ReadSfxResources(DaaContext* ctx, const uint8_t* trailer) {
  const uint32_t stubSize = GetLe32(trailer + DAA_SFX_STUB_SIZE);
  const uint32_t size = GetLe32(trailer + DAA_SFX_RESOURCE_SIZE);
  if (size < kDaaResourceHeaderSize || size > kMaxSfxResources || uint64_t{stubSize} + size > ctx->headerOffset) return;
  ctx->sfxResources.resize(size);
  if (!ReadFirstFile(ctx, ctx->sfxResources.data(), stubSize, size) || GetLe32(ctx->sfxResources.data()) != DAA_DESC_SFX_RESOURCES) {
    ctx->sfxResources.clear();
  }
}

}  // namespace

std::optional<std::array<uint8_t, kDaaHostTrailerSize>> ReadDaaTrailer(ImageDocument*, FileHandle file) {
  const uint64_t size = GetFileSize64(file);
  std::array<uint8_t, kDaaHostTrailerSize> tail{};
  if (size <= kDaaHostTrailerSize || !ReadAt(file, tail.data(), size - kDaaHostTrailerSize, tail.size()) ||
      GetLe32(tail.data()) != DAA_DESC_HOST_TRAILER || GetLe32(tail.data() + 4) != kDaaHostTrailerSize) {
    return std::nullopt;
  }
  return tail;
}

bool HasDaaTrailer(FileHandle file) {
  const uint64_t size = GetFileSize64(file);
  uint8_t tail[kDaaSfxTrailerSize];
  if (size > kDaaHostTrailerSize && ReadAt(file, tail, size - kDaaHostTrailerSize, kDaaHostTrailerSize) &&
      GetLe32(tail) == DAA_DESC_HOST_TRAILER && GetLe32(tail + 4) == kDaaHostTrailerSize) {
    uint8_t header[kDaaMainHeaderSize];
    const uint64_t at = GetLe32(tail + kDaaHostHeaderOffset) & 0x7FFFFFFFu;
    if (ReadAt(file, header, at, sizeof header) && IsValidDaaMainHeader(header)) return true;
  }
  if (size > kDaaMinSfxFileSize && ReadAt(file, tail, size - kDaaSfxTrailerSize, kDaaSfxTrailerSize) &&
      GetLe32(tail) == DAA_DESC_SFX_TRAILER && GetLe32(tail + 4) == kDaaSfxTrailerSize) {
    uint8_t header[kDaaMainHeaderSize];
    const uint64_t at = GetLe32(tail + DAA_SFX_HEADER_OFFSET);
    return ReadAt(file, header, at, sizeof header) && IsValidDaaMainHeader(header);
  }
  return false;
}

int ReadDaaHeaders(DaaContext* ctx, uint64_t headerOffset) {
  const uint64_t base = headerOffset & 0x7FFFFFFFull;
  if (headerOffset & 0x80000000ull) ctx->hosted = 1;
  ctx->headerOffset = base;
  uint8_t header[kDaaMainHeaderSize];
  if (base > ctx->streamSize || ctx->streamSize - base < kDaaMainHeaderSize) return -1;
  if (!ReadFirstFile(ctx, header, base, sizeof header) || !IsValidDaaMainHeader(header)) return -1;
  ctx->product = ClassifyDaaMagic(header) == DAA_MAGIC_KSI;
  const uint32_t areaSize = GetLe32(header + DAA_HDR_AREA_SIZE);
  if (areaSize < kDaaMainHeaderSize || areaSize > kMaxHeaderArea || GetLe32(header + DAA_HDR_ONE) != 1) return -1;
  if (areaSize > ctx->streamSize - base) return -1;
  ctx->headerAreaSize = static_cast<int32_t>(areaSize);
  auto area = NewArray<uint8_t>(areaSize);
  if (!area || !ReadFirstFile(ctx, area.get(), base, areaSize)) return -1;
  const std::span<const uint8_t> descriptors(area.get() + kDaaMainHeaderSize, areaSize - kDaaMainHeaderSize);

  ctx->tableFormat = GetLe32(header + DAA_HDR_TABLE_FORMAT);
  ctx->chunkWord = GetLe32(header + DAA_HDR_CHUNK_WORD);
  ctx->headerBits = GetLe32(header + DAA_HDR_BITS);
  ctx->level = header[DAA_HDR_LEVEL];

  if (FindDaaDescriptor(descriptors, DAA_DESC_VOLUME_INFO) >= 0 &&
      !ReadDaaVolumeInfo(ctx, descriptors.data(), descriptors.size())) {
    return -1;
  }
  if (const int at = FindDaaDescriptor(descriptors, DAA_DESC_COMMENT); at >= 0) {
    if (!ReadComment(ctx, descriptors.data() + at)) return -1;
  }
  if (const int at = FindDaaDescriptor(descriptors, DAA_DESC_PASSWORD_CHECK); at >= 0) {
    uint8_t* check = area.get() + kDaaMainHeaderSize + at;
    if (GetLe32(check + 4) != kDaaPasswordCheckSize || GetLe32(check + 8) != 0) return -1;
    if (!AcceptPassword(ctx, check)) {
      ctx->passwordRefused = 1;
      return 0;
    }
  }
  const bool bitsFormat = ctx->tableFormat == DAA_TABLE_FORMAT_BITS;
  if ((ctx->tableFormat != DAA_TABLE_FORMAT_BYTES && !bitsFormat) ||
      (bitsFormat && (ctx->headerBits & (kDaaFlagKeyed | kDaaFlagPrefixDigest)))) {
    ctx->unsupportedFormat = 1;
    return 0;
  }
  const uint64_t imageSize = GetLe40(header + DAA_HDR_IMAGE_SIZE);
  ctx->sectorCount = imageSize / 2048;
  if (imageSize == 0 || ctx->sectorCount > static_cast<uint64_t>(INT32_MAX)) return -1;
  if (!bitsFormat) {
    ctx->chunkSize = ctx->headerBits;
    if (ctx->chunkSize != 65536) return -1;
    ctx->allDeflate = 1;
    ctx->variant = 0;
  } else {
    ctx->chunkSize = (ctx->headerBits & kDaaChunkUnitsMask) * kDaaChunkUnit;
    if (ctx->chunkSize == 0) return -1;
    ctx->methodBits = header[DAA_HDR_ENTRY_BITS] & 7;
    const int coded = header[DAA_HDR_ENTRY_BITS] >> 3;
    ctx->lengthBits = coded != 0 ? coded + 10 : static_cast<int>(BitLength(ctx->chunkSize - 1));
    if (ctx->lengthBits > kMaxEntryBits) return -1;
    ctx->allDeflate = (ctx->chunkWord & kDaaAllDeflate) != 0 || ctx->methodBits == 0;
    if (ctx->chunkWord & kDaaAllDeflate) ctx->methodBits = 0;
    ctx->variant = DaaVariantOfBits(ctx->headerBits, ctx->product);
    ctx->mixedEntries = (ctx->headerBits & kDaaFlagMixedEntries) != 0;
    ctx->rollingMix = (ctx->headerBits & kDaaFlagRollingTable) != 0;
    ctx->packedTableLength = GetLe32(header + DAA_HDR_PACKED_LENGTH);
    if (ctx->headerBits & kDaaFlagSharedLzmaHeader) {
      ctx->hasSharedLzmaHeader = 1;
      std::memcpy(ctx->sharedLzmaHeader.data(), header + DAA_HDR_LZMA_HEADER, 6);
    }
  }
  ctx->sectorsPerChunk = ctx->chunkSize / 2048;
  const uint64_t chunks = (imageSize + ctx->chunkSize - 1) / ctx->chunkSize;
  const uint64_t endOffset = GetLe40(header + DAA_HDR_END_OFFSET);
  // Every chunk takes at least five bytes of the stream: this bounds what the table may claim
  // before anything is allocated for it.
  if (endOffset > ctx->streamSize || chunks > ctx->streamSize / kMinStoredChunk + 1) return -1;
  ctx->chunkCount = static_cast<uint32_t>(chunks);
  ctx->lastChunkSize = static_cast<uint32_t>(imageSize - (chunks - 1) * ctx->chunkSize);
  const uint64_t tableSize =
      bitsFormat ? (chunks * static_cast<uint64_t>(ctx->lengthBits + ctx->methodBits) + 7) / 8 : chunks * 3;
  if (tableSize > ctx->streamSize || tableSize > kMaxTableSize) return -1;
  ctx->tableSize = static_cast<uint32_t>(tableSize);
  if (!ReadTable(ctx, base, endOffset) || !ComputeChunkOffsets(ctx, base, endOffset)) return -1;
  ctx->inflate = InflateContext{};
  return 0;
}

DaaContext* OpenDaaReader(ImageDocument* doc, std::u16string_view path, FileHandle file) {
  (void)path;  // volume names come from doc->imagePath
  FreeDaaContext(doc->daaReader);
  doc->daaReader = nullptr;
  DaaContext* ctx = new (std::nothrow) DaaContext();
  if (ctx == nullptr) return nullptr;
  ctx->document = doc;
  ctx->firstFile = file;
  doc->daaReader = ctx;
  const uint64_t size = GetFileSize64(file);
  uint8_t tail[kDaaSfxTrailerSize];
  bool opened = false;
  if (size > kDaaHostTrailerSize && ReadAt(file, tail, size - kDaaHostTrailerSize, kDaaHostTrailerSize) &&
      GetLe32(tail) == DAA_DESC_HOST_TRAILER && GetLe32(tail + 4) == kDaaHostTrailerSize) {
    opened = TryHeaders(ctx, GetLe32(tail + kDaaHostHeaderOffset), size - kDaaHostTrailerSize);
  }
  if (!opened && size > kDaaMinSfxFileSize && ReadAt(file, tail, size - kDaaSfxTrailerSize, kDaaSfxTrailerSize) &&
      GetLe32(tail) == DAA_DESC_SFX_TRAILER && GetLe32(tail + 4) == kDaaSfxTrailerSize) {
    ctx->selfExtracting = 1;
    opened = TryHeaders(ctx, GetLe32(tail + DAA_SFX_HEADER_OFFSET), size - kDaaSfxTrailerSize);
    if (opened) {
      doc->saveOptions.selfExtracting = 1;
      ReadSfxResources(ctx, tail);
    }
  }
  if (!opened) opened = TryHeaders(ctx, 0, size);
  if (opened) ctx->cache = CChunkCache::Create(4);
  if (!opened || ctx->cache == nullptr) {
    FreeDaaContext(ctx);
    doc->daaReader = nullptr;
    return nullptr;
  }
  return ctx;
}

namespace {

// Decodes stored chunk `index` (at `data`, `stored` bytes, with kFrontRoom free bytes in
// front) into `out`; the decoded length or -1.
int64_t DecodeDaaChunk(DaaContext* ctx, uint32_t index, uint8_t* data, uint32_t stored, uint8_t* out,
                       uint32_t expected) {
  if (ctx->hasPassword) {
    DecryptDaaRun(ctx, data, ctx->unscrambled.get() + DaaContext::kFrontRoom, stored);
    data = ctx->unscrambled.get() + DaaContext::kFrontRoom;
  }
  if (ctx->tableFormat == DAA_TABLE_FORMAT_BITS && ctx->chunkKey != 0) PutLe32(data, GetLe32(data) ^ ctx->chunkKey);
  const uint32_t payload = stored - 4;
  if (!CheckValueMatches(Crc32(data, payload), GetLe32(data + payload))) return -1;
  const int capacity = static_cast<int>(expected) + CChunkCache::kSlack;
  if (ctx->tableFormat == DAA_TABLE_FORMAT_BYTES) {
    ctx->inflate.variant = 0;
    return InflateChunkTo(&ctx->inflate, data, out, static_cast<int>(payload), 65536);
  }
  uint32_t length = 0;
  uint32_t method = 1;
  if (!ctx->allDeflate) DecodeEntry(ctx, index, &length, &method);
  // A chunk that compression did not shrink is stored as it is (the last chunk may be short).
  if (payload == expected) {
    std::memcpy(out, data, payload);
    return payload;
  }
  if (method == 1) {
    ctx->inflate.variant = ctx->variant;
    return InflateChunkTo(&ctx->inflate, data, out, static_cast<int>(payload), capacity);
  }
  if (method != 0) return -1;
  if (ctx->hasSharedLzmaHeader) {
    uint8_t* front = data - kLzma86HeaderSize;
    std::memcpy(front, ctx->sharedLzmaHeader.data(), 6);
    PutLe64(front + 6, expected);
    return Lzma86Decode(front, payload + kLzma86HeaderSize, out, static_cast<size_t>(capacity));
  }
  uint64_t size = 0;
  if (!Lzma86GetUnpackSize(data, payload, &size) || size != expected) return -1;
  return Lzma86Decode(data, payload, out, static_cast<size_t>(capacity));
}

}  // namespace

const uint8_t* GetDaaChunk(DaaContext* ctx, uint32_t index, uint32_t* size) {
  if (ctx == nullptr || !ctx->chunkOffsets || ctx->cache == nullptr || index >= ctx->chunkCount) return nullptr;
  const size_t workSize = DaaContext::kFrontRoom + size_t{ctx->chunkSize} + kWorkSlack;
  if (!ctx->work) ctx->work = NewZeroedBytes(workSize);
  if (ctx->hasPassword && !ctx->unscrambled) ctx->unscrambled = NewZeroedBytes(workSize);
  if (!ctx->work || (ctx->hasPassword && !ctx->unscrambled)) return nullptr;
  const uint32_t expected = index + 1 == ctx->chunkCount ? ctx->lastChunkSize : ctx->chunkSize;
  int cachedSize = 0;
  if (uint8_t* hit = CChunkCache::Find(ctx->cache, index, &cachedSize)) {
    CChunkCache::Touch(ctx->cache, index);
    if (size) *size = expected;
    return hit;
  }
  const uint64_t offset = ctx->chunkOffsets[index];
  const uint32_t stored = static_cast<uint32_t>(ctx->chunkOffsets[index + 1] - offset);
  uint8_t* data = ctx->work.get() + DaaContext::kFrontRoom;
  if (!ReadDaaStream(ctx, data, offset, stored)) return nullptr;
  const int slot = CChunkCache::GetSlot(ctx->cache, static_cast<int>(expected));
  if (slot < 0) return nullptr;
  CChunkCacheSlot& cached = ctx->cache->slots[slot];
  const int64_t got = DecodeDaaChunk(ctx, index, data, stored, cached.buffer, expected);
  if (got != static_cast<int64_t>(expected)) {
    cached.buffer = static_cast<uint8_t*>(MemFree(cached.buffer));
    return nullptr;
  }
  CChunkCache::SetKey(ctx->cache, slot, index);
  if (size) *size = expected;
  return cached.buffer;
}

int ReadDaaSector(DaaContext* ctx, uint64_t sector, uint8_t* output) {
  if (ctx == nullptr || ctx->sectorsPerChunk == 0 || sector >= ctx->sectorCount) return -1;
  const uint32_t index = static_cast<uint32_t>(sector / ctx->sectorsPerChunk);
  const uint32_t position = static_cast<uint32_t>(sector % ctx->sectorsPerChunk) * 2048;
  uint32_t size = 0;
  const uint8_t* chunk = GetDaaChunk(ctx, index, &size);
  if (chunk == nullptr || size < position + 2048) return -1;
  std::memcpy(output, chunk + position, 2048);
  return 0;
}

int ReadDaaSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (doc == nullptr || lba < 0) return 0;
  for (int i = 0; i < count; ++i) {
    if (ReadDaaSector(doc->daaReader, static_cast<uint64_t>(lba) + i, buffer + size_t(i) * 2048) != 0) {
      if (!doc->quietReads) {
        SetLastErrorText(GetLangString(30830, u"Error reading archive. "));
        // A volume question the user cancelled on the way keeps its code: the work stops there.
        SetErrorIfNone(ERR_IMAGE_READ_FAILED);
      }
      return i;
    }
  }
  return count;
}

void FreeDaaContext(DaaContext* ctx) {
  if (ctx == nullptr) return;
  CloseDaaVolumeFile(ctx);
  delete ctx;
}
