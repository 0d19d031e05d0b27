// Writer of DAA images (format in daa_format.h and daa_context.h). Sectors are staged into
// chunks; full chunks are compressed on a pool of threads, one per processor, and written in
// chunk order, so the file is the one a single thread would write. The writing thread and each
// compression thread run at the lowest priority unless bit 17 of "Status" says writers keep
// normal priority. The header area
// (with zeros where the table goes) is written first; the last sector writes the table and the
// final main header and volume descriptors.
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_format.h"
#include "containers/daa/daa_volumes.h"
#include "containers/daa/daa_writer.h"
#include "containers/daa/daa_writer_state.h"
#include "containers/daa/lzma86.h"
#include "core/byte_order.h"
#include "core/chunk_cache.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"

namespace {

// Turns sectors arriving in order into a compressed DAA image, optionally split, enciphered or
// self-extracting. WriteDaaSectors creates the writer at sector 0, writes a provisional header and
// copies sectors into job buffers. Pool threads compress full chunks, and CommitDaaChunk appends
// the results in chunk order and fills the table. After the last sector the pool is drained and
// FinishDaaImage writes the final header, descriptors and table. The context's stream size is the
// append position throughout, and the header area size must match what WriteDaaHeader really
// emits, since the table is later placed by it.
constexpr uint32_t kLevel0Chunk = 65536;
constexpr uint32_t kLevel1Chunk = 524288;
constexpr uint32_t kLevel2Chunk = 4194304;
constexpr uint32_t kStatusNormalPriority = 1u << 17;

void FailWriting() { SetLastErrorText(GetLangString(730, u"Failed writing archive.")); }
void FailWriting(std::u16string_view why) {
  AppMessageBox(why, MB_ICONERROR);
  FailWriting();
}

// Number of bits needed to hold the value: 524287 gives 19, and 0 gives 0.
uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(value)); }

size_t JobBufferSize(uint32_t chunkSize) {
  return DaaContext::kFrontRoom + static_cast<size_t>(DeflateOutputBound(static_cast<int>(chunkSize)));
}

// Appends to the output: across volumes when split; the stream position advances.
bool WriteDaaOutput(DaaContext* ctx, const uint8_t* bytes, size_t length) {
  ImageDocument* doc = ctx->document;
  if (ctx->volumes.split) {
    if (!WriteDaaVolumes(ctx, bytes, length)) return false;
  } else {
    if (WriteAt(doc->outputFile, bytes, ctx->streamSize, length) != static_cast<int64_t>(length)) return false;
    ctx->streamSize += length;
  }
  doc->outputBytes += length;
  return true;
}

bool AppendZeros(DaaContext* ctx, uint64_t count) {
  static const uint8_t kZeros[4096] = {};
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof kZeros));
    if (!WriteDaaOutput(ctx, kZeros, n)) return false;
    count -= n;
  }
  return true;
}

// The 3-byte form stores bits 16 to 22 first, then the low byte, then the middle byte: 0x012345
// becomes 01 45 23. The other form packs entries of lengthBits + methodBits without gaps, lowest
// bit first, so an entry can begin in the middle of a byte.
void SetChunkEntry(DaaContext* ctx, uint32_t i, uint32_t stored, uint32_t method) {
  if (ctx->tableFormat == DAA_TABLE_FORMAT_BYTES) {
    uint8_t* e = &ctx->table[size_t{i} * 3];
    e[0] = static_cast<uint8_t>((stored >> 16) & 0x7F);
    e[1] = static_cast<uint8_t>(stored);
    e[2] = static_cast<uint8_t>(stored >> 8);
    return;
  }
  const uint32_t width = static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits);
  // A stored chunk is at least 1 byte plus its 4-byte CRC, so 5 is taken off. The largest, a raw
  // chunk of 524288 bytes plus 4, becomes 524287 and just fits 19 bits.
  uint64_t value = uint64_t{stored - 5} | (ctx->methodBits ? uint64_t{method} << ctx->lengthBits : 0);
  // The mask keeps the mix inside this entry's width; higher bits would spill into the method and
  // the next entry.
  if (ctx->mixedEntries) value ^= DaaEntryMix(i, false) & ((uint64_t{1} << width) - 1);
  const uint64_t firstBit = uint64_t{i} * width;
  for (uint32_t b = 0; b < width; ++b) {
    const uint64_t bit = firstBit + b;
    // Bits are only ever set here, so the table has to start out as zeros and each entry may be
    // written once.
    if ((value >> b) & 1) ctx->table[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
  }
}

