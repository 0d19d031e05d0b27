// Plans where every structure and every file of the image goes, in the order the writer emits
// them. See layout_plan.h for the order of the areas.
#include "filesystems/iso9660/layout_plan.h"

#include <algorithm>
#include <limits>

#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "filesystems/eltorito/boot_catalog.h"
#include "filesystems/iso9660/identical_files.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "filesystems/iso9660/writer_tree_walk.h"
#include "filesystems/udf/udf_writer.h"
#include "filesystems/vcd/video_cd.h"

int64_t g_layoutStartLba = 0;
int64_t g_nextLayoutLba = 0;
int32_t g_isoFolderNumber = 1;
int32_t g_jolietFolderNumber = 1;
std::array<uint32_t, 4> g_isoPathTableLba{};
std::array<uint32_t, 4> g_jolietPathTableLba{};
int32_t g_isoPathTableSectors = 0;
int32_t g_jolietPathTableSectors = 0;
std::vector<PlannedFileRun> g_plannedFileRuns;
int64_t g_fileDataStartLba = 0;
int64_t g_fileDataEndLba = 0;
PlannedStructures g_plannedStructures;

namespace {

// Every address of ISO 9660 and UDF is 32 bits; the plan must end below that.
constexpr int64_t kMaxImageSectors = int64_t{std::numeric_limits<uint32_t>::max()};

bool Failed() { return g_lastErrorCode.load() != ERR_NONE; }

// A plan that would not fit 32-bit sector addresses is refused before anything is written.
bool CheckImageSize() {
  if (g_nextLayoutLba <= kMaxImageSectors) return true;
  AppMessageBox(GetLangString(0, u"The image would be too large."), MB_ICONERROR);
  g_lastErrorCode = ERR_IMAGE_TOO_LARGE;
  return false;
}

bool RewriteMode() { return g_rewriteMultisession.load() != 0; }

// Places one file in mode 0; false stops the walk (g_lastErrorCode is set).
bool PlaceFile(ImageDocument* doc, TreeEntry* entry, ProgressCallbacks* callbacks) {
  if (entry->dataLba != 0 || entry->size == 0) return true;
  // The new session's first sectors are copied over the start of the disc, the whole area
  // whatever its descriptors take of it, and only it (the file entries of a large UDF tree
  // reach past it and are read where the session holds them): data kept from the disc must not
  // lie there, as on a disc whose first session another program wrote.
  if (doc->discSession.previousSessionCopy && entry->lba != 0 && entry->lba < kRewriteDescriptorArea) {
    g_lastErrorCode = ERR_SOURCE_READ_FAILED;
    ReportBurnMessage(1, "%s",
                      "This imported disc has been written by other program. Kestrun can not append data to it.");
    return false;
  }
  if (KeepsItsDataOnTheDisc(entry)) {
    entry->dataLba = entry->lba;
    return true;
  }
  if (entry->placement == 0) {
    const int64_t sectors = SectorsFor(entry->size);
    entry->dataLba = static_cast<uint32_t>(g_nextLayoutLba);
    g_plannedFileRuns.push_back({entry, g_nextLayoutLba, sectors});
    g_nextLayoutLba += sectors;
    if (!CheckImageSize()) return false;
    MatchDuplicateFile(doc, entry, callbacks);
    return !Failed();
  }
  if (entry->placement < kPlacementMarkerFirst) entry->dataLba = entry->placement;
  return true;
}

}  // namespace

bool IsoTreeWritten(const ImageDocument* doc) { return doc->isoDisabled == 0; }
bool JolietTreeWritten(const ImageDocument* doc) { return IsoTreeWritten(doc) && doc->jolietLevel != 0; }
bool UdfTreeWritten(const ImageDocument* doc) { return doc->udfEnabled != 0; }

bool KeepsItsDataOnTheDisc(const TreeEntry* entry) {
  return g_sessionStartLba != 0 && entry->lba != 0 && !entry->memoryData;
}

int SetSessionStartLba(ImageDocument* doc) {
  g_sessionStartLba = 0;
  if (doc != nullptr && doc->writeToVirtualImage != 0 && doc->discSession.appendToDisc != 0 &&
      doc->discSession.sessionsOnDisc >= 1) {
    g_sessionStartLba = doc->discSession.nextWritableAddress;
  }
  return 0;
}

