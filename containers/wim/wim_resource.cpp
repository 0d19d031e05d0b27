// Reads resources of WIM files: stored ones piece by piece, compressed ones chunk by chunk.
//
// Format: a compressed resource starts with a table of (chunks - 1) offsets of chunks 1, 2, ...
// relative to the end of the table (4 bytes each, 8 when the uncompressed size exceeds 2^32);
// every chunk yields 32,768 bytes, the last one the rest; a chunk whose stored length equals
// its output length is stored as is. The published WIM format lets the chunk size vary; this
// reader takes the 32,768 bytes that LZX and XPRESS images use (other sizes are refused when
// the header is read).
//
// Strategy: the resource must lie inside its part file; the two table entries that bound a
// chunk are read for that chunk only (no table-sized allocation), checked to rise and to stay
// inside the resource, and a chunk is never longer than its output. The bytes handed to the
// sink are hashed on the way and compared with the resource's SHA-1 at the end.
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "containers/wim/lzx_decoder.h"
#include "containers/wim/wim_reader.h"
#include "containers/wim/xpress_decoder.h"
#include "core/crc32.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/files.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/ordered_chunk_pool.h"
#include "core/progress.h"
#include "core/prompts.h"

namespace {

constexpr std::size_t kStoredPiece = 65536;
// Resources read whole into memory (lookup tables, metadata) are bounded by this.
constexpr uint64_t kMaxMemoryResource = uint64_t{256} << 20;

bool HasHash(const Sha1Digest& hash) {
  return std::any_of(hash.begin(), hash.end(), [](uint8_t b) { return b != 0; });
}

// Hands bytes to the caller's sink and hashes them for the final check.
struct CheckedSink {
  WimOutputSink* sink;
  Sha1Context sha1;
  bool Write(std::span<const uint8_t> bytes) {
    Sha1Update(&sha1, bytes);
    return WriteWimOutput(sink, bytes);
  }
};

bool ResourceInsideFile(platform::FileHandle file, const WimResourceHeader& resource) {
  const uint64_t size = GetFileSize64(file);
  return resource.offset <= size && resource.storedSize <= size - resource.offset;
}

// 1 done, 0 failed; a cancel stops with 1 and g_lastErrorCode 1.
int CopyWimStoredBytes(ProgressCallbacks* callbacks, platform::FileHandle file, uint64_t offset, uint64_t length,
                       CheckedSink* out) {
  std::vector<uint8_t> piece(static_cast<std::size_t>(std::min<uint64_t>(length, kStoredPiece)));
  while (length > 0) {
    if (!CheckJobCancelled(callbacks)) return 1;
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(length, kStoredPiece));
    if (!ReadAt(file, piece.data(), offset, take)) return 0;
    if (!out->Write(std::span<const uint8_t>(piece.data(), take))) return 0;
    CallAddDone(callbacks, take);
    offset += take;
    length -= take;
  }
  return 1;
}

uint64_t ChunkCount(const WimResourceHeader& resource) {
  const uint64_t size = resource.uncompressedSize;
  return size / kWimChunkSize + (size % kWimChunkSize != 0 ? 1 : 0);
}

// The output length of chunk `index` (below ChunkCount).
uint32_t ChunkOutputLength(const WimResourceHeader& resource, uint64_t index) {
  return static_cast<uint32_t>(std::min<uint64_t>(kWimChunkSize, resource.uncompressedSize - index * kWimChunkSize));
}

// Positioned reads: chunks of one resource may be decoded on several threads at once.
bool ReadBytesAt(platform::FileHandle file, void* buffer, uint64_t offset, std::size_t count) {
  return platform::ReadAt(file, buffer, count, offset) == static_cast<int64_t>(count);
}

// The stored bounds [start, end) of chunk `index`, relative to the end of the chunk table.
bool ChunkBounds(platform::FileHandle file, const WimResourceHeader& resource, uint64_t chunkCount,
                 uint32_t entrySize, uint64_t tableSize, uint64_t index, uint64_t* start, uint64_t* end) {
  auto readEntry = [&](uint64_t i, uint64_t* value) {
    uint8_t bytes[8] = {};
    if (!ReadBytesAt(file, bytes, resource.offset + i * entrySize, entrySize)) return false;
    *value = 0;
    for (uint32_t b = 0; b < entrySize; ++b) *value |= uint64_t{bytes[b]} << (8 * b);
    return true;
  };
  const uint64_t dataSize = resource.storedSize - tableSize;
  *start = 0;
  if (index > 0 && !readEntry(index - 1, start)) return false;
  *end = dataSize;
  if (index + 1 < chunkCount && !readEntry(index, end)) return false;
  return *start <= *end && *end <= dataSize;
}