// Compresses one chunk into the job's buffers (on a pool thread: the deflate encoder state is the
// thread's own, the rest works on the job's memory and only reads the context).
void CompressDaaChunk(const DaaContext* ctx, const DaaWriterOptions& options, DaaChunkJob& job) {
  const uint32_t length = job.length;
  const int capacity = DeflateOutputBound(static_cast<int>(length));
  uint8_t* out = job.output.get() + DaaContext::kFrontRoom;
  uint8_t* data = out;
  int64_t chosen = -1;
  job.method = 1;
  if (ctx->tableFormat == DAA_TABLE_FORMAT_BYTES) {
    chosen = DeflateBuffer(job.input.get(), out, static_cast<int>(length), capacity);
  } else if (!options.noLzma) {
    // Both encoders run and the shorter result wins, deflate on a tie. Deflate goes to the spare
    // buffer so that the LZMA result in the output buffer survives the comparison.
    uint8_t* alt = job.spare.get() + DaaContext::kFrontRoom;
    const int deflated = DeflateWithVariant(job.input.get(), alt, static_cast<int>(length), options.variant, capacity);
    const int64_t lzma = Lzma86Encode(job.input.get(), length, out, static_cast<size_t>(capacity));
    if (deflated < 0 || lzma < 0) {
      job.storedLength = -1;
      return;
    }
    // With a shared header the LZMA header is not stored per chunk, so it does not count in the
    // comparison, and `data` later starts behind it.
    const int64_t lzmaCompared = options.sharedLzmaHeader ? lzma - kLzma86HeaderSize : lzma;
    if (deflated <= lzmaCompared) {
      std::memcpy(out, alt, static_cast<size_t>(deflated));
      chosen = deflated;
    } else {
      job.method = 0;
      chosen = lzmaCompared;
      if (options.sharedLzmaHeader) data = out + kLzma86HeaderSize;
    }
  } else {
    chosen = DeflateWithVariant(job.input.get(), out, static_cast<int>(length), options.variant, capacity);
  }
  if (chosen < 0) {
    job.storedLength = -1;
    return;
  }
  // A result that does not shrink the chunk is replaced by the raw bytes. This caps the stored
  // length at the chunk length plus 4, which is what keeps the entry within lengthBits.
  if (ctx->tableFormat == DAA_TABLE_FORMAT_BITS && chosen >= static_cast<int64_t>(length)) {
    data = out;
    std::memcpy(data, job.input.get(), length);
    chosen = length;
    job.method = 1;
  }
  // The CRC covers the stored form of the chunk, not the original sectors, and is enciphered along
  // with it when a password is set.
  job.crc = Crc32(data, static_cast<size_t>(chosen));
  PutLe32(data + chosen, job.crc);
  job.storedLength = chosen + 4;
  job.stored = data;
  if (ctx->hasPassword) {
    // The spare buffer is free again at this point, because a winning deflate result has already
    // been copied out of it.
    uint8_t* scrambled = job.spare.get() + DaaContext::kFrontRoom;
    EncipherDaaRun(ctx, data, scrambled, static_cast<size_t>(job.storedLength));
    job.stored = scrambled;
  }
}

// Writes one compressed chunk, in chunk order, and fills its table entry.
bool CommitDaaChunk(DaaContext* ctx, const DaaChunkJob& job) {
  DaaWriterState& w = *ctx->writer;
  if (job.storedLength < 0) {
    FailWriting();
    return false;
  }
  if (job.index == 0) ctx->crcChunk0 = job.crc;
  if (job.index == 1) ctx->crcChunk1 = job.crc;
  // The header still sits in front of the stored data in the output buffer: with method 0 nothing
  // has overwritten it. The first LZMA chunk to be committed supplies the copy for the whole
  // image.
  if (job.method == 0 && w.options.sharedLzmaHeader && !w.sharedHeaderKept) {
    std::memcpy(ctx->sharedLzmaHeader.data(), job.output.get() + DaaContext::kFrontRoom, 6);
    w.sharedHeaderKept = 1;
  }
  if (!WriteDaaOutput(ctx, job.stored, static_cast<size_t>(job.storedLength))) return false;
  SetChunkEntry(ctx, job.index, static_cast<uint32_t>(job.storedLength), job.method);
  return true;
}

