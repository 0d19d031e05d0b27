// Writes KVF archives (format in kvf_context.h): the format-table write function takes the
// 2048-byte sectors of the image being saved in order from sector 0, compresses each chunk
// (deflate with the chosen variant; from level 1 also Lzma86, keeping the smaller; stored when
// neither helps), appends the CRC-32 of the payload, enciphers it when a password is set, writes
// it (across volume files when split) and, after the last sector, writes the final headers and
// the chunk table.
//
// The writer tuning options are validated when a writer is created: a chunk size that is not a
// multiple of 16 KiB (or beyond 4095 units), a length-field width too narrow for a stored chunk
// of that size, or a level above 2 without a chunk size refuse the archive.
#include <bit>
#include <cstring>
#include <sys/stat.h>

#include "containers/daa/daa_volumes.h"
#include "containers/daa/lzma86.h"
#include "containers/kvf/kvf_context.h"
#include "containers/kvf/kvf_writer_state.h"
#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/sector_io.h"
#include "core/volume_prompts.h"

namespace {

// The number of bits needed to write the value: 65535 gives 16 and 4194303 gives 22.
// ChooseGeometry passes the chunk size less one, because a table entry holds a length less one.
uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(value)); }

// Sets only the text; g_lastErrorCode is left to the caller.
void FailedWriting() { SetLastErrorText(GetLangString(730, u"Failed writing archive.")); }

bool Encrypted(const KvfContext* ctx) { return ctx->cipherMode == 3; }

// A short write counts as a failure, so callers need no byte count of their own.
bool WriteFileAt(FileHandle file, const uint8_t* data, size_t length, uint64_t offset) {
  return platform::WriteAt(file, data, length, offset) == static_cast<int64_t>(length);
}

// ---- volumes ----

uint32_t Volume0RecordsAt(const KvfContext* ctx) {
  // The records follow the main header, which in a self-extractor starts behind the stub, at
  // archiveOffset.
  return static_cast<uint32_t>(ctx->archiveOffset) + kKvfMainHeaderSize;
}

// Valid only after CopySfxStub has set the resource fields and archiveOffset. The same bytes go
// into the header area and to the end of volume 0. Bytes 8 to 11 stay zero.
std::array<uint8_t, kKvfSfxTrailerLength> SfxTrailer(const KvfContext* ctx) {
  std::array<uint8_t, kKvfSfxTrailerLength> t{};
  PutLe32(t.data(), KVF_RECORD_SFX_TRAILER);
  PutLe32(t.data() + 4, kKvfSfxTrailerLength);
  PutLe32(t.data() + 12, ctx->writer->resourceOffset);
  PutLe32(t.data() + 16, ctx->writer->resourceLength);
  PutLe32(t.data() + 20, static_cast<uint32_t>(ctx->archiveOffset));
  return t;
}

// Volume 0 and the current volume are already open and their handles are lent out; a finished
// volume is reopened by name. Hand the result to CloseRewriteFile, which closes only a handle
// opened here.
FileHandle OpenVolumeForRewrite(KvfContext* ctx, int k) {
  if (k == 0) return ctx->document->outputFile;
  if (k == ctx->writer->current) return ctx->writer->currentFile;
  return OpenOutputPart(ctx->volumes.names[static_cast<size_t>(k)], platform::OpenMode::kReadWrite);
}

void CloseRewriteFile(KvfContext* ctx, int k, FileHandle file) {
  if (k != 0 && k != ctx->writer->current) CloseHandleSafe(file);
}

// Needs volumeSizes to be filled up to and including volume k, so it can be used only once the set
// is complete. With files of 1000, 1000 and 400 bytes, volume 2 records 2000 bytes before it and
// 400 of its own.
std::array<uint8_t, kKvfVolumeRecordLength> VolumeRecord(const KvfContext* ctx, int k, int count) {
  const KvfWriterState& w = *ctx->writer;
  std::array<uint8_t, kKvfVolumeRecordLength> r{};
  PutLe32(r.data(), KVF_RECORD_VOLUME);
  PutLe32(r.data() + 4, kKvfVolumeRecordLength);
  PutLe32(r.data() + 8, static_cast<uint32_t>(count));
  PutLe32(r.data() + 12, static_cast<uint32_t>(k));
  uint64_t earlier = 0;
  for (int i = 0; i < k; ++i) earlier += w.volumeSizes[static_cast<size_t>(i)];
  PutLe64(r.data() + 32, earlier);
  PutLe64(r.data() + 40, w.volumeSizes[static_cast<size_t>(k)]);
  PutLe32(r.data() + 48, static_cast<uint32_t>(ctx->volumes.scheme));
  return r;
}

