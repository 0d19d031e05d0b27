// Extracting items of an archive document through the library's Extract call and our extract
// callback, in two modes: to a folder (the user's extraction: folders, output files, overwrite
// questions, dates) and into the temporary cache (the extraction worker, extraction_worker.h).
//
// Item names are untrusted. In to-folder mode every output is reached component by component
// from a descriptor of the target folder (openat/mkdirat with O_NOFOLLOW), and components that
// are empty, ".", ".." or hold a "/" are refused, so nothing is written outside the folder,
// not even through a symbolic link planted inside it. A file whose item fails (wrong password,
// data error, cancel) is removed again instead of being left half written. An item that cannot
// be written where it belongs (a refused name, a file or a link standing where its folder must
// be) is named and passed over, and the extraction goes on (core/unwritten_entries.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "containers/archive/sevenzip_abi.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;
struct ProgressCallbacks;
struct ArchiveExtractRequest;
class ArchiveCacheSink;

// What an extraction to a folder writes and where, the same as for an image's items: a file
// chosen by itself lands in the target folder under its own name; the items of a chosen folder
// keep their path from `base` (null: the document's root).
//
// It is planned by entry, not by archive item: an entry the user copied inside the document reads
// the item of its original (and the names of a tar's hard link read the item that holds their
// data), so one item may feed several files, each at its own entry's place and under its own
// name, while the original may be gone. The extraction takes off what it wrote (or named as not
// written), so that a second run with the same layout (after a wrong password) goes on from there.
struct ArchiveTargetLayout {
  const TreeFolder* base = nullptr;
  std::unordered_set<const TreeEntry*> chosenFiles;
  // The extraction's question before a file on disk is replaced (0 replace, -1 leave it; it
  // keeps the job's remembered answer and knows the settings that overwrite without asking).
  // Without one, the document's own overwrite question is asked.
  int (*confirmOverwrite)(std::u16string_view path, TreeEntry* entry, int trackIndex) = nullptr;

  // An entry that takes the bytes of an archive item (or, for a folder item, its place); the
  // entry is null once it was written or named as not written.
  struct ItemTarget {
    uint32_t item = 0;
    TreeEntry* entry = nullptr;
  };

  // Still to write:
  // - the entries that take archive items, in the tree's order: the folder of a folder item,
  //   made where the archive lists it; else the item's bytes;
  // - the folders that are no item, parents first: made when they hold nothing to write (the
  //   user made or emptied them), else on the way to what lies in them;
  // - the files that read no archive item (added from disk), which `writeOtherFile` writes to
  //   the path given (1 written or named as not written, 0 the extraction ends, g_lastErrorCode
  //   saying why); without a writer they are left.
  std::vector<ItemTarget> itemTargets;
  std::vector<TreeEntry*> folders;
  std::vector<TreeEntry*> otherFiles;
  std::function<int(TreeEntry* entry, std::u16string_view path)> writeOtherFile;

  // Adds a file chosen by itself, or a folder with everything below it.
  void AddChosenFile(const ImageDocument* document, TreeEntry* file);
  void AddChosenFolder(const ImageDocument* document, TreeFolder* folder);

  // Drops what was added twice (a file chosen by itself inside a folder chosen too) and puts the
  // item targets in the order of their items, each item's in the tree's order.
  void GroupByItem();
  // The targets of one item, after GroupByItem; empty when none.
  std::span<ItemTarget> TargetsOf(uint32_t item);

 private:
  void AddEntry(const ImageDocument* document, TreeEntry* entry);
};

// Writes what the layout plans into `targetFolder`. 1 when all of it was written (or named as
// not written, see core/unwritten_entries.h); 0 otherwise, with g_lastErrorCode 1 (cancelled), 2
// (an item failed or the library failed) or 5 (a folder could not be made), and the per-item
// messages in the progress list.
int ExtractArchiveToFolder(ProgressCallbacks* callbacks, ImageDocument* document, std::u16string_view targetFolder,
                           ArchiveTargetLayout& layout);

// Cache mode: extracts `targetItem` (or every item with -1) of the active handler into the
// request's cache. The library's result; S_OK only when every served item ended with result 0.
sevenzip::HRESULT ExtractArchiveToCache(ImageDocument* document, ArchiveExtractRequest* request, int targetItem);

// Sink mode: extracts the items `indices` (ascending) of the active handler, handing every
// item's bytes to `sink` in the order the library decodes them; the sink refuses a write to stop
// the extraction. The library's result. With `password`, every encrypted item is decoded with
// it and the document's password is neither asked nor changed (a test of that password).
sevenzip::HRESULT ExtractArchiveItemsToSink(ImageDocument* document, std::span<const uint32_t> indices,
                                            ArchiveCacheSink* sink, const std::u16string* password = nullptr);
// The same on `handler`, another handler opened on the document's archive (its items numbered as
// the document's), so that items can be decoded on several threads, each handler by one of them.
sevenzip::HRESULT ExtractArchiveItemsToSink(ImageDocument* document, sevenzip::IInArchive* handler,
                                            std::span<const uint32_t> indices, ArchiveCacheSink* sink,
                                            const std::u16string* password = nullptr);

// Forgets the archive's password after it turned out wrong: the next question asks again, and a
// save does not write the archive with it.
void ForgetArchivePassword(ImageDocument* document);

// The message of a nonzero operation result of the library for an item ("CRC failed!",
// "Wrong password!" ...); `encrypted` picks "Data error or wrong password!" for a data error.
std::u16string ExtractResultMessage(int32_t operationResult, bool encrypted);
