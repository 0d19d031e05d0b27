// Reader of XDI images (layout in xdi_context.h). Strategy: read the fixed 65 bytes, bound the
// header size, read the whole header and check its CRC; bound every field before use (chunk
// size, comment offset and length, volume count, field widths, first-chunk offset); open the
// later volumes of a set that are in place and check each volume header's CRC, place a missing
// volume between its neighbours (their headers state where each begins) and ask for it only
// when its data are read; read the chunk table and turn it into chunk offsets, each of which
// must lie inside the data of the set. Sectors are served from decoded chunks kept in a
// four-slot cache; a stored chunk is checked against its CRC before it is decoded, and its pad
// count is bounded before a cipher is undone.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "containers/daa/lzma86.h"
#include "containers/xdi/xdi_context.h"
#include "core/byte_order.h"
#include "core/chunk_cache.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/volume_prompts.h"
#include "platform/last_error.h"

namespace {

// A table for 2^31 sectors in 64 KB chunks with 32-bit entries is 128 MB.
constexpr uint64_t kMaxTableBytes = uint64_t{1} << 28;
constexpr uint64_t kMaxSectors = uint64_t{1} << 31;

template <typename T>
std::unique_ptr<T[]> NewZeroed(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(value)); }

uint64_t DataPart(const XdiContext* ctx, int k) {
  const uint64_t size = ctx->volumeSizes[static_cast<size_t>(k)];
  return k == 0 ? size : size - kXdiVolumeHeaderSize;
}

// The 40-byte header of later volume k, opened as `file`: its start and size when it is sound.
bool ReadVolumeHeader(FileHandle file, uint64_t* start, uint64_t* size) {
  uint8_t h[kXdiVolumeHeaderSize];
  if (!ReadAt(file, h, 0, sizeof h) || !IsXdiMagic(h)) return false;
  const uint32_t crc = GetLe32(h + 8);
  PutLe32(h + 8, 0);
  if (!CheckValueMatches(Crc32(h, sizeof h), crc) || GetLe32(h + 4) != kXdiVolumeHeaderSize || GetLe32(h + 16) != 3 ||
      GetLe32(h + 20) != kXdiVolumeHeaderSize) {
    return false;
  }
  *start = GetLe64(h + 24);
  *size = GetLe64(h + 32);
  return *size >= kXdiVolumeHeaderSize && *size <= GetFileSize64(file);
}

// Takes `file` as later volume k when its header agrees with where the set places it.
bool AttachLaterVolume(XdiContext* ctx, int k, FileHandle file) {
  uint64_t start = 0;
  uint64_t size = 0;
  if (!ReadVolumeHeader(file, &start, &size) || start != ctx->volumeStarts[static_cast<size_t>(k)] ||
      size != ctx->volumeSizes[static_cast<size_t>(k)]) {
    CloseHandleSafe(file);
    return false;
  }
  ctx->files[static_cast<size_t>(k)] = file;
  return true;
}

// Later volume k, opened when first needed: a volume that was missing when the set was opened
// is asked for now, as the DAA and KVF readers ask for theirs.
FileHandle LaterVolumeFile(XdiContext* ctx, int k) {
  FileHandle& file = ctx->files[static_cast<size_t>(k)];
  if (file != kNoFile) return file;
  if (!EnsureXdiVolumeName(ctx, k)) return kNoFile;
  const FileHandle opened = OpenVolumeOrAsk(DOC_KIND_XDI, ctx->names[static_cast<size_t>(k)]);
  if (opened == kNoFile || !AttachLaterVolume(ctx, k, opened)) return kNoFile;
  return file;
}

FileHandle VolumeFile(XdiContext* ctx, int k) { return k == 0 ? ctx->document->imageFile : LaterVolumeFile(ctx, k); }

