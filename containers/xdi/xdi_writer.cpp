// Writer of XDI images (layout in xdi_context.h). Sectors are staged into chunks; full chunks
// are compressed on a pool of threads, one per processor, and written in chunk order, so the file
// is the one a single thread would write. A chunk is compressed (level 0 deflate; levels 1 and 2 deflate and Lzma86, the smaller wins, stored raw
// when neither is smaller than the chunk), its CRC-32 appended, enciphered when a password is
// set, and appended to the output, moving to a new volume file when the current one is full. A
// provisional header and a zeroed table go first; the last sector fills in the volume headers,
// the main header and the table. The deflate variant of the process-wide writer options does not
// apply: XDI chunks are always standard deflate.
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "containers/daa/daa_volumes.h"
#include "containers/daa/daa_writer.h"
#include "containers/daa/lzma86.h"
#include "containers/xdi/xdi_context.h"
#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"

namespace {

constexpr uint32_t kStatusNormalPriority = 1u << 17;

// Allocation does not throw: on failure the pointer is null, and the callers test it. The trailing
// parentheses zero the elements, which the chunk table needs because its bits are only ever ORed
// in.
template <typename T>
std::unique_ptr<T[]> NewZeroed(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

void FailWriting() { SetLastErrorText(GetLangString(730, u"Failed writing archive.")); }

// Number of bits needed to hold the value, 0 for 0. For a chunk size of 65536, CreateXdiWriter
// passes 65535 and gets 16.
uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(value)); }

bool Ciphered(const XdiContext* ctx) { return ctx->cipherMode >= 1 && ctx->cipherMode <= 3; }

// Volume 0 is the document's own output file; the entries of the files array are used from volume
// 1 on.
FileHandle WriterFile(const XdiContext* ctx, int k) {
  return k == 0 ? ctx->document->outputFile : ctx->files[static_cast<size_t>(k)];
}

// Completes the current volume's header (later volumes) or its byte count (volume 0, stored in
// the main header at the finish).
bool UpdateXdiVolumeHeader(XdiContext* ctx) {
  const int k = ctx->currentVolume;
  const size_t i = static_cast<size_t>(k);
  // Start of the volume counted over all volume files, their headers included. It holds only while
  // this volume is the last one written, so NextVolume calls this before it switches.
  ctx->volumeStarts[i] = ctx->totalWritten - ctx->volumeSizes[i];
  if (k == 0) return true;
  uint8_t h[kXdiVolumeHeaderSize] = {};
  std::memcpy(h, "XDI", 4);
  PutLe32(h + 4, kXdiVolumeHeaderSize);
  PutLe32(h + 12, 1);
  PutLe32(h + 16, 3);
  PutLe32(h + 20, kXdiVolumeHeaderSize);
  PutLe64(h + 24, ctx->volumeStarts[i]);
  PutLe64(h + 32, ctx->volumeSizes[i]);
  // The checksum covers the whole header with its own four bytes still zero, so it has to be
  // stored after every other field.
  PutLe32(h + 8, Crc32(h, sizeof h));
  return WriteAt(WriterFile(ctx, k), h, 0, sizeof h) == static_cast<int64_t>(sizeof h);
}

// Closes the accounts of the current volume and opens the next one. A zeroed header reserves the
// space at its start; the real one is written by UpdateXdiVolumeHeader once the volume's size is
// known.
bool NextVolume(XdiContext* ctx) {
  if (!UpdateXdiVolumeHeader(ctx)) return false;
  const int k = ctx->currentVolume + 1;
  if (k >= kXdiMaxVolumes) {
    ReportTooManyVolumes();
    return false;
  }
  if (!EnsureXdiVolumeName(ctx, k)) return false;
  const FileHandle file = CreateOutputPart(ctx->names[static_cast<size_t>(k)]);
  if (file == kNoFile) return false;
  ctx->files[static_cast<size_t>(k)] = file;
  ctx->currentVolume = k;
  ctx->volumeCount = k + 1;
  static const uint8_t kZeros[kXdiVolumeHeaderSize] = {};
  if (WriteAt(file, kZeros, 0, sizeof kZeros) != kXdiVolumeHeaderSize) return false;
  ctx->volumeSizes[static_cast<size_t>(k)] = kXdiVolumeHeaderSize;
  ctx->totalWritten += kXdiVolumeHeaderSize;
  return true;
}

