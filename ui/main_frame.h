// The main window: the pane layout (folder tree, file list, comment view, track pane) in nested
// splitters, the menu bar and toolbar, the status bar, the window title, the document commands
// and the keys that the tree and the list pass on. There is exactly one frame; g_mainFrame
// points to it while it exists.
//
// The views are not made here: the frame creates empty pane slots and calls InstallMainViews
// (ui/views/main_views.h) to fill them through SetPane and SetFocusWidget. Commands keep their numeric ids: every QAction
// carries its id in data() and the widgets their control id in the "ctrlId" property, so the
// command table, skins and skinned bars can be laid over them later.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/commands/command_ids.h"

class QAction;
class QSplitter;
class QToolBar;
class CMainToolBar;
class CEditToolBar;
class CMixAudioFrame;
class CPaneSplitterWnd;
class QMenu;
class QMenuBar;
class CMainStatusBar;
class CAutomationServer;
class CMenuBar;
class CommandRegistry;
class PlaybackControl;
struct TreeEntry;
struct TreeFolder;
struct ImageDocument;

// Control ids of the frame's own children.
enum FrameControl : int {
  kMenuBarId = 20,
  kPaneFirstId = 0xE900,   // the outer splitter
  kStatusBarId = 0xE801,
};

// `g_viewKind`: the pane layout of the current document.
enum ViewKind : int {
  VIEW_KIND_FILES = 1,
  VIEW_KIND_AUDIO_PROJECT = 2,
  VIEW_KIND_AUDIO_TRACKS = 3,
  VIEW_KIND_VIDEO_CD = 6,
  VIEW_KIND_SUPER_VIDEO_CD = 7,
};
extern int g_viewKind;
extern int g_barsViewKind;
extern int g_barsForceUpdate;