// "Pause after each volume": the volumes written so far get their names, so that the user can
// take them away, and the user is asked before volume `next` is made; the size answered holds
// from that volume on. False when the user cancelled or the finished volumes could not be named.
bool AskBeforeVolume(KvfContext* ctx, int next) {
  KvfWriterState& w = *ctx->writer;
  if (!CommitOutputPartsSoFar()) {
    ShowFileError(ctx->volumes.names[static_cast<size_t>(w.current)]);
    g_lastErrorCode = ERR_WRITE_FAILED;
    return false;
  }
  NextVolumeQuestion question;
  question.volumeName = ctx->volumes.names[static_cast<size_t>(next)];
  // "No limit" is 0 in the writer but all ones in the question, so the value is translated here
  // and back again after the answer.
  question.volumeSize = w.volumeLimit == 0 ? ~uint64_t{0} : w.volumeLimit;
  if (!AskBeforeNextVolume(question, next)) {
    g_lastErrorCode = ERR_CANCELLED;
    return false;
  }
  const uint64_t limit = question.volumeSize == ~uint64_t{0} ? 0 : question.volumeSize;
  // A volume must hold more than its own head.
  if (limit != 0 && limit <= kKvfLaterVolumeDataStart) {
    FailedWriting();
    g_lastErrorCode = ERR_WRITE_FAILED;
    return false;
  }
  // The size answered is this set's: the document keeps the one its settings show.
  w.volumeLimit = limit;
  // StartNextVolume tests this option at each change of volume, so a user who turns the pause off
  // here is not asked again.
  ctx->document->saveOptions.pauseBetweenVolumes = question.pauseAfterEachVolume ? 1 : 0;
  return true;
}

// Finishes the current volume and opens the next. The order matters: the trailer goes in before
// the size is recorded, the size is recorded before inCurrent restarts, and current moves on only
// when the new file exists, because AskBeforeVolume still names the finished volume through it.
bool StartNextVolume(KvfContext* ctx) {
  KvfWriterState& w = *ctx->writer;
  if (ctx->selfExtracting && w.current == 0) {
    const auto trailer = SfxTrailer(ctx);
    if (!WriteFileAt(ctx->document->outputFile, trailer.data(), trailer.size(), w.inCurrent)) return false;
    // The trailer counts in the file size but not in streamPosition; RewriteKvfStream subtracts it
    // again when it maps positions to volumes.
    w.inCurrent += trailer.size();
  }
  w.volumeSizes.push_back(w.inCurrent);
  CloseHandleSafe(w.currentFile);
  // Cleared at once, so that a return before the new file is made does not leave the destructor a
  // handle that is already closed.
  w.currentFile = kNoFile;
  const int next = w.current + 1;
  // Volume numbers start at 0: with a maximum of 3, volumes 0, 1 and 2 may exist.
  if (next >= w.maxVolumes) {
    ReportTooManyVolumes();
    return false;
  }
  if (!EnsureKvfVolumeName(ctx, next, ctx->document->outputPath)) return false;
  if (ctx->document->saveOptions.pauseBetweenVolumes != 0 && !AskBeforeVolume(ctx, next)) return false;
  w.currentFile = CreateOutputPart(ctx->volumes.names[static_cast<size_t>(next)]);
  if (w.currentFile == kNoFile) {
    ShowFileError(ctx->volumes.names[static_cast<size_t>(next)]);
    return false;
  }
  w.current = next;
  // The head is a volume header and a volume record. The record gets only its type and length
  // here, since the number of volumes and the sizes are not known yet; FinishKvfArchive writes it
  // again in full.
  std::array<uint8_t, kKvfLaterVolumeDataStart> head{};
  std::memcpy(head.data(), "KVF VOL", 8);
  PutLe32(head.data() + 16, kKvfLaterVolumeDataStart);
  // The checksum covers the 36 bytes in front of it, so those fields must be set first.
  PutLe32(head.data() + 36, Crc32(head.data(), 36));
  PutLe32(head.data() + kKvfVolumeHeaderSize, KVF_RECORD_VOLUME);
  PutLe32(head.data() + kKvfVolumeHeaderSize + 4, kKvfVolumeRecordLength);
  if (!WriteFileAt(w.currentFile, head.data(), head.size(), 0)) return false;
  // inCurrent is an offset in the file and includes the head; streamPosition leaves it out.
  w.inCurrent = head.size();
  return true;
}

// Appends to the stream, moving to the next volume whenever the current one is full.
bool WriteKvfOutput(KvfContext* ctx, const uint8_t* data, size_t length) {
  KvfWriterState& w = *ctx->writer;
  while (length > 0) {
    size_t piece = length;
    if (w.volumeLimit != 0) {
      // Volume 0 of a self-extractor keeps room for the trailer that is added when the volume
      // ends, so the finished file stays within the limit.
      const uint64_t reserve = (ctx->selfExtracting && w.current == 0) ? kKvfSfxTrailerLength : 0;
      // The comparison comes first because the subtraction is unsigned and would wrap on a full
      // volume. With a limit of 1000 and 900 bytes written, a 250-byte write puts 100 bytes here
      // and 150 in the next volume, which then stands at 250 with its 100-byte head.
      const uint64_t room = w.volumeLimit - reserve > w.inCurrent ? w.volumeLimit - reserve - w.inCurrent : 0;
      if (room == 0) {
        if (!StartNextVolume(ctx)) return false;
        // Starting a volume changes inCurrent and the file, and the user may have changed the
        // limit, so the room is worked out afresh.
        continue;
      }
      piece = static_cast<size_t>(std::min<uint64_t>(piece, room));
    }
    const FileHandle file = w.current == 0 ? ctx->document->outputFile : w.currentFile;
    if (ctx->volumes.split && w.volumeLimit == 0) {
      // "Fill each disk": a volume ends where its disk is full, and the next one begins.
      const int64_t wrote = WriteUntilDiskFull(file, data, piece, w.inCurrent);
      // A negative result is a write error; zero means that the disk took no byte, which ends the
      // volume.
      if (wrote < 0) {
        g_lastErrorCode = ERR_WRITE_FAILED;
        return false;
      }
      if (wrote == 0) {
        // A later volume that cannot take a byte after its head would never end.
        if (w.current > 0 && w.inCurrent <= kKvfLaterVolumeDataStart) {
          ShowFileError(ctx->volumes.names[static_cast<size_t>(w.current)]);
          g_lastErrorCode = ERR_WRITE_FAILED;
          return false;
        }
        if (!StartNextVolume(ctx)) return false;
        continue;
      }
      // The disk may take only part of the piece. The counters advance by that part, and the rest
      // is tried again on the next pass.
      piece = static_cast<size_t>(wrote);
    } else if (!WriteFileAt(file, data, piece, w.inCurrent)) {
      g_lastErrorCode = ERR_WRITE_FAILED;
      return false;
    }
    // Volume heads and trailers bypass these counters: outputBytes and streamPosition count only
    // what comes through this function.
    ctx->document->outputBytes += piece;
    w.inCurrent += piece;
    w.streamPosition += piece;
    data += piece;
    length -= piece;
  }
  return true;
}