OrderedChunkPool::Commit Committer(DaaContext* ctx) {
  return [ctx](size_t slot) { return CommitDaaChunk(ctx, ctx->writer->jobs[slot]); };
}

// ---- header ----

bool CopySfxStub(DaaContext* ctx) {
  DaaWriterState& w = *ctx->writer;
  platform::UniqueFile stub(GetDaaSfxStubPath());
  if (!stub) return false;
  const uint64_t size = GetFileSize64(stub.get());
  if (size == 0 || size > 0x7FFFFFFF) return false;
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
    if (!ReadAt(stub.get(), buffer.data(), at, n) || !WriteDaaOutput(ctx, buffer.data(), n)) return false;
    at += n;
  }
  (void)ApplySfxIcon(ctx);  // no icon resources in an ELF stub: not an error
  // The self-extractor must be runnable: execute permission wherever reading is allowed.
  struct stat st {};
  if (fstat(ctx->document->outputFile, &st) == 0) {
    // Shifting the read bits right by two lines them up with the execute bits: mode 0644 becomes
    // 0755, and 0600 becomes 0700.
    fchmod(ctx->document->outputFile, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
  }
  w.stubSize = static_cast<uint32_t>(size);
  // The stub's resource items: those of the self-extractor the document was opened from, else
  // none.
  std::vector<uint8_t> resources;
  const DaaContext* reader = ctx->document->daaReader;
  if (reader != nullptr && reader->sfxResources.size() >= kDaaResourceHeaderSize) {
    resources = reader->sfxResources;
  } else {
    resources.assign(kDaaResourceHeaderSize, 0);
    PutLe32(resources.data(), DAA_DESC_SFX_RESOURCES);
    PutLe32(resources.data() + 4, kDaaResourceHeaderSize);
  }
  w.resourceSize = static_cast<uint32_t>(resources.size());
  if (!WriteDaaOutput(ctx, resources.data(), resources.size())) return false;
  const uint64_t end = uint64_t{w.stubSize} + w.resourceSize;
  // Rounds up to a multiple of 1024: an end of 5000 becomes 5120 with 120 zeros, while 5120 stays
  // as it is.
  const uint64_t padded = (end + 1023) / 1024 * 1024;
  if (!AppendZeros(ctx, padded - end)) return false;
  ctx->headerOffset = padded;
  return true;
}

void BuildSfxDescriptor(const DaaContext* ctx, uint8_t* d) {
  std::memset(d, 0, kDaaSfxTrailerSize);
  PutLe32(d, DAA_DESC_SFX_TRAILER);
  PutLe32(d + 4, kDaaSfxTrailerSize);
  PutLe32(d + DAA_SFX_STUB_SIZE, ctx->writer->stubSize);
  PutLe32(d + DAA_SFX_RESOURCE_SIZE, ctx->writer->resourceSize);
  PutLe32(d + DAA_SFX_HEADER_OFFSET, static_cast<uint32_t>(ctx->headerOffset));
}

// Stores the CRC of a random block in clear and the block itself enciphered, so a password can be
// tried by deciphering 16 bytes' neighbourhood of the descriptor rather than a whole chunk.
bool WritePasswordCheck(DaaContext* ctx) {
  uint8_t check[kDaaScrambleBlock];
  if (getrandom(check, sizeof check, 0) != static_cast<ssize_t>(sizeof check)) return false;
  uint8_t d[kDaaPasswordCheckSize] = {};
  PutLe32(d, DAA_DESC_PASSWORD_CHECK);
  PutLe32(d + 4, kDaaPasswordCheckSize);
  PutLe32(d + 12, Crc32(check, sizeof check));
  EncipherDaaBlock(ctx, check, d + 16, kDaaScrambleBlock);
  return WriteDaaOutput(ctx, d, sizeof d);
}

