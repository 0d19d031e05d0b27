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

class QAction;
class QSplitter;
class QToolBar;
class QMenu;
class QMenuBar;
class CMainStatusBar;
class CAutomationServer;

// Command ids of the frame.
enum FrameCommand : int {
  ID_FILE_NEW_TOOLBAR = 32836,
  ID_FILE_NEW_ZIP = 33265,
  ID_FILE_NEW_7Z = 33266,
  ID_FILE_NEW_IMAGE = 33206,
  ID_FILE_NEW_DATA_DISC = 33254,
  ID_FILE_NEW_KVF = 33267,
  ID_FILE_NEW_XDI = 33360,
  ID_FILE_OPEN = 32846,
  ID_FILE_CLOSE = 32838,
  ID_FILE_SAVE = 32849,
  ID_FILE_SAVE_AS = 32850,
  ID_APP_EXIT = 57665,
  ID_APP_ABOUT = 57664,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_EXPLORER_BAR = 32848,
  ID_VIEW_STATUS_BAR = 59393,
  ID_VIEW_FOLDERS = 32813,
  ID_ACTION_EXTRACT = 32861,
  ID_ACTION_VIEW = 32909,
  ID_VIEW_UP = 32774,
  ID_EDIT_SELECT_ALL = 32853,
  ID_EDIT_INVERT_SELECTION = 32854,
  ID_EDIT_COPY = 32956,
  ID_EDIT_CUT = 33212,
  ID_EDIT_PASTE = 32957,
  ID_EDIT_DELETE = 32862,
  ID_EDIT_RENAME = 32868,
  ID_EDIT_VOLUME_LABEL = 32916,
  ID_EDIT_NEW_FOLDER = 32915,
  ID_TRACK_SELECT_ALL = 33221,
  ID_TRACK_COPY = 33219,
  ID_TRACK_PASTE = 33220,
  ID_TRACK_EXTRACT = 33218,
};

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
  QSplitter* OuterSplitter() const { return outerSplitter_; }
  QSplitter* UpperSplitter() const { return upperSplitter_; }
  QSplitter* RightSplitter() const { return rightSplitter_; }
  // The widgets that take the keyboard focus in the tree, the file list and the track list
  // (the views register their inner controls; GetFocusedPane compares the focus against them).
  void SetFocusWidget(FramePane pane, QWidget* control);
  CMainStatusBar* StatusBar() const { return statusBar_; }

  // --- commands ---
  // The action of a command id, null when the frame has none.
  QAction* Action(int commandId) const;
  // Runs a command by id as the menu would; true when the frame handles that id.
  bool RunCommand(int commandId);
  // Adds a handler for a command id that the frame itself does not handle (views, dialogs).
  void SetCommandHandler(int commandId, std::function<void()> handler,
                         std::function<bool()> enabled = {});
  // An action for a command that another part of the window installs (its handler and rule
  // come through SetCommandHandler); the frame enables it with its own.
  QAction* AddExternalCommand(int commandId, const QString& text) { return AddCommand(commandId, text, {}); }
  // Enables and checks the actions as their rules say (run before a menu opens, and after each
  // document change).
  void UpdateCommandStates();

  // A file to open once the window is shown (the command line's file): the frame then starts
  // without a default document and stays disabled until the start-up timer has opened it.
  // Call before show().
  void SetStartupFile(std::u16string_view path);

  // --- document operations ---
  // After each open, new and close the frame lays out the panes and rebuilds the folder tree,
  // which shows the root folder in the list (or empties both without a document).
  int OpenDocument(std::u16string_view path);
  void CloseDocument();
  void NewImageDocument(std::u16string_view name, bool preset);
  void NewAudioCdDocument(std::u16string_view name);
  void NewKvfArchiveDocument(std::u16string_view name);
  void NewArchiveDocument(std::u16string_view name, int subKind);
  void NewDefaultDocument();
  // -1 when the user cancelled (or the save failed), else 0.
  int QuerySaveModified();
  // True with the saved path; false when nothing was saved (cancelled or failed, reported).
  bool SaveCurrentDocument(std::u16string* savedPath);
  bool SaveDocumentAs(std::u16string* savedPath);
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

  // --- layout, bars, title ---
  void LayoutPanesForDocument();
  void UpdateBarsForView(int force);
  void ApplyBarLayout();
  void HideCommentPane();
  // Shows the folder tree column 220 pixels wide, or hides it (View > Explorer Bar, Folders).
  void ShowTreePane(bool visible);
  // Puts the track list into its audio (2) or video (3) mode and fills it from the document.
  void ShowTracks(int mode);
  void UpdateTitle();
  // After a language switch: the menus, the toolbar labels, the status bar and the title.
  void RetranslateTexts();
  // 1 folder tree, 2 file list, 3 track list, -1 none.
  int GetFocusedPane() const;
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
  void CreateActions();
  void CreateBars();
  QAction* AddCommand(int commandId, const QString& text, std::function<void()> handler);
  void RunPendingStartup();
  void StartTracing();
  void RefreshViews();
  void WireViewCommands();
  bool DeleteFromFileList();

  QSplitter* outerSplitter_ = nullptr;
  QSplitter* upperSplitter_ = nullptr;
  QSplitter* rightSplitter_ = nullptr;
  std::array<QPointer<QWidget>, 4> panes_{};
  std::array<QPointer<QWidget>, 4> focusControls_{};
  QToolBar* mainToolBar_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  CMainStatusBar* statusBar_ = nullptr;
  std::map<int, QAction*> actions_;
  std::map<int, std::function<void()>> handlers_;
  std::map<int, std::function<bool()>> enabledRules_;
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
