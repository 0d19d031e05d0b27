// The burn dialog: burns a disc image file (template 282), an audio CD (395) or a data disc (396)
// compiled in the main window, and erases rewritable media. It lists the writers and the speeds
// the chosen drive offers, collects the burn choices and runs the engine on its own thread.
//
// The burn thread never touches a widget: everything the engine reports goes through the burn
// report (devices/burn_report.h), whose sink here queues each line, status and percent to the
// dialog's thread; the end of the burn arrives the same way.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/services.h"
#include "devices/disc_identity.h"
#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class CSkinProgressBar;
class QPushButton;
class QSplitter;
class QTreeWidget;
class CBurnTreeView;
class CBurnFileView;
struct ImageDocument;
struct TreeFolder;

namespace devices {
struct OpticalDriveList;
struct BurntCompilation;
}

enum BurnDialogTemplate : int { IDD_BURN_IMAGE = 282, IDD_BURN_AUDIO_CD = 395, IDD_BURN_DATA_DISC = 396 };

enum BurnDialogControl : int {
  IDC_BURN_BROWSE = 1001,
  IDC_BURN_SOURCE = 1019,
  IDC_BURN_MORE_SETTINGS = 1146,
  IDC_BURN_ERASE = 1147,
  IDC_BURN_REMOVE = 1149,
  IDC_BURN_EJECT = 1150,
  IDC_BURN_FINALIZE = 1151,
  IDC_BURN_APPEND = 1152,
  IDC_BURN_LABEL = 1153,
  IDC_BURN_LOG = 1172,
  IDC_BURN_DRIVE = 1173,
  IDC_BURN_SPEED = 1174,
  IDC_BURN_PROGRESS = 1178,
  IDC_BURN_BURN = 1179,
  IDC_BURN_VERIFY = 1256,
  IDC_BURN_STATUS = 1511,
  IDC_BURN_CAPACITY_DATA = 1535,
  IDC_BURN_ADD = 1538,
  IDC_BURN_UP = 1539,
  IDC_BURN_DOWN = 1540,
  IDC_BURN_PANES = 1541,
  IDC_BURN_MORE_SETTINGS_COMPILATION = 1542,
  IDC_BURN_PROPERTIES = 1543,
  IDC_BURN_TIME = 1551,
  IDC_BURN_CAPACITY_AUDIO = 1552,
  IDC_BURN_CLOSE = 2,
};

inline constexpr int kBurnLogMaxRows = 300;
inline constexpr int ID_COPY_BURN_LOG = 33292;

class CBurnBanner;

class CBurnDialog : public CSkinDialog {
  Q_OBJECT
 public:
  // `initialFile`: the image to burn (template 282); empty = the current document when it can be
  // burnt.
  CBurnDialog(int templateId, std::u16string initialFile, QWidget* parent = nullptr);
  ~CBurnDialog() override;

  // --- what the burn report's sink calls (on this dialog's thread) ---
  void AddLogLine(bool isError, const QString& text);
  void ReplaceLastLogLine(bool isError, const QString& text);
  void SetProgressPercent(int percent);

  // --- commands ---
  void OnBurn();
  void OnErase();
  void OnBrowse();
  void OnDriveChanged();
  void FillSpeedCombo();
  void OnCopyLog();
  // Erase mode: the bar follows the expected erase time (the 100 ms timer calls it).
  void UpdateTimedProgress();
  void OnAdd();
  // The window's delete of the tracks (audio CD) or files (data disc) picked in the list, which
  // asks first.
  void OnRemove();
  // The window's Information dialog of what is picked in the list.
  void OnProperties();
  void OnMoveTrack(int commandId);
  // Opens an image (or, with an empty path, takes the current document) as the burn source.
  void LoadSourceImage(std::u16string_view path);