// Writes into the stream at a position already written (the header and the table at the finish).
bool RewriteStream(XdiContext* ctx, const uint8_t* bytes, size_t length, uint64_t position) {
  while (length > 0) {
    int k = 0;
    uint64_t at = position;
    while (k < ctx->volumeCount) {
      const uint64_t part = ctx->volumeSizes[static_cast<size_t>(k)] - (k == 0 ? 0 : kXdiVolumeHeaderSize);
      if (at < part) break;
      at -= part;
      ++k;
    }
    if (k >= ctx->volumeCount) return false;
    const uint64_t part = ctx->volumeSizes[static_cast<size_t>(k)] - (k == 0 ? 0 : kXdiVolumeHeaderSize);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, part - at));
    const uint64_t fileOffset = k == 0 ? at : at + kXdiVolumeHeaderSize;
    if (WriteAt(WriterFile(ctx, k), bytes, fileOffset, piece) != static_cast<int64_t>(piece)) return false;
    bytes += piece;
    position += piece;
    length -= piece;
  }
  return true;
}

}  // namespace

// Appends at the end of the current volume and returns 1 on success, 0 on failure. The volume
// sizes serve as the write offsets, so they must grow by exactly what was written. Volume headers
// count in totalWritten but not in the document's outputBytes.
int WriteXdiOutput(XdiContext* ctx, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const size_t k = static_cast<size_t>(ctx->currentVolume);
    const FileHandle file = WriterFile(ctx, ctx->currentVolume);
    size_t piece = length;
    int64_t written = 0;
    if (!ctx->multiVolume) {
      written = WriteAt(file, bytes, ctx->volumeSizes[k], piece);
      if (written != static_cast<int64_t>(piece)) return 0;
    } else {
      // An all-ones limit means that no volume size was given: each volume then takes what its
      // disk can hold instead of a fixed number of bytes.
      const bool fillDisk = ctx->volumeLimit == ~uint64_t{0};
      if (!fillDisk) {
        if (ctx->volumeSizes[k] >= ctx->volumeLimit) {
          if (!NextVolume(ctx)) return 0;
          continue;
        }
        piece = static_cast<size_t>(std::min<uint64_t>(piece, ctx->volumeLimit - ctx->volumeSizes[k]));
      }
      written = fillDisk ? WriteUntilDiskFull(file, bytes, piece, ctx->volumeSizes[k])
                         : WriteAt(file, bytes, ctx->volumeSizes[k], piece);
      if (written < 0) return 0;
      // A partial write is accepted and counted below, and the loop comes back with the rest. Only
      // a write that places nothing at all moves on to the next volume.
      if (fillDisk && written == 0 && !NextVolume(ctx)) return 0;
      if (!fillDisk && written != static_cast<int64_t>(piece)) return 0;
    }
    ctx->volumeSizes[k] += static_cast<uint64_t>(written);
    ctx->totalWritten += static_cast<uint64_t>(written);
    ctx->document->outputBytes += static_cast<uint64_t>(written);
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return 1;
}

// The entry holds the payload length minus one, so that a full chunk still fits the field. A raw
// chunk of 65536 bytes has a stored length of 65540 with its CRC; less 5 that is 65535, the
// largest value of 16 bits. An enciphered chunk has one more byte in front, hence 6. Bits are only
// set, never cleared, so each entry may be filled just once in a zeroed table.
void SetXdiChunkLength(XdiContext* ctx, uint32_t chunk, uint32_t storedLength) {
  const uint64_t value = storedLength - (Ciphered(ctx) ? 6u : 5u);
  // Entries are packed without alignment, lowest bit first. With 16 length bits and 1 method bit,
  // chunk 3 starts at bit 51, which is bit 3 of byte 6.
  const uint64_t firstBit = uint64_t{chunk} * static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits);
  for (int b = 0; b < ctx->lengthBits; ++b) {
    const uint64_t bit = firstBit + static_cast<uint64_t>(b);
    if ((value >> b) & 1) ctx->table[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
  }
}

