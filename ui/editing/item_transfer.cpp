#include "ui/editing/item_transfer.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "operations/dialogs/qt_text.h"
#include "operations/extraction_engine.h"
#include "operations/selected_items.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace {

// Set while a transfer's items are being extracted: a request that arrives meanwhile (a target
// asking again while the engine's dialog runs) gets nothing rather than a second extraction.
bool g_renderingDropData = false;

// How long a target can be counted on to wait for the files. A Qt program waits 5 seconds from
// its request, which came a little before the extraction started.
constexpr std::chrono::milliseconds kTargetPatience{4000};

// The files of a transfer whose source ended while they were being written (a target that
// stopped waiting, a clipboard taken over), kept for the next drag or copy of the same items.
std::shared_ptr<ItemTransfer> g_readyTransfer;

bool IsFolderItem(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

// The folder of one transfer's files inside the work folder, made private (mkdtemp); empty with
// the failure shown.
std::u16string MakeItemsFolder() { return MakeWorkSubfolder("items-"); }

bool Exists(const std::u16string& path) {
  struct stat info {};
  return ::lstat(platform::Utf16ToUtf8(path).c_str(), &info) == 0;
}

// What one item becomes, worked out before the extraction: afterwards only these strings are
// used, as the tree may have changed while the progress loop ran.
struct PlannedFile {
  std::u16string path;
  bool emptyFolder = false;  // a folder without a record of its own: the engine walks records only
};

bool ExtractIntoWorkFolder(ItemTransfer& transfer) {
  const std::u16string folder = MakeItemsFolder();
  if (folder.empty()) return false;
  ++transfer.extractions;
  transfer.editCount = transfer.document->editCount;
  std::vector<PlannedFile> planned;
  for (const TreeEntry* item : transfer.items) {
    planned.push_back({folder + item->name, IsFolderItem(item) && item->folder == nullptr});
  }
  StopPlayback();
  {
    CSelectedItemList list;
    list.m_destination = folder;
    for (TreeEntry* item : transfer.items) {
      if (item->folder != nullptr) {
        list.AddTreeEntry(item->folder);
      } else if (!item->IsDirectory()) {
        list.AddItem(item);
      }
    }
    // Paths are made relative to the folder the items come from; the folder is new, so nothing
    // is ever asked about files already there.
    g_renderingDropData = true;
    g_overwriteSilently = 1;
    g_extractBaseFolder = transfer.sourceFolder;
    list.ExtractItems();
    g_extractBaseFolder = nullptr;
    g_overwriteSilently = 0;
    g_renderingDropData = false;
  }
  if (g_lastErrorCode.load() != ERR_NONE) return false;
  QList<QUrl> urls;
  for (const PlannedFile& file : planned) {
    if (file.emptyFolder) (void)CreateExtractFolder(file.path);
    if (!Exists(file.path)) {
      // The engine passed an item over without a word (a name no file may have): no list that
      // looks complete while it is not.
      platform::SetLastSystemError(ENOENT);
      AppMessageBox(file.path + u"\r\n\r\n" + GetLangString(1010, u"Extract failed!") + u" " + GetLastErrorText(),
                    MB_ICONERROR);
      g_lastErrorCode = ERR_WRITE_FAILED;
      return false;
    }
    urls.push_back(QUrl::fromLocalFile(ToQString(file.path)));
  }
  transfer.urls = std::move(urls);
  return true;
}

// Takes over the files kept ready for the same items of the unchanged document; they are this
// transfer's from then on.
bool AdoptReadyFiles(ItemTransfer& transfer) {
  const std::shared_ptr<ItemTransfer> ready = g_readyTransfer;
  if (!ready || ready->document != transfer.document || ready->sourceFolder != transfer.sourceFolder ||
      ready->items != transfer.items || ready->editCount != transfer.document->editCount) {
    return false;
  }
  g_readyTransfer.reset();
  // A target may have taken them after all (a paste that still waited, a cut moving them away).
  for (const QUrl& url : ready->urls) {
    if (!Exists(ToU16(url.toLocalFile()))) return false;
  }
  transfer.urls = ready->urls;
  transfer.editCount = ready->editCount;
  transfer.extracted = true;
  return true;
}

void ShowLater(std::u16string text) {
  // After the window system's request has been answered: the target may still be waiting.
  QTimer::singleShot(0, QCoreApplication::instance(), [text = std::move(text)] { AppMessageBox(text, MB_ICONWARNING); });
}

// Tells the user when the files were ready too late for the target that asked for them.
void ReportLateFiles(const ItemTransfer& transfer, bool slow) {
  if (transfer.drag) {
    // The drag ends when its target has finished with the drop: before the files were handed
    // over, it went on without them.
    if (transfer.sourceEnded) {
      ShowLater(GetLangString(0, u"The files were not ready before the program they were dropped on stopped waiting for "
                                 u"them. They are ready now: drag them there again."));
    }
    return;
  }
  if (!slow) return;
  ShowLater(transfer.sourceEnded
                ? GetLangString(0, u"Preparing the files took longer than some programs wait for a paste. If nothing "
                                   u"arrived, copy them and paste again: the files are ready now.")
                : GetLangString(0, u"Preparing the files took longer than some programs wait for a paste. If nothing "
                                   u"arrived, paste again: the files are ready now."));
}

}  // namespace

bool CanRenderItemFiles(const ItemTransfer& transfer) {
  if (transfer.extracted) return true;
  if (transfer.document == nullptr || transfer.document != g_currentDocument || transfer.items.empty()) return false;
  return !(transfer.failed && g_lastErrorCode.load() != ERR_NONE);
}

bool RenderItemFiles(const std::shared_ptr<ItemTransfer>& transfer) {
  ItemTransfer& t = *transfer;
  if (t.extracted) return true;
  // Not for another document, not while another operation (or this one's extraction) runs.
  if (!CanRenderItemFiles(t)) return false;
  if (g_renderingDropData || g_progressWindow.load() != nullptr) return false;
  // A target that looks at the data while the drag is still held gets it at the drop.
  if (t.dragLoop && QGuiApplication::mouseButtons() != Qt::NoButton) return false;
  // A failure was shown once; the user's next command (which clears the error) may try again.
  t.failed = false;
  if (AdoptReadyFiles(t)) return true;
  const auto started = std::chrono::steady_clock::now();
  if (!ExtractIntoWorkFolder(t)) {
    t.failed = true;
    return false;
  }
  t.extracted = true;
  if (t.sourceEnded) g_readyTransfer = transfer;
  ReportLateFiles(t, std::chrono::steady_clock::now() - started >= kTargetPatience);
  return true;
}

void DetachTransferItem(ItemTransfer& transfer, const TreeEntry* entry, const TreeFolder* folder) {
  std::erase_if(transfer.items, [&](const TreeEntry* item) {
    if (item == entry) return true;
    if (folder == nullptr) return false;
    if (item->folder == folder) return true;
    for (const TreeFolder* f = item->parentFolder; f != nullptr; f = f->parentFolder == f ? nullptr : f->parentFolder) {
      if (f == folder) return true;
    }
    return false;
  });
  transfer.held = std::unordered_set<const TreeEntry*>(transfer.items.begin(), transfer.items.end());
  if (folder != nullptr && folder == transfer.sourceFolder) transfer.sourceFolder = nullptr;
}

void ForgetReadyItemFiles() { g_readyTransfer.reset(); }
