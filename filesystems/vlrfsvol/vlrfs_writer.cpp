// Writes the current document's tree as a VLRFSVOL volume (format and the pinned layout rule in
// vlrfs_volume.h) through WriteImageSectors, so the sectors go to whatever container the
// document's outputFormat row writes (a KVF archive).
//
// Strategy: one plan, then one pass of writes in plan order. The plan lists every folder's
// record area and every file run with its sector; before each of them the writer checks that
// its write position is exactly the planned sector (ExpectWriteLba), and at the end that the
// volume ends where the plan said. A disagreement fails the job instead of leaving files out.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "filesystems/iso9660/identical_files.h"
#include "filesystems/iso9660/image_writer.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/udf/udf_descriptors.h"
#include "filesystems/vlrfsvol/vlrfs_volume.h"

namespace {

// Records are gathered in a buffer of this size and flushed in whole sectors.
constexpr size_t kRecordBufferBytes = 262144;

bool Failed() { return g_lastErrorCode.load() != ERR_NONE; }

bool IsWritten(const TreeEntry* e) { return !e->IsDotEntry(); }

struct FileRun {
  TreeEntry* entry;
  int64_t lba;
};

struct VlrfsPlan {
  std::vector<TreeFolder*> folders;  // depth-first, the order of the record areas
  std::vector<FileRun> files;        // the files that own their sectors, in writing order
};

// Depth-first pre-order: a folder, then each sub-folder in list order with its own sub-folders.
std::vector<TreeFolder*> FoldersInOrder(TreeFolder* root) {
  std::vector<TreeFolder*> order;
  std::vector<TreeFolder*> stack{root};
  while (!stack.empty()) {
    TreeFolder* folder = stack.back();
    stack.pop_back();
    order.push_back(folder);
    std::vector<TreeFolder*> subs;
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) subs.push_back(sub);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

int64_t SectorsFor(uint64_t bytes) { return static_cast<int64_t>((bytes + kVlrfsSector - 1) / kVlrfsSector); }

void LayoutVlrfsDirectories(VlrfsPlan& plan) {
  for (TreeFolder* folder : plan.folders) {
    folder->writer.isoDirectorySector = static_cast<uint32_t>(g_nextLayoutLba);
    g_nextLayoutLba += SectorsFor(VlrfsAreaBytes(folder));
  }
}

void LayoutVlrfsFiles(ImageDocument* doc, VlrfsPlan& plan, ProgressCallbacks* callbacks) {
  for (TreeFolder* folder : plan.folders) {
    for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (e->folder != nullptr || !IsWritten(e)) continue;
      e->dataLba = 0;
    }
  }
  for (TreeFolder* folder : plan.folders) {
    for (TreeEntry* e = folder->firstEntry; e != nullptr && !Failed(); e = e->nextEntry) {
      if (e->folder != nullptr || !IsWritten(e) || EntryDataLength(doc, e) == 0 || e->dataLba != 0) continue;
      e->dataLba = static_cast<uint32_t>(g_nextLayoutLba);
      plan.files.push_back({e, g_nextLayoutLba});
      g_nextLayoutLba += SectorsFor(EntryDataLength(doc, e));
      MatchDuplicateFile(doc, e, callbacks);
    }
  }
}

void PutRecordDate(const TreeEntry* e, uint8_t* out) {
  uint8_t date[7] = {};
  if (e->fixedDate != 0) {
    MakeIsoDirDate(date, e->fixedDate);
  } else {
    std::memcpy(date, &e->isoRecord[ISO_REC_DATE], sizeof date);
  }
  IsoDateToUdfTimestamp(date, out);
}

// One record at `out` (room checked by the caller); its length.
uint32_t PutVlrfsRecord(const ImageDocument* doc, const TreeEntry* e, uint8_t* out) {
  const uint32_t length = GetVlrfsRecordLength(e->name);
  std::memset(out, 0, length);
  PutLe16(out + VLRFS_REC_LENGTH, static_cast<uint16_t>(length));
  if (e->folder != nullptr) {
    PutLe32(out + VLRFS_REC_SECTOR, e->folder->writer.isoDirectorySector);
    PutLe64(out + VLRFS_REC_SIZE, VlrfsAreaBytes(e->folder));
    PutLe16(out + VLRFS_REC_FLAGS, 1);
  } else {
    const uint64_t size = EntryDataLength(doc, e);
    PutLe32(out + VLRFS_REC_SECTOR, size == 0 ? 0 : e->dataLba);
    PutLe64(out + VLRFS_REC_SIZE, size);
  }
  PutRecordDate(e, out + VLRFS_REC_TIME);
  PutLe16(out + VLRFS_REC_NAME_LENGTH, static_cast<uint16_t>(2 * e->name.size()));
  for (size_t i = 0; i < e->name.size(); ++i) PutLe16(out + VLRFS_REC_NAME + 2 * i, e->name[i]);
  return length;
}

bool WriteVlrfsHeader(ImageDocument* doc, ProgressCallbacks* callbacks) {
  std::array<uint8_t, kVlrfsSector> sector{};
  std::memcpy(sector.data(), kVlrfsMagic, kVlrfsMagicLength);
  uint8_t* root = sector.data() + kVlrfsRootRecordOffset;
  PutLe16(root + VLRFS_REC_LENGTH, kVlrfsRootRecordLength);
  PutLe32(root + VLRFS_REC_SECTOR, doc->rootFolder->writer.isoDirectorySector);
  PutLe64(root + VLRFS_REC_SIZE, VlrfsAreaBytes(doc->rootFolder));
  const std::u16string label = GetVolumeText(doc, VOLUME_TEXT_LABEL);
  for (size_t i = 0; i < label.size() && i < kVlrfsLabelBytes / 2; ++i) {
    PutLe16(sector.data() + kVlrfsLabelOffset + 2 * i, label[i]);
  }
  return ExpectWriteLba(0, u"VLRFSVOL header") && WriteSectorsAtWriteLba(doc, callbacks, sector.data(), 1, true) == 0;
}

bool WriteVlrfsDirectory(ImageDocument* doc, ProgressCallbacks* callbacks, TreeFolder* folder,
                         std::vector<uint8_t>& buffer) {
  if (!ExpectWriteLba(folder->writer.isoDirectorySector, folder->path)) return false;
  const int64_t planned = SectorsFor(VlrfsAreaBytes(folder));
  int64_t written = 0;
  size_t used = 0;
  auto flushWhole = [&]() {
    const size_t whole = used / kVlrfsSector;
    if (whole == 0) return true;
    if (WriteSectorsAtWriteLba(doc, callbacks, buffer.data(), static_cast<int64_t>(whole), true) != 0) return false;
    written += static_cast<int64_t>(whole);
    const size_t rest = used - whole * kVlrfsSector;
    std::memmove(buffer.data(), buffer.data() + whole * kVlrfsSector, rest);
    used = rest;
    return true;
  };
  std::fill(buffer.begin(), buffer.end(), 0);
  for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
    if (!IsWritten(e)) continue;
    const uint32_t length = GetVlrfsRecordLength(e->name);
    if (used + length > buffer.size()) {
      if (!flushWhole()) return false;
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.end(), 0);
    }
    used += PutVlrfsRecord(doc, e, buffer.data() + used);
  }
  if (!flushWhole()) return false;
  // The rest of the area (the tail of the last record, or the one zero sector of an empty
  // folder) up to the planned size.
  while (written < planned) {
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin() + kVlrfsSector, 0);
    if (WriteSectorsAtWriteLba(doc, callbacks, buffer.data(), 1, true) != 0) return false;
    ++written;
    used = 0;
  }
  return written == planned;
}

}  // namespace