  // --- state, for the main window and tests ---
  [[nodiscard]] bool IsBurning() const { return burning_.load(); }
  [[nodiscard]] int LastResult() const { return lastResult_; }
  [[nodiscard]] int Mode() const { return mode_; }
  [[nodiscard]] ImageDocument* BurnSource() const { return source_; }
  [[nodiscard]] QTreeWidget* Log() const { return log_; }
  [[nodiscard]] CSkinProgressBar* Progress() const { return progress_; }
  // Every log row as "[" time "] " event "\r\n" (what Copy to Clipboard puts there).
  [[nodiscard]] QString LogText() const;
  CBurnTreeView* TreePane() const { return treePane_; }
  CBurnFileView* FilePane() const { return filePane_; }
  // Shows the current document in the panes (the main window calls this when it changed).
  void RefreshPanes();
  // The window's file list shows `folder` (a folder opened by double click, here or there): the
  // tree pane picks it and the list pane shows its entries.
  void FollowShownFolder(TreeFolder* folder);
  // The window's file or track list picked other rows: the list pane picks the same, and the
  // buttons follow.
  void FollowMainSelection();
  [[nodiscard]] QProgressBar* Capacity() const { return capacity_; }

 signals:
  void burnFinished(int result);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void reject() override;  // no closing while the burn runs
  void closeEvent(QCloseEvent* event) override;

 private:
  class ReportSink;

  void BuildLayout();
  void OnInitDialog();
  void FillDriveCombo();
  char16_t SelectedLetter() const;
  [[nodiscard]] bool CollectBurnChoices();
  [[nodiscard]] bool CheckBurnSource();
  void StartBurnThread();
  void OnBurnThreadEnded(int result);
  void EnableControls(bool enabled);
  void EnableCompilationButtons(bool enabled);
  // Add, Remove, Properties, Up and Down as the window allows them for the list's selection.
  void UpdateCompilationButtons();
  [[nodiscard]] bool CanAdd() const;
  [[nodiscard]] bool CanRemove() const;
  [[nodiscard]] bool CanShowProperties() const;
  // The window's list that the dialog's list mirrors: the track list or the file list.
  ViewPane MirroredList() const { return TemplateId() == IDD_BURN_AUDIO_CD ? ViewPane::kTrackList : ViewPane::kFileList; }
  void FreeSource();
  // "Image file size: N sectors, ..." in the log.
  void LogImageSize(int32_t sectorCount, uint32_t sectorBytes);
  // The capacity bar (and for the audio CD its time) after the compilation changed.
  void ShowCapacity();
  // The size of the medium in the chosen drive (data disc); 0 without one that tells it.
  void ReadMediumCapacity();
  // While idle, the medium is measured again every two seconds, so that a disc put in its place
  // shows its own figures; a ticked Append follows a disc whose figures changed.
  void FollowMediumChange();
  void OnLabelEdited(const QString& text);
  // Ticked: the files of the disc in the selected drive join the compilation, which becomes that
  // disc's next session; unticked: they leave it again.
  void OnAppendToggled(bool on);
  // A changed document burnt from its image file would burn what the window no longer shows:
  // it is built anew from its tree (or refused when it cannot be); false stops the burn.
  [[nodiscard]] bool PrepareEditedSource();
  // An image of `sessions` sessions is burnt as the one chosen when it was opened, built from
  // its files; false (told) when no session was chosen or its files cannot make a disc.
  [[nodiscard]] bool BuildChosenSession(int sessions);
  // The source's files can make an image of their own (a data tree, not tracks).
  [[nodiscard]] bool CanBuildFromTree() const;
  // The source is burnt as an image built from its files (`note` says so in the log); false
  // (told) when that failed.
  [[nodiscard]] bool BuildFromTree(const QString& note);
  // With Append ticked: when the disc in the drive is no longer the one the compilation
  // continues, it continues the new one (or Append goes off); true when it changed.
  bool FollowAppendedDisc();
  // The compilation leaves the disc it continued (if any) and continues the one in the drive of
  // `letter` (0: none); when that disc takes no session, Append goes off, and unless the user
  // was told why (`quiet` false) the log says so. A disc whose Rock Ridge names would change
  // asks its question even when `quiet`, whenever a question can be put.
  void RejoinDisc(char16_t letter, bool quiet);
  // Why Append went off unasked: `appended` as the disc's session answered, `namesAsked` when
  // the question of its Rock Ridge names was put.
  [[nodiscard]] static std::u16string AppendOffReason(int appended, bool namesAsked);
  // A question may be put now: the dialog is up and no other window waits for an answer.
  [[nodiscard]] bool CanAskNow() const;
  // The disc in the drive of `letter` is the one the compilation continues (as far as can be told).
  [[nodiscard]] bool JoinedDiscIsIn(char16_t letter) const;
  // An unchanged image file is burnt whole: an image read from a compressed stream learns its
  // size first (unpacking it, with progress and Cancel); false when that failed or was cancelled.
  [[nodiscard]] bool LearnWholeImageSize();
  // A path the user typed into the source box is the image to burn, as one chosen with the
  // browse button; false (told) when the name shown stands for more than one file.
  [[nodiscard]] bool TakeTypedSource();
  // The compilation's session follows the disc's: false (said why) when the disc in the drive
  // is not the one whose files were added.
  [[nodiscard]] bool PrepareAppendedSession();
  // After a data disc was burnt: what the disc now holds of the compilation is remembered, and a
  // compilation that continues the disc continues it from the session just written.
  void FollowBurntDisc();
  bool IsCompilation() const { return TemplateId() != IDD_BURN_IMAGE; }

