// Identical-file detection for the image writer (see identical_files.h): a table of all files
// with data sorted by size, a CRC-32 fingerprint of at most five 2048-byte samples per file, and
// a chunked byte comparison against the file just placed, whose first 2 MB are cached.
#include "filesystems/iso9660/identical_files.h"


#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/unwritten_entries.h"
#include "filesystems/iso9660/layout_plan.h"

// Finds files with equal contents so that the image stores their data once. FindDuplicateFiles
// gathers the files, sorts them so that equal sizes stand side by side and gives each its index in
// the table. MatchDuplicateFile then takes a file that has its data LBA, walks the neighbours of
// the same size and hands that LBA to those CompareFileContents finds identical. The table, the
// work buffers and the cache of the placed file's data belong to the document between
// FindDuplicateFiles and FreeDuplicateTables; with no table, matching does nothing.
struct DuplicateTables {
  std::vector<TreeEntry*> table;  // files with data, by size then source LBA
  // Counts each file passed to MatchDuplicateFile plus each one that took its LBA; only the status
  // display uses it.
  int finished = 0;
  // The work buffers are written before they are read, so they are not cleared: clearing them
  // touched over 2 MB at every layout pass, most of it never used.
  std::unique_ptr<uint8_t[]> cache;  // kDupCacheBytes: the beginning of `cacheOwner`'s data
  // Valid bytes from the start of `cache`. They form one unbroken prefix of the owner's data, so a
  // chunk is cached exactly when its end is not past this value.
  std::size_t cacheFilled = 0;
  TreeEntry* cacheOwner = nullptr;
  std::unique_ptr<uint8_t[]> chunkA;  // kDupChunkBytes each
  std::unique_ptr<uint8_t[]> chunkB;
};

namespace {

constexpr std::size_t kSector = 2048;
// Must not exceed kDupChunkBytes: CompareFileContents takes the checksum of a file up to this size
// from its single chunk. With a larger limit it would store the checksum of the first chunk as
// that of the whole file.
constexpr std::size_t kFingerprintWholeLimit = 32768;

// Empty files have no data to share. An entry refused here is not in the table, so
// MatchDuplicateFile returns at its index check.
bool IsFileWithData(const TreeEntry* entry) {
  return entry->folder == nullptr && !entry->IsDirectory() && !entry->IsDotEntry() && entry->size != 0;
}

// A read of an entry's data for a comparison. A password that does not decode it stops the
// write as the write's own read would (the save asks whether to try another one); any other
// failure only leaves the entry uncompared.
bool ReadCompared(ImageDocument* doc, TreeEntry* entry, FileHandle source, std::span<uint8_t> out, uint64_t offset) {
  const EntryRead read = ReadEntryData(doc, entry, source, out, offset);
  if (read == EntryRead::kWrongPassword) {
    ReportUnreadableEntry(doc, entry, read);
    SetErrorIfNone(EntryReadErrorCode(read));
  }
  return read == EntryRead::kOk;
}

// The entry's data is read from a file on disk (added from disk, not held in memory).
bool HasSourceFile(const ImageDocument* doc, const TreeEntry* entry) {
  return entry->memoryData == nullptr && EntryHasData(doc, entry) != 0;
}

// Holds one source handle for the length of a comparison and closes it on every return path.
// Copying is deleted because two copies would close the same handle.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile() { CloseHandleSafe(handle_); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  // True when the entry has no source file or it was opened; a failure is shown.
  bool Open(const ImageDocument* doc, const TreeEntry* entry) {
    if (!HasSourceFile(doc, entry)) return true;
    handle_ = OpenFileRead(entry->sourcePath);
    if (handle_ != kNoFile) return true;
    ShowFileError(entry->sourcePath);
    // Unlike most failed reads, a failed open sets the error code, which ends the candidate loop
    // in MatchDuplicateFile.
    g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
    return false;
  }
  FileHandle handle() const { return handle_; }

 private:
  FileHandle handle_ = kNoFile;
};

void ReleaseDuplicateTables(ImageDocument* doc) {
  delete doc->duplicateTables;
  doc->duplicateTables = nullptr;
}