void SetXdiChunkMethod(XdiContext* ctx, uint32_t chunk, uint32_t method) {
  const uint64_t firstBit = uint64_t{chunk} * static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits) +
                            static_cast<uint32_t>(ctx->lengthBits);
  for (int b = 0; b < ctx->methodBits; ++b) {
    const uint64_t bit = firstBit + static_cast<uint64_t>(b);
    if ((method >> b) & 1) ctx->table[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
  }
}

// Run by the pool's workers: it reads the shared context and changes only its own job. The stored
// length stays -1 until the chunk is complete, which is how CommitXdiChunk learns of a failure.
void CompressXdiChunk(const XdiContext* ctx, XdiChunkJob& job) {
  const uint32_t length = job.length;
  const uint8_t* source = job.input.get();
  uint8_t* output = job.output.get();
  uint8_t* scratch = job.scratch.get();
  job.storedLength = -1;
  const int capacity = DeflateOutputBound(static_cast<int>(length));
  // With a cipher the payload is built in the second half of scratch, because the enciphered
  // blocks go to output and the first half is needed for the Lzma86 attempt. Without one it is
  // built in output directly.
  uint8_t* payload = Ciphered(ctx) ? scratch + capacity : output;
  int64_t size = DeflateWithVariant(source, payload, static_cast<int>(length), DEFLATE_VARIANT_STANDARD, capacity);
  if (size < 0) return;
  job.method = 1;
  if (ctx->level > 0) {
    const int64_t lzma = Lzma86Encode(source, length, scratch, static_cast<size_t>(capacity));
    if (lzma < 0) return;
    if (lzma < size) {
      std::memcpy(payload, scratch, static_cast<size_t>(lzma));
      size = lzma;
      job.method = 0;
    }
  }
  // The comparison uses the padded size, since that is what the table records. With a cipher,
  // 65530 compressed bytes pad to 65536 and gain nothing on a 65536-byte chunk, so the chunk is
  // stored raw. A compressed payload is therefore always recorded as shorter than its chunk. Raw
  // chunks share method 1 with deflate.
  const int64_t padded = Ciphered(ctx) ? (size + 15) / 16 * 16 : size;
  if (padded >= static_cast<int64_t>(length)) {
    std::memcpy(payload, source, length);
    size = length;
    job.method = 1;
  }
  // Taken over the payload as compressed, before padding and enciphering.
  const uint32_t crc = Crc32(payload, static_cast<size_t>(size));
  if (!Ciphered(ctx)) {
    PutLe32(output + size, crc);
    job.storedLength = static_cast<int>(size + 4);
    return;
  }
  // The format's own cipher: AES blocks without chaining, the CRC in clear.
  const int64_t n = (size + 15) / 16 * 16;
  std::memset(payload + size, 0, static_cast<size_t>(n - size));
  // The first byte tells how many padding bytes follow the payload: 100 bytes pad to 112, so it is
  // 12. The chunk then takes 1 + 112 + 4 = 117 bytes. Raw chunks are whole sectors and need no
  // padding.
  output[0] = static_cast<uint8_t>(n - size);
  for (int64_t at = 0; at < n; at += 16) AesEncryptBlock(&ctx->aes, output + 1 + at, payload + at);
  PutLe32(output + 1 + n, crc);
  job.storedLength = static_cast<int>(n + 5);
}