// Emits the header area in its final layout, with provisional contents where values are not known
// yet. Each piece written here must have been counted in headerAreaSize: SetupDaaVolumes,
// PackComment and CreateDaaWriter add their shares in advance, and the self-extractor descriptor
// is added below, before the size is first stored.
int WriteDaaHeader(DaaContext* ctx) {
  DaaWriterState& w = *ctx->writer;
  if (ctx->selfExtracting) {
    if (!CopySfxStub(ctx)) return 0;
    ctx->headerAreaSize += kDaaSfxTrailerSize;
  }
  uint8_t header[kDaaMainHeaderSize] = {};
  std::memcpy(header, "DAA", 4);
  PutLe32(header + DAA_HDR_AREA_SIZE, static_cast<uint32_t>(ctx->headerAreaSize));
  if (!WriteDaaOutput(ctx, header, sizeof header)) return 0;
  if (ctx->volumes.split && !BeginDaaVolume(ctx)) return 0;
  if (!w.packedComment.empty()) {
    uint8_t d[12] = {};
    PutLe32(d, DAA_DESC_COMMENT);
    PutLe32(d + 4, static_cast<uint32_t>(12 + w.packedComment.size()));
    if (!WriteDaaOutput(ctx, d, sizeof d) || !WriteDaaOutput(ctx, w.packedComment.data(), w.packedComment.size())) return 0;
  }
  if (ctx->hasPassword && !WritePasswordCheck(ctx)) return 0;
  if (ctx->selfExtracting) {
    uint8_t d[kDaaSfxTrailerSize];
    BuildSfxDescriptor(ctx, d);
    if (!WriteDaaOutput(ctx, d, sizeof d)) return 0;
  }
  // Zeros hold the table's place in front of the chunks. A table that goes to the end needs no
  // room here, because its size is only settled then.
  if (!w.options.tableAtEnd && !AppendZeros(ctx, ctx->tableSize)) return 0;
  // The table must lie wholly in the first file, where the reader looks for it.
  if (ctx->volumes.split && ctx->volumes.current != 0) {
    FailWriting(GetLangString(0, u"The volume size is too small for the image's header and chunk table."));
    return 0;
  }
  return 1;
}

// ---- finish ----

bool WriteTableAtEnd(DaaContext* ctx) {
  DaaWriterState& w = *ctx->writer;
  if (!w.options.packedTable) return WriteDaaOutput(ctx, ctx->table.get(), ctx->tableSize);
  const int capacity = DeflateOutputBound(static_cast<int>(ctx->tableSize));
  auto packed = NewArray<uint8_t>(static_cast<size_t>(capacity));
  if (!packed) return false;
  const int length = DeflateWithVariant(ctx->table.get(), packed.get(), static_cast<int>(ctx->tableSize), 0, capacity);
  if (length <= 0) return false;
  ctx->packedTableLength = static_cast<uint32_t>(length);
  return WriteDaaOutput(ctx, packed.get(), static_cast<size_t>(length));
}

