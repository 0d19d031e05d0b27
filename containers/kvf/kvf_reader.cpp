// Reads KVF archives (the program's own format; see kvf_context.h): a 77-byte main header with
// its CRC, header records (volumes, comment, self-extractor trailer), a bit-packed chunk table
// and the chunks, each deflate, Lzma86 or stored, optionally AES-enciphered block by block, and
// checked by the CRC-32 of its payload.
//
// Strategy: the header area is read whole and its records walked by their lengths inside it;
// every size the file states (header size, chunk size, table length, field widths, volume count
// and sizes, comment length, pad counts, self-extractor resource entries) is bounded before it
// is used, and the chunk offsets are built once and must stay inside the archive. Chunks are
// decoded whole into a 4-slot cache. Reads of a split archive map a stream position to a volume
// file and an offset inside it; volume files are opened on demand.
#include <bit>
#include <cerrno>
#include <cstring>

#include "containers/daa/lzma86.h"
#include "containers/kvf/kvf_context.h"
#include "containers/kvf/kvf_writer_state.h"
#include "core/byte_order.h"
#include "core/chunk_cache.h"
#include "core/crc32.h"
#include "core/deflate_codec.h"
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

// Opens an archive into a KvfContext and serves its sectors. OpenKvfReader tries the
// self-extractor trailer first, then a plain header at offset 0; both ways run ReadKvfHeaders,
// which must learn the volume sizes before the chunk table, and create the cache before a password
// is tested. Sector reads then go through GetKvfChunk, which fetches stored bytes with
// ReadKvfBytes and unpacks them with DecodeChunk. The shared lastChunkError tells a failed
// checksum from a failed read, and CheckKvfPassword relies on that to tell a wrong password from
// an unreadable volume.
uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(value)); }

// A nonzero mode outside 1 to 3 is no cipher here, but DecodeChunk refuses its chunks, since it
// tests cipherMode itself.
bool HasCipher(const KvfContext* ctx) { return ctx->cipherMode >= 1 && ctx->cipherMode <= 3; }

// The read and cipher buffers: front room, one stored chunk and its slack. They come zeroed from
// calloc, whose fresh pages cost nothing until a chunk uses them.
size_t ChunkBufferBytes(const KvfContext& ctx) { return kKvfFrontRoom + size_t{ctx.chunkSize} + kKvfReadSlack; }

// Bytes of stream data in volume i.
uint64_t VolumeCapacity(const KvfContext* ctx, size_t i) {
  const uint64_t size = ctx->volumes.sizes[i];
  // The trailer of a self-extractor sits at the end of the first volume and is not stream data. A
  // size too small for it counts as 0 instead of wrapping round.
  if (i == 0) return ctx->selfExtracting ? (size >= kKvfSfxTrailerLength ? size - kKvfSfxTrailerLength : 0) : size;
  return size >= kKvfLaterVolumeDataStart ? size - kKvfLaterVolumeDataStart : 0;
}

FileHandle VolumeFile(KvfContext* ctx, size_t k) {
  // Volume 0 is the document's own file. It is never stored in v.files here, so the destructor,
  // which closes those handles, leaves it open.
  if (k == 0) return ctx->document->imageFile;
  KvfVolumes& v = ctx->volumes;
  if (v.files.size() < v.sizes.size()) v.files.resize(v.sizes.size(), kNoFile);
  if (v.files[k] != kNoFile) return v.files[k];
  if (!EnsureKvfVolumeName(ctx, static_cast<int>(k), ctx->document->imagePath)) return kNoFile;
  const FileHandle file = OpenVolumeOrAsk(DOC_KIND_KVF, v.names[k]);
  // A failed open stores kNoFile, so the next read that needs this volume tries again.
  v.files[k] = file;
  return file;
}