// Walks the tree with an explicit stack, so deep nesting does not use up the call stack.
void CollectFiles(TreeFolder* root, std::vector<TreeEntry*>* files) {
  std::vector<TreeFolder*> pending{root};
  while (!pending.empty()) {
    TreeFolder* folder = pending.back();
    pending.pop_back();
    for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (IsFileWithData(entry)) files->push_back(entry);
    }
    std::vector<TreeFolder*> subfolders;
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) subfolders.push_back(sub);
    // Pushed in reverse so that the first subfolder is popped first. Files come out in tree order,
    // and the stable sort keeps that order among entries equal in size and LBA.
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
}

void ShowStatus(ImageDocument* doc, ProgressCallbacks* callbacks) {
  const DuplicateTables& tables = *doc->duplicateTables;
  const int total = static_cast<int>(tables.table.size());
  std::u16string status = GetLangString(660, u"Total %d files, Finished %d files");
  // The translated text asks for the same two numbers; fill them in order.
  for (int value : {total, tables.finished}) {
    // The digits put in contain no "%d", so searching from the start finds the next placeholder. A
    // translation with fewer placeholders ends the loop early.
    const std::size_t at = status.find(u"%d");
    if (at == std::u16string::npos) break;
    std::u16string number;
    for (char c : std::to_string(value)) number += static_cast<char16_t>(c);
    status.replace(at, 2, number);
  }
  CallOptimizeStatus(callbacks, status);
  if (g_consoleMode.load() && total > 0)
    ConsolePrintPercent(static_cast<uint64_t>(tables.finished) * 100 / static_cast<uint64_t>(total), 100);
}

}  // namespace

// Works only from state kFingerprintNone, so a failed read is not repeated for every later
// candidate. `source` must be open when the entry's data comes from a disk file.
void ComputeFingerprint(ImageDocument* doc, TreeEntry* entry, FileHandle source) {
  if (entry->writer.fingerprintState != kFingerprintNone) return;
  std::vector<uint8_t> bytes;
  bool ok = true;
  if (entry->size <= kFingerprintWholeLimit) {
    bytes.resize(static_cast<std::size_t>(entry->size));
    ok = ReadCompared(doc, entry, source, bytes, 0);
  } else {
    const uint64_t d = (entry->size + kSector - 1) / kSector;
    // Start, quarter, half, three quarters and last sector. For 100000 bytes d is 49 and the
    // samples are sectors 0, 12, 24, 36 and 48; the last starts at 98304 and gives 1696 bytes.
    // Above the whole-file limit d is at least 17, so the five sectors are distinct.
    const uint64_t samples[5] = {0, d / 4, d / 2, d / 2 + d / 4, d - 1};
    for (uint64_t index : samples) {
      const uint64_t offset = index * kSector;
      const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(kSector, entry->size - offset));
      const std::size_t at = bytes.size();
      bytes.resize(at + length);
      if (!ReadCompared(doc, entry, source, std::span<uint8_t>(bytes).subspan(at, length), offset)) {
        ok = false;
        break;
      }
    }
  }
  // The 0 stored on failure is not a checksum; users of the value must look at the state first.
  entry->writer.fingerprint = ok ? Crc32(bytes.data(), bytes.size()) : 0;
  entry->writer.fingerprintState = ok ? kFingerprintValid : kFingerprintFailed;
}