// Decodes chunk `index` of a compressed resource into `out` (exactly its output length);
// `stored` is scratch room for the chunk's stored bytes.
bool DecodeWimChunk(platform::FileHandle file, const WimResourceHeader& resource, WimCompression compression,
                    uint64_t index, std::vector<uint8_t>* stored, std::span<uint8_t> out) {
  const uint64_t size = resource.uncompressedSize;
  const uint64_t chunkCount = ChunkCount(resource);
  const uint32_t entrySize = size > (uint64_t{1} << 32) ? 8 : 4;
  const uint64_t tableSize = (chunkCount - 1) * entrySize;
  if (index >= chunkCount || tableSize > UINT32_MAX || tableSize > resource.storedSize) return false;
  uint64_t start = 0;
  uint64_t end = 0;
  if (!ChunkBounds(file, resource, chunkCount, entrySize, tableSize, index, &start, &end)) return false;
  const uint32_t outputLength = ChunkOutputLength(resource, index);
  const uint64_t storedLength = end - start;
  if (out.size() != outputLength || storedLength > outputLength) return false;
  const uint64_t storedAt = resource.offset + tableSize + start;
  if (storedLength == outputLength) return ReadBytesAt(file, out.data(), storedAt, out.size());
  stored->resize(static_cast<std::size_t>(storedLength));
  if (!ReadBytesAt(file, stored->data(), storedAt, stored->size())) return false;
  return compression == WimCompression::Lzx ? DecodeLzxChunkTo(*stored, out) : DecodeXpressChunkTo(*stored, out);
}

int ReadCompressed(ProgressCallbacks* callbacks, platform::FileHandle file, const WimResourceHeader& resource,
                   WimCompression compression, CheckedSink* out) {
  const uint64_t chunkCount = ChunkCount(resource);
  std::vector<uint8_t> stored;
  std::vector<uint8_t> chunk(kWimChunkSize);
  for (uint64_t i = 0; i < chunkCount; ++i) {
    if (!CheckJobCancelled(callbacks)) return 1;
    const std::span<uint8_t> decoded(chunk.data(), ChunkOutputLength(resource, i));
    if (!DecodeWimChunk(file, resource, compression, i, &stored, decoded) || !out->Write(decoded)) return 0;
    CallAddDone(callbacks, decoded.size());
  }
  return 1;
}

}  // namespace

int ReadWimResource(ProgressCallbacks* callbacks, WimInputReader reader, const WimLookupEntry& entry,
                    WimCompression compression, WimOutputSink* sink) {
  const WimResourceHeader& resource = entry.resource;
  if (reader.file == platform::kNoFile || !ResourceInsideFile(reader.file, resource)) return 0;
  CheckedSink out{sink, {}};
  Sha1Init(&out.sha1);
  int result = 0;
  if ((resource.flags & kWimResourceCompressed) == 0) {
    if (resource.storedSize != resource.uncompressedSize) return 0;
    result = CopyWimStoredBytes(callbacks, reader.file, resource.offset, resource.storedSize, &out);
  } else {
    result = ReadCompressed(callbacks, reader.file, resource, compression, &out);
  }
  if (result != 1 || g_lastErrorCode.load() == ERR_CANCELLED || !HasHash(entry.hash)) return result;
  Sha1Digest digest{};
  Sha1Final(&out.sha1, digest.data());
  if (!CheckValueMatches(digest, entry.hash)) {
    SetLastErrorText(GetLangString(0, u"The data does not match its SHA-1 checksum: the image is damaged."));
    return 0;
  }
  return 1;
}

int ReadWimResourceToMemory(WimInputReader reader, const WimLookupEntry& entry, WimCompression compression,
                            WimMemoryBuffer* buffer, uint8_t* digest) {
  if (entry.resource.uncompressedSize > kMaxMemoryResource) return 0;
  if (reader.file == platform::kNoFile || !ResourceInsideFile(reader.file, entry.resource)) return 0;
  buffer->bytes.clear();
  buffer->capacity = static_cast<std::size_t>(entry.resource.uncompressedSize);
  WimOutputSink sink;
  sink.memory = buffer;
  ResetWimOutputSink(&sink, digest != nullptr);
  // The caller compares the digest itself: the entry's own hash is not checked here.
  WimLookupEntry unchecked = entry;
  unchecked.hash = Sha1Digest{};
  if (!ReadWimResource(nullptr, reader, unchecked, compression, &sink)) return 0;
  if (buffer->bytes.size() != buffer->capacity) return 0;
  if (digest != nullptr) Sha1Final(&sink.sha1, digest);
  return 1;
}