// Places the volumes that did not open between those that did. Every present volume states its
// start, and the header the bytes of the whole set, so a volume alone in a gap has its exact
// place; in a gap of several, all but the last have the size of the first volume (the size
// limit that split the set). A volume asked for later must agree with this place.
bool PlaceMissingVolumes(XdiContext* ctx, const std::vector<bool>& present, uint64_t totalBytes) {
  const int count = ctx->volumeCount;
  for (int k = 1; k < count;) {
    if (present[static_cast<size_t>(k)]) {
      ++k;
      continue;
    }
    int next = k;
    while (next < count && !present[static_cast<size_t>(next)]) ++next;
    const uint64_t gapStart = ctx->volumeStarts[static_cast<size_t>(k - 1)] + ctx->volumeSizes[static_cast<size_t>(k - 1)];
    const uint64_t gapEnd = next < count ? ctx->volumeStarts[static_cast<size_t>(next)] : totalBytes;
    if (gapEnd < gapStart) return false;
    uint64_t at = gapStart;
    for (int i = k; i < next; ++i) {
      const uint64_t size = i + 1 < next ? ctx->volumeSizes[0] : gapEnd - at;
      if (size < kXdiVolumeHeaderSize || size > gapEnd - at) return false;
      ctx->volumeStarts[static_cast<size_t>(i)] = at;
      ctx->volumeSizes[static_cast<size_t>(i)] = size;
      at += size;
    }
    k = next;
  }
  return true;
}

bool ReadVolumes(XdiContext* ctx, const uint8_t* header, uint64_t fileSize) {
  const uint32_t count = GetLe16(header + 55);
  if (count == 0) {
    ctx->volumeCount = 1;
    ctx->volumeSizes[0] = fileSize;
    ctx->streamSize = fileSize;
    return true;
  }
  if (count > static_cast<uint32_t>(kXdiMaxVolumes) || GetLe32(header + 16) != 1) return false;
  const uint64_t size0 = GetLe64(header + 57);
  if (size0 < ctx->headerSize || size0 > fileSize) return false;
  ctx->volumeCount = static_cast<int32_t>(count);
  ctx->volumeSizes[0] = size0;
  ctx->multiVolume = 1;
  // The volumes that are where the set says are read now; the others are placed between them
  // and asked for only when their data are read.
  std::vector<bool> present(count, false);
  present[0] = true;
  uint64_t expectedStart = size0;
  for (int k = 1; k < ctx->volumeCount; ++k) {
    if (!EnsureXdiVolumeName(ctx, k)) return false;
    const FileHandle file = OpenFileRead(ctx->names[static_cast<size_t>(k)]);
    if (file == kNoFile) {
      expectedStart = 0;  // unknown until the next present volume
      continue;
    }
    uint64_t start = 0;
    uint64_t size = 0;
    // A volume that is there must be sound and lie where the volumes before it end.
    if (!ReadVolumeHeader(file, &start, &size) || (expectedStart != 0 && start != expectedStart) || start < size0 ||
        size > UINT64_MAX - start) {
      CloseHandleSafe(file);
      return false;
    }
    ctx->files[static_cast<size_t>(k)] = file;
    ctx->volumeStarts[static_cast<size_t>(k)] = start;
    ctx->volumeSizes[static_cast<size_t>(k)] = size;
    present[static_cast<size_t>(k)] = true;
    expectedStart = start + size;
  }
  if (!PlaceMissingVolumes(ctx, present, GetLe64(header + 45))) return false;
  ctx->streamSize = 0;
  for (int k = 0; k < ctx->volumeCount; ++k) ctx->streamSize += DataPart(ctx, k);
  return true;
}

bool ReadComment(XdiContext* ctx, const uint8_t* header) {
  const uint32_t offset = GetLe32(header + 29);
  if (offset == 0) return true;
  const uint32_t length = GetLe32(header + 33);
  if (offset < kXdiHeaderSize || offset > ctx->headerSize || length > ctx->headerSize - offset || length < 8) return false;
  const uint8_t* stream = header + offset;
  if (GetLe32(stream) > kXdiMaxComment) return false;
  uint8_t* text = nullptr;
  if (DecompressChunked(stream, static_cast<int>(length), &text, nullptr) != 0) return false;
  ctx->document->archiveComment.assign(reinterpret_cast<const char*>(text), GetLe32(stream));
  MemFree(text);
  return true;
}