// Builds the final header from totals that exist only after the last chunk: the stream size, the
// first CRCs, the shared LZMA header and the packed table length.
void BuildMainHeader(const DaaContext* ctx, uint8_t* h) {
  const DaaWriterState& w = *ctx->writer;
  std::memset(h, 0, kDaaMainHeaderSize);
  std::memcpy(h, "DAA", 4);
  const uint32_t area = static_cast<uint32_t>(ctx->headerAreaSize);
  PutLe32(h + DAA_HDR_AREA_SIZE, area);
  PutLe32(h + DAA_HDR_TABLE_FORMAT, ctx->tableFormat);
  PutLe32(h + DAA_HDR_ONE, 1);
  if (ctx->tableFormat == DAA_TABLE_FORMAT_BYTES) {
    PutLe32(h + DAA_HDR_CHUNK_WORD, area + ctx->tableSize);
    PutLe32(h + DAA_HDR_BITS, ctx->chunkSize);
  } else {
    // The word gives the distance from the header to chunk 0. With the table at the end the chunks
    // follow the header area directly; otherwise the table lies in between.
    uint32_t word = w.options.tableAtEnd ? area | kDaaTableAtEnd : area + ctx->tableSize;
    // Subtraction here and addition below yield the same low bit, so both words carry the
    // exclusive-or of the lowest bits of the two CRCs.
    word |= ((ctx->crcChunk0 - ctx->crcChunk1) & 1u) << 24;
    word |= 0x4C000000u;
    if (w.options.noLzma) word |= kDaaAllDeflate;
    PutLe32(h + DAA_HDR_CHUNK_WORD, word);
    uint32_t bits = ctx->chunkSize / kDaaChunkUnit;
    bits |= ((ctx->crcChunk0 + ctx->crcChunk1) & 1u) << 12;
    bits |= w.options.packedTable ? 0xE625C000u : 0xE6258000u;
    if (w.options.mixedEntries) bits |= kDaaFlagMixedEntries;
    if (w.options.rollingMix) bits |= kDaaFlagRollingTable;
    if (w.sharedHeaderKept) {
      bits |= kDaaFlagSharedLzmaHeader;
      std::memcpy(h + DAA_HDR_LZMA_HEADER, ctx->sharedLzmaHeader.data(), 6);
    }
    bits |= static_cast<uint32_t>(w.options.variant & 3) << kDaaVariantShift;
    PutLe32(h + DAA_HDR_BITS, bits);
    PutLe32(h + DAA_HDR_PACKED_LENGTH, ctx->packedTableLength);
    uint8_t entryBits = static_cast<uint8_t>(ctx->methodBits);
    // The added term is a multiple of 8, so it leaves the low three bits to the method bits. With
    // 20 length bits it is 42 * 8 = 336, modulo 256 = 80, and one method bit makes 81.
    if (w.options.lengthBits) entryBits = static_cast<uint8_t>(entryBits + ((w.options.lengthBits + 22) * 8) % 256);
    h[DAA_HDR_ENTRY_BITS] = entryBits;
  }
  PutLe40(h + DAA_HDR_IMAGE_SIZE, w.totalSectors * 2048);
  PutLe40(h + DAA_HDR_END_OFFSET, ctx->streamSize);
  h[DAA_HDR_LEVEL] = static_cast<uint8_t>(ctx->level);
  // The checksum covers everything before its own field, so it must be computed after all other
  // fields are set.
  PutLe32(h + DAA_HDR_CRC, Crc32(h, DAA_HDR_CRC));
}

// The order matters. A table at the end still belongs to the stream and goes first, the trailer
// follows, then the last volume is finished, and the main header and first descriptors are
// rewritten in place. Returns 0 for success and -1 for failure, unlike the functions around it
// that return 1 and 0.
int FinishDaaImage(DaaContext* ctx) {
  DaaWriterState& w = *ctx->writer;
  ImageDocument* doc = ctx->document;
  if (w.options.tableAtEnd && !WriteTableAtEnd(ctx)) return -1;
  ctx->volumes.writingPhase = 0;
  // When the first volume filled up, WriteDaaVolumes has already written the trailer; this covers
  // an image whose first file was still open for data. The trailer is left out of the stream size.
  if (ctx->selfExtracting && !ctx->volumes.sfxTrailerWritten) {
    const FileHandle file = ctx->volumes.current == 0 ? doc->outputFile : ctx->volumes.file;
    const uint64_t position = ctx->volumes.split ? ctx->volumes.written : ctx->streamSize;
    if (!WriteDaaSfxTrailer(ctx, file, position)) return -1;
  }
  if (ctx->volumes.split) {
    // Descriptor 1 goes through the volume's own handle, so the volume has to be finished before
    // it is closed.
    if (!FinishDaaVolume(ctx)) return -1;
    if (ctx->volumes.current != 0) CloseDaaVolumeFile(ctx);
  }
  uint8_t header[kDaaMainHeaderSize];
  BuildMainHeader(ctx, header);
  if (WriteAt(doc->outputFile, header, ctx->headerOffset, sizeof header) != static_cast<int64_t>(sizeof header)) return -1;
  if (ctx->volumes.split && !FinishDaaFirstVolume(ctx)) return -1;
  if (w.options.tableAtEnd) return 0;
  auto table = NewArray<uint8_t>(ctx->tableSize);
  if (!table) return -1;
  std::memcpy(table.get(), ctx->table.get(), ctx->tableSize);
  if (w.options.rollingMix) table[0] = static_cast<uint8_t>(table[0] + DaaRollingSum(w.totalSectors, ctx->tableSize));
  // This is where WriteDaaHeader left the zeros, provided the header area size equals the bytes it
  // wrote before them.
  const uint64_t at = ctx->headerOffset + static_cast<uint32_t>(ctx->headerAreaSize);
  if (ctx->volumes.split) return RewriteDaaVolumes(ctx, table.get(), ctx->tableSize, at) ? 0 : -1;
  return WriteAt(doc->outputFile, table.get(), at, ctx->tableSize) == static_cast<int64_t>(ctx->tableSize) ? 0 : -1;
}

