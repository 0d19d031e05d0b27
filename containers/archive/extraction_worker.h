// Reading any byte range of an archive item. The archive library delivers an item's data only
// by extracting it from its start, while the image writer, the burner's virtual image and the
// archive update want arbitrary ranges. A background worker, one per archive document, extracts
// items into a temporary cache on disk while its requester waits; ranges are then copied out of
// the cache. Items are cut into 1 MiB pieces that get a cache slot when first written. A solid
// archive is extracted whole on the first request.
//
// The cache files are created already unlinked (O_TMPFILE, or unlinked right after creation)
// with mode 0600, so nothing of an archive's contents outlives the process or is readable by
// other users.
//
// The worker never talks to the user itself: a password question or an error message that
// arises while it extracts is handed back to the waiting requester, which asks or shows it on
// its own thread. So a requester that is the UI thread cannot deadlock against a question
// queued to itself.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/entry_data.h"
#include "core/progress.h"
#include "platform/file_io.h"

struct ImageDocument;
struct ArchiveState;
struct TreeEntry;

inline constexpr int kArchiveCacheFiles = 1024;
inline constexpr int kArchiveCacheFileShift = 31;  // 2 GiB per cache file
inline constexpr int kArchiveExtractAll = 1;        // ARCHIVE_EXTRACT_ALL

struct ArchiveTempCache {
  ArchiveTempCache() = default;
  ~ArchiveTempCache();
  ArchiveTempCache(const ArchiveTempCache&) = delete;
  ArchiveTempCache& operator=(const ArchiveTempCache&) = delete;

  std::array<platform::FileHandle, kArchiveCacheFiles> files = [] {
    std::array<platform::FileHandle, kArchiveCacheFiles> a{};
    a.fill(platform::kNoFile);
    return a;
  }();
  std::u16string folder;  // where the files were made, for messages
};

// What the worker needs from its requester while it runs.
enum class WorkerExchange : int {
  kIdle,
  kRequested,     // the worker runs a request
  kNeedPassword,  // the worker waits for the requester to ask for the password
  kDone,
};

// A request that failed for its password rather than for the data: the item is not damaged.
enum class PasswordFailure { kNone, kWrong, kRefused };

struct ArchiveExtractRequest {
  ArchiveExtractRequest() = default;
  ~ArchiveExtractRequest();
  ArchiveExtractRequest(const ArchiveExtractRequest&) = delete;
  ArchiveExtractRequest& operator=(const ArchiveExtractRequest&) = delete;

  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  WorkerExchange exchange = WorkerExchange::kIdle;
  bool stop = false;
  int passwordAnswer = 0;          // the requester's answer to kNeedPassword

  int32_t failed = 0;              // 1 while a request runs, 0 when it succeeded
  int32_t itemComplete = 0;        // the last byte of the current item reached the cache
  PasswordFailure passwordFailure = PasswordFailure::kNone;  // why the request failed, when not its data
  // The item's failure is its data's or its password's, not known until the library is done
  // (a CRC or data error behind a zip's password check): the library's result, 0 none, and the
  // line that names it when it turns out to be the password's.
  int32_t undecidedResult = 0;
  std::u16string undecidedLine;
  ImageDocument* document = nullptr;
  int32_t currentItem = -1;
  int32_t mode = 0;                // kArchiveExtractAll or 0 (one item)
  uint64_t length = 0;
  uint64_t bytesCopied = 0;
  uint64_t offset = 0;

  // A cache failure met by the worker, reported by the requester: 0 none, else the errno, and
  // the folder and whether it was a write (else a read).
  int pendingError = 0;
  bool pendingErrorIsWrite = true;
  std::u16string pendingErrorFolder;
  // Another message met by the worker, shown by the requester (the first of a request).
  std::u16string pendingMessage;

  // Number of Extract calls the worker made (lets tests see that cached ranges are not
  // extracted again).
  uint64_t extractCalls = 0;
};

// Bytes of the item copied into `buffer`; 0 for an empty range (offset at or past the end).
// -1 when the range cannot be delivered: the item failed to extract, the cache failed, or the
// worker could not start; g_lastErrorCode then says why (2 an item failed). Never zeros in
// place of data. kArchiveReadWrongPassword when the password given does not decode the item:
// nothing is wrong with it, the password is forgotten and the next read asks again.
inline constexpr int32_t kArchiveReadWrongPassword = -2;
int32_t ReadArchiveItemData(ImageDocument* document, int itemIndex, void* buffer, uint64_t offset, uint64_t length);

