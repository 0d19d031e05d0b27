// The progress dialog: runs one job on a worker thread and shows its totals, current item,
// percent, elapsed time, time left and the messages the job reports, with Pause, Cancel and
// Background. The job talks to the dialog only through its ProgressCallbacks, whose functions
// store state that the dialog's 100 ms timer shows; a worker's question reaches the UI thread
// as a queued call (core/prompts.h). The UI thread never waits for the worker: Cancel signals
// the job and the timer notices when it has finished.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/progress.h"
#include "platform/event.h"
#include "operations/dialogs/progress_meter.h"
#include "operations/dialogs/progress_ticker.h"
#include "operations/dialogs/skin_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QListWidget;
class QGroupBox;
class QSystemTrayIcon;
struct ImageDocument;

enum ProgressDialogMode : int {
  PROGRESS_MODE_NONE = 0,
  PROGRESS_MODE_EXTRACT,
  PROGRESS_MODE_CREATE_ARCHIVE,
  PROGRESS_MODE_COMPRESS,
  PROGRESS_MODE_DECOMPRESS,
  PROGRESS_MODE_CONVERT,
  PROGRESS_MODE_MAKE_IMAGE,
};

// Control ids of template 236.
enum ProgressControl : int {
  IDC_PROGRESS_BAR = 1043,
  IDC_TIME_LEFT = 1008,
  IDC_ELAPSED = 1009,
  IDC_OPERATION_LABEL = 1426,
  IDC_OPERATION_NAME = 1427,
  IDC_ITEM_LABEL = 1428,
  IDC_ITEM_NAME = 1429,
  IDC_STATUS_GROUP = 1431,
  IDC_PERCENT = 1423,
  IDC_BACKGROUND = 1146,
  IDC_PAUSE = 1421,
  IDC_MESSAGE_GROUP = 1441,
  IDC_COPY_MESSAGES = 1442,
  IDC_MESSAGE_LIST = 1458,
  IDCANCEL_CTRL = 2,
};

// What the job thread leaves for the dialog; shared so that a worker that is still on its way
// out after Finished never touches a dialog that has gone.
struct ProgressJobState {
  ProgressCallbacks callbacks;
  ProgressCounters counters;
  platform::Event cancelEvent{platform::Event::ResetMode::kAuto, false};
  std::atomic<int> doneSignal{0};   // Finished was called and the dialog has not seen it yet
  std::atomic<int> threadEnded{0};  // the worker returned from the job
  std::atomic<int> threadId{0};     // the worker's kernel thread id, for its priority
  std::mutex lock;                  // guards the texts below
  std::u16string item;
  std::u16string optimizeStatus;
  int optimizing = 0;
  std::vector<std::u16string> pendingMessages;
};

class CProgressDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 236;

  explicit CProgressDlg(QWidget* parent = nullptr);
  ~CProgressDlg() override;
  bool WaitsForAnAnswer() const override { return false; }

  // Set before running: one mode, the job, the document (null = the current one), the
  // destination (extract) and the caption.
  ProgressDialogMode mode = PROGRESS_MODE_NONE;
  JobFunction job = nullptr;
  ImageDocument* document = nullptr;
  std::u16string destination;
  std::u16string sourcePath;
  std::u16string caption;

  // Runs the dialog with its job; returns when the job has finished and the dialog closed.
  int Run();

  // Appends one line to the message list (UI thread).
  void AddMessage(std::u16string_view text);
  // Queues a line from any thread; the timer shows it.
  void PostMessage(std::u16string_view text);
  bool IsFinishedAndKeptOpen() const { return keptOpen_; }
  bool IsPaused() const;
  int MessageCount() const { return messageCount_; }
  // The joined messages, each followed by "\r\n" (what Copy to Clipboard puts there).
  QString MessagesText() const;
  // The caption, followed by " - Paused" while the job is paused.
  QString TitleText() const;

  void OnPause();
  void OnCancel();
  void OnBackground();
  void OnRestore();
  void OnCopyToClipboard();

 protected:
  void timerEvent(QTimerEvent* event) override;
  void reject() override;  // Escape and closing the window are Cancel
  void accept() override;  // Enter does nothing
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void OnInitDialog();
  void SetOperationTexts();
  void ExpandMessageList(bool expand);
  void StartJobThread();
  void PollJob();
  void ShowMeter();
  void EndOperation();
  void SetOperationTitle(int kind, std::u16string_view text = {});
  void RemoveTray();

  static constexpr int kNoPriority = 1000;

  std::shared_ptr<ProgressJobState> state_;
  CAnimation animation_;
  CProgressMeter meter_;
  bool started_ = false;
  bool keptOpen_ = false;
  bool ended_ = false;
  bool messagesExpanded_ = true;
  int messageCount_ = 0;
  std::u16string shownItem_;
  QLabel* operationLabel_ = nullptr;
  QLabel* operationName_ = nullptr;
  QLabel* itemLabel_ = nullptr;
  QLabel* itemName_ = nullptr;
  QLabel* timeLeft_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* percent_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* background_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QGroupBox* messageGroup_ = nullptr;
  QListWidget* messages_ = nullptr;
  QPushButton* copy_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  class QAction* pauseAction_ = nullptr;
  int savedPriority_ = kNoPriority;
  std::u16string timeLeftText_, percentText_;  // the last texts, for the tray tip
};

// The running dialog, or null (UI thread).
extern QPointer<CProgressDlg> g_activeProgressDlg;
// 1 while the running operation is in the background (tray icon, main window hidden).
extern std::atomic<int> g_progressInTray;
// Queues a line for the running dialog's message list from any thread; false without one.
bool PostProgressMessage(std::u16string_view line);

// Runs `job` in a progress dialog owned by `parent` (operations/job_runner.h's runner shape).
void RunJobInProgressDialog(JobFunction job, ImageDocument* document, int mode, std::u16string_view caption,
                            QWidget* parent);
// The folder chooser of the extract and volume dialogs: 0 and the chosen folder, or -1.
// Replaceable, so that tests choose without a user.
using FolderBrowser = int (*)(QWidget* owner, std::u16string_view title, std::u16string* folder);
void SetFolderBrowser(FolderBrowser browser);
int BrowseForFolder(QWidget* owner, std::u16string_view title, std::u16string* folder);

// The dialog's clock in milliseconds; null = the system's steady clock. Tests set their own.
using ProgressClock = uint64_t (*)();
void SetProgressClock(ProgressClock clock);