  std::u16string initialFile_;
  ImageDocument* source_ = nullptr;
  bool ownsSource_ = false;
  bool followingDisc_ = false;     // the compilation is joining or leaving the disc's files
  // Where the compilation's files lie on the disc it was last burnt onto; null before a burn.
  std::unique_ptr<devices::BurntCompilation> lastBurn_;
  // The disc the compilation continues, as it read when it joined (unknown: not compared).
  devices::DiscIdentity joinedDisc_;
  bool joinedDiscKnown_ = false;
  int32_t savedSectorCount_ = -1;  // of an edited image burnt from its tree; -1 none
  uint64_t mediumBytes_ = 0;       // of the medium in the chosen drive; 0 unknown
  uint32_t mediumFreeBlocks_ = 0;  // of that medium: what a session written elsewhere changes
  bool mediumTakesNoMore_ = false; // the medium is finalized, full or read-only
  int ticksSinceMediumRead_ = 0;   // of the 100 ms timer: the medium is read again now and then
  int mode_ = 0;  // 0 idle, 1 burn, 2 erase
  char16_t burnLetter_ = 0;
  std::atomic<bool> burning_{false};
  int lastResult_ = -1;
  std::thread thread_;
  std::unique_ptr<ReportSink> sink_;
  std::unique_ptr<devices::OpticalDriveList> drives_;
  int timerId_ = 0;

  CBurnBanner* banner_ = nullptr;
  QLineEdit* label_ = nullptr;       // the data disc's volume label
  QProgressBar* capacity_ = nullptr; // what the compilation fills of its disc
  QLineEdit* sourceEdit_ = nullptr;
  QPushButton* browse_ = nullptr;
  QComboBox* driveCombo_ = nullptr;
  QComboBox* speedCombo_ = nullptr;
  QCheckBox* verify_ = nullptr;
  QCheckBox* eject_ = nullptr;
  QCheckBox* finalize_ = nullptr;
  QCheckBox* append_ = nullptr;
  QTreeWidget* log_ = nullptr;
  CSkinProgressBar* progress_ = nullptr;
  QPushButton* burnButton_ = nullptr;
  QPushButton* eraseButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QSplitter* panes_ = nullptr;
  CBurnTreeView* treePane_ = nullptr;
  CBurnFileView* filePane_ = nullptr;
};

// The open burn dialog (one at a time), or null.
extern QPointer<CBurnDialog> g_activeBurnDialog;

// Runs the burn dialog modally; the result of the dialog.
int RunBurnDialog(int templateId, std::u16string_view initialFile, QWidget* parent);