// Rewrites bytes at a stream position written earlier (headers, the table placeholder).
bool RewriteKvfStream(KvfContext* ctx, const uint8_t* data, size_t length, uint64_t position) {
  // Finds the volume that holds a position by taking off the stream bytes of each earlier one.
  // With plain volumes of 1000 bytes, volume 0 holds positions 0 to 999 and volume 1 holds 1000 to
  // 1899, so position 1950 lies in volume 2 at file offset 150. The range must have been written
  // before; no counter moves.
  KvfWriterState& w = *ctx->writer;
  while (length > 0) {
    int k = 0;
    uint64_t p = position;
    for (; k < w.current; ++k) {
      const uint64_t size = w.volumeSizes[static_cast<size_t>(k)];
      const uint64_t capacity = k == 0 ? size - (ctx->selfExtracting ? kKvfSfxTrailerLength : 0)
                                       : size - kKvfLaterVolumeDataStart;
      if (p < capacity) break;
      p -= capacity;
    }
    // The current volume needs no bound: whatever is left of the range was written there.
    uint64_t capacity = UINT64_MAX;
    if (k < w.current) {
      const uint64_t size = w.volumeSizes[static_cast<size_t>(k)];
      capacity = k == 0 ? size - (ctx->selfExtracting ? kKvfSfxTrailerLength : 0) : size - kKvfLaterVolumeDataStart;
    }
    // A range that crosses a volume boundary is cut here and continues in the next volume on the
    // next pass.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, capacity - p));
    const uint64_t offset = k == 0 ? p : p + kKvfLaterVolumeDataStart;
    const FileHandle file = OpenVolumeForRewrite(ctx, k);
    const bool ok = file != kNoFile && WriteFileAt(file, data, piece, offset);
    CloseRewriteFile(ctx, k, file);
    if (!ok) return false;
    data += piece;
    position += piece;
    length -= piece;
  }
  return true;
}

// ---- chunks ----