// Reads `length` bytes of the archive's stream at `position`; sets the chunk error on failure.
bool ReadKvfBytes(KvfContext* ctx, uint8_t* buffer, uint64_t position, size_t length) {
  // Each turn reads the piece that lies within one volume. With capacities 1000 and 500, 100 bytes
  // at position 950 become 50 from the end of volume 0 and 50 from the data start of volume 1. An
  // unsplit archive needs one turn.
  while (length > 0) {
    FileHandle file = ctx->document->imageFile;
    uint64_t offset = position;
    size_t piece = length;
    if (ctx->volumes.split) {
      size_t k = 0;
      // p shrinks by each volume passed until it is an offset inside volume k. A volume of
      // capacity 0 is skipped, so the piece below is never empty.
      uint64_t p = position;
      while (k < ctx->volumes.sizes.size() && p >= VolumeCapacity(ctx, k)) p -= VolumeCapacity(ctx, k++);
      if (k >= ctx->volumes.sizes.size()) {
        ctx->lastChunkError = KVF_CHUNK_SHORT;
        return false;
      }
      piece = static_cast<size_t>(std::min<uint64_t>(length, VolumeCapacity(ctx, k) - p));
      // Later volumes begin with bytes of their own that are not part of the stream.
      offset = k == 0 ? p : p + kKvfLaterVolumeDataStart;
      file = VolumeFile(ctx, k);
      if (file == kNoFile) {
        ctx->lastChunkError = KVF_CHUNK_READ;
        return false;
      }
    }
    const int64_t n = platform::ReadAt(file, buffer, piece, offset);
    if (n < 0) {
      ctx->lastChunkError = KVF_CHUNK_READ;
      return false;
    }
    // Fewer bytes than asked means the file ends early, which is reported apart from a read error.
    if (static_cast<size_t>(n) < piece) {
      ctx->lastChunkError = KVF_CHUNK_SHORT;
      return false;
    }
    buffer += piece;
    position += piece;
    length -= piece;
  }
  return true;
}

// The first record of `type` in the header area (from `start`); null when absent or damaged.
const uint8_t* FindRecord(const std::vector<uint8_t>& area, size_t start, uint32_t type, uint32_t* length) {
  size_t at = start;
  while (at + 8 <= area.size()) {
    const uint32_t t = GetLe32(area.data() + at);
    const uint32_t n = GetLe32(area.data() + at + 4);
    // A length below 8 would not even cover the record's own head, and a length of 0 would keep
    // the walk in place forever.
    if (n < 8 || n > area.size() - at) return nullptr;
    if (t == type) {
      *length = n;
      return area.data() + at;
    }
    at += n;
  }
  return nullptr;
}

bool ReadVolumeRecords(KvfContext* ctx, const std::vector<uint8_t>& area) {
  uint32_t length = 0;
  const uint8_t* info = FindRecord(area, kKvfMainHeaderSize, KVF_RECORD_VOLUME, &length);
  if (info == nullptr) return true;  // a single file
  if (length < kKvfVolumeRecordLength) return false;
  const uint32_t count = GetLe32(info + 8);
  const int scheme = static_cast<int>(GetLe32(info + 48) & 15);
  // An unknown scheme allows a count of 1 only. Bounding the count here also keeps 16 + 5 * count
  // from overflowing below.
  if (count < 1 || count > static_cast<uint32_t>(GetMaxKvfVolumes(scheme)) || count > kKvfMaxVolumes) return false;
  uint32_t tableLength = 0;
  const uint8_t* table = FindRecord(area, kKvfMainHeaderSize, KVF_RECORD_VOLUME_TABLE, &tableLength);
  if (table == nullptr || tableLength < 16 + 5 * count) return false;
  if (GetLe32(table + 8) != count || GetLe32(table + 12) != 1) return false;
  KvfVolumes& v = ctx->volumes;
  v.sizes.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = table + 16 + 5 * i;
    // Sizes are 40 bits wide, low byte first: the bytes 0, 0, 0, 0, 1 mean 4 GiB.
    v.sizes[i] = GetLe32(entry) | (uint64_t{entry[4]} << 32);
    // Each later volume must bring at least one byte of stream data beyond its own head.
    if (i > 0 && v.sizes[i] <= kKvfLaterVolumeDataStart) return false;
  }
  v.count = static_cast<int32_t>(count);
  v.scheme = scheme;
  // From here on ReadKvfBytes and StreamEnd work over the volume sizes instead of the single file.
  v.split = 1;
  return true;
}

bool ReadComment(KvfContext* ctx, const std::vector<uint8_t>& area) {
  uint32_t length = 0;
  const uint8_t* record = FindRecord(area, kKvfMainHeaderSize, KVF_RECORD_COMMENT, &length);
  // A record with nothing after its 12-byte head is an empty comment, not an error.
  if (record == nullptr || length <= 12) return true;
  if (GetLe32(record + 8) != 0) return false;
  const uint8_t* stream = record + 12;
  const uint32_t streamLength = length - 12;
  if (streamLength < 8) return false;
  const uint32_t total = GetLe32(stream);
  // The stream begins with its unpacked length, which is bounded before anything is unpacked.
  if (total > kKvfMaxComment) return false;
  uint8_t* text = nullptr;
  if (DecompressChunked(stream, static_cast<int>(streamLength), &text, nullptr) != 0) return false;
  ctx->document->archiveComment.assign(reinterpret_cast<const char*>(text), total);
  MemFree(text);
  return true;
}