// ---- creation ----

bool ChooseGeometry(DaaContext* ctx, const DaaWriterOptions& o) {
  DaaWriterState& w = *ctx->writer;
  if (ctx->level == 0) {
    ctx->tableFormat = DAA_TABLE_FORMAT_BYTES;
    ctx->chunkSize = kLevel0Chunk;
  } else {
    ctx->tableFormat = DAA_TABLE_FORMAT_BITS;
    ctx->chunkSize = o.chunkSize != 0 ? static_cast<uint32_t>(o.chunkSize) : ctx->level == 1 ? kLevel1Chunk : kLevel2Chunk;
    // The largest value an entry holds is the chunk size minus 1, so that value sets the minimum
    // width: 19 bits at level 1 and 22 at level 2.
    const int needed = static_cast<int>(BitLength(ctx->chunkSize - 1));
    ctx->lengthBits = o.lengthBits != 0 ? o.lengthBits : needed;
    ctx->methodBits = o.noLzma ? 0 : (o.methodBits != 0 ? o.methodBits : 1);
    if (ctx->lengthBits < needed) {
      FailWriting(GetLangString(0, u"The length bits are too few for the chunk size."));
      return false;
    }
    ctx->mixedEntries = o.mixedEntries;
    ctx->rollingMix = o.rollingMix;
    ctx->variant = o.variant;
  }
  ctx->sectorsPerChunk = ctx->chunkSize / 2048;
  const uint64_t bytes = w.totalSectors * 2048;
  const uint64_t chunks = (bytes + ctx->chunkSize - 1) / ctx->chunkSize;
  ctx->chunkCount = static_cast<uint32_t>(chunks);
  ctx->lastChunkSize = static_cast<uint32_t>(bytes - (chunks - 1) * ctx->chunkSize);
  const uint64_t tableSize = ctx->tableFormat == DAA_TABLE_FORMAT_BYTES
                                 ? chunks * 3
                                 : (chunks * static_cast<uint64_t>(ctx->lengthBits + ctx->methodBits) + 7) / 8;
  // Chunk 0's offset from the header is a 24-bit field.
  if (tableSize > kDaaChunkOffsetMask / 2) {
    FailWriting(GetLangString(0, u"The image is too large for this compression level."));
    return false;
  }
  ctx->tableSize = static_cast<uint32_t>(tableSize);
  ctx->table = NewArray<uint8_t>(size_t{ctx->tableSize} + 8);
  return static_cast<bool>(ctx->table);
}

// Packs the comment early because its packed size has to be part of the header area size before
// the header is written. Text beyond the maximum is cut off, and an empty comment adds nothing.
bool PackComment(DaaContext* ctx) {
  const std::string& comment = ctx->document->archiveComment;
  if (comment.empty()) return true;
  const int length = static_cast<int>(std::min<size_t>(comment.size(), kDaaMaxComment));
  std::vector<uint8_t> packed(static_cast<size_t>(length) + 65536 + 1024);
  const int got = CompressChunked(reinterpret_cast<const uint8_t*>(comment.data()), packed.data(), length,
                                  static_cast<int>(packed.size()));
  if (got < 0) return false;
  packed.resize(static_cast<size_t>(got));
  ctx->headerAreaSize += 12 + got;
  ctx->writer->packedComment = std::move(packed);
  return true;
}

