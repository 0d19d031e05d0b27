#include "ui/editing/add_files_job.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/items_not_added.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "operations/dialogs/qt_text.h"
#include "platform/file_io.h"
#include "platform/utf.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"
#include "ui/views/view_refresh.h"

namespace {

constexpr int kTimerMs = 100;
constexpr int kCallsPerCheck = 17;
constexpr uint64_t kTextIntervalMs = 2000;
constexpr uint64_t kRefreshIntervalMs = 5000;
constexpr int kLiveRefreshRowLimit = 2000;

// The one running job; the per-entry callback of the tree code has no context of its own.
std::atomic<CAddFilesProgressDlg*> g_addFilesDlg{nullptr};

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool PathExists(const std::u16string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(platform::Utf16ToUtf8(path)), error);
}

QString CountsText(int folders, int files) {
  std::u16string text = GetLangString(570, u"%d Folder(s), %d File(s)");
  for (int value : {folders, files}) {
    const size_t at = text.find(u"%d");
    if (at == std::u16string::npos) break;
    text.replace(at, 2, platform::Utf8ToUtf16(std::to_string(value)));
  }
  return ToQString(text);
}

QString SizeText(uint64_t bytes) {
  return ToQString(FormatSize(bytes) + u"(" + FormatThousands(bytes) + u" " + GetLangString(1470, u"bytes") + u")");
}

// Cancel, a name clash answered Cancel, a problem answered No, or a failure that ended the add
// (each item it kept out was named): a task list does not go on to save a partial add.
bool Stopped() { return g_lastErrorCode.load() != ERR_NONE; }

}  // namespace

int AddJobEntryCallback(TreeEntry* entry) {
  CAddFilesProgressDlg* dialog = g_addFilesDlg.load();
  return dialog != nullptr ? dialog->OnEntryAdded(entry) : 1;
}

CAddFilesProgressDlg::CAddFilesProgressDlg(AddFilesRequest request, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), request_(std::move(request)) {
  setWindowTitle(LangText(0, u"Adding to the archive ..."));
  auto* layout = new QVBoxLayout(this);
  counts_ = WithCtrlId(new QLabel(this), IDC_ADD_COUNTS);
  size_ = WithCtrlId(new QLabel(this), IDC_ADD_SIZE);
  wait_ = WithCtrlId(new QLabel(this), IDC_ADD_WAIT);
  wait_->setMinimumWidth(260);
  for (QLabel* label : {wait_, counts_, size_}) layout->addWidget(label);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = WithCtrlId(new QPushButton(LangText(0, u"Cancel"), this), IDCANCEL);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &CAddFilesProgressDlg::reject);
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CAddFilesProgressDlg::OnTimer);
}

CAddFilesProgressDlg::~CAddFilesProgressDlg() {
  // Never left running: Finish joins it, and a dialog that is torn down early lets it go on to
  // its end first (it holds no question then, the UI thread being here).
  if (scanner_.joinable()) {
    {
      std::lock_guard guard(gateLock_);
      pauseRequested_ = false;
    }
    cancelled_ = true;
    gateChanged_.notify_all();
    scanner_.join();
  }
  if (g_addFilesDlg.load() == this) g_addFilesDlg = nullptr;
}

void CAddFilesProgressDlg::showEvent(QShowEvent* event) {
  CSkinDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  // The scanner starts once the dialog's own event loop runs, so its questions have a parent.
  QTimer::singleShot(0, this, &CAddFilesProgressDlg::StartScanner);
}

void CAddFilesProgressDlg::StartScanner() {
  ImageDocument* doc = g_currentDocument;
  savedProgressWindow_ = g_progressWindow.exchange(static_cast<OperationWindow>(this));
  g_overwriteMode = -1;
  ClearStatusText();
  shownFolder_ = g_currentFolder;
  treeNeedsExpanding_ = doc->rootFolder != nullptr && doc->rootFolder->firstSubfolder == nullptr;
  CISOFileView* files = MainFileView();
  liveRefresh_ = files != nullptr && files->List()->Model()->rowCount() < kLiveRefreshRowLimit;
  g_addFilesDialogActive = 1;
  g_addFilesLiveUpdate = liveRefresh_ ? 1 : 0;
  savedNameIndexes_ = doc->useNameIndexes;
  doc->useNameIndexes = 1;  // bulk add: names are looked up through the folders' indexes
  g_addFilesDlg = this;
  g_entryAddedCallback = &AddJobEntryCallback;
  wait_->setText(LangText(580, u"Please wait"));
  timer_->start(kTimerMs);
  scanner_ = std::thread([this] { ScannerMain(); });
}