int32_t PathTableSectorsFor(uint32_t bytes) {
  const int32_t sectors = static_cast<int32_t>((uint64_t{bytes} + 2047u) / 2048u);
  return (sectors + 1) & ~1;
}

void ComputePathTableSectors() {
  g_isoPathTableSectors = PathTableSectorsFor(g_isoPathTableSize);
  g_jolietPathTableSectors = PathTableSectorsFor(g_jolietPathTableSize);
}

namespace {

// Numbers the folders of one tree and, in mode 0, places each directory that has no sector yet.
void NumberAndPlaceDirectories(TreeFolder* root, int mode, WriterOrder order) {
  const bool iso = order == WriterOrder::kIso;
  ForEachFolder(root, order, [&](TreeFolder* f, TreeEntry*) {
    int32_t& number = iso ? f->writer.isoFolderNumber : f->writer.jolietFolderNumber;
    uint32_t& sector = iso ? f->writer.isoDirectorySector : f->writer.jolietDirectorySector;
    number = iso ? g_isoFolderNumber++ : g_jolietFolderNumber++;
    if (mode == 1) {
      sector = 0;
    } else if (sector == 0) {
      sector = static_cast<uint32_t>(g_nextLayoutLba);
      g_nextLayoutLba += SectorsFor(iso ? f->writer.isoDirectorySize : f->writer.jolietDirectorySize);
    }
    return true;
  });
}

}  // namespace

void AssignIsoDirectoryExtents(ImageDocument*, TreeFolder* folder, int mode) {
  NumberAndPlaceDirectories(folder, mode, WriterOrder::kIso);
}

void AssignDirectoryExtents(ImageDocument*, TreeFolder* folder, int mode) {
  NumberAndPlaceDirectories(folder, mode, WriterOrder::kJoliet);
}

int AssignFileExtents(ImageDocument* doc, TreeFolder* folder, int mode, ProgressCallbacks* callbacks) {
  const bool ok = ForEachFolder(folder, WriterOrder::kIso, [&](TreeFolder* f, TreeEntry*) {
    for (TreeEntry* e = f->writer.firstIso; e != nullptr; e = e->writer.nextIso) {
      if (e->IsDirectory() || e->IsDotEntry()) continue;
      if (mode == 1) {
        e->dataLba = 0;
      } else if (!PlaceFile(doc, e, callbacks)) {
        return false;
      }
    }
    return true;
  });
  return ok ? 0 : -1;
}

void AllocateIsoPathTables() {
  const auto n = static_cast<uint32_t>(g_isoPathTableSectors);
  g_isoPathTableLba = {static_cast<uint32_t>(g_nextLayoutLba), 0, static_cast<uint32_t>(g_nextLayoutLba) + n, 0};
  g_nextLayoutLba += 2 * int64_t{n};
}

void AllocateJolietPathTables() {
  const auto n = static_cast<uint32_t>(g_jolietPathTableSectors);
  g_jolietPathTableLba = {static_cast<uint32_t>(g_nextLayoutLba), 0, static_cast<uint32_t>(g_nextLayoutLba) + n,
                          0};
  g_nextLayoutLba += 2 * int64_t{n};
}

void ReserveDescriptorArea(ImageDocument*) {
  g_nextLayoutLba = std::max(g_nextLayoutLba, g_layoutStartLba + kRewriteDescriptorArea);
}