// One whole chunk of a read: decoded by a pool thread straight into the caller's buffer.
struct WimChunkJob {
  platform::FileHandle file = platform::kNoFile;
  const WimResourceHeader* resource = nullptr;
  WimCompression compression = WimCompression::Lzx;
  uint64_t index = 0;
  std::span<uint8_t> out;
  std::vector<uint8_t> stored;  // scratch, kept for the slot's next chunk
  bool ok = false;
};

struct WimChunkDecoders {
  WimChunkDecoders() : pool(ChunkCompressionThreads(), [this](size_t slot) { Decode(&jobs[slot]); }, false) {
    jobs.resize(pool.SlotCount());
  }

  static void Decode(WimChunkJob* job) {
    job->ok = DecodeWimChunk(job->file, *job->resource, job->compression, job->index, &job->stored, job->out);
  }

  std::vector<WimChunkJob> jobs;  // declared first: the pool's threads are joined before it goes
  OrderedChunkPool pool;
};

namespace {

// Decodes `count` whole chunks from chunk `first` on into `out`, which they fill exactly, on
// the state's decoder threads; memory stays at one chunk of scratch per slot.
bool DecodeWholeChunks(WimState* state, platform::FileHandle file, const WimResourceHeader& resource, uint64_t first,
                       uint64_t count, std::span<uint8_t> out) {
  // One chunk is decoded on this thread: starting the decoder threads would cost more than it
  // (most files of an image fit in one chunk). A fuzzing build decodes every chunk here: each of
  // its inputs is a new document, whose decoder threads would be most of its time, and coverage
  // is recorded from one thread.
#ifdef VB_FUZZING
  constexpr uint64_t kMostOnThisThread = std::numeric_limits<uint64_t>::max();
#else
  constexpr uint64_t kMostOnThisThread = 1;
#endif
  if (count <= kMostOnThisThread) {
    WimChunkJob job;
    job.file = file;
    job.resource = &resource;
    job.compression = state->compression;
    std::size_t done = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t length = ChunkOutputLength(resource, first + i);
      if (length > out.size() - done) return false;
      job.index = first + i;
      job.out = out.subspan(done, length);
      WimChunkDecoders::Decode(&job);
      if (!job.ok) return false;
      done += length;
    }
    return done == out.size();
  }
  if (!state->decoders) state->decoders = std::make_shared<WimChunkDecoders>();
  WimChunkDecoders& decoders = *state->decoders;
  const OrderedChunkPool::Commit commit = [&decoders](size_t slot) { return decoders.jobs[slot].ok; };
  std::size_t done = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const std::optional<size_t> slot = decoders.pool.NextSlot(commit);
    if (!slot) break;
    WimChunkJob& job = decoders.jobs[*slot];
    const uint32_t length = ChunkOutputLength(resource, first + i);
    job.file = file;
    job.resource = &resource;
    job.compression = state->compression;
    job.index = first + i;
    job.out = out.subspan(done, length);
    job.ok = false;
    decoders.pool.Submit(*slot);
    done += length;
  }
  if (!decoders.pool.Drain(commit)) {
    state->decoders.reset();  // a pool that failed stays failed: the next read starts a new one
    return false;
  }
  return done == out.size();
}