void DecodeEntry(const XdiContext* ctx, uint32_t i, uint64_t* length, uint32_t* method) {
  const uint32_t width = static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits);
  const uint64_t firstBit = uint64_t{i} * width;
  uint64_t value = 0;
  for (uint32_t b = 0; b < width; ++b) {
    const uint64_t bit = firstBit + b;
    value |= static_cast<uint64_t>((ctx->table[bit >> 3] >> (bit & 7)) & 1) << b;
  }
  *length = (value & ((uint64_t{1} << ctx->lengthBits) - 1)) + (ctx->cipherMode >= 1 && ctx->cipherMode <= 3 ? 6 : 5);
  *method = static_cast<uint32_t>(value >> ctx->lengthBits);
}

bool BuildOffsets(XdiContext* ctx, uint64_t firstChunk) {
  ctx->chunkOffsets = NewZeroed<uint64_t>(size_t{ctx->chunkCount} + 1);
  if (!ctx->chunkOffsets) return false;
  const uint64_t maxStored = uint64_t{ctx->chunkSize} + kXdiReadSlack;
  uint64_t offset = firstChunk;
  for (uint32_t i = 0; i < ctx->chunkCount; ++i) {
    uint64_t length = 0;
    uint32_t method = 0;
    DecodeEntry(ctx, i, &length, &method);
    if (length > maxStored || offset > ctx->streamSize || length > ctx->streamSize - offset) return false;
    ctx->chunkOffsets[i] = offset;
    offset += length;
  }
  ctx->chunkOffsets[ctx->chunkCount] = offset;
  return true;
}

bool AcceptPassword(XdiContext* ctx) {
  ImageDocument* doc = ctx->document;
  if (doc->openPassword.isSet && CheckXdiPassword(doc, doc->openPassword.text.data(), nullptr) == 1) return true;
  return QueryArchivePassword(doc, nullptr) == 1 && ctx->keySet;
}

// Undoes the cipher of a stored chunk in place of `stored`: payload and CRC into the cipher
// buffer; their length, or -1 for a malformed chunk.
int64_t Decipher(XdiContext* ctx, const uint8_t* stored, uint64_t length) {
  if (length < 5 + 16 || (length - 5) % 16 != 0) return -1;
  const uint64_t blocks = length - 5;
  const uint32_t pad = stored[0];
  if (pad > 15 || pad >= blocks) return -1;
  uint8_t* out = ctx->cipherBuffer.get();
  for (uint64_t at = 0; at < blocks; at += 16) AesDecryptBlock(&ctx->aes, out + at, stored + 1 + at);
  const uint64_t payload = blocks - pad;
  std::memcpy(out + payload, stored + 1 + blocks, 4);
  return static_cast<int64_t>(payload + 4);
}

}  // namespace

XdiContext::~XdiContext() {
  CChunkCache::Destroy(cache);
  for (size_t k = 1; k < files.size(); ++k) {
    if (files[k] != kNoFile) CloseHandleSafe(files[k]);
  }
}

XdiContext* OpenXdiReader(ImageDocument* doc, std::u16string_view path, FileHandle file) {
  auto* ctx = new (std::nothrow) XdiContext;
  if (ctx == nullptr) return nullptr;
  ctx->files.fill(kNoFile);
  ctx->document = doc;
  if (doc->imagePath != path) doc->imagePath = std::u16string(path);
  doc->imageFile = file;
  doc->xdiReader = ctx;
  if (ReadXdiHeaders(ctx, 0) != 0) {
    doc->xdiReader = nullptr;
    delete ctx;
    return nullptr;
  }
  return ctx;
}