// A save reads the items of its output through the library, which may read several at once: while
// held, the first wrong password ends the reading (every later read that would ask fails as that
// one did), so that the save asks whether to try again before anything asks for a password again.
// Holding starts afresh (nothing met yet); released, every read asks again as usual.
void HoldPasswordQuestionsAfterAWrongOne(ImageDocument* document, bool hold);

// 1 when the worker runs (already or now), 0 when it could not be started.
int StartArchiveExtractThread(ImageDocument* document);
// Ends the worker and frees the request; nothing without one.
void StopArchiveExtractThread(ImageDocument* document);

// True when the request's item has no pieces or min(offset + length, size) is cached.
bool IsItemRangeCached(const ArchiveExtractRequest* request, uint64_t offset, uint64_t length);
// Called by the cache-mode output stream; bytes stored.
uint64_t WriteItemDataToCache(ArchiveExtractRequest* request, int itemIndex, const void* data, uint64_t offset,
                              uint64_t length);
// Bytes copied for the request's item.
uint64_t CopyItemDataFromCache(ArchiveExtractRequest* request, void* buffer, uint64_t offset, uint64_t length);

// The worker's password question, asked from inside the library's callback on the worker: the
// requester asks it and the answer comes back (1 accepted, 0 refused). On any other thread
// than a worker it asks directly.
int AskArchivePasswordFromWorker(ImageDocument* document);

// An error message: shown at once, or on a worker handed to the waiting requester.
void ShowArchiveMessage(std::u16string_view text);
// "Data error!" for the named item (a stream's item that failed the stream's check), shown as
// ShowArchiveMessage does.
void ShowItemDataError(std::u16string_view itemName);
// A temporary file in `folder` could not be written (or read) for the thread's last system
// error: "Error creating temporary files in '%s'." (or reading), shown as ShowArchiveMessage
// does; g_lastErrorCode becomes ERR_CANCELLED.
void ReportTempFileError(bool isWrite, std::u16string_view folder);

void CreateArchiveTempCache(ArchiveState* state);
// 1/0. Failures set g_lastErrorCode 1 and are reported (through the requester when on the
// worker).
int WriteArchiveTempCache(ArchiveState* state, const void* data, uint64_t cacheOffset, uint64_t length);
int ReadArchiveTempCache(ArchiveState* state, void* buffer, uint64_t cacheOffset, uint64_t length);

// Finishes an item of unknown size by extracting it; its size afterwards, kArchiveUnknownSize
// when it could not be learned. Also corrects the size of the item's tree entry.
uint64_t ResolveArchiveItemSize(ImageDocument* document, int itemIndex);

// Learns the size of every item of unknown size by unpacking it into the cache (its data are
// then at hand for the writer that asked), with progress and cancel through `callbacks` (the
// console's percentage when null). 1 when all are known; 0 when one failed or the user
// cancelled (reported, g_lastErrorCode set). Registered as the document's size learner.
int LearnUnknownArchiveSizes(ImageDocument* document, ProgressCallbacks* callbacks);

// The file entries of the tree whose archive item the library found damaged when it extracted
// it (a solid block is extracted whole on the first read: one damaged byte may spoil every item
// after it), each with the library's verdict, in the tree's order.
// The file entries of the tree that read an archive item and pass `test`; the walk follows each
// folder once, without recursion (the tree's depth is outside data).
std::vector<TreeEntry*> ItemEntriesWhere(ImageDocument* document, const std::function<bool(const TreeEntry&)>& test);

struct DamagedItemEntry {
  TreeEntry* entry;
  std::u16string verdict;
};
std::vector<DamagedItemEntry> EntriesOfDamagedItems(ImageDocument* document);

// Reads `length` bytes of an item; bytes past the item's end read as zeros. 0 when every byte of the item in the
// range came, kArchiveReadWrongPassword for a password that does not decode it, -1 otherwise (a failed or short
// item fails the image instead of filling zeros).
int32_t ReadArchiveItemExactly(ImageDocument* document, int32_t itemIndex, void* buffer, uint64_t offset,
                               uint64_t length);
// The entry reader of archive documents (core/entry_data.h).
EntryRead ReadArchiveEntry(ImageDocument* document, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out);