// Loads the table, unpacking it if needed, and turns the stored lengths into absolute stream
// offsets. Needs chunkSize, chunkCount, the field widths and the volume sizes to be set already.
bool ReadChunkTable(KvfContext* ctx, uint64_t tableBytes, uint32_t firstChunk) {
  uint64_t position = ctx->archiveOffset + ctx->headerSize;
  const uint64_t stored = ctx->tableCompressed ? ctx->packedTableLength : tableBytes;
  if (ctx->tableAtEnd) {
    // Keeps the unsigned subtraction below from wrapping.
    if (stored > ctx->archiveSize) return false;
    position = ctx->archiveSize - stored;
  }
  if (stored > kKvfMaxTableBytes) return false;
  // A packed table cannot inflate to more than deflate allows: refused before the room for it
  // is allocated.
  if (ctx->tableCompressed && tableBytes > stored * kDeflateLargestExpansion) return false;
  ctx->table.assign(static_cast<size_t>(tableBytes), 0);
  if (ctx->tableCompressed) {
    std::vector<uint8_t> packed(static_cast<size_t>(stored));
    if (!ReadKvfBytes(ctx, packed.data(), position, packed.size())) return false;
    // One byte more than the table needs, so that a stream that unpacks to too much does not pass
    // for one of exactly the right length.
    std::vector<uint8_t> out(static_cast<size_t>(tableBytes) + 1);
    InflateContext inflate{};
    const int n = InflateChunkTo(&inflate, packed.data(), out.data(), static_cast<int>(packed.size()),
                                 static_cast<int>(out.size()));
    if (n < 0 || static_cast<uint64_t>(n) != tableBytes) return false;
    std::memcpy(ctx->table.data(), out.data(), ctx->table.size());
  } else if (tableBytes > 0 && !ReadKvfBytes(ctx, ctx->table.data(), position, ctx->table.size())) {
    return false;
  }
  // Offsets, each stored length bounded by what the read buffer holds.
  const uint32_t extra = HasCipher(ctx) ? 6 : 5;
  const uint64_t maxStored = uint64_t{ctx->chunkSize} + 65536;
  const uint32_t width = static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits);
  // One entry more than there are chunks: the length of chunk i is the difference of entries i + 1
  // and i, and the last entry is the end of the data.
  ctx->chunkOffsets.assign(size_t{ctx->chunkCount} + 1, 0);
  ctx->chunkOffsets[0] = ctx->archiveOffset + (firstChunk & 0xFFFFFFu);
  for (uint32_t i = 0; i < ctx->chunkCount; ++i) {
    uint64_t value = 0;
    const uint64_t firstBit = uint64_t{i} * width;
    // Entries are packed without gaps, lowest bit first, the length before the method. With 15
    // length bits and 1 method bit, the length of chunk 3 starts at bit 48, which is bit 0 of byte
    // 6.
    for (int b = 0; b < ctx->lengthBits; ++b) {
      const uint64_t bit = firstBit + static_cast<uint64_t>(b);
      value |= uint64_t{(ctx->table[bit / 8] >> (bit % 8)) & 1u} << b;
    }
    const uint64_t storedLength = value + extra;
    if (storedLength > maxStored) return false;
    ctx->chunkOffsets[i + 1] = ctx->chunkOffsets[i] + storedLength;
  }
  return true;
}

// Reads the method bits that follow the length in the same table entry, so the layout must stay in
// step with ReadChunkTable. With 15 length bits and 1 method bit, the method of chunk 3 is bit 63,
// the top bit of byte 7.
uint32_t ChunkMethod(const KvfContext* ctx, uint32_t i) {
  const uint32_t width = static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits);
  const uint64_t firstBit = uint64_t{i} * width + static_cast<uint64_t>(ctx->lengthBits);
  uint32_t method = 0;
  for (int b = 0; b < ctx->methodBits; ++b) {
    const uint64_t bit = firstBit + static_cast<uint64_t>(b);
    method |= static_cast<uint32_t>((ctx->table[bit / 8] >> (bit % 8)) & 1u) << b;
  }
  return method;
}