int ReadXdiHeaders(XdiContext* ctx, uint64_t offset) {
  ImageDocument* doc = ctx->document;
  const FileHandle file = doc->imageFile;
  const uint64_t fileSize = GetFileSize64(file);
  uint8_t fixed[kXdiHeaderSize];
  if (offset != 0 || !ReadAt(file, fixed, 0, sizeof fixed) || !IsXdiMagic(fixed)) return -1;
  ctx->headerSize = GetLe32(fixed + 4);
  if (ctx->headerSize <= 64 || ctx->headerSize > kXdiMaxHeaderSize || ctx->headerSize > fileSize) return -1;
  std::vector<uint8_t> header(ctx->headerSize);
  if (!ReadAt(file, header.data(), 0, header.size())) return -1;
  const uint32_t crc = GetLe32(&header[8]);
  PutLe32(&header[8], 0);
  if (!CheckValueMatches(Crc32(header.data(), header.size()), crc)) return -1;
  const uint8_t* h = header.data();
  ctx->version = GetLe32(h + 12);
  const uint32_t units = GetLe32(h + 25);
  if ((units & ~0xFFFu) != 0 || units == 0) return -1;
  ctx->chunkSize = units * kXdiChunkUnit;
  ctx->sectorsPerChunk = ctx->chunkSize / 2048;
  ctx->cipherMode = h[24];
  if (!ReadVolumes(ctx, h, fileSize) || !ReadComment(ctx, h)) return -1;
  ctx->imageSize = GetLe64(h + 37);
  ctx->totalSectors = ctx->imageSize / 2048;
  if (ctx->version != 1) {
    ctx->unsupportedVersion = 1;
    return 0;
  }
  if (ctx->totalSectors > kMaxSectors || ctx->cipherMode > 3) return -1;
  ctx->level = h[53];
  ctx->methodBits = h[54] & 7;
  ctx->lengthBits = (h[54] >> 3) != 0 ? (h[54] >> 3) + 10 : static_cast<int32_t>(BitLength(ctx->chunkSize - 1));
  if (ctx->lengthBits > 32) return -1;
  const uint64_t count = (ctx->imageSize + ctx->chunkSize - 1) / ctx->chunkSize;
  // Every stored chunk takes at least 5 bytes: a stated image size the data cannot hold is refused
  // before anything is allocated for it.
  if (count > ctx->streamSize / 5) return -1;
  ctx->chunkCount = static_cast<uint32_t>(count);
  const uint64_t rest = ctx->imageSize % ctx->chunkSize;
  ctx->lastChunkSize = rest == 0 ? ctx->chunkSize : static_cast<uint32_t>(rest);
  const uint64_t tableBytes = (count * static_cast<uint64_t>(ctx->lengthBits + ctx->methodBits) + 7) / 8;
  if (tableBytes > kMaxTableBytes) return -1;
  ctx->tableBytes = static_cast<uint32_t>(tableBytes);
  const uint64_t firstChunk = GetLe32(h + 20) & 0xFFFFFF;
  if (firstChunk < uint64_t{ctx->headerSize} + tableBytes) return -1;
  ctx->table = NewZeroed<uint8_t>(tableBytes + 8);
  if (!ctx->table || !ReadXdiStream(ctx, ctx->table.get(), ctx->headerSize, tableBytes)) return -1;
  if (!BuildOffsets(ctx, firstChunk)) return -1;
  ctx->cache = CChunkCache::Create(4);
  if (ctx->cache == nullptr) return -1;
  ctx->lastChunkError = XDI_OK;
  if (ctx->cipherMode != 0 && !AcceptPassword(ctx)) ctx->passwordNotGiven = 1;
  return 0;
}