void CAddFilesProgressDlg::ScannerMain() {
  SetAddJournal(&journal_);
  // What was dropped or pasted may be gone before the save (another window's files go with it):
  // the document keeps its own. A long copy stops at Cancel as the adding does, at the gate.
  const OwnCopies ownCopies{[this](uint64_t) {
    ParkAtGate();
    return !cancelled_.load();
  }};
  if (request_.source == AddSource::kDropped) SetAddOwnCopies(&ownCopies);
  const auto stopped = [] { return g_lastErrorCode.load() != ERR_NONE || g_overwriteMode.load() == ANSWER_CANCEL; };
  if (request_.source == AddSource::kFolderContents) {
    const std::u16string folder = request_.paths.empty() ? std::u16string() : request_.paths.front();
    if (request_.addFolderItself) {
      if (!PathExists(folder)) {
        AppMessageBox(folder + u"\r\n\r\n" + GetLangString(590, u"The folder does not exist."), MB_ICONINFORMATION);
      } else {
        AddOnePath(folder);
      }
    } else {
      AddFolderContentsOf(folder);
    }
  } else {
    for (const std::u16string& path : request_.paths) {
      if (AddStoppedOnFailure()) {
        NoteItemNotAdded(path);
        continue;
      }
      if (stopped() || cancelled_.load()) break;
      // A link that leads nowhere (or round in a loop) is there to be named; only a path that is
      // itself gone is passed over.
      if (request_.source == AddSource::kDropped && !platform::StatPath(path, /*followLinks=*/false)) continue;
      AddOnePath(path);
    }
  }
  SetAddJournal(nullptr);
  SetAddOwnCopies(nullptr);
  ReportItemsNotAdded();
  done_ = true;
}

void CAddFilesProgressDlg::AddOnePath(const std::u16string& path) { (void)AddPathToDocument(request_.target, path); }

void CAddFilesProgressDlg::AddFolderContentsOf(const std::u16string& folder) {
  if (folder.empty() || folder.size() >= kMaxAddPathLength) return;
  const std::optional<platform::FileStat> info = platform::StatPath(folder);
  if (!info) {
    AppMessageBox(folder + u"\r\n\r\n" + GetLangString(590, u"The folder does not exist."), MB_ICONINFORMATION);
    return;
  }
  // A controller that names a file would otherwise see nothing happen.
  if (info->type != platform::FileType::kDirectory) {
    AppMessageBox(folder + u"\r\n\r\n" +
                      GetLangString(0, u"This is not a folder. Only the contents of a folder can be added this "
                                       u"way; nothing was added."),
                  MB_ICONINFORMATION);
    return;
  }
  std::error_code error;
  std::filesystem::directory_iterator it(std::filesystem::path(platform::Utf16ToUtf8(folder)), error);
  if (error) {
    AppMessageBox(folder + u"\r\n\r\n" + platform::Utf8ToUtf16(error.message()), MB_ICONERROR);
    return;
  }
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::u16string path = platform::Utf8ToUtf16(it->path().string());
    if (AddStoppedOnFailure()) {
      NoteItemNotAdded(path);
      continue;
    }
    if (g_lastErrorCode.load() != ERR_NONE || g_overwriteMode.load() == ANSWER_CANCEL) break;
    if (path.size() + 2 > kMaxAddPathLength) break;
    AddOnePath(path);
  }
}

int CAddFilesProgressDlg::OnEntryAdded(TreeEntry* entry) {
  if (entry->parentFolder == shownFolder_) currentFolderTouched_ = true;
  if (entry->folder != nullptr || entry->IsDirectory()) {
    ++folders_;
  } else {
    ++files_;
    bytes_ += entry->size;
  }
  if (++callCount_ >= kCallsPerCheck) {
    callCount_ = 0;
    const uint64_t now = NowMs();
    if (now - lastTextTick_ >= kTextIntervalMs) {
      lastTextTick_ = now;
      shownFolders_ = folders_.load();
      shownFiles_ = files_.load();
      shownBytes_ = bytes_.load();
      textsChanged_ = true;
    }
    if (now - lastRefreshTick_ >= kRefreshIntervalMs) {
      lastRefreshTick_ = now;
      RunOnUiThread([this] { RefreshViewsNow(); });
    }
  }
  ParkAtGate();
  return cancelled_.load() ? 0 : 1;
}

void CAddFilesProgressDlg::ParkAtGate() {
  std::unique_lock lock(gateLock_);
  if (!pauseRequested_) return;
  parked_ = true;
  // The question is asked while the scanner waits here, never in the middle of an entry.
  QMetaObject::invokeMethod(this, &CAddFilesProgressDlg::AskWhetherToCancel, Qt::QueuedConnection);
  gateChanged_.wait(lock, [this] { return !pauseRequested_; });
  parked_ = false;
}