namespace {

// Writes one compressed chunk, in chunk order, and fills its table entry.
bool CommitXdiChunk(XdiContext* ctx, const XdiChunkJob& job) {
  if (job.storedLength < 0) {
    FailWriting();
    return false;
  }
  SetXdiChunkLength(ctx, job.index, static_cast<uint32_t>(job.storedLength));
  SetXdiChunkMethod(ctx, job.index, static_cast<uint32_t>(job.method));
  if (!WriteXdiOutput(ctx, job.output.get(), static_cast<size_t>(job.storedLength))) return false;
  return ctx->document->outputBytes <= kMaxImageFileSize;
}

OrderedChunkPool::Commit Committer(XdiContext* ctx) {
  return [ctx](size_t slot) { return CommitXdiChunk(ctx, ctx->jobs[slot]); };
}

bool AllocateXdiJobs(XdiContext* ctx, bool lowerPriority) {
  const int threads = ChunkCompressionThreads(ctx->chunkCount);
  const XdiContext* context = ctx;
  std::vector<XdiChunkJob>* jobs = &ctx->jobs;
  // The worker function keeps the address of the jobs vector, not of its elements, so the vector
  // can be sized afterwards from the pool's slot count. It must not be resized once a job has been
  // submitted.
  ctx->pool = std::make_unique<OrderedChunkPool>(
      threads, [context, jobs](size_t slot) { CompressXdiChunk(context, (*jobs)[slot]); }, lowerPriority);
  ctx->jobs.resize(ctx->pool->SlotCount());
  const size_t capacity = static_cast<size_t>(DeflateOutputBound(static_cast<int>(ctx->chunkSize)));
  for (XdiChunkJob& job : ctx->jobs) {
    job.input = NewZeroed<uint8_t>(ctx->chunkSize);
    job.output = NewZeroed<uint8_t>(capacity + 32);
    // Two areas of the deflate bound each: the Lzma86 attempt in the first, the payload to be
    // enciphered in the second.
    job.scratch = NewZeroed<uint8_t>(capacity * 2 + 32);
    if (!job.input || !job.output || !job.scratch) return false;
  }
  return true;
}

}  // namespace