int ReadXdiStream(XdiContext* ctx, uint8_t* buffer, uint64_t position, size_t length) {
  while (length > 0) {
    int k = 0;
    uint64_t at = position;
    while (k < ctx->volumeCount && at >= DataPart(ctx, k)) {
      at -= DataPart(ctx, k);
      ++k;
    }
    if (k >= ctx->volumeCount) {
      ctx->lastChunkError = XDI_SHORT_READ;
      return 0;
    }
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, DataPart(ctx, k) - at));
    const uint64_t fileOffset = k == 0 ? at : at + kXdiVolumeHeaderSize;
    const FileHandle file = VolumeFile(ctx, k);
    ctx->currentVolume = k;
    const int64_t got = file == kNoFile ? -1 : ReadAtCount(file, buffer, fileOffset, piece);
    if (got < 0) {
      ctx->lastChunkError = XDI_READ_FAILED;
      return 0;
    }
    if (static_cast<size_t>(got) != piece) {
      ctx->lastChunkError = XDI_SHORT_READ;
      return 0;
    }
    buffer += piece;
    position += piece;
    length -= piece;
  }
  return 1;
}

int SetXdiPassword(XdiContext* ctx, const char* password) {
  if (!ctx->cipherBuffer) {
    ctx->cipherBuffer = NewZeroedBytes(size_t{ctx->chunkSize} + kXdiReadSlack);
    if (!ctx->cipherBuffer) return 0;
  }
  if (password != ctx->password.data()) {
    ctx->password.fill(0);
    CopyTextBounded(ctx->password.data(), password, kXdiPasswordChars);
  }
  ctx->keySet = 0;
  if (ctx->cipherMode >= 1 && ctx->cipherMode <= 3) {
    if (AesSetKey(&ctx->aes, ctx->password.data(), 8 + 8 * ctx->cipherMode) == 0) ctx->keySet = 1;
  }
  return 1;
}

const uint8_t* GetXdiChunk(XdiContext* ctx, uint32_t index) {
  if (ctx == nullptr || ctx->version != 1 || index >= ctx->chunkCount || ctx->cache == nullptr) return nullptr;
  int cachedSize = 0;
  if (uint8_t* hit = CChunkCache::Find(ctx->cache, index, &cachedSize)) {
    CChunkCache::Touch(ctx->cache, index);
    return hit;
  }
  if (!ctx->readBuffer) {
    ctx->readBuffer = NewZeroedBytes(size_t{ctx->chunkSize} + kXdiReadSlack);
    if (!ctx->readBuffer) return nullptr;
  }
  const uint32_t expected = index + 1 == ctx->chunkCount ? ctx->lastChunkSize : ctx->chunkSize;
  const uint64_t offset = ctx->chunkOffsets[index];
  const uint64_t stored = ctx->chunkOffsets[index + 1] - offset;
  uint32_t method = 0;
  uint64_t ignored = 0;
  DecodeEntry(ctx, index, &ignored, &method);
  if (!ReadXdiStream(ctx, ctx->readBuffer.get(), offset, static_cast<size_t>(stored))) return nullptr;
  const bool ciphered = ctx->cipherMode >= 1 && ctx->cipherMode <= 3;
  const uint8_t* data = ctx->readBuffer.get();
  int64_t length = static_cast<int64_t>(stored);
  if (ciphered) {
    if (!ctx->keySet || !ctx->cipherBuffer) {
      ctx->lastChunkError = XDI_CRC_MISMATCH;
      return nullptr;
    }
    length = Decipher(ctx, data, stored);
    if (length < 5) {
      ctx->lastChunkError = XDI_CRC_MISMATCH;
      return nullptr;
    }
    data = ctx->cipherBuffer.get();
  }
  const size_t payload = static_cast<size_t>(length) - 4;
  if (!CheckValueMatches(Crc32(data, payload), GetLe32(data + payload))) {
    ctx->lastChunkError = XDI_CRC_MISMATCH;
    return nullptr;
  }
  const int slot = CChunkCache::GetSlot(ctx->cache, static_cast<int>(expected));
  if (slot < 0) return nullptr;
  CChunkCacheSlot& s = ctx->cache->slots[slot];
  int64_t produced = -1;
  if (stored == uint64_t{expected} + (ciphered ? 5 : 4) && payload == expected) {
    std::memcpy(s.buffer, data, expected);
    produced = expected;
  } else if (method == 1) {
    ctx->inflate.variant = 0;
    produced = InflateChunkTo(&ctx->inflate, data, s.buffer, static_cast<int>(payload),
                              static_cast<int>(expected) + CChunkCache::kSlack);
  } else if (method == 0) {
    uint64_t size = 0;
    if (Lzma86GetUnpackSize(data, payload, &size) && size == expected) {
      produced = Lzma86Decode(data, payload, s.buffer, size_t{expected} + CChunkCache::kSlack);
    }
  }
  if (produced != static_cast<int64_t>(expected)) {
    MemFree(s.buffer);
    s.buffer = nullptr;
    ctx->lastChunkError = XDI_CRC_MISMATCH;
    return nullptr;
  }
  CChunkCache::SetKey(ctx->cache, slot, index);
  return s.buffer;
}