// Total bytes the archive's stream holds, for checking the chunk offsets.
uint64_t StreamEnd(KvfContext* ctx) {
  // A size that cannot be had counts as 0, so an archive with chunks is then refused.
  if (!ctx->volumes.split) return platform::GetSize(ctx->document->imageFile).value_or(0);
  uint64_t total = 0;
  for (size_t i = 0; i < ctx->volumes.sizes.size(); ++i) total += VolumeCapacity(ctx, i);
  return total;
}

// Tries the password the document already has before asking the user. CheckKvfPassword needs ctx
// to be the document's reader and its cache to exist, and leaves hasPassword set only when the
// password fits.
bool AcceptPassword(KvfContext* ctx) {
  ImageDocument* doc = ctx->document;
  if (doc->openPassword.isSet && CheckKvfPassword(doc, doc->openPassword.text.data(), ctx) == 1) return true;
  if (QueryArchivePassword(doc, ctx) != 1) return false;
  if (ctx->hasPassword) return true;
  // The question may have stored the password without checking it.
  return doc->openPassword.isSet && CheckKvfPassword(doc, doc->openPassword.text.data(), ctx) == 1;
}

// Decodes the stored chunk at `data` (kKvfFrontRoom bytes of room in front) into `out`.
bool DecodeChunk(KvfContext* ctx, uint32_t index, uint8_t* data, uint32_t stored, uint32_t expected, uint8_t* out) {
  // A payload as long as the unpacked chunk was stored as it is, whatever its method field says.
  // For 65536 bytes that is a stored length of 65540, or 65541 with the pad count byte.
  const bool raw = stored == expected + (HasCipher(ctx) ? 5u : 4u);
  uint32_t length = stored;
  if (ctx->cipherMode != 0) {
    // The smallest enciphered chunk is the pad count byte, one 16-byte block and the 4-byte CRC.
    if (!HasCipher(ctx) || !ctx->hasPassword || stored < 5 + 16) {
      ctx->lastChunkError = KVF_CHUNK_CRC;
      return false;
    }
    const uint32_t padded = stored - 5;
    const uint32_t pad = data[0];
    // For example, 37 stored bytes leave 32 enciphered ones; a pad count of 7 makes the payload 25
    // bytes.
    if (padded % 16 != 0 || pad > 15 || pad >= padded) {
      ctx->lastChunkError = KVF_CHUNK_CRC;
      return false;
    }
    // SetKvfPassword allocates this buffer before it sets hasPassword, so it exists here. The same
    // front room is kept for the LZMA header written below.
    uint8_t* clear = ctx->cipherBuffer.get() + kKvfFrontRoom;
    for (uint32_t at = 0; at < padded; at += 16) AesDecryptBlock(&ctx->aes, clear + at, data + 1 + at);
    // The CRC follows the blocks unenciphered. It is moved right behind the payload, over the
    // padding, so the check below serves both kinds of chunk; this must come after the blocks are
    // deciphered.
    std::memcpy(clear + (padded - pad), data + 1 + padded, 4);
    data = clear;
    length = padded - pad + 4;
  }
  // The CRC covers the deciphered but still packed payload, so a wrong key shows up here before
  // any unpacking.
  if (length < 4 || !CheckValueMatches(Crc32(data, length - 4), GetLe32(data + length - 4))) {
    ctx->lastChunkError = KVF_CHUNK_CRC;
    return false;
  }
  const uint32_t payload = length - 4;
  if (raw) {
    if (payload != expected) return false;
    std::memcpy(out, data, payload);
    return true;
  }
  const uint32_t method = ctx->methodBits > 0 ? ChunkMethod(ctx, index) : 0;
  if (method == 1) {
    ctx->inflate.variant = ctx->variant;
    const int n = InflateChunkTo(&ctx->inflate, data, out, static_cast<int>(payload),
                                 static_cast<int>(expected) + CChunkCache::kSlack);
    return n == static_cast<int>(expected);
  }
  if (method != 0) return false;
  if (ctx->hasLzmaHeader) {
    // The archive keeps one 6-byte LZMA header for all chunks. It is put in the front room
    // together with the 8-byte unpacked size, so the decoder sees a complete stream directly ahead
    // of the payload.
    data -= kKvfFrontRoom;
    std::memcpy(data, ctx->lzmaHeader.data(), 6);
    PutLe64(data + 6, expected);
    return Lzma86Decode(data, payload + kKvfFrontRoom, out, expected) == static_cast<int64_t>(expected);
  }
  uint64_t unpacked = 0;
  // Without the shared header the chunk states its own unpacked size, which must agree with the
  // one worked out from the image size.
  if (!Lzma86GetUnpackSize(data, payload, &unpacked) || unpacked != expected) return false;
  return Lzma86Decode(data, payload, out, expected) == static_cast<int64_t>(expected);
}

}  // namespace