namespace {

// Everything between identical-file detection and the sector count; stops at the first part
// that leaves an error.
void PlanSteps(ImageDocument* doc, ProgressCallbacks* callbacks, int64_t start) {
  const bool iso = IsoTreeWritten(doc);
  const bool joliet = JolietTreeWritten(doc);
  const bool udf = UdfTreeWritten(doc);
  const bool boot = iso && doc->bootCatalog != nullptr;
  PlannedStructures& at = g_plannedStructures;

  g_isoFolderNumber = 1;
  g_jolietFolderNumber = 1;
  AssignIsoDirectoryExtents(doc, doc->rootFolder, 1);
  AssignDirectoryExtents(doc, doc->rootFolder, 1);
  AssignFileExtents(doc, doc->rootFolder, 1, callbacks);

  g_layoutStartLba = start;
  g_nextLayoutLba = start + kSystemAreaSectors;
  if (iso) {
    at.primaryDescriptor = g_nextLayoutLba++;
    if (boot) at.bootRecord = g_nextLayoutLba++;
    if (joliet) at.jolietDescriptor = g_nextLayoutLba++;
    at.setTerminator = g_nextLayoutLba++;
  }
  if (udf) {
    at.udfRecognition = g_nextLayoutLba;
    g_nextLayoutLba = PlanUdfRecognition(doc, static_cast<uint32_t>(start), static_cast<uint32_t>(g_nextLayoutLba));
  }
  if (iso) at.marker = g_nextLayoutLba++;
  if (udf) {
    at.udfArea = g_nextLayoutLba;
    g_nextLayoutLba = PlanUdfDescriptorArea(doc, static_cast<uint32_t>(start), static_cast<uint32_t>(g_nextLayoutLba));
    if (Failed()) return;
    at.udfAreaEnd = g_nextLayoutLba;
  }
  if (iso) {
    if (RewriteMode()) ReserveDescriptorArea(doc);
    AllocateIsoPathTables();
    if (joliet) AllocateJolietPathTables();
    g_isoFolderNumber = 1;
    g_jolietFolderNumber = 1;
    AssignIsoDirectoryExtents(doc, doc->rootFolder, 0);
    if (joliet) AssignDirectoryExtents(doc, doc->rootFolder, 0);
    if (boot) {
      at.bootArea = g_nextLayoutLba;
      g_nextLayoutLba = PlanBootCatalog(doc, static_cast<uint32_t>(start), static_cast<uint32_t>(g_nextLayoutLba));
      at.bootAreaEnd = g_nextLayoutLba;
    }
    if (!CheckImageSize()) return;
  }
  g_fileDataStartLba = g_nextLayoutLba;
  // A Video CD's structure files sit at fixed sectors: they are planned (and written) first.
  if (doc->videoCdKind != 0 && !PlaceVideoCdStructureFiles(doc)) return;
  if (AssignFileExtents(doc, doc->rootFolder, 0, callbacks) != 0 || Failed()) return;
  g_fileDataEndLba = g_nextLayoutLba;
  if (doc->videoCdKind != 0 && !FinishVideoCdPlan(doc)) return;
  // A Video CD's data track is followed by its own tracks, which its layout places itself.
  if (iso && doc->videoCdKind == 0) {
    at.tailPadding = g_nextLayoutLba;
    g_nextLayoutLba += kTailPaddingSectors;
    if (!CheckImageSize()) return;
  }
  if (udf) {
    at.closingAnchor = g_nextLayoutLba;
    g_nextLayoutLba = PlanUdfPartitionEnd(doc, static_cast<uint32_t>(g_nextLayoutLba));
    CheckImageSize();
  }
}

}  // namespace

int PlanImageLayout(ImageDocument* doc, ProgressCallbacks* callbacks, int64_t startLba) {
  g_plannedFileRuns.clear();
  g_plannedStructures = PlannedStructures{};
  g_fileDataStartLba = 0;
  g_fileDataEndLba = 0;
  if (doc == nullptr || doc->rootFolder == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return 1;
  }
  FindDuplicateFiles(doc, callbacks);
  if (!Failed()) {
    const int64_t start = startLba == -1 ? int64_t{g_sessionStartLba} : startLba;
    PlanSteps(doc, callbacks, start);
  }
  // Files are matched while their data is placed: the scan ends with the plan.
  if (g_consoleMode.load() && doc->optimizeDuplicates != 0) ConsoleProgressEnd();
  if (!Failed()) {
    if (doc->sectorCount == 0) doc->sectorCount = doc->layoutSectorCount;
    doc->layoutSectorCount = static_cast<int32_t>(std::min<int64_t>(g_nextLayoutLba, INT32_MAX));
  }
  FreeDuplicateTables(doc, callbacks);
  return 1;
}