int ReadXdiSector(XdiContext* ctx, uint64_t sector, uint8_t* destination) {
  if (ctx == nullptr || sector >= ctx->totalSectors || ctx->sectorsPerChunk == 0) return -1;
  const uint8_t* chunk = GetXdiChunk(ctx, static_cast<uint32_t>(sector / ctx->sectorsPerChunk));
  if (chunk == nullptr) return -1;
  std::memcpy(destination, chunk + (sector % ctx->sectorsPerChunk) * 2048, 2048);
  return 0;
}

int ReadXdiSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  XdiContext* ctx = doc == nullptr ? nullptr : doc->xdiReader;
  for (int i = 0; i < count; ++i) {
    // Past the image's end the read is short, as a plain image's is, and the sector layer decides
    // what that means: a probe that looks beyond a small image must not leave an error behind.
    if (ctx != nullptr && lba >= 0 && static_cast<uint64_t>(lba) + static_cast<uint64_t>(i) >= ctx->totalSectors) return i;
    if (ctx == nullptr || lba < 0 || ReadXdiSector(ctx, static_cast<uint64_t>(lba) + i, buffer + size_t(i) * 2048) != 0) {
      SetLastErrorText(GetLangString(30830, u"Error reading archive. "));
      // A volume question the user cancelled on the way keeps its code: the work stops there.
      SetErrorIfNone(ERR_IMAGE_READ_FAILED);
      return i;
    }
  }
  return count;
}

void FreeXdiContext(XdiContext* ctx) { delete ctx; }

int CheckXdiPassword(ImageDocument* doc, const char* ansiPassword, void* /*check*/) {
  XdiContext* ctx = doc == nullptr ? nullptr : doc->xdiReader;
  if (ctx == nullptr || ansiPassword == nullptr) return -1;
  if (!SetXdiPassword(ctx, ansiPassword)) return -1;
  if (GetXdiChunk(ctx, 0) != nullptr) return 1;
  const int error = ctx->lastChunkError;
  ctx->keySet = 0;
  return error == XDI_CRC_MISMATCH ? 0 : -1;
}

std::vector<std::u16string> MissingXdiVolumes(XdiContext* ctx) {
  std::vector<std::u16string> missing;
  if (ctx == nullptr) return missing;
  for (int k = 1; k < ctx->volumeCount; ++k) {
    FileHandle& file = ctx->files[static_cast<size_t>(k)];
    if (file != kNoFile) continue;
    std::u16string& name = ctx->names[static_cast<size_t>(k)];
    const FileHandle opened = OpenFileRead(name);
    if (opened != kNoFile && AttachLaterVolume(ctx, k, opened)) continue;
    if (opened == kNoFile && platform::GetLastSystemError() != ENOENT) ShowFileError(name);
    missing.push_back(name);
  }
  return missing;
}

bool OpenAllXdiVolumes(XdiContext* ctx) { return ctx != nullptr && MissingXdiVolumes(ctx).empty(); }

int OpenAllXdiVolumesOrAsk(XdiContext* ctx, bool allowSkip) {
  return AskUntilAllVolumesOpen(DOC_KIND_XDI, ctx->document->imagePath, allowSkip,
                                [ctx] { return MissingXdiVolumes(ctx); });
}