bool AllocateJobs(DaaContext* ctx) {
  DaaWriterState& w = *ctx->writer;
  const int threads = ChunkCompressionThreads(ctx->chunkCount);
  const DaaContext* context = ctx;
  DaaWriterState* state = &w;
  // The pool comes first because it decides how many slots there are; jobs are then sized to
  // match. The callback looks the job up by slot when it runs, so resizing the list is fine as
  // long as nothing has been submitted.
  w.pool = std::make_unique<OrderedChunkPool>(
      threads, [context, state](size_t slot) { CompressDaaChunk(context, state->options, state->jobs[slot]); },
      w.lowerPriority != 0);
  w.jobs.resize(w.pool->SlotCount());
  const size_t bufferSize = JobBufferSize(ctx->chunkSize);
  for (DaaChunkJob& job : w.jobs) {
    job.input = NewArray<uint8_t>(ctx->chunkSize);
    job.output = NewArray<uint8_t>(bufferSize);
    job.spare = NewArray<uint8_t>(bufferSize);
    if (!job.input || !job.output || !job.spare) return false;
  }
  return true;
}

}  // namespace

DaaContext::DaaContext() = default;
// firstFile is not closed here: in a writer it is the document's output handle, merely copied.
DaaContext::~DaaContext() {
  CChunkCache::Destroy(cache);
  if (volumes.file != kNoFile) CloseHandleSafe(volumes.file);
}

int WriteDaaSfxTrailer(DaaContext* ctx, int file, uint64_t position) {
  uint8_t d[kDaaSfxTrailerSize];
  BuildSfxDescriptor(ctx, d);
  if (WriteAt(file, d, position, sizeof d) != static_cast<int64_t>(sizeof d)) return 0;
  ctx->volumes.sfxTrailerWritten = 1;
  return 1;
}

// Prepares all state without writing to the file. The writer state is attached before
// SetupDaaVolumes because volume names depend on it, and the header area size starts at the main
// header before other parts add to it. Each early return releases whatever was built so far; on
// success the caller takes ownership.
DaaContext* CreateDaaWriter(ImageDocument* doc) {
  std::unique_ptr<DaaContext> ctx(new (std::nothrow) DaaContext());
  if (!ctx) return nullptr;
  ctx->document = doc;
  ctx->firstFile = doc->outputFile;
  ctx->writer.reset(new (std::nothrow) DaaWriterState());
  if (!ctx->writer) return nullptr;
  DaaWriterState& w = *ctx->writer;
  w.lowerPriority = (GetStatusFlags() & kStatusNormalPriority) == 0;
  const bool split = doc->saveOptions.splitIntoVolumes != 0;
  const int override = g_daaWriterOptions.levelOverride;
  // The override is kept one higher than the level so that 0 can mean none: 1 selects level 0 and
  // 3 selects level 2.
  ctx->level = override != 0 ? override - 1 : doc->compressionLevel;
  if (ctx->level < 0 || ctx->level > 2) {
    FailWriting(GetLangString(0, u"The compression level must be 0 to 2."));
    return nullptr;
  }
  w.options = ReadDaaWriterOptions(ctx->level, split);
  std::u16string why;
  if ((w.options.lengthBits && !CheckDaaTuningValue('A', w.options.lengthBits, &why)) ||
      !CheckDaaTuningValue('B', w.options.methodBits, &why) || !CheckDaaTuningValue('I', w.options.variant, &why) ||
      (w.options.chunkSize && !CheckDaaTuningValue('S', w.options.chunkSize / 1024, &why)) ||
      (w.options.chunkSize % 1024 != 0)) {
    FailWriting(why);
    return nullptr;
  }
  if (doc->savePassword.isSet && doc->savePassword.text[0] != '\0') {
    char password[kDaaPasswordChars + 1] = {};
    std::memcpy(password, doc->savePassword.text.data(), kDaaPasswordChars);
    if (!SetDaaPassword(ctx.get(), password)) return nullptr;
  }
  // The sector count of the planned layout takes precedence. The total must be right from the
  // start, as it fixes the table size and decides which sector ends the image.
  w.totalSectors = doc->layoutSectorCount > 0 ? static_cast<uint64_t>(doc->layoutSectorCount)
                                              : static_cast<uint64_t>(std::max(doc->sectorCount, 0));
  if (w.totalSectors == 0) {
    FailWriting();
    return nullptr;
  }
  ctx->headerAreaSize = kDaaMainHeaderSize;
  if (!ChooseGeometry(ctx.get(), w.options)) return nullptr;
  if (split && !SetupDaaVolumes(ctx.get())) {
    FailWriting(GetLangString(0, u"The file name does not fit the volume naming scheme."));
    return nullptr;
  }
  if (ctx->hasPassword) ctx->headerAreaSize += kDaaPasswordCheckSize;
  if (!PackComment(ctx.get())) {
    FailWriting();
    return nullptr;
  }
  ctx->selfExtracting = doc->saveOptions.selfExtracting != 0;
  if (!AllocateJobs(ctx.get())) {
    FailWriting();
    return nullptr;
  }
  return ctx.release();
}