uint64_t VlrfsAreaBytes(const TreeFolder* folder) {
  uint64_t total = 0;
  for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
    if (IsWritten(e)) total += GetVlrfsRecordLength(e->name);
  }
  const uint64_t sectors = std::max<uint64_t>(1, (total + kVlrfsSector - 1) / kVlrfsSector);
  return sectors * kVlrfsSector;
}

int WriteVlrfsVolumes(ProgressCallbacks* callbacks) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || doc->rootFolder == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ClearStatusText();
  CallSetItem(callbacks, u"");
  CallReset(callbacks);
  const bool console = callbacks == nullptr;
  // The layout needs every file's size: items of a compressed stream learn theirs now.
  if (!LearnUnknownEntrySizes(doc, callbacks)) {
    CallFinished(callbacks, 0);
    return 0;
  }

  g_writeLba = 0;
  g_nextLayoutLba = 1;
  if (console && doc->optimizeDuplicates == 1) ConsoleProgressHeader(u"Scanning and optimizing files ");
  FindDuplicateFiles(doc, callbacks);
  VlrfsPlan plan;
  if (!Failed()) {
    plan.folders = FoldersInOrder(doc->rootFolder);
    LayoutVlrfsDirectories(plan);
    LayoutVlrfsFiles(doc, plan, callbacks);
  }
  // The source keeps being read within its old size (layoutSectorCount); the volume being
  // written has the planned size, which the container writer takes from sectorCount.
  if (doc->layoutSectorCount == 0) doc->layoutSectorCount = doc->sectorCount;
  doc->sectorCount = static_cast<int32_t>(std::min<int64_t>(g_nextLayoutLba, INT32_MAX));
  if (console && doc->optimizeDuplicates == 1) ConsolePrintf("\r\n");
  FreeDuplicateTables(doc, callbacks);

  bool ok = !Failed();
  if (ok && g_nextLayoutLba > INT32_MAX) {
    g_lastErrorCode = ERR_IMAGE_TOO_LARGE;
    ok = false;
  }
  const uint64_t total = static_cast<uint64_t>(g_nextLayoutLba) * kVlrfsSector;
  CallSetItem(callbacks, u"");
  CallReset(callbacks);
  CallSetTotal(callbacks, total);
  if (console) ConsoleProgressBegin(u"Writing kvf file ", total);

  if (ok) ok = WriteVlrfsHeader(doc, callbacks);
  if (ok) {
    std::vector<uint8_t> buffer(kRecordBufferBytes);
    for (TreeFolder* folder : plan.folders) {
      if (!WriteVlrfsDirectory(doc, callbacks, folder, buffer)) {
        ok = false;
        break;
      }
    }
  }
  if (ok) {
    for (const FileRun& run : plan.files) {
      if (Failed() || !ExpectWriteLba(run.lba, run.entry->name)) {
        ok = false;
        break;
      }
      TreeEntry* e = run.entry;
      const uint8_t* memory = e->memoryData ? e->memoryData.get() : nullptr;
      if (WriteFileData(doc, callbacks, e, memory, e->lba, e->sourcePath, EntryDataLength(doc, e)) != 0) {
        ok = false;
        break;
      }
    }
  }
  if (ok) ok = ExpectWriteLba(g_nextLayoutLba, u"VLRFSVOL end") && !Failed();
  if (!ok && !Failed()) g_lastErrorCode = ERR_OPEN_FAILED;
  CallFinished(callbacks, 0);
  if (console) {
    // The percentage line is finished either way, so that what follows starts a line.
    if (ok) ConsoleProgressEnd();
    ConsolePrintString(std::string_view("\r\n"));
  }
  return ok ? 1 : 0;
}