// Closes the later volumes only. The document's file has to survive this, because OpenKvfReader
// deletes a failed context and reads the same file again.
KvfContext::~KvfContext() {
  CChunkCache::Destroy(cache);
  for (FileHandle f : volumes.files) CloseHandleSafe(f);
}

// Returns -1 for an archive that cannot be used. A 0 may still come with unsupportedVersion or
// passwordNotGiven set, so callers must look at both before reading sectors.
int ReadKvfHeaders(KvfContext* ctx, uint64_t offset) {
  // Bit 31 is dropped from the offset: 0x80012000 reads at 0x12000.
  offset &= ~uint64_t{0x80000000u};
  ctx->archiveOffset = offset;
  std::array<uint8_t, kKvfMainHeaderSize> h{};
  const FileHandle file = ctx->document->imageFile;
  // The header is read straight from the first file, since the volume sizes ReadKvfBytes needs
  // come out of this very area.
  if (platform::ReadAt(file, h.data(), h.size(), offset) != static_cast<int64_t>(h.size())) return -1;
  if (!CheckValueMatches(Crc32(h.data(), KVF_HDR_CRC), GetLe32(h.data() + KVF_HDR_CRC))) return -1;
  if (std::memcmp(h.data(), "KVF", 4) != 0) return -1;
  const uint32_t headerSize = GetLe32(h.data() + KVF_HDR_HEADER_SIZE);
  if (headerSize < kKvfMainHeaderSize || headerSize > kKvfMaxHeaderSize) return -1;
  if (GetLe32(h.data() + KVF_HDR_ONE) != 1) return -1;
  ctx->headerSize = headerSize;
  ctx->version = GetLe32(h.data() + KVF_HDR_VERSION);
  const uint32_t flags = GetLe32(h.data() + KVF_HDR_FLAGS);
  ctx->chunkSize = (flags & 0xFFFu) * kKvfChunkUnit;
  ctx->sectorsPerChunk = ctx->chunkSize / 2048;
  ctx->cipherMode = h[KVF_HDR_CIPHER];
  ctx->level = h[KVF_HDR_LEVEL];

  std::vector<uint8_t> area(headerSize);
  if (platform::ReadAt(file, area.data(), area.size(), offset) != static_cast<int64_t>(area.size())) return -1;
  if (!ReadVolumeRecords(ctx, area)) return -1;
  if (!ReadComment(ctx, area)) return -1;

  const uint64_t imageSize = GetLe64(h.data() + KVF_HDR_IMAGE_SIZE);
  ctx->archiveSize = GetLe64(h.data() + KVF_HDR_ARCHIVE_SIZE);
  ctx->totalSectors = imageSize / 2048;
  // Stops before the fields below are interpreted. No cache exists then, so GetKvfChunk refuses
  // every read.
  if (ctx->version != kKvfVersion) {
    ctx->unsupportedVersion = 1;
    return 0;
  }
  // The upper bound keeps the rounding up of the chunk count below from overflowing.
  if (ctx->chunkSize == 0 || imageSize > (uint64_t{1} << 60)) return -1;
  const uint8_t bits = h[KVF_HDR_FIELD_BITS];
  ctx->methodBits = bits & 7;
  // The low 3 bits give the method width, the upper 5 the length width less 10: 41 means 1 and 15.
  // Upper bits of 0 derive the width from the chunk size, 16 bits for 65536.
  ctx->lengthBits = (bits >> 3) != 0 ? (bits >> 3) + 10 : static_cast<int32_t>(BitLength(ctx->chunkSize - 1));
  if (ctx->lengthBits > 32) return -1;
  const uint64_t chunks = (imageSize + ctx->chunkSize - 1) / ctx->chunkSize;
  // Leaves room for the count plus one, and for index + 1 in GetKvfChunk, within 32 bits.
  if (chunks >= UINT32_MAX) return -1;
  ctx->chunkCount = static_cast<uint32_t>(chunks);
  ctx->lastChunkSize = static_cast<uint32_t>(imageSize % ctx->chunkSize);
  // An image of 150000 bytes in chunks of 65536 has 3 chunks, the last of 18928 bytes. A remainder
  // of 0 means that the last chunk is full.
  if (ctx->lastChunkSize == 0) ctx->lastChunkSize = ctx->chunkSize;
  const uint64_t tableBytes = (chunks * static_cast<uint64_t>(ctx->lengthBits + ctx->methodBits) + 7) / 8;
  if (tableBytes > kKvfMaxTableBytes) return -1;
  const uint32_t firstChunk = GetLe32(h.data() + KVF_HDR_FIRST_CHUNK);
  ctx->tableAtEnd = (firstChunk & kKvfFirstChunkTableAtEnd) != 0;
  ctx->tableCompressed = (flags & kKvfFlagTableCompressed) != 0;
  ctx->packedTableLength = GetLe32(h.data() + KVF_HDR_TABLE_LENGTH);
  ctx->hasLzmaHeader = (flags & kKvfFlagSharedLzmaHeader) != 0;
  if (ctx->hasLzmaHeader) std::memcpy(ctx->lzmaHeader.data(), h.data() + KVF_HDR_LZMA_HEADER, 6);
  ctx->variant = static_cast<int32_t>((flags >> 23) & 3);
  // Every chunk stores at least kKvfMinStoredChunk bytes: a chunk count the stream cannot hold
  // is refused before the table and the offsets are allocated (the check below, once they are
  // read, is the exact one).
  if (uint64_t{ctx->chunkCount} * kKvfMinStoredChunk > StreamEnd(ctx)) return -1;
  if (!ReadChunkTable(ctx, tableBytes, firstChunk)) return -1;
  // Offsets only grow, so checking the last one bounds them all.
  if (ctx->chunkOffsets.back() > StreamEnd(ctx)) return -1;
  ctx->cache = CChunkCache::Create(4);
  if (ctx->cache == nullptr) return -1;
  // A missing password does not fail the open; the flag lets the opener report that one is
  // required.
  if (ctx->cipherMode != 0 && !AcceptPassword(ctx)) ctx->passwordNotGiven = 1;
  return 0;
}