// The slots the views fill.
enum class FramePane : int {
  kFolderTree = 0,   // upper splitter, column 0
  kFileList = 1,     // right splitter, row 0
  kCommentView = 2,  // right splitter, row 1
  kTrackPane = 3,    // outer splitter, row 1
};

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // --- panes (the views call these from InstallMainViews) ---
  // Puts the widget into its slot in place of the placeholder; the frame owns it from then on.
  void SetPane(FramePane pane, QWidget* widget);
  QWidget* Pane(FramePane pane) const;
  QSplitter* OuterSplitter() const;
  QSplitter* UpperSplitter() const;
  QSplitter* RightSplitter() const;
  // The widgets that take the keyboard focus in the tree, the file list and the track list
  // (the views register their inner controls; GetFocusedPane compares the focus against them).
  void SetFocusWidget(FramePane pane, QWidget* control);
  CMainStatusBar* StatusBar() const { return statusBar_; }

  // --- commands (ui/commands/command_registry.h) ---
  CommandRegistry& Commands() const { return *commands_; }
  // The running audio player (none until Play).
  PlaybackControl& Playback() const { return *playback_; }
  // The action of a command id (toolbars and tests show it).
  QAction* Action(int commandId) const;
  // Runs a command by id as the menu would; false when nothing handles it or it is disabled.
  bool RunCommand(int commandId);
  // Registers (or replaces) the frame-level handler of a command id.
  void SetCommandHandler(int commandId, std::function<void()> handler,
                         std::function<bool()> enabled = {});
  // Runs every enable and check rule now (menus do this themselves when they open).
  void UpdateCommandStates();

  // --- menus ---
  // The main menu 128 (its items are the popups the menu bar shows) and the menu bar.
  QMenu* MainMenu() const { return mainMenu_; }
  CMenuBar* MenuBarControl() const { return menuBar_; }
  // Keeps the Action menu's editing items in step with the document.
  void RebuildActionMenu();
  // Add or Change Password by whether the document has one.
  void UpdatePasswordMenuTexts();

  // A file to open once the window is shown (the command line's file): the frame then starts
  // without a default document and stays disabled until the start-up timer has opened it.
  // Call before show().
  void SetStartupFile(std::u16string_view path);

  // --- document operations ---
  // After each open, new and close the frame lays out the panes and rebuilds the folder tree,
  // which shows the root folder in the list (or empties both without a document).
  // `noteRecent` false: the file is already on the recent files (a save just wrote it).
  int OpenDocument(std::u16string_view path, bool noteRecent = true);
  void CloseDocument();
  void NewImageDocument(std::u16string_view name, bool preset);
  void NewAudioCdDocument(std::u16string_view name);
  void NewKvfArchiveDocument(std::u16string_view name);
  void NewArchiveDocument(std::u16string_view name, int subKind);
  void NewDefaultDocument();
  // -1 when the user cancelled (or the save failed), else 0. When the answer saved the document,
  // `savedPath` (if given) receives the path written: a caller that keeps the document opens
  // that file again, as Save does.
  int QuerySaveModified(std::u16string* savedPath = nullptr);
  // True with the saved path; false when nothing was saved (cancelled or failed, reported).
  bool SaveCurrentDocument(std::u16string* savedPath);
  // `suggestion`: the path the save dialog proposes (empty: the document's own).
  bool SaveDocumentAs(std::u16string* savedPath, std::u16string_view suggestion = {});
  void OpenStartupFile();
  void StartNewDataDisc();
  void StartNewAudioCd();

  // The command handlers of the document commands.
  void OnFileNew(int commandId);
  void OnFileOpen();
  void OnFileClose();
  void OnFileSave();
  void OnFileSaveAs();
  void OnExtract();
  // Extracts the MPEG files of the selected Video CD tracks (all tracks without a selection).
  void OnExtractVideoTracks();
  // Help > Help Contents: the help's overview page.
  void WinHelp();

  // --- layout, bars, title ---
  void LayoutPanesForDocument();
  void UpdateBarsForView(int force);
  void ApplyBarLayout();
  // The skin command: makes the skin row current, stores it and repaints every bar with it.
  void ApplySkin(int skinIndex);
  CMainToolBar* MainToolBar() const { return mainToolBar_; }
  CEditToolBar* NavigationBar() const { return navigationBar_; }
  // The track pane (player bar and track list); null until the views are installed.
  CMixAudioFrame* TrackPaneFrame() const;
  void HideCommentPane();
  // Shows the folder tree column 220 pixels wide, or hides it (the navigation bar's Folders).
  void ShowTreePane(bool visible);
  // Puts the track list into its audio (2) or video (3) mode and fills it from the document.
  void ShowTracks(int mode);
  void UpdateTitle();
  // The navigation bar's path box: the document's name, the folder's path and the document's
  // totals (after each folder shown, each change of the document and a language switch).
  void ShowFolderSummary(const TreeFolder* folder);
  // After a language switch: the menus, the toolbar labels, the status bar and the title.
  void RetranslateTexts();
  // 1 folder tree, 2 file list, 3 track list, -1 none.
  int GetFocusedPane() const;
  // Deletes the file list's selected entries once the user confirms, whichever pane has the
  // focus (the Delete key in the list, and Remove... of Burn Data Disc, whose list mirrors it);
  // false when nothing is selected.
  bool DeleteFromFileList();
  [[nodiscard]] bool CanDeleteFromFileList() const;
  // The tree and list controls set the key source (1 tree, 2 file list, 3 track list) and pass
  // their keys here; true when the key was taken.
  void SetKeySourcePane(int pane) { keySourcePane_ = pane; }
  bool OnShortcutKey(int qtKey, Qt::KeyboardModifiers modifiers);
  const std::u16string& NewDocumentName() const { return newDocumentName_; }
  bool IsOpening() const { return opening_ != 0; }
  // True once the start-up work after the first show has run (drops are taken from then on).
  bool StartupDone() const { return startupDone_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateClient();
  void RegisterCommandTable();
  void CreateMenus();
  void CreateBars();
  // The skinned bars (frame_bars.cpp).
  void CreateToolBars();
  void BindToolBars();
  void RetranslateBars();
  QWidget* WrapTrackPane(QWidget* trackView);
  // Add or Change Password: the password dialog, into the document's save password.
  void SetDocumentPassword();
  // Starts the in-place edit of the volume label on the tree's root node.
  void RemoveDocumentPassword();
  void DeleteInFocusedPane();
  bool CanDeleteInFocusedPane();
  void WireContextMenus();
  void RunPendingStartup();
  void StartTracing();
  void RefreshViews();
  void WireViewCommands();
  void WireCommandRefresh();

  CPaneSplitterWnd* outerSplitter_ = nullptr;
  CPaneSplitterWnd* upperSplitter_ = nullptr;
  CPaneSplitterWnd* rightSplitter_ = nullptr;
  std::array<QPointer<QWidget>, 4> panes_{};
  std::array<QPointer<QWidget>, 4> focusControls_{};
  CMainToolBar* mainToolBar_ = nullptr;
  CEditToolBar* navigationBar_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  CommandRegistry* commands_ = nullptr;
  PlaybackControl* playback_ = nullptr;
  QMenu* mainMenu_ = nullptr;
  CMenuBar* menuBar_ = nullptr;
  bool lastDeleteEnabled_ = false;
  CMainStatusBar* statusBar_ = nullptr;
  std::u16string startupFile_;
  std::u16string tracingLogPath_;
  bool startupPending_ = false;
  bool firstShow_ = true;
  std::u16string newDocumentName_;
  int toolBarVisible_ = 1;
  int navigationBarVisible_ = 1;
  int treePaneVisible_ = 1;
  int opening_ = 0;
  int keySourcePane_ = 0;
  bool startupDone_ = false;
  bool painted_ = false;
  bool madeDefaultDocument_ = false;
  CAutomationServer* automationServer_ = nullptr;  // owned as a child
};

extern CMainFrame* g_mainFrame;

// The file list's selected entries, in list order.
std::vector<TreeEntry*> SelectedFileListEntries();
// The MPEG file of Video CD track n in its folder: "AVSEQnn.DAT", else "MUSICnn.DAT" (Video
// CD), "AVSEQnn.MPG" (Super Video CD); null when the track has no file.
TreeEntry* VideoTrackFile(const TreeFolder* folder, int track, bool super);
// True when the document's root folder holds at least one file or folder.
bool RootHasContent(const ImageDocument* doc);