bool ReadWimRange(WimState* state, int32_t item, platform::FileHandle file, const WimResourceHeader& resource,
                  uint64_t offset, std::span<uint8_t> out) {
  if ((resource.flags & kWimResourceCompressed) == 0) {
    if (resource.storedSize != resource.uncompressedSize) return false;
    return ReadAt(file, out.data(), resource.offset + offset, out.size());
  }
  WimDecodedChunk& cache = state->lastChunk;
  const uint64_t chunkCount = ChunkCount(resource);
  std::vector<uint8_t> stored;
  std::size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t index = at / kWimChunkSize;
    if (index >= chunkCount) return false;
    const std::size_t inChunk = static_cast<std::size_t>(at % kWimChunkSize);
    // Chunks the read covers whole go straight into `out`.
    uint64_t whole = 0;
    std::size_t wholeBytes = 0;
    while (inChunk == 0 && index + whole < chunkCount &&
           ChunkOutputLength(resource, index + whole) <= out.size() - done - wholeBytes) {
      wholeBytes += ChunkOutputLength(resource, index + whole);
      ++whole;
    }
    if (whole != 0) {
      if (!DecodeWholeChunks(state, file, resource, index, whole, out.subspan(done, wholeBytes))) return false;
      done += wholeBytes;
      continue;
    }
    if (cache.item != item || cache.chunk != index) {
      cache.item = -1;
      cache.bytes.resize(ChunkOutputLength(resource, index));
      if (!DecodeWimChunk(file, resource, state->compression, index, &stored, cache.bytes)) return false;
      cache.item = item;
      cache.chunk = index;
    }
    if (inChunk >= cache.bytes.size()) return false;
    const std::size_t take = std::min(cache.bytes.size() - inChunk, out.size() - done);
    std::copy_n(cache.bytes.begin() + static_cast<std::ptrdiff_t>(inChunk), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  return true;
}

// Follows reads that walk an item from its start; false when the walk reached the end and the
// data does not match the resource's SHA-1.
bool FollowSequentialReads(WimState* state, int32_t item, const WimLookupEntry& entry, uint64_t offset,
                           std::span<const uint8_t> bytes) {
  WimSequentialCheck& check = state->sequential;
  if (offset == 0) {
    check.item = item;
    check.next = 0;
    Sha1Init(&check.sha1);
  }
  if (check.item != item || check.next != offset) return true;
  Sha1Update(&check.sha1, bytes);
  check.next += bytes.size();
  if (check.next < entry.resource.uncompressedSize) return true;
  check.item = -1;
  if (!HasHash(entry.hash)) return true;
  Sha1Digest digest{};
  Sha1Final(&check.sha1, digest.data());
  return CheckValueMatches(digest, entry.hash);
}

// The lookup entry of a tree entry's data and the file it lies in, or why there is none.
struct EntryResource {
  EntryRead problem = EntryRead::kOk;
  const WimLookupEntry* lookup = nullptr;
  platform::FileHandle file = platform::kNoFile;
};

EntryResource ResourceOfEntry(const WimState* state, const TreeEntry* entry) {
  const int32_t item = entry->archiveItem;
  if (state == nullptr || item < 0) return {EntryRead::kNoReader};
  if (static_cast<std::size_t>(item) >= state->entries.size()) return {EntryRead::kDamaged};
  const WimLookupEntry& lookup = state->entries[static_cast<std::size_t>(item)];
  if (lookup.partIndex < 0 || static_cast<std::size_t>(lookup.partIndex) >= state->partFiles.size()) {
    return {EntryRead::kReadFailed};  // its part file is missing
  }
  const platform::FileHandle file = state->partFiles[static_cast<std::size_t>(lookup.partIndex)];
  if (file == platform::kNoFile || !ResourceInsideFile(file, lookup.resource)) return {EntryRead::kReadFailed};
  return {EntryRead::kOk, &lookup, file};
}

}  // namespace

EntryRead CheckWimEntryData(ImageDocument* document, TreeEntry* entry) {
  WimState* state = document->wimState;
  const EntryResource found = ResourceOfEntry(state, entry);
  if (found.problem != EntryRead::kOk) return found.problem;
  const std::size_t item = static_cast<std::size_t>(entry->archiveItem);
  const std::lock_guard<std::mutex> lock(state->readLock);
  if (state->foundWhole.size() != state->entries.size()) state->foundWhole.assign(state->entries.size(), false);
  if (state->foundWhole[item]) return EntryRead::kOk;
  // Bytes that go nowhere: only the check's verdict is wanted.
  WimOutputSink discard;
  ResetWimOutputSink(&discard, false);
  // A cancel ends the read early with success: nothing was checked then.
  const bool matched =
      ReadWimResource(nullptr, WimInputReader{found.file}, *found.lookup, state->compression, &discard) == 1 &&
      g_lastErrorCode.load() != ERR_CANCELLED;
  // A failure is not remembered: a read that failed on the disk may pass the next time.
  if (!matched) return EntryRead::kDamaged;
  state->foundWhole[item] = true;
  return EntryRead::kOk;
}

EntryRead ReadWimEntry(ImageDocument* document, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  WimState* state = document->wimState;
  const EntryResource found = ResourceOfEntry(state, entry);
  if (found.problem != EntryRead::kOk) return found.problem;
  const int32_t item = entry->archiveItem;
  const WimLookupEntry& lookup = *found.lookup;
  const platform::FileHandle file = found.file;
  const WimResourceHeader& resource = lookup.resource;
  if (offset > resource.uncompressedSize || out.size() > resource.uncompressedSize - offset) return EntryRead::kDamaged;
  const std::lock_guard<std::mutex> lock(state->readLock);
  if (!ReadWimRange(state, item, file, resource, offset, out)) return EntryRead::kDamaged;
  if (!FollowSequentialReads(state, item, lookup, offset, out)) {
    SetLastErrorText(GetLangString(0, u"The data does not match its SHA-1 checksum: the image is damaged."));
    return EntryRead::kDamaged;
  }
  return EntryRead::kOk;
}