// Tests run from cheap to costly: fields, known fingerprints, sampled reads, then the full
// comparison. The arguments are not interchangeable, because only the data of `placed` is cached.
// MatchDuplicateFile treats -1 like a difference, so the candidate keeps looking for its own
// place.
int CompareFileContents(ImageDocument* doc, TreeEntry* candidate, TreeEntry* placed, ProgressCallbacks* /*callbacks*/) {
  TreeEntry* a = candidate;
  TreeEntry* b = placed;
  if (a->placement != 0 || b->placement != 0) return 0;
  if (a->size != b->size) return 0;
  // Outside archives, two entries of equal size at the same nonzero LBA share their source
  // sectors. Data held in memory replaces those sectors, so it has to be compared itself.
  if (a->lba != 0 && a->lba == b->lba && doc->kind != DOC_KIND_ARCHIVE) {
    if (a->memoryData == nullptr && b->memoryData == nullptr) return 1;
    if (a->memoryData == nullptr || b->memoryData == nullptr) return 0;
    return std::memcmp(a->memoryData.get(), b->memoryData.get(), static_cast<std::size_t>(a->size)) == 0 ? 1 : 0;
  }
  if (a->writer.fingerprintState == kFingerprintFailed || b->writer.fingerprintState == kFingerprintFailed) return -1;
  auto fingerprintsDiffer = [&]() {
    return a->writer.fingerprintState == kFingerprintValid && b->writer.fingerprintState == kFingerprintValid &&
           a->writer.fingerprint != b->writer.fingerprint;
  };
  if (fingerprintsDiffer()) return 0;
  // Two entries added from the same disk file hold the same bytes.
  if (HasSourceFile(doc, a) && HasSourceFile(doc, b) && a->sourcePath == b->sourcePath) return 1;

  DuplicateTables* tables = doc->duplicateTables;
  if (tables == nullptr) return -1;
  SourceFile sourceA;
  if (!sourceA.Open(doc, a)) return -1;
  // Another file's bytes must go before any chunk is compared, or they would be taken for those of
  // `b`.
  if (tables->cacheOwner != b) {
    tables->cacheOwner = nullptr;
    tables->cacheFilled = 0;
  }
  SourceFile sourceB;
  // With all of `b` cached its file need not be opened. The fingerprint step below does not need
  // the handle then either: the cache fills only after that step has settled the fingerprint of a
  // large `b`.
  const bool cacheHoldsB = tables->cacheOwner == b && tables->cacheFilled >= b->size;
  if (!cacheHoldsB && !sourceB.Open(doc, b)) return -1;

  // Only files above the limit are sampled in advance. Smaller ones fit in one chunk, so the loop
  // below reads them once for both comparison and checksum.
  for (TreeEntry* entry : {a, b}) {
    if (entry->size > kFingerprintWholeLimit && entry->writer.fingerprintState == kFingerprintNone)
      ComputeFingerprint(doc, entry, entry == a ? sourceA.handle() : sourceB.handle());
  }
  if (a->writer.fingerprintState == kFingerprintFailed || b->writer.fingerprintState == kFingerprintFailed) return -1;
  // Different checksums prove different contents. Equal ones prove nothing, since large files are
  // only sampled, so the byte comparison still follows.
  if (fingerprintsDiffer()) return 0;

  for (uint64_t offset = 0; offset < a->size; offset += kDupChunkBytes) {
    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(kDupChunkBytes, a->size - offset));
    if (!ReadCompared(doc, a, sourceA.handle(), std::span<uint8_t>(tables->chunkA.get(), length), offset)) return -1;
    const uint8_t* chunkB = nullptr;
    if (tables->cacheOwner == b && tables->cacheFilled >= offset + length) {
      chunkB = tables->cache.get() + offset;
    } else {
      if (!ReadCompared(doc, b, sourceB.handle(), std::span<uint8_t>(tables->chunkB.get(), length), offset)) return -1;
      chunkB = tables->chunkB.get();
      // The cache grows only at its end, which keeps it free of gaps. After an early mismatch it
      // holds the chunks read so far, and a later candidate that gets further extends it. For a 3
      // MB file the first 64 chunks are kept and the rest is read again for each candidate.
      const bool extendsCache = (tables->cacheOwner == b || tables->cacheFilled == 0) && tables->cacheFilled == offset;
      if (extendsCache && offset + length <= kDupCacheBytes) {
        std::memcpy(tables->cache.get() + offset, chunkB, length);
        tables->cacheFilled = offset + length;
        tables->cacheOwner = b;
      }
    }
    if (a->size <= kFingerprintWholeLimit) {
      // Stored before the bytes are compared, so that a mismatch also leaves checksums behind.
      // Later comparisons with either file can then end without opening anything.
      for (auto [entry, bytes] : {std::pair{a, static_cast<const uint8_t*>(tables->chunkA.get())}, std::pair{b, chunkB}}) {
        if (entry->writer.fingerprintState == kFingerprintNone) {
          entry->writer.fingerprint = Crc32(bytes, length);
          entry->writer.fingerprintState = kFingerprintValid;
        }
      }
    }
    if (std::memcmp(tables->chunkA.get(), chunkB, length) != 0) return 0;
  }
  return 1;
}

