// The adding job: disk files and folders into a folder of the current document, whatever asked
// for them (the chooser of Add Files and Folders, a drop, a paste, the "ADD" steps of a task
// file, a controller's folder). A scanner thread adds the paths while a modal progress dialog
// counts folders, files and bytes and offers Cancel.
//
// The scanner never touches a widget: counters are atomics the dialog's timer shows, the views
// are refreshed by calls it hands to the UI thread and waits for, and name-clash questions go
// through the prompt dispatcher. Cancel does not stop the thread where it happens to be: the
// scanner parks at a gate in its per-entry callback, the question is asked while it waits there,
// and it goes on or stops by the answer. A job that stops (Cancel, a clash answered Cancel, a
// problem answered No, a full volume) keeps what it added before: the document is marked
// changed from its first new entry on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/add_files.h"
#include "operations/dialogs/skin_dialog.h"

class QLabel;
class QTimer;
struct TreeEntry;
struct TreeFolder;

// Where the paths come from.
enum class AddSource : int {
  kChosen = 0,          // the chooser's selection: every path is added
  kFolderContents = 1,  // what one folder holds (or the folder itself)
  kDropped = 2,         // dropped or pasted: paths that no longer exist are passed over, and
                        // each file is kept as the document's own copy as it is added
  kTaskSteps = 3,       // the "ADD" steps of a task file
};

struct AddFilesRequest {
  AddSource source = AddSource::kChosen;
  TreeFolder* target = nullptr;
  std::vector<std::u16string> paths;  // kFolderContents: the one folder
  bool addFolderItself = false;       // kFolderContents
};

// Control ids of the dialog.
enum AddFilesControl : int {
  IDC_ADD_COUNTS = 1114,
  IDC_ADD_SIZE = 1116,
  IDC_ADD_WAIT = 1117,
};

// Why the job cannot run now, for a caller that must say so; empty when it can.
[[nodiscard]] std::u16string AddFilesRefusal();

// Runs the job modally over `parent`. 1 when it ran to its end, 0 when it was stopped (what it
// added stays) or could not run (no editable document, another operation running).
int RunAddFilesJob(QWidget* parent, AddFilesRequest request);

class CAddFilesProgressDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 252;

  CAddFilesProgressDlg(AddFilesRequest request, QWidget* parent);
  ~CAddFilesProgressDlg() override;
  bool WaitsForAnAnswer() const override { return false; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;  // Cancel, Escape and the close button

 private:
  friend int AddJobEntryCallback(TreeEntry* entry);
  void StartScanner();
  void ScannerMain();
  void AddOnePath(const std::u16string& path);
  void AddFolderContentsOf(const std::u16string& folder);
  // Scanner side of the per-entry callback: counts, refreshes now and then, parks at the gate.
  int OnEntryAdded(TreeEntry* entry);
  void ParkAtGate();
  void RefreshViewsNow();
  // UI side.
  void AskWhetherToCancel();
  void OnTimer();
  void Finish();

  AddFilesRequest request_;
  QLabel* counts_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* wait_ = nullptr;
  QTimer* timer_ = nullptr;
  int ticks_ = 0;
  int dots_ = 0;
  void* savedProgressWindow_ = nullptr;
  TreeFolder* shownFolder_ = nullptr;
  bool treeNeedsExpanding_ = false;
  bool liveRefresh_ = false;
  bool started_ = false;
  bool markedModified_ = false;
  int savedNameIndexes_ = 0;
  AddJournal journal_;
  std::thread scanner_;

  // Written by the scanner, read by the timer.
  std::atomic<int> folders_{0};
  std::atomic<int> files_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<int> shownFolders_{0};
  std::atomic<int> shownFiles_{0};
  std::atomic<uint64_t> shownBytes_{0};
  std::atomic<bool> textsChanged_{false};
  std::atomic<bool> currentFolderTouched_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> cancelled_{false};

  // The gate: Cancel asks the scanner to park; it parks at its next entry and has the question
  // asked; the answer opens the gate.
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool pauseRequested_ = false;
  bool parked_ = false;

  // Scanner only.
  int callCount_ = 0;
  uint64_t lastTextTick_ = 0;
  uint64_t lastRefreshTick_ = 0;
};
