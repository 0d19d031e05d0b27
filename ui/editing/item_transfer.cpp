#include "ui/editing/item_transfer.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "operations/dialogs/qt_paths.h"
#include "operations/dialogs/qt_text.h"
#include "operations/extraction_engine.h"
#include "operations/selected_items.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "ui/editing/drag_time_files.h"
#include "ui/editing/selection_answers.h"

namespace {

// Set while a transfer's items are being extracted: a request that arrives meanwhile (a target
// asking again while the engine's dialog runs) gets nothing rather than a second extraction.
bool g_renderingDropData = false;

// How long a target can be counted on to wait for the files. A Qt program waits 5 seconds from
// its request, which came a little before the extraction started.
constexpr std::chrono::milliseconds kTargetPatience{4000};

// The files of a transfer whose source ended while they were being written (a target that
// stopped waiting, a clipboard taken over), or that were written after a drag for a target that
// had asked during it, kept for the next drag or copy of the same items.
std::shared_ptr<ItemTransfer> g_readyTransfer;

// Set while a drag's loop runs: no request starts an extraction (whose dialog runs a loop).
bool g_dragLoopRunning = false;
// The transfers a request was refused for during the running (or last) drag loop.
std::vector<std::shared_ptr<ItemTransfer>> g_askedDuringDrag;
// Whether the last drag ended owing no target its files.
bool g_lastDragOwedNothing = false;

// How long after a drag a request at the drop may come before what was asked for during the
// drag is written without one: a target asks as soon as the drop reaches it.
constexpr std::chrono::milliseconds kDropRequestGrace{1000};
// How often the writing waits for another operation to end first.
constexpr std::chrono::milliseconds kBusyRetry{500};

bool IsFolderItem(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

// The folder of one transfer's files inside the work folder, made private (mkdtemp); empty with
// the failure shown.
std::u16string MakeItemsFolder() { return MakeWorkSubfolder(kTransferFolderPrefix); }

bool Exists(const std::u16string& path) {
  struct stat info {};
  return ::lstat(platform::Utf16ToUtf8(path).c_str(), &info) == 0;
}

bool ExtractIntoWorkFolder(ItemTransfer& transfer) {
  const std::u16string folder = MakeItemsFolder();
  if (folder.empty()) return false;
  ++transfer.extractions;
  transfer.editCount = transfer.document->editCount;
  const ItemFilesPlan planned = PlanItemFiles(transfer, folder);
  StopPlayback();
  {
    CSelectedItemList list;
    FillSelectedItems(transfer, folder, &list);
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
  std::u16string missing;
  if (!CollectItemFiles(planned, &transfer.urls, &missing)) {
    // The engine passed an item over without a word (a name no file may have): no list that
    // looks complete while it is not.
    platform::SetLastSystemError(ENOENT);
    AppMessageBox(missing + u"\r\n\r\n" + GetLangString(1010, u"Extract failed!") + u" " + GetLastErrorText(),
                  MB_ICONERROR);
    g_lastErrorCode = ERR_WRITE_FAILED;
    return false;
  }
  return true;
}

void ShowLater(std::u16string text) {
  // After the window system's request has been answered: the target may still be waiting.
  QTimer::singleShot(0, QCoreApplication::instance(), [text = std::move(text)] { AppMessageBox(text, MB_ICONWARNING); });
}

// Whether the files may have come too late for the target that asked for them. The drag ends
// when its target has finished with the drop: before the files were handed over, it went on
// without them. A target still asking again after it stopped waiting once does not get them
// either: its toolkit takes the late answer for the new request's.
bool MayBeLate(const ItemTransfer& transfer, bool slow) { return slow || (transfer.drag && transfer.sourceEnded); }

// Tells the user that the files came too late for the target that asked for them.
void ReportLateFiles(const ItemTransfer& transfer) {
  if (transfer.drag) {
    ShowLater(GetLangString(0, u"The files were not ready before the program they were dropped on stopped waiting for "
                               u"them. They are ready now: drag them there again."));
    return;
  }
  ShowLater(transfer.sourceEnded
                ? GetLangString(0, u"Preparing the files took longer than some programs wait for a paste. If nothing "
                                   u"arrived, copy them and paste again: the files are ready now.")
                : GetLangString(0, u"Preparing the files took longer than some programs wait for a paste. If nothing "
                                   u"arrived, paste again: the files are ready now."));
}

void NoteAskedDuringDrag(const std::shared_ptr<ItemTransfer>& transfer) {
  if (std::find(g_askedDuringDrag.begin(), g_askedDuringDrag.end(), transfer) == g_askedDuringDrag.end()) {
    g_askedDuringDrag.push_back(transfer);
  }
}

// Writes the files a target asked for during a drag, when no request since has written them,
// and tells the user they are ready for the next try.
void WriteFilesAskedDuringDrag(const std::shared_ptr<ItemTransfer>& transfer) {
  ItemTransfer& t = *transfer;
  if (t.extracted || t.extractions > 0 || !CanRenderItemFiles(t)) return;
  if (g_renderingDropData || g_progressWindow.load() != nullptr || g_dragLoopRunning) {
    QTimer::singleShot(kBusyRetry, QCoreApplication::instance(), [transfer] { WriteFilesAskedDuringDrag(transfer); });
    return;
  }
  t.failed = false;
  if (!AdoptReadyItemFiles(t) && !ExtractIntoWorkFolder(t)) {
    // The engine has shown why.
    t.failed = true;
    return;
  }
  t.extracted = true;
  // The next drag is a new source: it finds the files here. The clipboard keeps its own.
  if (t.drag || t.sourceEnded) g_readyTransfer = transfer;
  std::u16string text;
  if (t.drag) {
    text = GetLangString(0, u"The files were not ready when the program they were dragged to asked for them. They are "
                            u"ready now: drag them there again.");
  } else if (t.sourceEnded) {
    text = GetLangString(0, u"The files were not ready when a program asked to paste them. They are ready now: copy "
                            u"them and paste again.");
  } else {
    text = GetLangString(0, u"The files were not ready when a program asked to paste them. They are ready now: paste "
                            u"again.");
  }
  AppMessageBox(text, MB_ICONWARNING);
}

}  // namespace

ItemFilesPlan PlanItemFiles(const ItemTransfer& transfer, const std::u16string& folder) {
  ItemFilesPlan planned;
  for (const TreeEntry* item : transfer.items) {
    planned.files.push_back({folder + item->name, IsFolderItem(item) && item->folder == nullptr});
  }
  planned.modes = PlanTransferItemModes(folder, transfer.items);
  return planned;
}

void FillSelectedItems(const ItemTransfer& transfer, const std::u16string& folder, CSelectedItemList* list) {
  list->m_destination = folder;
  for (TreeEntry* item : transfer.items) {
    if (item->folder != nullptr) {
      list->AddTreeEntry(item->folder);
    } else if (!item->IsDirectory()) {
      list->AddItem(item);
    }
  }
}

bool CollectItemFiles(const ItemFilesPlan& planned, QList<QUrl>* urls, std::u16string* missing) {
  ApplyTransferItemModes(planned.modes);
  QList<QUrl> found;
  for (const PlannedItemFile& file : planned.files) {
    if (file.emptyFolder) (void)CreateExtractFolder(file.path);
    if (!Exists(file.path)) {
      *missing = file.path;
      return false;
    }
    found.push_back(LocalFileUrl(file.path));
  }
  *urls = std::move(found);
  return true;
}

QByteArray FileListText(const ItemTransfer& transfer, bool gnomeCopiedFiles) {
  QByteArray text;
  if (!gnomeCopiedFiles) {
    for (const QUrl& url : transfer.urls) text += url.toEncoded() + "\r\n";
    return text;
  }
  text = transfer.cut ? "cut" : "copy";
  for (const QUrl& url : transfer.urls) text += "\n" + url.toEncoded();
  return text;
}

bool AdoptReadyItemFiles(ItemTransfer& transfer) {
  const std::shared_ptr<ItemTransfer> ready = g_readyTransfer;
  if (!ready || ready->document != transfer.document || ready->sourceFolder != transfer.sourceFolder ||
      ready->items != transfer.items || ready->editCount != transfer.document->editCount) {
    return false;
  }
  g_readyTransfer.reset();
  // A target may have taken them after all (a paste that still waited, a cut moving them away).
  for (const QUrl& url : ready->urls) {
    if (!Exists(LocalPathOfUrl(url).value_or(std::u16string()))) return false;
  }
  transfer.urls = ready->urls;
  transfer.editCount = ready->editCount;
  transfer.extracted = true;
  return true;
}

void BeginItemDragLoop(const std::shared_ptr<ItemTransfer>& transfer) {
  g_dragLoopRunning = true;
  g_askedDuringDrag.clear();
  BeginDragTimeFiles(transfer);
}

void EndItemDragLoop(bool dragOwesNothing, bool takenElsewhere) {
  g_dragLoopRunning = false;
  g_lastDragOwedNothing = dragOwesNothing;
  EndDragTimeFiles(dragOwesNothing, takenElsewhere);
  std::vector<std::shared_ptr<ItemTransfer>> asked;
  asked.swap(g_askedDuringDrag);
  for (std::shared_ptr<ItemTransfer>& transfer : asked) {
    if (transfer->drag && dragOwesNothing) continue;
    QTimer::singleShot(kDropRequestGrace, QCoreApplication::instance(),
                       [transfer = std::move(transfer)] { WriteFilesAskedDuringDrag(transfer); });
  }
}

void OweItemFilesAfterDrag(const std::shared_ptr<ItemTransfer>& transfer) {
  if (g_dragLoopRunning) {
    NoteAskedDuringDrag(transfer);
    return;
  }
  if (transfer->drag && g_lastDragOwedNothing) return;
  QTimer::singleShot(kDropRequestGrace, QCoreApplication::instance(), [transfer] { WriteFilesAskedDuringDrag(transfer); });
}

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
  if (g_dragLoopRunning) {
    // Files written before are handed out at once; writing them would run a loop inside the
    // drag's.
    if (AdoptReadyItemFiles(t)) return true;
    NoteAskedDuringDrag(transfer);
    return false;
  }
  // A failure was shown once; the user's next command (which clears the error) may try again.
  t.failed = false;
  if (AdoptReadyItemFiles(t)) return true;
  // Taken before the extraction's loop runs other requests.
  const std::optional<SelectionAnswer> answer = TakeRequestBeingAnswered();
  const auto started = std::chrono::steady_clock::now();
  if (!ExtractIntoWorkFolder(t)) {
    t.failed = true;
    return false;
  }
  t.extracted = true;
  const bool slow = std::chrono::steady_clock::now() - started >= kTargetPatience;
  // A drag told to be made again is a new source: it finds the files here.
  if (t.sourceEnded || (t.drag && slow)) g_readyTransfer = transfer;
  if (!MayBeLate(t, slow)) return true;
  if (!answer) {
    ReportLateFiles(t);
    return true;
  }
  // Whether the asker still took them shows once the answer is written, after this returns.
  WhenAnswerSettled(*answer, [transfer](bool taken) {
    if (!taken) ReportLateFiles(*transfer);
  });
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
