#include "ui/editing/drag_time_files.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "containers/archive/archive_document.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "operations/extraction_engine.h"
#include "operations/job_runner.h"
#include "operations/selected_items.h"
#include "platform/event.h"
#include "ui/editing/drop_window_probe.h"
#include "ui/editing/file_list_requests.h"
#include "ui/editing/item_transfer.h"

namespace {

// How long an asker is kept waiting for the files: GTK waits 30 seconds, a Qt program 5 from its
// request; a refusal before then is an answer it takes.
constexpr std::chrono::milliseconds kWritingPatience{3000};
constexpr std::chrono::milliseconds kPoll{40};
// How long after the drop a target that was not handed the files during the drag may ask for
// them before they are removed: a target asks as soon as the drop reaches it.
constexpr std::chrono::milliseconds kDropRequestGrace{1500};

// What the worker leaves for the UI thread; shared, so that either may end first.
struct WorkerState {
  ProgressCallbacks callbacks;
  platform::Event cancel{platform::Event::ResetMode::kManual, false};
  std::atomic<bool> ended{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> userWanted{false};
};

// Keeps the user's input from the program's windows (a wait cursor says why) while the worker
// still reads the document's tree after the drag: no command may change the tree under it.
class InputHold : public QObject {
 public:
  InputHold() {
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~InputHold() override { QApplication::restoreOverrideCursor(); }
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu: return true;
      default: return false;
    }
  }
};

enum class Phase { kIdle, kWriting, kWritten, kGivenUp };

struct DragRun {
  std::shared_ptr<ItemTransfer> transfer;
  Phase phase = Phase::kIdle;
  bool loopRunning = true;
  bool owesNothing = false;  // known once the loop has returned
  bool taken = false;        // another program took the drop
  uint32_t dropWindow = 0;   // its window
  bool owed = false;         // the askers were told the files come after the drop
  bool cancelled = false;
  std::u16string folder;     // where the drag's files were written
  ItemFilesPlan planned;
  std::unique_ptr<CSelectedItemList> list;
  std::shared_ptr<WorkerState> worker;
  OperationWindow savedProgressWindow = nullptr;
  QElapsedTimer started;
  std::unique_ptr<QTimer> poll;
  std::unique_ptr<InputHold> inputHold;
  std::vector<FileListRequest> held;
  std::vector<uint32_t> handedTo;  // the windows the list was written to
  std::vector<std::function<void()>> whenSettled;
};

// The running drag's, or the last one's while its files are settled.
std::shared_ptr<DragRun> g_run;

// A password may have to be asked for, which nothing may do while the drag runs.
bool MayAskForPassword(const ImageDocument& document) {
  const ArchiveState* state = document.archiveState;
  return state != nullptr && state->hasEncryptedItems != 0 && state->passwordGiven == 0;
}

void Answer(DragRun& run, const FileListRequest& request) {
  const QByteArray list = FileListText(*run.transfer, request.gnomeCopiedFiles);
  if (!AnswerFileListRequest(request, &list)) return;
  run.handedTo.push_back(request.requestor);
  ++run.transfer->handedOut;
}

void RefuseHeld(DragRun& run) {
  for (const FileListRequest& request : run.held) (void)AnswerFileListRequest(request, nullptr);
  run.held.clear();
}

// The askers got no files: after the drop they are written and the user told (unless the drag
// owed nobody the files).
void Owe(DragRun& run) {
  if (run.owed || (!run.loopRunning && run.owesNothing)) return;
  run.owed = true;
  OweItemFilesAfterDrag(run.transfer);
}

void RemoveWritten(DragRun& run) {
  if (run.folder.empty()) return;
  (void)DeleteFolderTree(run.folder);
  run.folder.clear();
  ItemTransfer& transfer = *run.transfer;
  transfer.extracted = false;
  transfer.urls.clear();
  if (transfer.extractions > 0) --transfer.extractions;
}

bool HandedToWindowOf(const DragRun& run, uint32_t window) {
  for (uint32_t requestor : run.handedTo) {
    if (SameXClient(requestor, window)) return true;
  }
  return false;
}

// After the drag, with its files written: kept for a program that takes them, else removed.
void Settle(const std::shared_ptr<DragRun>& run) {
  if (!run->taken) {
    RemoveWritten(*run);
    return;
  }
  if (HandedToWindowOf(*run, run->dropWindow)) return;
  // The timer holds the run: a drag begun meanwhile takes its place, and these files still go.
  const int handedOut = run->transfer->handedOut;
  QTimer::singleShot(kDropRequestGrace, QCoreApplication::instance(), [run, handedOut] {
    if (run->transfer->handedOut == handedOut) RemoveWritten(*run);
  });
}

// On the UI thread once the worker has ended.
void FinishWriting(const std::shared_ptr<DragRun>& run) {
  run->poll->stop();
  g_overwriteSilently = 0;
  g_extractBaseFolder = nullptr;
  g_progressWindow = run->savedProgressWindow;
  run->list.reset();
  ItemTransfer& transfer = *run->transfer;
  const WorkerState& worker = *run->worker;
  const bool dropped = !run->loopRunning && !run->taken;
  std::u16string missing;
  const bool written = !run->cancelled && !dropped && !worker.failed && !worker.userWanted &&
                       CollectItemFiles(run->planned, &transfer.urls, &missing);
  if (written) {
    transfer.extracted = true;
    run->phase = Phase::kWritten;
    for (const FileListRequest& request : run->held) Answer(*run, request);
    run->held.clear();
  } else {
    RemoveWritten(*run);
    // Nobody was told of the failure or the cancel: the writing after the drop says what fails.
    if (worker.failed) g_lastErrorCode = ERR_NONE;
    RefuseHeld(*run);
    run->phase = Phase::kGivenUp;
    Owe(*run);
  }
  run->inputHold.reset();
  if (written && !run->loopRunning) Settle(run);
  std::vector<std::function<void()>> then;
  then.swap(run->whenSettled);
  for (std::function<void()>& call : then) call();
}

void Poll(const std::shared_ptr<DragRun>& run) {
  if (run->phase != Phase::kWriting) return;
  if (run->worker->ended.load()) {
    FinishWriting(run);
    return;
  }
  if (!run->cancelled && run->started.elapsed() >= kWritingPatience.count()) {
    run->cancelled = true;
    run->worker->cancel.Set();
    RefuseHeld(*run);
    Owe(*run);
  }
}

bool StartWriting(const std::shared_ptr<DragRun>& run) {
  ItemTransfer& transfer = *run->transfer;
  if (!CanRenderItemFiles(transfer) || g_progressWindow.load() != nullptr || MayAskForPassword(*transfer.document)) {
    return false;
  }
  // A failure is shown by the writing after the drop.
  const std::u16string folder = MakeWorkSubfolderQuietly(kTransferFolderPrefix);
  if (folder.empty()) return false;
  run->folder = folder;
  run->planned = PlanItemFiles(transfer, folder);
  StopPlayback();
  run->list = std::make_unique<CSelectedItemList>();
  FillSelectedItems(transfer, folder, run->list.get());
  ++transfer.extractions;
  transfer.editCount = transfer.document->editCount;
  // No other operation starts meanwhile, as while a progress dialog is up.
  run->savedProgressWindow = g_progressWindow.exchange(static_cast<OperationWindow>(run.get()));
  g_overwriteSilently = 1;
  g_extractBaseFolder = transfer.sourceFolder;
  auto worker = std::make_shared<WorkerState>();
  worker->callbacks.cancelEvent = &worker->cancel;
  worker->callbacks.document = transfer.document;
  run->worker = worker;
  run->phase = Phase::kWriting;
  const bool started = RunOffUiThread(
      [worker] {
        NoUserOnThisThread noUser;
        (void)RunJobOnThisThread(ExtractJob, &worker->callbacks);
        worker->failed = g_lastErrorCode.load() != ERR_NONE;
        worker->userWanted = noUser.UserWanted();
        worker->ended = true;
      },
      {});
  if (!started) {
    worker->ended = true;
    worker->failed = true;
  }
  run->started.start();
  run->poll = std::make_unique<QTimer>();
  std::weak_ptr<DragRun> weak = run;
  QObject::connect(run->poll.get(), &QTimer::timeout, [weak] {
    if (const std::shared_ptr<DragRun> running = weak.lock()) Poll(running);
  });
  run->poll->start(kPoll);
  return true;
}

// A program asks for the drag's file list (UI thread); true when the request is taken.
bool TakeRequest(const FileListRequest& request) {
  const std::shared_ptr<DragRun> run = g_run;
  if (run == nullptr) return false;
  if (run->phase == Phase::kWriting) {
    run->held.push_back(request);
    return true;
  }
  // After the drag the toolkit answers from the files written (ui/editing/item_transfer.h).
  if (!run->loopRunning) return false;
  ItemTransfer& transfer = *run->transfer;
  if (transfer.extracted || AdoptReadyItemFiles(transfer)) {
    Answer(*run, request);
    return true;
  }
  // Refused through the toolkit's answer, which notes the request for after the drop.
  if (run->phase == Phase::kGivenUp) return false;
  if (!StartWriting(run)) {
    run->phase = Phase::kGivenUp;
    return false;
  }
  run->held.push_back(request);
  return true;
}

}  // namespace