void FreeDaaWriter(ImageDocument* doc) {
  if (doc == nullptr) return;
  FreeDaaContext(doc->daaWriter);
  doc->daaWriter = nullptr;
}

// Accepts sectors strictly in sequence. Sector 0 discards any earlier writer and starts over; any
// other start must equal the next expected sector. Returns `count`, or 0 on failure, and the call
// that delivers the last sector also completes the image, so its result covers compression and the
// final writes as well.
int WriteDaaSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough&) {
  if (doc == nullptr || lba < 0 || count < 0) return 0;
  if (lba == 0) {
    FreeDaaWriter(doc);
    DaaContext* created = CreateDaaWriter(doc);
    if (created == nullptr) {
      FailWriting();
      return 0;
    }
    doc->outputBytes = 0;
    if (created->volumes.split) created->volumes.writingPhase = 1;
    if (!WriteDaaHeader(created)) {
      FreeDaaContext(created);
      return 0;
    }
    doc->daaWriter = created;
  }
  DaaContext* ctx = doc->daaWriter;
  if (ctx == nullptr || !ctx->writer) return 0;
  DaaWriterState& w = *ctx->writer;
  if (w.finished || static_cast<uint64_t>(lba) != w.nextSector) return 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t sector = static_cast<uint64_t>(lba) + i;
    if (sector >= w.totalSectors) return 0;
    if (!w.staging) {
      // Asking for a slot takes the committer along, so finished chunks can be written out to free
      // one. A failed write of an earlier chunk can therefore surface here.
      const std::optional<size_t> slot = w.pool->NextSlot(Committer(ctx));
      if (!slot) return 0;
      w.stagingSlot = *slot;
      w.staging = 1;
    }
    DaaChunkJob& job = w.jobs[w.stagingSlot];
    const uint32_t inChunk = static_cast<uint32_t>(sector % ctx->sectorsPerChunk);
    std::memcpy(job.input.get() + size_t{inChunk} * 2048, buffer + size_t(i) * 2048, 2048);
    w.nextSector = sector + 1;
    const bool last = sector + 1 == w.totalSectors;
    // The last chunk may be short. With 1000 sectors and 32 per chunk, sector 999 is number 7 of
    // chunk 31, so its length is 8 * 2048 = 16384.
    if (inChunk + 1 == ctx->sectorsPerChunk || last) {
      job.index = static_cast<uint32_t>(sector / ctx->sectorsPerChunk);
      job.length = (inChunk + 1) * 2048;
      w.staging = 0;
      w.pool->Submit(w.stagingSlot);
    }
    if (last) {
      w.finished = 1;
      // Draining commits the chunks still in the pool. Only then are the table, the CRCs and the
      // stream size complete enough for the final header.
      if (!w.pool->Drain(Committer(ctx)) || FinishDaaImage(ctx) != 0) return 0;
    }
  }
  return count;
}

// Despite the name, the result is an open read handle that the caller must close, or kNoFile when
// the install folder is unknown or the file does not open.
int GetDaaSfxStubPath() {
  const std::u16string folder = GetInstallDir();
  if (folder.empty()) return kNoFile;
  std::u16string path = folder;
  if (path.back() != u'/') path += u'/';
  path += u"Velmorabinder.SFX";
  return platform::OpenFile(path, platform::OpenMode::kRead);
}

int ApplySfxIcon(DaaContext*) { return 0; }

void ReportTooManyVolumes() {
  AppMessageBox(GetLangString(810, u"The volume number exceeds limitation. Please increase the volume size."), MB_ICONERROR);
  SetLastErrorText(GetLangString(730, u"Failed writing archive."));
}