// Returns 0 only when the buffer cannot be allocated. Whether a key was set is told by
// hasPassword, not by the result.
int SetKvfPassword(KvfContext* ctx, const char* password) {
  if (!ctx->cipherBuffer) ctx->cipherBuffer = NewZeroedBytes(ChunkBufferBytes(*ctx));
  if (!ctx->cipherBuffer) return 0;
  // The text is copied and cut to kKvfPasswordChars before the old password is cleared; the rest
  // of the field stays zero, and the key is taken from its first keyLength bytes.
  const std::string text(password, strnlen(password, kKvfPasswordChars));
  ctx->password.fill(0);
  std::memcpy(ctx->password.data(), text.data(), text.size());
  ctx->hasPassword = 0;
  if (HasCipher(ctx)) {
    const int keyLength = 8 + 8 * ctx->cipherMode;  // 16, 24, 32
    ctx->hasPassword = AesSetKey(&ctx->aes, ctx->password.data(), keyLength) == 0 ? 1 : 0;
  }
  return 1;
}

// Returns 1 when the password fits, 0 when it does not, and -1 when this cannot be decided, for
// example because chunk 0 could not be read. The test is decoding chunk 0 and matching its CRC.
int CheckKvfPassword(ImageDocument* doc, const char* ansiPassword, void* /*check*/) {
  KvfContext* ctx = doc != nullptr ? doc->kvfReader : nullptr;
  if (ctx == nullptr || ansiPassword == nullptr || ctx->cache == nullptr) return -1;
  if (!SetKvfPassword(ctx, ansiPassword)) return -1;
  if (!ctx->hasPassword) return 0;
  // Without chunks there is nothing to test against, so the password is accepted and not stored in
  // the document.
  if (ctx->chunkCount == 0) return 1;
  // Chunk 0 may sit in the cache from an earlier key; decode it afresh.
  for (int i = 0; i < ctx->cache->slotCount; ++i) {
    CChunkCacheSlot& slot = ctx->cache->slots[i];
    if (slot.buffer != nullptr && slot.key == 0) {
      MemFree(slot.buffer);
      slot.buffer = nullptr;
    }
  }
  if (GetKvfChunk(ctx, 0) != nullptr) {
    doc->openPassword.isSet = 1;
    doc->openPassword.text.fill(0);
    // Copied from the context, because ansiPassword may point at the very text just cleared, as it
    // does when AcceptPassword calls.
    CopyTextBounded(doc->openPassword.text.data(), ctx->password.data(), kPasswordBytes - 1);
    return 1;
  }
  const int error = ctx->lastChunkError;
  ctx->hasPassword = 0;
  return error == KVF_CHUNK_CRC ? 0 : -1;
}