// Prepares sizes, table, buffers and comment without writing anything. It returns null on failure,
// with the context already deleted; otherwise the caller owns the context.
XdiContext* CreateXdiWriter(ImageDocument* doc) {
  const bool lowerPriority = (GetStatusFlags() & kStatusNormalPriority) == 0;
  if (lowerPriority) setpriority(PRIO_PROCESS, 0, 19);
  auto* ctx = new (std::nothrow) XdiContext;
  if (ctx == nullptr) return nullptr;
  ctx->files.fill(kNoFile);
  ctx->document = doc;
  ctx->writing = 1;
  if (doc->savePassword.isSet && doc->savePassword.text[0] != '\0') {
    ctx->password.fill(0);
    CopyTextBounded(ctx->password.data(), doc->savePassword.text.data(), kXdiPasswordChars);
    ctx->cipherMode = 3;
  }
  ctx->version = 1;
  ctx->level = std::clamp(doc->compressionLevel, 0, 2);
  static constexpr uint32_t kChunkByLevel[3] = {65536, 524288, 4194304};
  ctx->chunkSize = kChunkByLevel[ctx->level];
  ctx->sectorsPerChunk = ctx->chunkSize / 2048;
  // The field is sized for length minus one, giving 16, 19 and 22 bits for the three levels.
  ctx->lengthBits = static_cast<int32_t>(BitLength(ctx->chunkSize - 1));
  ctx->methodBits = 1;
  ctx->totalSectors = doc->layoutSectorCount > 0 ? static_cast<uint64_t>(doc->layoutSectorCount)
                                                 : static_cast<uint64_t>(std::max(doc->sectorCount, 0));
  ctx->imageSize = ctx->totalSectors * 2048;
  // At level 0, 100 sectors are 204800 bytes: 4 chunks, the last of 8192 bytes. At 17 bits an
  // entry, the table takes 68 bits, rounded up to 9 bytes.
  ctx->chunkCount = static_cast<uint32_t>((ctx->imageSize + ctx->chunkSize - 1) / ctx->chunkSize);
  const uint64_t rest = ctx->imageSize % ctx->chunkSize;
  ctx->lastChunkSize = rest == 0 ? ctx->chunkSize : static_cast<uint32_t>(rest);
  ctx->tableBytes = static_cast<uint32_t>((uint64_t{ctx->chunkCount} * (ctx->lengthBits + 1) + 7) / 8);
  ctx->table = NewZeroed<uint8_t>(size_t{ctx->tableBytes} + 8);
  const bool buffers = AllocateXdiJobs(ctx, lowerPriority);
  ctx->headerSize = kXdiHeaderSize;
  if (doc->saveOptions.splitIntoVolumes != 0) {
    ctx->multiVolume = 1;
    ctx->volumeLimit = doc->saveOptions.volumeSize == 0 ? ~uint64_t{0} : doc->saveOptions.volumeSize;
    ctx->volumeCount = 1;
  }
  // The comment is compressed now because its length is part of the header size, which must be
  // final before WriteXdiHeader reserves the space.
  if (!doc->archiveComment.empty()) {
    const size_t length = std::min<size_t>(doc->archiveComment.size(), kXdiMaxComment);
    ctx->commentStream.resize(static_cast<size_t>(DeflateOutputBound(static_cast<int>(length))) + 64);
    const int n = CompressChunked(reinterpret_cast<const uint8_t*>(doc->archiveComment.data()), ctx->commentStream.data(),
                                  static_cast<int>(length), static_cast<int>(ctx->commentStream.size()));
    if (n < 0) {
      delete ctx;
      return nullptr;
    }
    ctx->commentStream.resize(static_cast<size_t>(n));
    ctx->headerSize += static_cast<uint32_t>(n);
  }
  // A volume must hold the whole main header; the chunk offset field has 24 bits.
  const bool fits = !ctx->multiVolume || ctx->volumeLimit >= ctx->headerSize;
  if (!ctx->table || !buffers || !fits ||
      uint64_t{ctx->headerSize} + ctx->tableBytes > 0xFFFFFF || ctx->totalSectors == 0) {
    delete ctx;
    return nullptr;
  }
  return ctx;
}

// Reserves the room of the header and the table at the front of the stream, so that chunk data can
// follow at once. FinishXdiImage overwrites both and relies on their sizes being unchanged.
int WriteXdiHeader(XdiContext* ctx) {
  ctx->dataPhase = 1;
  ctx->currentVolume = 0;
  ctx->totalWritten = 0;
  std::vector<uint8_t> header(ctx->headerSize);
  std::memcpy(header.data(), "XDI", 4);
  PutLe32(&header[4], ctx->headerSize);
  if (!WriteXdiOutput(ctx, header.data(), header.size())) return 0;
  // The password is set up before any chunk is submitted, since the workers encipher with the key
  // in the context.
  if (Ciphered(ctx) && (!SetXdiPassword(ctx, ctx->password.data()) || !ctx->keySet)) return 0;
  std::vector<uint8_t> zeros(ctx->tableBytes);
  return WriteXdiOutput(ctx, zeros.data(), zeros.size());
}