int FindDuplicateFiles(ImageDocument* doc, ProgressCallbacks* callbacks) {
  if (doc == nullptr || doc->optimizeDuplicates == 0 || doc->rootFolder == nullptr) return 0;
  // Registered before anything is allocated, so the document can free the tables of a plan that
  // stops halfway.
  RegisterDocumentStateRelease(DocumentStateSlot::DuplicateTables, ReleaseDuplicateTables);
  ReleaseDuplicateTables(doc);
  std::vector<TreeEntry*> files;
  CollectFiles(doc->rootFolder, &files);
  if (files.empty()) return 0;
  auto* tables = new (std::nothrow) DuplicateTables();
  if (tables != nullptr) {
    tables->cache.reset(new (std::nothrow) uint8_t[kDupCacheBytes]);
    tables->chunkA.reset(new (std::nothrow) uint8_t[kDupChunkBytes]);
    tables->chunkB.reset(new (std::nothrow) uint8_t[kDupChunkBytes]);
  }
  if (tables == nullptr || !tables->cache || !tables->chunkA || !tables->chunkB) {
    delete tables;
    g_lastErrorCode = ERR_OUT_OF_MEMORY;
    return 0;
  }
  std::stable_sort(files.begin(), files.end(), [](const TreeEntry* x, const TreeEntry* y) {
    // Equal sizes must be adjacent, because MatchDuplicateFile finds its candidates by stepping
    // outwards from the placed file.
    return x->size != y->size ? x->size < y->size : x->lba < y->lba;
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The index is the way back from an entry to its table row, so the table must not be reordered
    // afterwards. Fingerprints from an earlier plan are cleared with it.
    files[i]->writer.identicalIndex = static_cast<int32_t>(i);
    files[i]->writer.fingerprint = 0;
    files[i]->writer.fingerprintState = kFingerprintNone;
  }
  tables->table = std::move(files);
  doc->duplicateTables = tables;
  CallBeginOptimize(callbacks);
  return 0;
}

void FreeDuplicateTables(ImageDocument* doc, ProgressCallbacks* callbacks) {
  if (doc == nullptr || doc->optimizeDuplicates == 0) return;
  ReleaseDuplicateTables(doc);
  CallEndOptimize(callbacks);
}

void MatchDuplicateFile(ImageDocument* doc, TreeEntry* entry, ProgressCallbacks* callbacks) {
  if (doc == nullptr || doc->optimizeDuplicates == 0 || doc->outputFormat == DOC_KIND_ARCHIVE) return;
  DuplicateTables* tables = doc->duplicateTables;
  if (tables == nullptr) return;
  const auto index = static_cast<std::size_t>(entry->writer.identicalIndex);
  // A negative index becomes a huge unsigned value and fails the range test; comparing the row
  // with the entry catches an index left from another table.
  if (index >= tables->table.size() || tables->table[index] != entry) return;

  // CheckJobCancelled returns 0 once the job is cancelled.
  if (CheckJobCancelled(callbacks) != 0) {
    std::size_t first = index;
    while (first > 0 && tables->table[first - 1]->size == entry->size) --first;
    // The run is [first, end). With sizes 10, 20, 20, 20, 30 and index 2, first is 1 and end is 4.
    std::size_t end = index + 1;
    while (end < tables->table.size() && tables->table[end]->size == entry->size) ++end;
    ++tables->finished;
    if (end - first > 1) {
      tables->cacheOwner = nullptr;
      tables->cacheFilled = 0;
      for (std::size_t i = first; i < end; ++i) {
        TreeEntry* file = tables->table[i];
        // A file the disc already holds keeps its own data, where the earlier session put it.
        if (file == entry || file->dataLba != 0 || KeepsItsDataOnTheDisc(file)) continue;
        if (CheckJobCancelled(callbacks) == 0) break;
        if (CompareFileContents(doc, file, entry, callbacks) == 1) {
          // From here on the file has a nonzero LBA, so later calls skip it as a candidate.
          file->dataLba = entry->dataLba;
          ++tables->finished;
        }
        // An error set during the comparison, such as a wrong password, ends the search at once
        // instead of repeating it for each remaining candidate.
        if (g_lastErrorCode.load() != ERR_NONE) break;
      }
    }
  }
  ShowStatus(doc, callbacks);
}