// Returns the unpacked chunk or null, with the reason in lastChunkError where one was recorded.
// The buffer belongs to the cache, so callers should copy what they need before asking for another
// chunk.
const uint8_t* GetKvfChunk(KvfContext* ctx, uint32_t index) {
  ctx->lastChunkError = KVF_CHUNK_OK;
  if (ctx->cache == nullptr || index >= ctx->chunkCount) return nullptr;
  if (!ctx->readBuffer) ctx->readBuffer = NewZeroedBytes(ChunkBufferBytes(*ctx));
  if (!ctx->readBuffer) return nullptr;
  int cachedSize = 0;
  if (uint8_t* hit = CChunkCache::Find(ctx->cache, index, &cachedSize)) {
    CChunkCache::Touch(ctx->cache, index);
    return hit;
  }
  const uint32_t expected = index + 1 == ctx->chunkCount ? ctx->lastChunkSize : ctx->chunkSize;
  const uint64_t stored64 = ctx->chunkOffsets[index + 1] - ctx->chunkOffsets[index];
  if (stored64 + kKvfFrontRoom > ChunkBufferBytes(*ctx)) return nullptr;
  const uint32_t stored = static_cast<uint32_t>(stored64);
  uint8_t* data = ctx->readBuffer.get() + kKvfFrontRoom;
  if (!ReadKvfBytes(ctx, data, ctx->chunkOffsets[index], stored)) return nullptr;
  // A slot is taken only after the read has succeeded, so an unreadable volume costs no cached
  // chunk.
  const int slot = CChunkCache::GetSlot(ctx->cache, static_cast<int>(expected));
  if (slot < 0) return nullptr;
  CChunkCacheSlot& s = ctx->cache->slots[slot];
  if (!DecodeChunk(ctx, index, data, stored, expected, s.buffer)) {
    // The slot gets its key only after a full decode; dropping the buffer here keeps half-written
    // data from being found later.
    MemFree(s.buffer);
    s.buffer = nullptr;
    // DecodeChunk does not set a code when unpacking fails, so that is counted as damage too.
    if (ctx->lastChunkError == KVF_CHUNK_OK) ctx->lastChunkError = KVF_CHUNK_CRC;
    return nullptr;
  }
  CChunkCache::SetKey(ctx->cache, slot, index);
  return s.buffer;
}

int ReadKvfSector(KvfContext* ctx, uint64_t sector, uint8_t* destination) {
  if (ctx == nullptr || ctx->sectorsPerChunk == 0 || sector >= ctx->totalSectors) return -1;
  const uint8_t* chunk = GetKvfChunk(ctx, static_cast<uint32_t>(sector / ctx->sectorsPerChunk));
  if (chunk == nullptr) return -1;
  // With 32 sectors to a chunk, sector 100 is sector 4 of chunk 3, at byte 8192.
  std::memcpy(destination, chunk + (sector % ctx->sectorsPerChunk) * 2048, 2048);
  return 0;
}