// Runs after the pool has been drained, when the table and the byte counts are final. The last
// volume's header is completed first, as no NextVolume call follows to do it.
int FinishXdiImage(XdiContext* ctx) {
  if (ctx->multiVolume && !UpdateXdiVolumeHeader(ctx)) return -1;
  ctx->dataPhase = 0;
  // The main header is rewritten in the first file alone, so it has to lie there whole. A disk
  // that filled up very early could have split it.
  if (ctx->volumeSizes[0] < ctx->headerSize) return -1;
  std::vector<uint8_t> header(ctx->headerSize);
  uint8_t* h = header.data();
  std::memcpy(h, "XDI", 4);
  PutLe32(h + 4, ctx->headerSize);
  PutLe32(h + 12, 1);
  PutLe32(h + 16, ctx->multiVolume ? 1 : 0);
  PutLe32(h + 20, ctx->headerSize + ctx->tableBytes);
  h[24] = static_cast<uint8_t>(ctx->cipherMode);
  PutLe32(h + 25, ctx->chunkSize / kXdiChunkUnit);
  if (!ctx->commentStream.empty()) {
    PutLe32(h + 29, kXdiHeaderSize);
    PutLe32(h + 33, static_cast<uint32_t>(ctx->commentStream.size()));
    std::memcpy(h + kXdiHeaderSize, ctx->commentStream.data(), ctx->commentStream.size());
  }
  PutLe64(h + 37, ctx->imageSize);
  PutLe64(h + 45, ctx->totalWritten);
  h[53] = static_cast<uint8_t>(ctx->level);
  h[54] = static_cast<uint8_t>(ctx->methodBits);
  if (ctx->multiVolume) {
    PutLe16(h + 55, static_cast<uint16_t>(ctx->volumeCount));
    PutLe64(h + 57, ctx->volumeSizes[0]);
  }
  // As with the volume headers, the checksum is taken while its own field is still zero and after
  // the comment has been copied in.
  PutLe32(h + 8, Crc32(h, header.size()));
  if (WriteAt(ctx->document->outputFile, h, 0, header.size()) != static_cast<int64_t>(header.size())) return -1;
  // Unlike the header, the table may run over into later volumes, so it goes through
  // RewriteStream.
  return RewriteStream(ctx, ctx->table.get(), ctx->tableBytes, ctx->headerSize) ? 0 : -1;
}

// Sector 0 discards any earlier writer and starts a new image; after that each call must continue
// exactly where the last one ended. Returns the count when all sectors were taken and 0 on
// failure. The image is finished within the call that brings the last sector.
int WriteXdiSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough&) {
  if (doc == nullptr || lba < 0 || count < 0) return 0;
  if (lba == 0) {
    FreeXdiContext(doc->xdiWriter);
    doc->xdiWriter = nullptr;
    XdiContext* created = CreateXdiWriter(doc);
    if (created == nullptr) {
      FailWriting();
      return 0;
    }
    doc->outputBytes = 0;
    doc->xdiWriter = created;
    if (!WriteXdiHeader(created)) return 0;
  }
  XdiContext* ctx = doc->xdiWriter;
  if (ctx == nullptr || ctx->finished || static_cast<uint64_t>(lba) != ctx->nextSector) return 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t sector = static_cast<uint64_t>(lba) + static_cast<uint64_t>(i);
    if (sector >= ctx->totalSectors) return 0;
    const uint32_t inChunk = static_cast<uint32_t>(sector % ctx->sectorsPerChunk);
    if (inChunk == 0) {
      // The commit function is handed over here as well as to Drain, so waiting for a free slot
      // can write finished chunks, and a failed write can surface here.
      const std::optional<size_t> slot = ctx->pool->NextSlot(Committer(ctx));
      if (!slot) return 0;
      ctx->stagingSlot = *slot;
    }
    XdiChunkJob& job = ctx->jobs[ctx->stagingSlot];
    std::memcpy(job.input.get() + size_t{inChunk} * 2048, buffer + size_t(i) * 2048, 2048);
    ctx->nextSector = sector + 1;
    const bool last = sector + 1 == ctx->totalSectors;
    // The last chunk is submitted even if it is not full: with 32 sectors per chunk and 100 in
    // total, sector 99 has index 3 in chunk 3, giving a length of 4 * 2048 = 8192.
    if (inChunk + 1 == ctx->sectorsPerChunk || last) {
      job.index = static_cast<uint32_t>(sector / ctx->sectorsPerChunk);
      job.length = (inChunk + 1) * 2048;
      ctx->pool->Submit(ctx->stagingSlot);
    }
    if (last) {
      // Set before draining, so that later calls are refused even if finishing the image fails.
      ctx->finished = 1;
      if (!ctx->pool->Drain(Committer(ctx)) || FinishXdiImage(ctx) != 0) return 0;
    }
  }
  return count;
}