void SetChunkEntry(KvfContext* ctx, uint32_t chunk, uint64_t value, uint32_t method) {
  // Entries are packed without gaps, lowest bit first, with the length below the method. With 16
  // length bits and 1 method bit, the entry of chunk 3 starts at bit 51, which is bit 3 of byte 6.
  const uint32_t width = static_cast<uint32_t>(ctx->lengthBits + ctx->methodBits);
  const uint64_t first = uint64_t{chunk} * width;
  const uint64_t entry = value | (uint64_t{method} << ctx->lengthBits);
  for (uint32_t b = 0; b < width; ++b) {
    const uint64_t bit = first + b;
    // Bits are only ever set, never cleared, so the table must start out zeroed and an entry may
    // be filled only once.
    if ((entry >> b) & 1) ctx->table[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

// Appends the CRC to the chosen payload and enciphers it into job.stored; the stored length.
int64_t StoreKvfChunk(const KvfContext* ctx, KvfChunkJob& job, const uint8_t* payload, uint32_t size) {
  // The size compared is the one that would be stored, padding included. For a 2048-byte chunk, a
  // 2040-byte payload is kept when there is no password, but with one it pads to 2048 and gains
  // nothing, so the raw sectors are stored.
  if ((Encrypted(ctx) ? (size + 15) / 16 * 16 : size) >= job.length) {
    payload = job.input.data();
    size = job.length;
    // Raw data carries the same method number as deflate. An LZMA candidate dropped here therefore
    // no longer counts as LZMA in CommitKvfChunk.
    job.method = 1;
  }
  // Taken over the plain payload, before padding and enciphering.
  job.crc = Crc32(payload, size);
  uint8_t* out = job.stored.data();
  if (!Encrypted(ctx)) {
    std::memcpy(out, payload, size);
    PutLe32(out + size, job.crc);
    return int64_t{size} + 4;
  }
  // The enciphered form is a pad count, the cipher text and the CRC. A 1001-byte payload pads to
  // 1008, so the first byte is 7 and the stored length 1013.
  const uint32_t padded = (size + 15) / 16 * 16;
  out[0] = static_cast<uint8_t>(padded - size);
  std::memset(out + 1, 0, padded);
  std::memcpy(out + 1, payload, size);
  // Only the padded payload is enciphered, in place; the pad count before it and the CRC after it
  // stay readable.
  for (uint32_t at = 0; at < padded; at += 16) AesEncryptBlock(&ctx->aes, out + 1 + at, out + 1 + at);
  PutLe32(out + 1 + padded, job.crc);
  return int64_t{padded} + 5;
}

// Compresses one chunk into job.stored (on a pool thread: it reads the context and writes only
// the job). The smaller of deflate and LZMA wins; the check that an LZMA chunk can share the
// header bytes kept from the first one waits for the chunk's turn to be written.
void CompressKvfChunk(const KvfContext* ctx, const KvfWriterState& w, KvfChunkJob& job) {
  const uint32_t length = job.length;
  const int capacity = DeflateOutputBound(static_cast<int>(length));
  // Jobs are used again, so the result is set to failure first; an early return below then cannot
  // leave an earlier chunk's length behind.
  job.storedLength = -1;
  // The size stays in the job and the bytes stay in scratch, because CommitKvfChunk may have to go
  // back to the deflate result.
  job.deflated = DeflateWithVariant(job.input.data(), job.scratch.data(), static_cast<int>(length), w.options.variant,
                                    capacity);
  if (job.deflated < 0) return;
  const uint8_t* payload = job.scratch.data();
  uint32_t size = static_cast<uint32_t>(job.deflated);
  job.method = 1;
  if (w.level >= 1) {
    const int64_t packed = Lzma86Encode(job.input.data(), length, job.lzma.data(), job.lzma.size());
    if (packed < kLzma86HeaderSize) return;
    const bool shared = w.options.sharedLzmaHeader != 0;
    // A shared header is kept once in the archive header, so it is left out of the comparison as
    // well as out of the payload.
    const uint64_t lzmaSize = static_cast<uint64_t>(packed) - (shared ? kLzma86HeaderSize : 0);
    // On a tie deflate is kept.
    if (lzmaSize < size) {
      payload = job.lzma.data() + (shared ? kLzma86HeaderSize : 0);
      size = static_cast<uint32_t>(lzmaSize);
      job.method = 0;
    }
  }
  job.storedLength = StoreKvfChunk(ctx, job, payload, size);
}

// Writes one compressed chunk, in chunk order, and fills its table entry.
bool CommitKvfChunk(KvfContext* ctx, KvfChunkJob& job) {
  KvfWriterState& w = *ctx->writer;
  // A failure on a worker thread is reported here, when the chunk's turn comes.
  if (job.storedLength < 0) {
    FailedWriting();
    return false;
  }
  if (job.method == 0 && w.options.sharedLzmaHeader) {
    // The first LZMA chunk in chunk order supplies the shared bytes. This cannot be settled during
    // compression, where chunks may finish in another order.
    if (!w.lzmaTaken) {
      std::memcpy(ctx->lzmaHeader.data(), job.lzma.data(), 6);
      w.lzmaTaken = 1;
    } else if (std::memcmp(ctx->lzmaHeader.data(), job.lzma.data(), 6) != 0) {
      // Chunks share the six header bytes only when they are alike; one that differs stays deflated.
      job.method = 1;
      job.storedLength = StoreKvfChunk(ctx, job, job.scratch.data(), static_cast<uint32_t>(job.deflated));
    }
  }
  if (job.index == 0) w.crc0 = job.crc;
  if (job.index == 1) w.crc1 = job.crc;
  if (!WriteKvfOutput(ctx, job.stored.data(), static_cast<size_t>(job.storedLength))) return false;
  // The entry holds the payload length less one: the CRC takes 4 bytes, the pad count one more
  // when enciphered. A raw chunk of 65536 bytes is stored as 65540 and entered as 65535, which
  // just fits the 16 bits chosen for that chunk size.
  SetChunkEntry(ctx, job.index, static_cast<uint64_t>(job.storedLength) - (Encrypted(ctx) ? 6 : 5), job.method);
  return true;
}

// The commit step given to both NextSlot and Drain, so chunks are written in the same way while
// sectors arrive and at the end.
OrderedChunkPool::Commit Committer(KvfContext* ctx) {
  return [ctx](size_t slot) { return CommitKvfChunk(ctx, ctx->writer->jobs[slot]); };
}

// Hands the staged chunk to the pool.
void SubmitStagedChunk(KvfContext* ctx) {
  // The job must be complete before Submit, since a worker may start on it at once. The last chunk
  // can be short, so its length comes from the sectors staged.
  KvfWriterState& w = *ctx->writer;
  KvfChunkJob& job = w.jobs[w.stagingSlot];
  job.index = w.nextChunk++;
  job.length = w.staged * 2048;
  // Zero makes WriteKvfSectors ask for a new slot before it copies another sector.
  w.staged = 0;
  w.pool->Submit(w.stagingSlot);
}

void AllocateKvfJobs(KvfContext* ctx) {
  KvfWriterState& w = *ctx->writer;
  const int threads = ChunkCompressionThreads(ctx->chunkCount);
  const KvfContext* context = ctx;
  KvfWriterState* state = &w;
  // The pool comes first because it decides the number of slots. Its work function looks the job
  // up when it runs, so the jobs can be sized afterwards, but they must not be resized once a
  // chunk has been submitted.
  w.pool = std::make_unique<OrderedChunkPool>(
      threads, [context, state](size_t slot) { CompressKvfChunk(context, *state, state->jobs[slot]); }, false);
  w.jobs.resize(w.pool->SlotCount());
  const size_t chunk = ctx->chunkSize;
  for (KvfChunkJob& job : w.jobs) {
    job.input.assign(chunk, 0);
    job.scratch.assign(static_cast<size_t>(DeflateOutputBound(static_cast<int>(chunk))), 0);
    job.lzma.assign(chunk + 65536, 0);
    // StoreKvfChunk needs at most the chunk size plus 5 bytes, as a payload that does not shrink
    // is replaced by the raw sectors.
    job.stored.assign(chunk + 65536 + 64, 0);
  }
}

// ---- header and finish ----

bool CopySfxStub(KvfContext* ctx) {
  KvfWriterState& w = *ctx->writer;
  platform::UniqueFile stub(GetDaaSfxStubPath());
  if (!stub) return false;
  const uint64_t size = platform::GetSize(stub.get()).value_or(0);
  if (size == 0 || size > 0x7FFFFFFF) return false;
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
    if (platform::ReadAt(stub.get(), buffer.data(), n, at) != static_cast<int64_t>(n)) return false;
    if (!WriteKvfOutput(ctx, buffer.data(), n)) return false;
    at += n;
  }
  (void)ApplySfxIcon(nullptr);  // no icon resources in an ELF stub: not an error
  struct stat st {};
  if (fstat(ctx->document->outputFile, &st) == 0) {
    // Gives execute permission to whoever may read: 0644 becomes 0755 and 0640 becomes 0750. A
    // failure here does not stop the save.
    fchmod(ctx->document->outputFile, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
  }
  // The resource items of the self-extractor the document was read from, else none.
  std::vector<uint8_t> resources;
  const KvfContext* reader = ctx->document->kvfReader;
  if (reader != nullptr && reader->sfxResources.size() >= kKvfSfxResourceHead) {
    resources = reader->sfxResources;
  } else {
    resources.assign(kKvfSfxResourceHead, 0);
    PutLe32(resources.data(), KVF_RECORD_SFX_RESOURCES);
    PutLe32(resources.data() + 4, kKvfSfxResourceHead);
  }
  // Noted before the write moves streamPosition on; SfxTrailer stores both values.
  w.resourceOffset = static_cast<uint32_t>(w.streamPosition);
  w.resourceLength = static_cast<uint32_t>(resources.size());
  if (!WriteKvfOutput(ctx, resources.data(), resources.size())) return false;
  // The archive proper starts on a 1024-byte boundary: a position of 5000 gives 120 zero bytes and
  // an archiveOffset of 5120.
  const uint64_t padded = (w.streamPosition + 1023) / 1024 * 1024;
  const std::vector<uint8_t> zeros(static_cast<size_t>(padded - w.streamPosition), 0);
  if (!WriteKvfOutput(ctx, zeros.data(), zeros.size())) return false;
  ctx->archiveOffset = padded;
  return true;
}

bool WriteKvfHeader(KvfContext* ctx) {
  KvfWriterState& w = *ctx->writer;
  // Must come first: it moves the start of the archive, and the trailer record below contains that
  // offset.
  if (ctx->selfExtracting && !CopySfxStub(ctx)) return false;
  std::vector<uint8_t> area(ctx->headerSize, 0);
  std::memcpy(area.data(), "KVF", 4);
  PutLe32(area.data() + KVF_HDR_HEADER_SIZE, ctx->headerSize);
  // Each block below adds to this offset under the same condition as CreateKvfWriter adds to
  // headerSize. Change the two together, or the records no longer fit the area.
  size_t at = kKvfMainHeaderSize;
  // The volume records must stay directly behind the main header, because FinishKvfArchive
  // rewrites them at fixed offsets from it. The table has room for the maximum number of volumes,
  // as the real number is not known yet.
  if (ctx->volumes.split) {
    PutLe32(area.data() + at, KVF_RECORD_VOLUME);
    PutLe32(area.data() + at + 4, kKvfVolumeRecordLength);
    at += kKvfVolumeRecordLength;
    PutLe32(area.data() + at, KVF_RECORD_VOLUME_TABLE);
    PutLe32(area.data() + at + 4, 16 + 5 * static_cast<uint32_t>(w.maxVolumes));
    at += 16 + 5 * static_cast<size_t>(w.maxVolumes);
  }
  if (!w.commentStream.empty()) {
    PutLe32(area.data() + at, KVF_RECORD_COMMENT);
    PutLe32(area.data() + at + 4, static_cast<uint32_t>(w.commentStream.size() + 12));
    std::memcpy(area.data() + at + 12, w.commentStream.data(), w.commentStream.size());
    at += w.commentStream.size() + 12;
  }
  if (ctx->selfExtracting) {
    const auto trailer = SfxTrailer(ctx);
    std::memcpy(area.data() + at, trailer.data(), trailer.size());
    at += trailer.size();
  }
  if (!WriteKvfOutput(ctx, area.data(), area.size())) return false;
  // The key must be ready before the first chunk is submitted, since the workers encipher with
  // ctx->aes.
  if (Encrypted(ctx)) SetKvfPassword(ctx, ctx->password.data());
  // The table is still all zeros and only holds its place; FinishKvfArchive writes over it once
  // the entries are filled.
  if (!w.options.tableAtEnd && !ctx->table.empty() && !WriteKvfOutput(ctx, ctx->table.data(), ctx->table.size())) {
    return false;
  }
  return true;
}

// Call once, after the pool has been drained: the table, the stream position and the shared LZMA
// bytes are final only then. The result is 0, or -1 on failure.
int FinishKvfArchive(KvfContext* ctx) {
  KvfWriterState& w = *ctx->writer;
  if (w.options.tableAtEnd && !ctx->table.empty()) {
    if (w.options.packedTable) {
      std::vector<uint8_t> packed(ctx->table.size() * 2 + 65536);
      const int n = DeflateWithVariant(ctx->table.data(), packed.data(), static_cast<int>(ctx->table.size()), 0,
                                       static_cast<int>(packed.size()));
      if (n < 1) {
        FailedWriting();
        return -1;
      }
      if (!WriteKvfOutput(ctx, packed.data(), static_cast<size_t>(n))) return -1;
      w.packedTableLength = static_cast<uint32_t>(n);
      w.tableStoredPacked = 1;
    } else if (!WriteKvfOutput(ctx, ctx->table.data(), ctx->table.size())) {
      return -1;
    }
  }
  // Taken before the trailer, which is not part of the stream.
  const uint64_t dataEnd = w.streamPosition;
  // The last volume's size (with the trailer of a self-extractor that never left volume 0).
  if (ctx->selfExtracting && w.current == 0) {
    const auto trailer = SfxTrailer(ctx);
    if (!WriteFileAt(ctx->document->outputFile, trailer.data(), trailer.size(), w.inCurrent)) return -1;
    w.inCurrent += trailer.size();
  }
  w.volumeSizes.push_back(w.inCurrent);
  const int count = w.current + 1;
  uint64_t total = 0;
  for (uint64_t s : w.volumeSizes) total += s;

  std::array<uint8_t, kKvfMainHeaderSize> h{};
  std::memcpy(h.data(), "KVF", 4);
  PutLe32(h.data() + KVF_HDR_HEADER_SIZE, ctx->headerSize);
  PutLe32(h.data() + KVF_HDR_VERSION, kKvfVersion);
  // With the table at the end, chunk 0 follows the header directly. Otherwise the unpacked table
  // lies between them; it is packed only at the end, where its size need not be known beforehand.
  const uint32_t firstChunk = w.options.tableAtEnd ? (ctx->headerSize | kKvfFirstChunkTableAtEnd)
                                                   : ctx->headerSize + static_cast<uint32_t>(ctx->table.size());
  PutLe32(h.data() + KVF_HDR_FIRST_CHUNK, firstChunk);
  h[KVF_HDR_CIPHER] = static_cast<uint8_t>(ctx->cipherMode);
  PutLe32(h.data() + KVF_HDR_ONE, 1);
  // The low bits hold the chunk size in units: 65536 bytes are 4 units of 16 KiB. ChooseGeometry
  // allows no more than 4095, so the count stays within 12 bits.
  uint32_t flags = ctx->chunkSize / kKvfChunkUnit;
  if (w.tableStoredPacked) flags |= kKvfFlagTableCompressed;
  if (w.lzmaTaken && w.options.sharedLzmaHeader) flags |= kKvfFlagSharedLzmaHeader;
  flags |= static_cast<uint32_t>(w.options.variant & 3) << 23;
  PutLe32(h.data() + KVF_HDR_FLAGS, flags);
  PutLe64(h.data() + KVF_HDR_IMAGE_SIZE, ctx->totalSectors * 2048);
  // A split set records the sum of its file sizes, with heads and trailer; a single file records
  // the end of the stream, without the trailer.
  PutLe64(h.data() + KVF_HDR_ARCHIVE_SIZE, ctx->volumes.split ? total : dataEnd);
  h[KVF_HDR_LEVEL] = static_cast<uint8_t>(std::min(w.level, 2));
  PutLe32(h.data() + KVF_HDR_TABLE_LENGTH, w.packedTableLength);
  // The low three bits hold the method width, and the bits above them the length width less 10
  // when it was set by option, else 0. Widths of 1 and 22 give 1 + 12 * 8 = 97; the largest, 7 and
  // 32, give 183 and still fit the byte.
  h[KVF_HDR_FIELD_BITS] = static_cast<uint8_t>(ctx->methodBits + (w.lengthBitsOption ? (ctx->lengthBits - 10) * 8 : 0));
  if (w.lzmaTaken && w.options.sharedLzmaHeader) std::memcpy(h.data() + KVF_HDR_LZMA_HEADER, ctx->lzmaHeader.data(), 6);
  // Covers the fields in front of it, so it must be computed after the last of them is set.
  PutLe32(h.data() + KVF_HDR_CRC, Crc32(h.data(), KVF_HDR_CRC));
  if (!RewriteKvfStream(ctx, h.data(), h.size(), ctx->archiveOffset)) return -1;

  if (ctx->volumes.split) {
    for (int k = 0; k < count; ++k) {
      const auto record = VolumeRecord(ctx, k, count);
      const FileHandle file = OpenVolumeForRewrite(ctx, k);
      const uint64_t at = k == 0 ? Volume0RecordsAt(ctx) : kKvfVolumeHeaderSize;
      const bool ok = file != kNoFile && WriteFileAt(file, record.data(), record.size(), at);
      CloseRewriteFile(ctx, k, file);
      if (!ok) return -1;
    }
    // Room for volumes that were not needed stays zero, so the table keeps the length reserved in
    // WriteKvfHeader.
    std::vector<uint8_t> table(16 + 5 * static_cast<size_t>(w.maxVolumes), 0);
    PutLe32(table.data(), KVF_RECORD_VOLUME_TABLE);
    PutLe32(table.data() + 4, static_cast<uint32_t>(table.size()));
    PutLe32(table.data() + 8, static_cast<uint32_t>(count));
    PutLe32(table.data() + 12, 1);
    for (int k = 0; k < count; ++k) {
      const uint64_t size = w.volumeSizes[static_cast<size_t>(k)];
      // Sizes take five bytes, the low 32 bits first: 5 GiB is stored as 0x40000000 followed by 1.
      PutLe32(table.data() + 16 + 5 * k, static_cast<uint32_t>(size));
      table[16 + 5 * static_cast<size_t>(k) + 4] = static_cast<uint8_t>(size >> 32);
    }
    if (!WriteFileAt(ctx->document->outputFile, table.data(), table.size(),
                     Volume0RecordsAt(ctx) + kKvfVolumeRecordLength)) {
      return -1;
    }
  }
  if (!w.options.tableAtEnd && !ctx->table.empty() &&
      !RewriteKvfStream(ctx, ctx->table.data(), ctx->table.size(), ctx->archiveOffset + ctx->headerSize)) {
    return -1;
  }
  // Kept open until now because the rewrites above use this handle for the current volume.
  CloseHandleSafe(w.currentFile);
  w.currentFile = kNoFile;
  return 0;
}

// Applies the validated tuning options; false refuses the archive.
bool ChooseGeometry(KvfContext* ctx, ImageDocument* doc) {
  KvfWriterState& w = *ctx->writer;
  const DaaWriterOptions& global = g_daaWriterOptions;
  int level = doc->compressionLevel;
  // The override is one higher than the level it means, so that 0 can stand for none: 1 forces
  // level 0.
  if (global.levelOverride != 0) level = global.levelOverride - 1;
  if (level < 0) return false;
  w.options = ReadDaaWriterOptions(level, doc->saveOptions.splitIntoVolumes != 0);
  w.level = level;
  uint32_t chunkSize = 0;
  if (w.options.chunkSize != 0) {
    const int64_t option = w.options.chunkSize;
    if (option % kKvfChunkUnit != 0 || option < kKvfChunkUnit || option / kKvfChunkUnit > 4095) return false;
    chunkSize = static_cast<uint32_t>(option);
  } else if (level == 0) {
    chunkSize = 65536;
  } else if (level == 1) {
    chunkSize = 524288;
  } else if (level == 2) {
    chunkSize = 4194304;
  } else {
    return false;  // levels above 2 have no chunk size of their own
  }
  ctx->chunkSize = chunkSize;
  ctx->sectorsPerChunk = chunkSize / 2048;
  // The entry holds a length less one, so 65536-byte chunks need 16 bits, 524288 need 19 and
  // 4194304 need 22.
  const int32_t needed = static_cast<int32_t>(BitLength(chunkSize - 1));
  if (w.options.lengthBits != 0) {
    // At least 11, because the header stores the width less 10 and keeps 0 for a width not set by
    // option.
    if (w.options.lengthBits < needed || w.options.lengthBits < 11 || w.options.lengthBits > 32) return false;
    ctx->lengthBits = w.options.lengthBits;
    w.lengthBitsOption = 1;
  } else {
    ctx->lengthBits = needed;
  }
  if (w.options.methodBits < 0 || w.options.methodBits > 7) return false;
  // One bit is enough for the two methods the writer uses, 0 and 1.
  ctx->methodBits = w.options.methodBits != 0 ? w.options.methodBits : 1;
  ctx->variant = w.options.variant & 3;
  return true;
}

// Returns a context that the caller owns, or null when the options are refused; those paths delete
// the context first. Nothing is written to the archive here, but headerSize must be complete on
// return because WriteKvfHeader lays the area out by it.
KvfContext* CreateKvfWriter(ImageDocument* doc) {
  auto* ctx = new (std::nothrow) KvfContext();
  if (ctx == nullptr) return nullptr;
  ctx->document = doc;
  ctx->writer = std::make_unique<KvfWriterState>();
  KvfWriterState& w = *ctx->writer;
  if (!ChooseGeometry(ctx, doc)) {
    FailedWriting();
    delete ctx;
    return nullptr;
  }
  if (doc->savePassword.isSet && doc->savePassword.text[0] != '\0') {
    ctx->password.fill(0);
    CopyTextBounded(ctx->password.data(), doc->savePassword.text.data(), kKvfPasswordChars);
    ctx->cipherMode = 3;
  }
  ctx->version = kKvfVersion;
  ctx->totalSectors = static_cast<uint64_t>(std::max(doc->sectorCount, 0));
  const uint64_t imageBytes = ctx->totalSectors * 2048;
  // Rounded up, so a part chunk counts. 50 sectors are 102400 bytes: with 65536-byte chunks that
  // makes 2 chunks, the last of 36864 bytes, and at 17 bits an entry the table takes 34 bits, or 5
  // bytes.
  ctx->chunkCount = static_cast<uint32_t>((imageBytes + ctx->chunkSize - 1) / ctx->chunkSize);
  ctx->lastChunkSize = static_cast<uint32_t>(imageBytes % ctx->chunkSize);
  // A remainder of zero means that the last chunk is a full one.
  if (ctx->lastChunkSize == 0) ctx->lastChunkSize = ctx->chunkSize;
  const uint64_t tableBytes =
      (uint64_t{ctx->chunkCount} * static_cast<uint64_t>(ctx->lengthBits + ctx->methodBits) + 7) / 8;
  ctx->table.assign(static_cast<size_t>(tableBytes), 0);
  ctx->headerSize = kKvfMainHeaderSize;
  ctx->volumes.split = doc->saveOptions.splitIntoVolumes != 0 ? 1 : 0;
  if (ctx->volumes.split) {
    ctx->volumes.scheme = doc->saveOptions.volumeNaming == 1 ? 1 : 0;
    w.maxVolumes = GetMaxKvfVolumes(ctx->volumes.scheme);
    w.volumeLimit = doc->saveOptions.volumeSize == ~uint64_t{0} ? 0 : doc->saveOptions.volumeSize;
    ctx->headerSize += kKvfVolumeRecordLength + 16 + 5 * static_cast<uint32_t>(w.maxVolumes);
    EnsureKvfVolumeName(ctx, 0, doc->outputPath);
    // A volume must hold more than its own head.
    if (w.volumeLimit != 0 && w.volumeLimit <= kKvfLaterVolumeDataStart + kKvfSfxTrailerLength) {
      FailedWriting();
      delete ctx;
      return nullptr;
    }
  }
  if (!doc->archiveComment.empty()) {
    const size_t length = std::min<size_t>(doc->archiveComment.size(), kKvfMaxComment);
    w.commentStream.resize(static_cast<size_t>(DeflateOutputBound(static_cast<int>(length))) + 64);
    const int n = CompressChunked(reinterpret_cast<const uint8_t*>(doc->archiveComment.data()), w.commentStream.data(),
                                  static_cast<int>(length), static_cast<int>(w.commentStream.size()));
    if (n < 0) {
      FailedWriting();
      delete ctx;
      return nullptr;
    }
    w.commentStream.resize(static_cast<size_t>(n));
    // The 12 extra bytes are the head of the comment record that WriteKvfHeader puts in front of
    // the packed text.
    ctx->headerSize += static_cast<uint32_t>(n) + 12;
  }
  ctx->selfExtracting = doc->saveOptions.selfExtracting != 0 ? 1 : 0;
  if (ctx->selfExtracting) ctx->headerSize += kKvfSfxTrailerLength;
  if (!w.options.tableAtEnd && uint64_t{ctx->headerSize} + tableBytes > 0xFFFFFFu) {
    FailedWriting();  // the offset of chunk 0 has 24 bits
    delete ctx;
    return nullptr;
  }
  // Left to the end, so that refused settings start no pool and allocate no chunk buffers.
  AllocateKvfJobs(ctx);
  return ctx;
}

}  // namespace

int WriteKvfSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough&) {
  if (doc == nullptr || count <= 0) return 0;
  // Sector 0 starts a new archive and drops any earlier writer of the document, even an unfinished
  // one.
  if (lba == 0) {
    FreeKvfWriter(doc);
    doc->outputBytes = 0;
    doc->kvfWriter = CreateKvfWriter(doc);
    if (doc->kvfWriter == nullptr) return 0;
    if (!WriteKvfHeader(doc->kvfWriter)) {
      // The writer is kept but marked, so later calls for this image return 0 instead of adding
      // chunks behind a broken header.
      doc->kvfWriter->writer->failed = 1;
      return 0;
    }
  }
  KvfContext* ctx = doc->kvfWriter;
  if (ctx == nullptr || !ctx->writer) return 0;
  KvfWriterState& w = *ctx->writer;
  // Sectors must arrive without gaps or repeats. One call out of order, past the end or after the
  // end marks the writer as failed, and it stays so until sector 0 is written again.
  if (w.failed || w.finished || static_cast<uint64_t>(lba) != w.nextSector ||
      static_cast<uint64_t>(lba) + static_cast<uint64_t>(count) > ctx->totalSectors) {
    w.failed = 1;
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    if (w.staged == 0) {
      // Getting a free slot may first commit earlier chunks through the function passed in, so a
      // write error from one of them can surface here as an empty result.
      const std::optional<size_t> slot = w.pool->NextSlot(Committer(ctx));
      if (!slot) {
        w.failed = 1;
        return 0;
      }
      w.stagingSlot = *slot;
    }
    std::memcpy(w.jobs[w.stagingSlot].input.data() + size_t{w.staged} * 2048, buffer + size_t(i) * 2048, 2048);
    ++w.staged;
    ++w.nextSector;
    // The last sector also closes a chunk that is not full.
    if (w.staged == ctx->sectorsPerChunk || w.nextSector == ctx->totalSectors) SubmitStagedChunk(ctx);
  }
  if (w.nextSector == ctx->totalSectors) {
    w.finished = 1;
    // Drain must come first: it commits the chunks still under way, and only then are the table
    // and the end of the data known.
    if (!w.pool->Drain(Committer(ctx)) || FinishKvfArchive(ctx) != 0) {
      w.failed = 1;
      return 0;
    }
  }
  return count;
}

// The document must not be null. Clearing the pointer allows a second call and makes later writes
// return 0 until sector 0 starts a new archive.
void FreeKvfWriter(ImageDocument* doc) {
  FreeKvfContext(doc->kvfWriter);
  doc->kvfWriter = nullptr;
}