void BeginDragTimeFiles(const std::shared_ptr<ItemTransfer>& transfer) {
  g_run = std::make_shared<DragRun>();
  g_run->transfer = transfer;
  SetFileListRequestHandler(&TakeRequest);
  ForgetDropTarget();
}

void EndDragTimeFiles(bool owesNothing, bool takenElsewhere) {
  const std::shared_ptr<DragRun> run = g_run;
  if (run == nullptr || !run->loopRunning) return;
  run->loopRunning = false;
  run->owesNothing = owesNothing;
  run->taken = takenElsewhere;
  run->dropWindow = takenElsewhere ? AcceptingDropTarget() : 0;
  if (run->phase == Phase::kWriting) {
    // A target that did not take the drop gets the files (when it asked) from the writing after
    // the drop, which shows its progress and what fails.
    if (!takenElsewhere) {
      run->cancelled = true;
      run->worker->cancel.Set();
      RefuseHeld(*run);
    }
    run->inputHold = std::make_unique<InputHold>();
    return;
  }
  if (run->phase == Phase::kWritten) Settle(run);
}

void WhenDragTimeFilesSettled(std::function<void()> then) {
  if (g_run != nullptr && g_run->phase == Phase::kWriting) {
    g_run->whenSettled.push_back(std::move(then));
    return;
  }
  then();
}
