// The image job: every step before the first sector is written may refuse the image (a name
// that cannot be made, a file too large for ISO 9660, too many folders, a plan that does not
// fit); only a complete plan with its path tables is written.
#include "filesystems/iso9660/build_image_job.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/dates.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "filesystems/iso9660/image_writer.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/iso9660/path_tables.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "filesystems/virtualimage/virtual_image.h"

namespace {

constexpr uint64_t kIsoFileSizeLimit = uint64_t{1} << 32;

bool Failed() { return g_lastErrorCode.load() != ERR_NONE; }

void SwitchToUdfOnly(ImageDocument* doc) {
  const time_t now = static_cast<time_t>(CurrentImageTime());
  doc->creationTime = now;
  doc->modificationTime = now;
  MakeIsoDirDate(&doc->rootDirectoryRecord[ISO_REC_DATE], now);
  doc->freshDescriptors = 1;
  doc->optimizeDuplicates = 1;
  doc->isoNameLimit = 221;
  doc->jolietLevel = 0;
  doc->jolietNameLimit = 127;
  doc->udfEnabled = 1;
}

// ISO 9660 records hold 32-bit sizes: a file of 4 GiB or more in an image that writes an ISO
// 9660 tree would get a wrapped size there. Such an image is refused with a message naming the
// file. Returns the first such file, or null.
const TreeEntry* FindFileTooLargeForIso(const ImageDocument* doc) {
  std::vector<const TreeFolder*> pending{doc->rootFolder};
  while (!pending.empty()) {
    const TreeFolder* folder = pending.back();
    pending.pop_back();
    if (folder == nullptr) continue;
    for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (e->folder == nullptr && e->size >= kIsoFileSizeLimit) return e;
    }
    for (const TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      pending.push_back(sub);
    }
  }
  return nullptr;
}

void ReportFileTooLargeForIso(const TreeEntry* entry) {
  std::u16string text = GetLangString(
      0, u"%s\r\n\r\nThe maximum allowed file size is 4GB if ISO 9660 is enabled. Turn ISO 9660 off to write "
         u"the image with UDF only.");
  const std::u16string_view name = entry->sourcePath.empty() ? entry->name : entry->sourcePath;
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, name);
  AppMessageBox(text, MB_ICONERROR);
  g_lastErrorCode = ERR_CANCELLED;
}

// Steps up to the plan and the path tables; false when the job must end without writing.
bool PrepareImage(ImageDocument* doc, ProgressCallbacks* callbacks) {
  // The plan needs every file's size: items of a compressed stream learn theirs now.
  if (!LearnUnknownEntrySizes(doc, callbacks)) return false;
  EnableUdfForLargeFiles(doc);
  if (doc->isoDisabled != 0 && doc->udfEnabled == 0) SwitchToUdfOnly(doc);
  if (IsoTreeWritten(doc)) {
    if (const TreeEntry* large = FindFileTooLargeForIso(doc)) {
      ReportFileTooLargeForIso(large);
      return false;
    }
  }
  FreeWriterState(doc);
  if (PrepareTreeForWriting(doc, callbacks) == 0 || Failed()) return false;
  ComputePathTableSectors();
  if (g_consoleMode.load() && doc->optimizeDuplicates != 0) {
    ConsoleProgressHeader(GetLangString(0, u"Scanning and optimizing files "));
  }
  SetSessionStartLba(doc);
  if (g_sessionStartLba == -1) {
    g_lastErrorCode = ERR_CANCELLED;
    return false;
  }
  PlanImageLayout(doc, callbacks, -1);
  if (g_consoleMode.load()) ConsolePrintString(std::string_view("\n"));
  if (Failed()) return false;
  return BuildPathTables(doc) != 0 && !Failed();
}

}  // namespace

int BuildImageJob(ProgressCallbacks* callbacks) {
  // The pause lets a progress window come up first; a console run has none to wait for.
  if (callbacks != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ClearStatusText();
  ImageDocument* doc = callbacks != nullptr && callbacks->document.load() != nullptr ? callbacks->document.load()
                                                                                      : g_currentDocument;
  if (doc != nullptr) doc->truncationAccepted = TRUNCATION_NOT_ASKED;
  if (doc == nullptr || doc->rootFolder == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
  } else if (PrepareImage(doc, callbacks)) {
    const uint64_t total = static_cast<uint64_t>(g_nextLayoutLba) * 2048u;
    if (callbacks != nullptr) {
      CallSetItem(callbacks, u"");
      CallReset(callbacks);
      CallSetTotal(callbacks, total);
    } else if (g_consoleMode.load()) {
      ConsoleProgressBegin(GetLangString(0, u"Writing archive "), total);
    }
    if (doc->writeToVirtualImage == 1) BuildSectorFileMap(doc);
    WriteImage(doc, callbacks);
    if (callbacks == nullptr && g_consoleMode.load()) {
      // The percentage line is finished either way, so that what follows starts a line.
      if (!Failed()) ConsoleProgressEnd();
      ConsolePrintString(std::string_view("\r\n"));
    }
  } else if (!Failed()) {
    // A step refused the image without a code of its own (it has reported why).
    g_lastErrorCode = ERR_CANCELLED;
  }
  const int code = g_lastErrorCode.load();
  if (callbacks != nullptr) {
    CallFinished(callbacks, code);
    callbacks->document = nullptr;
  }
  return code == ERR_NONE ? 1 : 0;
}