// Runs on the UI thread while the scanner waits for it.
void CAddFilesProgressDlg::RefreshViewsNow() {
  if (liveRefresh_ && currentFolderTouched_.load()) {
    RefreshMainList();
    CISOFileView* files = MainFileView();
    if (files == nullptr || files->List()->Model()->rowCount() >= kLiveRefreshRowLimit) {
      liveRefresh_ = false;
      g_addFilesLiveUpdate = 0;
    }
  }
  if (CISOTreeView* tree = MainTreeView()) {
    tree->RebuildSubfolders(request_.target);
    if (treeNeedsExpanding_) {
      tree->Tree()->expand(tree->Model()->RootIndex());
      treeNeedsExpanding_ = false;
    }
  }
}

void CAddFilesProgressDlg::reject() {
  if (done_.load() || !started_) return;
  std::lock_guard guard(gateLock_);
  pauseRequested_ = true;
}

void CAddFilesProgressDlg::AskWhetherToCancel() {
  const int answer =
      AppMessageBox(GetLangString(560, u"Are you sure to cancel?"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer == IDYES) cancelled_ = true;
  {
    std::lock_guard guard(gateLock_);
    pauseRequested_ = false;
  }
  gateChanged_.notify_all();
}

void CAddFilesProgressDlg::OnTimer() {
  {
    std::lock_guard guard(gateLock_);
    if (parked_) return;  // the question is up
  }
  if (done_.load()) {
    Finish();
    return;
  }
  // The document is changed from its first new entry on: the title says so while the job runs.
  if (!markedModified_ && folders_.load() + files_.load() > 0) {
    markedModified_ = true;
    SetDocumentModified(kModifiedEntries);
  }
  if (textsChanged_.exchange(false)) {
    counts_->setText(CountsText(shownFolders_.load(), shownFiles_.load()));
    size_->setText(SizeText(shownBytes_.load()));
  }
  if (++ticks_ % 5 == 0) {
    dots_ = (dots_ + 1) % 4;
    wait_->setText(LangText(580, u"Please wait") + QString(dots_, QLatin1Char('.')));
  }
}

void CAddFilesProgressDlg::Finish() {
  timer_->stop();
  if (scanner_.joinable()) scanner_.join();
  g_entryAddedCallback = nullptr;
  g_addFilesDlg = nullptr;
  g_addFilesDialogActive = 0;
  g_addFilesLiveUpdate = 1;
  ImageDocument* doc = g_currentDocument;
  doc->useNameIndexes = savedNameIndexes_;
  ClearNameHashes(doc, doc->rootFolder);
  const bool changed = !journal_.created.empty() || !journal_.replaced.empty();
  // A stopped job keeps what it added before it stopped, as a finished one does.
  const bool stopped = cancelled_.load() || Stopped();
  // What arrived in the folder shown is selected there once the list is filled again.
  std::vector<const TreeEntry*> arrived;
  for (const TreeEntry* entry : journal_.created) {
    if (entry->parentFolder == g_currentFolder) arrived.push_back(entry);
  }
  CommitAdd(doc, &journal_);
  g_overwriteMode = -1;
  if (CISOTreeView* tree = MainTreeView()) {
    tree->RebuildSubfolders(request_.target);
    if (treeNeedsExpanding_) tree->Tree()->expand(tree->Model()->RootIndex());
  }
  if (CISOFileView* files = MainFileView(); files != nullptr && currentFolderTouched_.load()) {
    files->ShowFolder(g_currentFolder, true);
    (void)files->SelectEntries(arrived);
  }
  if (changed) SetDocumentModified(kModifiedEntries);
  RenumberClipboardItems();
  g_progressWindow = static_cast<OperationWindow>(savedProgressWindow_);
  if (stopped) {
    g_lastErrorCode = ERR_CANCELLED;
    done(QDialog::Rejected);
  } else {
    done(QDialog::Accepted);
  }
}

std::u16string AddFilesRefusal() {
  const ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return GetLangString(0, u"No document is open: nothing can be added.");
  if (doc->readOnly != 0 || CurrentImageSupports(kSupportsFileTree) == 0) {
    return GetLangString(0, u"The document is read-only: nothing can be added to it.");
  }
  // One operation at a time.
  if (g_progressWindow.load() != nullptr || g_addFilesDlg.load() != nullptr) {
    return GetLangString(0, u"Another operation is running: nothing can be added until it ends.");
  }
  return {};
}

int RunAddFilesJob(QWidget* parent, AddFilesRequest request) {
  if (!AddFilesRefusal().empty()) return 0;
  ImageDocument* doc = g_currentDocument;
  if (request.target == nullptr) request.target = g_currentFolder != nullptr ? g_currentFolder : doc->rootFolder;
  CAddFilesProgressDlg dialog(std::move(request), parent);
  const int result = RunModalDialog(&dialog);
  return result == QDialog::Accepted ? 1 : 0;
}