// Returns how many sectors were read before the first failure, so a short count still leaves valid
// data at the start of the buffer.
int ReadKvfSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (doc == nullptr || lba < 0) return 0;
  for (int i = 0; i < count; ++i) {
    if (ReadKvfSector(doc->kvfReader, static_cast<uint64_t>(lba) + static_cast<uint64_t>(i),
                      buffer + size_t(i) * 2048) != 0) {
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

namespace {

// The resource record of a self-extractor: type 7, its length, and entries {slot < 1024, length,
// bytes} that stay inside the record.
bool ValidResources(const std::vector<uint8_t>& r) {
  if (r.size() < kKvfSfxResourceHead || GetLe32(r.data()) != KVF_RECORD_SFX_RESOURCES) return false;
  if (GetLe32(r.data() + 4) != r.size()) return false;
  const uint32_t entries = GetLe32(r.data() + 8);
  size_t at = kKvfSfxResourceHead;
  for (uint32_t i = 0; i < entries; ++i) {
    // at never passes the end, so the subtraction cannot wrap. A false entry count needs no bound
    // of its own, as each entry uses up at least 8 bytes.
    if (r.size() - at < 8) return false;
    const uint32_t slot = GetLe32(r.data() + at);
    const uint32_t length = GetLe32(r.data() + at + 4);
    at += 8;
    if (slot >= kKvfSfxSlots || length > r.size() - at) return false;
    at += length;
  }
  return true;
}

bool OpenSelfExtracting(KvfContext* ctx, uint64_t fileSize) {
  if (fileSize <= 65536) return false;
  std::array<uint8_t, kKvfSfxTrailerLength> t{};
  const FileHandle file = ctx->document->imageFile;
  if (platform::ReadAt(file, t.data(), t.size(), fileSize - t.size()) != static_cast<int64_t>(t.size())) return false;
  if (GetLe32(t.data()) != KVF_RECORD_SFX_TRAILER || GetLe32(t.data() + 4) != kKvfSfxTrailerLength) return false;
  const uint32_t resourceOffset = GetLe32(t.data() + 12);
  const uint32_t resourceLength = GetLe32(t.data() + 16);
  const uint32_t archiveOffset = GetLe32(t.data() + 20);
  // The offset is tested before it is subtracted from the file size, and the length is held to 16
  // MiB before memory is taken for it.
  if (archiveOffset >= fileSize || resourceLength > (16u << 20) || resourceOffset > fileSize ||
      resourceLength > fileSize - resourceOffset) {
    return false;
  }
  // Must be set before the headers are read, because VolumeCapacity leaves out the trailer only
  // when it is.
  ctx->selfExtracting = 1;
  if (ReadKvfHeaders(ctx, archiveOffset) != 0) return false;
  std::vector<uint8_t> resources(resourceLength);
  if (platform::ReadAt(file, resources.data(), resources.size(), resourceOffset) != static_cast<int64_t>(resourceLength)) {
    return false;
  }
  if (!ValidResources(resources)) return false;
  ctx->sfxResources = std::move(resources);
  return true;
}

}  // namespace

// The document owns the returned context through kvfReader; any reader it had before is freed
// first.
KvfContext* OpenKvfReader(ImageDocument* doc, std::u16string_view /*path*/, FileHandle file) {
  if (doc == nullptr || file == kNoFile) return nullptr;
  FreeKvfContext(doc->kvfReader);
  const uint64_t fileSize = platform::GetSize(file).value_or(0);
  auto* ctx = new (std::nothrow) KvfContext();
  if (ctx == nullptr) return nullptr;
  ctx->document = doc;
  // Set before parsing, since CheckKvfPassword reaches the context through the document.
  doc->kvfReader = ctx;
  if (OpenSelfExtracting(ctx, fileSize)) return ctx;
  // Not a self-extractor after all: start again from a clean state.
  delete ctx;
  // The failed try may have left selfExtracting set or volume sizes filled in, which would change
  // how positions are mapped.
  ctx = new (std::nothrow) KvfContext();
  doc->kvfReader = ctx;
  if (ctx == nullptr) return nullptr;
  ctx->document = doc;
  if (ReadKvfHeaders(ctx, 0) == 0) return ctx;
  delete ctx;
  doc->kvfReader = nullptr;
  return nullptr;
}

// Null is allowed, as deleting it does nothing. The caller clears its own pointer.
void FreeKvfContext(KvfContext* ctx) { delete ctx; }

// Tries to open each later volume that is not open yet, without asking the user, and returns the
// names that failed. Opened files are kept, so a repeated call tries only the rest.
std::vector<std::u16string> MissingKvfVolumes(KvfContext* ctx) {
  std::vector<std::u16string> missing;
  if (ctx == nullptr || !ctx->volumes.split) return missing;
  KvfVolumes& v = ctx->volumes;
  if (v.files.size() < v.sizes.size()) v.files.resize(v.sizes.size(), kNoFile);
  for (size_t k = 1; k < v.sizes.size(); ++k) {
    if (v.files[k] != kNoFile) continue;
    // If no name can be built from the first file's name, the single entry "?" stands for the
    // result, so it is not taken for a complete set.
    if (!EnsureKvfVolumeName(ctx, static_cast<int>(k), ctx->document->imagePath)) return {u"?"};
    v.files[k] = OpenFileRead(v.names[k]);
    if (v.files[k] != kNoFile) continue;
    // A file that is not there is simply listed; any other error is shown as well.
    if (platform::GetLastSystemError() != ENOENT) ShowFileError(v.names[k]);
    missing.push_back(v.names[k]);
  }
  return missing;
}

bool OpenAllKvfVolumes(KvfContext* ctx) { return ctx != nullptr && MissingKvfVolumes(ctx).empty(); }

// ctx must not be null, and must stay alive until the call returns, as the callback uses it.
int OpenAllKvfVolumesOrAsk(KvfContext* ctx, bool allowSkip) {
  return AskUntilAllVolumesOpen(DOC_KIND_KVF, ctx->document->imagePath, allowSkip,
                                [ctx] { return MissingKvfVolumes(ctx); });
}
