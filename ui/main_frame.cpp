#include "ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "core/diagnostic_log.h"
#include "core/document_edit.h"
#include "core/messages.h"
#include "core/document_names.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/temp_files.h"
#include "operations/dialogs/qt_paths.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/unattended_run.h"
#include "operations/update_thread.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_registry.h"
#include "ui/commands/playback_control.h"
#include "ui/dialog_focus_return.h"
#include "ui/pane_focus_keeper.h"
#include "ui/frame_commands_disc.h"
#include "ui/frame_commands_tracks.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/editing/edit_commands.h"
#include "ui/editing/drag_source.h"
#include "ui/editing/drop_target.h"
#include "ui/editing/item_data_source.h"
#include "ui/external_control/automation_requests.h"
#include "ui/external_control/automation_server.h"
#include "ui/language_menu.h"
#include "ui/menus/menu_bar.h"
#include "ui/menus/menu_builder.h"
#include "ui/menus/menu_tables.h"
#include "ui/menus/virtual_drive_menu.h"
#include "ui/skin/ui_images.h"
#include "ui/navigation/navigation_commands.h"
#include "ui/search/search_command.h"
#include "ui/menu_translation.h"
#include "ui/startup.h"
#include "ui/status_bar.h"
#include "ui/task_runner.h"
#include "ui/views/view_refresh.h"
#include "ui/dialog_commands.h"
#include "operations/task_file.h"
#include "ui/ui_services.h"
#include "ui/controls/pane_splitter.h"
#include "ui/work_folder_cleanup.h"

#include "operations/dialogs/dialog_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"
#include "ui/views/track_icons.h"

CMainFrame* g_mainFrame = nullptr;
int g_viewKind = VIEW_KIND_FILES;
int g_barsViewKind = 0;
int g_barsForceUpdate = 1;

namespace {

constexpr int kTreePaneWidth = 220;

// The title of a document that has no file yet is the frame's new-document name.
std::u16string NewDocumentTitle() { return g_mainFrame != nullptr ? g_mainFrame->NewDocumentName() : std::u16string(); }

int BigHeight(const QWidget* widget) {
  const QScreen* screen = widget->screen();
  const int desktop = screen != nullptr ? screen->geometry().height() : 0;
  return std::max(desktop, 2000);
}

// The freely licensed desktop theme when the desktop names none (offscreen, bare sessions).
void ChooseIconTheme() {
  if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QStringLiteral("hicolor")) return;
  for (const QString& path : QIcon::themeSearchPaths()) {
    if (QFileInfo::exists(path + QStringLiteral("/Adwaita/index.theme"))) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
      return;
    }
  }
}

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  if (!g_consoleMode.load()) g_mainFrame = this;
  g_mainFrameTitle = &NewDocumentTitle;
  setObjectName(QStringLiteral("CMainFrame"));
  setAcceptDrops(true);
  ChooseIconTheme();
  commands_ = new CommandRegistry(this);
  playback_ = new PlaybackControl(this);
  connect(playback_, &PlaybackControl::playingChanged, commands_, &CommandRegistry::RequestRefresh);
  CreateClient();
  RegisterCommandTable();
  CreateBars();
  InstallMainViews(this);
  WireViewCommands();
  BindToolBars();
  WireContextMenus();
  InstallNavigation(this);
  InstallSearchCommand(this);
  InstallClipboardCommands(this);
  InstallEditCommands(this);
  InstallDropTargets(this);
  InstallDragSources(this);
  // Commands go to the view that last had the focus (the file list at start); every focus
  // change may change what is enabled.
  commands_->SetActiveView(Pane(FramePane::kFileList));
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    for (FramePane pane : {FramePane::kFolderTree, FramePane::kFileList, FramePane::kTrackPane}) {
      QWidget* view = Pane(pane);
      if (now != nullptr && view != nullptr && (now == view || view->isAncestorOf(now))) commands_->SetActiveView(view);
    }
    commands_->RequestRefresh();
  });
  // A dialog that closes gives the focus back to the pane that had it, and the commands follow.
  new DialogFocusReturn(this);
  // The path box takes the keyboard only when the user puts it there.
  new PaneFocusKeeper(this, NavigationBar() != nullptr ? NavigationBar()->EditBox() : nullptr);
  WireCommandRefresh();
  RegisterDialogCommands(*this);
  InstallDiscCommands(this);
  InstallAudioCommands(this);
  InstallTrackDeleteCommands(this);
  RegisterFrameServices();
  InstallDialogServices(this);
  PrepareTempWorkFolder();
  PreparePlayingTrackIcon();
  InstallWorkFolderCleanup();
  NewDefaultDocument();
  madeDefaultDocument_ = g_currentDocument != nullptr;
  ClearDocumentModified();
  automationServer_ = new CAutomationServer(this);
  (void)automationServer_->Start();
  // The update check waits while a dialog other than this window would own its question.
  SetPromptOwnerProbe([this] {
    QWidget* modal = QApplication::activeModalWidget();
    return PromptOwner{true, modal != nullptr && modal != this ? reinterpret_cast<uintptr_t>(modal) : 0};
  });
  UpdateBarsForView(1);
  UpdateTitle();
  UpdateCommandStates();
  resize(900, 640);
}

CMainFrame::~CMainFrame() {
  // Children are destroyed after our members; a focus change they cause on the way must not reach
  // the pane table that is already gone.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  qDeleteAll(findChildren<PaneFocusKeeper*>(Qt::FindDirectChildrenOnly));
  StopUpdateThread();
  StopDriveServiceWork();
  SetPromptOwnerProbe({});
  if (g_currentDocument != nullptr) CloseDocument();
  CloseLogFile();
  RemoveTempWorkFolder();
  UnregisterFrameServices();
  if (g_mainFrameTitle == &NewDocumentTitle) g_mainFrameTitle = nullptr;
  if (g_mainFrame == this) g_mainFrame = nullptr;
}

void CMainFrame::WireCommandRefresh() {
  // What a command may do depends on the folder shown, the selection, the tree's node and the
  // clipboard: each change of them has the buttons and menus follow at once.
  CommandRegistry* commands = commands_;
  auto refresh = [commands] { commands->RequestRefresh(); };
  if (CISOFileView* files = MainFileView()) {
    connect(files, &CISOFileView::folderShown, commands, refresh);
    connect(files->List(), &CFileListCtrl::selectionChanged, commands, refresh);
  }
  if (CISOFileView* tracks = MainTrackView()) connect(tracks->List(), &CFileListCtrl::selectionChanged, commands, refresh);
  if (CISOTreeView* tree = MainTreeView()) {
    connect(tree->Tree()->selectionModel(), &QItemSelectionModel::currentChanged, commands, refresh);
  }
  if (QClipboard* clipboard = QGuiApplication::clipboard()) connect(clipboard, &QClipboard::dataChanged, commands, refresh);
}

void CMainFrame::SetStartupFile(std::u16string_view path) {
  startupFile_ = std::u16string(path);
  startupPending_ = !startupFile_.empty();
}

// ---------------------------------------------------------------------------------------------
// Client area: outer splitter (upper | track pane), upper splitter (tree | right), right
// splitter (file list | comment view).

void CMainFrame::CreateClient() {
  outerSplitter_ = new CPaneSplitterWnd(Qt::Vertical, this);
  outerSplitter_->setProperty("ctrlId", static_cast<int>(kPaneFirstId));
  outerSplitter_->setChildrenCollapsible(true);
  upperSplitter_ = new CPaneSplitterWnd(Qt::Horizontal, outerSplitter_);
  rightSplitter_ = new CPaneSplitterWnd(Qt::Vertical, upperSplitter_);
  for (size_t i = 0; i < panes_.size(); ++i) {
    auto* placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("panePlaceholder%1").arg(i));
    panes_[i] = placeholder;
  }
  upperSplitter_->insertWidget(0, panes_[static_cast<int>(FramePane::kFolderTree)]);
  rightSplitter_->addWidget(panes_[static_cast<int>(FramePane::kFileList)]);
  rightSplitter_->addWidget(panes_[static_cast<int>(FramePane::kCommentView)]);
  outerSplitter_->addWidget(upperSplitter_);
  outerSplitter_->addWidget(panes_[static_cast<int>(FramePane::kTrackPane)]);
  upperSplitter_->setStretchFactor(0, 0);
  upperSplitter_->setStretchFactor(1, 1);
  upperSplitter_->setSizes({kTreePaneWidth, 680});
  setCentralWidget(outerSplitter_);
}

void CMainFrame::SetPane(FramePane pane, QWidget* widget) {
  const auto index = static_cast<size_t>(pane);
  if (widget == nullptr || index >= panes_.size()) return;
  // The track list sits under the player bar in its own pane frame.
  if (pane == FramePane::kTrackPane) widget = WrapTrackPane(widget);
  QWidget* old = panes_[index];
  QSplitter* splitter = nullptr;
  switch (pane) {
    case FramePane::kFolderTree: splitter = upperSplitter_; break;
    case FramePane::kFileList:
    case FramePane::kCommentView: splitter = rightSplitter_; break;
    case FramePane::kTrackPane: splitter = outerSplitter_; break;
  }
  const int at = old != nullptr ? splitter->indexOf(old) : -1;
  if (at >= 0) {
    const QList<int> sizes = splitter->sizes();
    const bool visible = !old->isHidden();
    splitter->replaceWidget(at, widget);
    widget->setVisible(visible);
    splitter->setSizes(sizes);
    old->deleteLater();
  }
  panes_[index] = widget;
  if (pane == FramePane::kFolderTree) upperSplitter_->setStretchFactor(0, 0);
}

QWidget* CMainFrame::Pane(FramePane pane) const {
  const auto index = static_cast<size_t>(pane);
  return index < panes_.size() ? panes_[index].data() : nullptr;
}

void CMainFrame::SetFocusWidget(FramePane pane, QWidget* control) {
  const auto index = static_cast<size_t>(pane);
  if (index < focusControls_.size()) focusControls_[index] = control;
}

int CMainFrame::GetFocusedPane() const {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return -1;
  const std::array<std::pair<FramePane, int>, 3> rows{
      {{FramePane::kFolderTree, 1}, {FramePane::kFileList, 2}, {FramePane::kTrackPane, 3}}};
  for (const auto& [pane, number] : rows) {
    const QWidget* control = focusControls_[static_cast<size_t>(pane)];
    if (control != nullptr && (focus == control || control->isAncestorOf(focus))) return number;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Commands.

QAction* CMainFrame::Action(int commandId) const { return commands_->Action(commandId); }

bool CMainFrame::RunCommand(int commandId) { return commands_->Execute(commandId); }

void CMainFrame::SetCommandHandler(int commandId, std::function<void()> handler, std::function<bool()> enabled) {
  commands_->Register(commandId, std::move(handler), std::move(enabled));
}

void CMainFrame::UpdateCommandStates() { commands_->Refresh(); }

void CMainFrame::ShowTreePane(bool visible) {
  treePaneVisible_ = visible ? 1 : 0;
  QWidget* tree = Pane(FramePane::kFolderTree);
  if (tree != nullptr) tree->setVisible(visible);
  // The tree column is 220 pixels wide or not there at all.
  const int total = upperSplitter_->width();
  const int treeWidth = visible ? kTreePaneWidth : 0;
  upperSplitter_->setSizes({treeWidth, std::max(0, total - treeWidth)});
}

void CMainFrame::CreateMenus() {
  // The menus take their icons from the UI image table.
  PrepareUiImageTable();
  mainMenu_ = BuildMainMenu(*commands_, this);
  const QList<QAction*> top = mainMenu_->actions();
  if (top.size() > kLanguageMenuTopIndex && top[kLanguageMenuTopIndex]->menu() != nullptr) {
    const QList<QAction*> options = top[kLanguageMenuTopIndex]->menu()->actions();
    if (options.size() > kLanguageMenuPosition) languageMenu_ = options[kLanguageMenuPosition]->menu();
  }
  BuildLanguageMenu(languageMenu_, this);
  menuBar_ = new CMenuBar(this);
  menuBar_->LoadMenuButtons(mainMenu_);
  setMenuBar(menuBar_);
  RebuildActionMenu();
}

void CMainFrame::CreateBars() {
  CreateMenus();
  QAction* newButton = Action(ID_FILE_NEW_TOOLBAR);
  newButton->setIcon(ThemeIcon("document-new", QStyle::SP_FileIcon));
  QAction* open = Action(ID_FILE_OPEN);
  open->setIcon(ThemeIcon("document-open", QStyle::SP_DialogOpenButton));
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  QAction* save = Action(ID_FILE_SAVE);
  save->setIcon(ThemeIcon("document-save", QStyle::SP_DialogSaveButton));
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  QAction* extract = Action(ID_ACTION_EXTRACT);
  extract->setIcon(ThemeIcon("go-down", QStyle::SP_ArrowDown));
  for (QAction* action : {newButton, open, save, extract}) addAction(action);

  CreateToolBars();

  statusBar_ = new CMainStatusBar(this);
  setStatusBar(statusBar_);
}

void CMainFrame::RetranslateTexts() {
  TranslateMenu(mainMenu_, kMainMenuId, false);
  if (languageMenu_ != nullptr) languageMenu_->setTitle(ToQString(GetLangString(1800, u"Language")));
  RebuildActionMenu();
  if (menuBar_ != nullptr) menuBar_->LoadMenuButtons(mainMenu_);
  RetranslateBars();
  if (statusBar_ != nullptr) statusBar_->ScheduleUpdate();
  UpdateTitle();
}

// ---------------------------------------------------------------------------------------------
// Layout of the panes for the document and the bars for the view kind.

void CMainFrame::HideCommentPane() {
  if (QWidget* comment = Pane(FramePane::kCommentView)) comment->hide();
  if (QWidget* list = Pane(FramePane::kFileList)) list->show();
}

void CMainFrame::LayoutPanesForDocument() {
  const int big = BigHeight(this);
  const int clientHeight = std::max(1, outerSplitter_->height());
  QWidget* upper = upperSplitter_;
  QWidget* tracks = Pane(FramePane::kTrackPane);
  QWidget* comment = Pane(FramePane::kCommentView);
  ImageDocument* doc = g_currentDocument;
  const bool hasTracks = doc != nullptr && (doc->videoCdKind != 0 || CurrentImageSupports(kSupportsAudioTracks) != 0);
  auto onlyUpper = [&] {
    upper->show();
    if (tracks != nullptr) tracks->hide();
    outerSplitter_->setSizes({big, 0});
  };
  if (doc == nullptr) {
    HideCommentPane();
    onlyUpper();
  } else if (hasTracks && g_viewKind != VIEW_KIND_AUDIO_PROJECT) {
    HideCommentPane();
    upper->show();
    if (tracks != nullptr) tracks->show();
    outerSplitter_->setSizes({clientHeight * 2 / 5, clientHeight - clientHeight * 2 / 5});
    ShowTracks(doc->videoCdKind != 0 ? kListModeVideo : kListModeAudio);
  } else if (g_viewKind == VIEW_KIND_AUDIO_PROJECT) {
    upper->hide();
    if (tracks != nullptr) tracks->show();
    outerSplitter_->setSizes({0, big});
    ShowTracks(kListModeAudio);
  } else if (!doc->archiveComment.empty() && comment != nullptr) {
    const int rightHeight = std::max(1, rightSplitter_->height());
    comment->show();
    rightSplitter_->setSizes({rightHeight * 30 / 100, rightHeight - rightHeight * 30 / 100});
    onlyUpper();
    if (g_showDocumentComment) g_showDocumentComment(doc);
  } else {
    HideCommentPane();
    onlyUpper();
  }
  // A splitter showing one pane has no bar.
  rightSplitter_->SetCollapsed(comment == nullptr || comment->isHidden());
  outerSplitter_->SetCollapsed(tracks == nullptr || tracks->isHidden() || upper->isHidden());
  RebuildActionMenu();
}

void CMainFrame::ShowTracks(int mode) {
  CISOFileView* view = MainTrackView();
  if (view == nullptr) return;
  // The columns follow the kind of tracks (audio or MPEG), then the rows are filled anew.
  view->SetTrackMode(mode);
  view->ShowFolder(nullptr);
}

void CMainFrame::UpdateTitle() {
  // Between a failed open and the default document there is none: no dash is left hanging.
  std::u16string title = u"Velmorabinder";
  if (g_currentDocument != nullptr) {
    const std::u16string name = GetDocumentDisplayName(g_currentDocument).value_or(std::u16string());
    if (!name.empty()) title += u" - " + name;
    if (g_currentDocument->modifiedMask != 0) title += u"*";
  }
  setWindowTitle(ToQString(title));
  // The totals of the path line change with the document.
  ShowFolderSummary(g_currentFolder);
  UpdateCommandStates();
}

// ---------------------------------------------------------------------------------------------
// Keys passed on by the tree and the lists.

bool CMainFrame::OnShortcutKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  const int source = keySourcePane_;
  keySourcePane_ = 0;
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  const bool shift = modifiers.testFlag(Qt::ShiftModifier);
  // Only these letters are commands; keypad keys and function keys never stand for them.
  if (ctrl && !modifiers.testFlag(Qt::KeypadModifier)) {
    switch (qtKey) {
      case Qt::Key_A: return RunCommand(source == 3 ? ID_TRACK_SELECT_ALL : ID_EDIT_SELECT_ALL);
      case Qt::Key_C: return RunCommand(source == 3 ? ID_TRACK_COPY : ID_EDIT_COPY);
      case Qt::Key_V: return RunCommand(source == 3 ? ID_TRACK_PASTE : ID_EDIT_PASTE);
      case Qt::Key_X: return source == 3 ? false : RunCommand(ID_EDIT_CUT);
      case Qt::Key_O: return RunCommand(ID_FILE_OPEN);
      case Qt::Key_S: return RunCommand(ID_FILE_SAVE);
      default: break;
    }
  }
  // Backspace and Alt+Up go to the parent folder from the tree and the file list.
  const bool alt = modifiers.testFlag(Qt::AltModifier);
  const bool parentKey = (qtKey == Qt::Key_Backspace && !ctrl && !alt && !shift) ||
                         (qtKey == Qt::Key_Up && alt && !ctrl && !shift);
  if (parentKey && (source == 1 || source == 2)) {
    RunCommand(ID_VIEW_UP);
    return true;
  }
  // The tree deletes its own folder; the file list's rows are deleted here.
  if (qtKey == Qt::Key_Delete && !ctrl && source == 2) return DeleteFromFileList();
  if (qtKey == Qt::Key_F8 && ctrl && shift) {
    StartTracing();
    return true;
  }
  return false;
}

void CMainFrame::StartTracing() {
  if (!tracingLogPath_.empty()) return;
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  const QString name =
      QStringLiteral("Velmorabinder-%1.log").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
  tracingLogPath_ = ToU16(folder + QLatin1Char('/') + name);
  if (!OpenLogFile(tracingLogPath_)) {
    tracingLogPath_.clear();
    return;
  }
  std::u16string text = u"Velmorabinder is in tracing mode now. All tracing information will be written to ";
  text += tracingLogPath_;
  text += u".";
  RunMessageBox(text, MB_ICONINFORMATION, {});
}

// ---------------------------------------------------------------------------------------------
// Start-up, drops and closing.

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstShow_) {
    firstShow_ = false;
    // A controller learns from the readiness counter that the window is there and painted; the
    // tag says the start had nothing to do (no file to open, no task list) beyond the default
    // document. A start with work shows a default document too until that work has run.
    if (madeDefaultDocument_ && !startupPending_ && g_taskList.empty()) NoteDefaultDocumentMade();
    // The tree column starts 220 pixels wide once the frame has its real width.
    if (treePaneVisible_ != 0) {
      const int total = std::max(upperSplitter_->width(), kTreePaneWidth * 2);
      upperSplitter_->setSizes({kTreePaneWidth, total - kTreePaneWidth});
    }
    if (startupPending_) setEnabled(false);
    QTimer::singleShot(10, this, [this] { RunPendingStartup(); });
  }
}

void CMainFrame::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  if (!painted_) {
    painted_ = true;
    NoteFramePainted();
  }
}

void CMainFrame::RunPendingStartup() {
  bool ranTasks = false;
  bool taskFailed = false;
  if (!g_taskFileRefusalText.empty()) {
    const std::u16string text = std::move(g_taskFileRefusalText);
    g_taskFileRefusalText.clear();
    setEnabled(true);
    AppMessageBox(text, MB_ICONERROR);
    taskFailed = true;
  }
  if (startupPending_) {
    startupPending_ = false;
    OpenStartupFile();
  } else if (!g_taskList.empty() && g_taskListRunning == 0) {
    // A list already running (its step waits in a dialog's event loop) keeps its own steps:
    // taken here too, a later SAVE_TO would save while the earlier ADD still adds.
    setEnabled(true);
    taskFailed = RunTaskList(*this) == TaskRunOutcome::kStopped;
    ranTasks = true;
  }
  if (NobodyToAnswer()) {
    // A task run nobody watches ends with its list, whether the list said EXIT or not: a window
    // left open there would wait for ever for a user who is not there. As the console front
    // end: 0 when every step succeeded, -1 for a question that met nobody, 1 for any other
    // failure.
    QCoreApplication::exit(!taskFailed ? 0 : QuestionWentUnanswered() ? -1 : 1);
    return;
  }
  setEnabled(true);
  startupDone_ = true;
  // The automatic update check (nothing without an update server); not for a run of tasks.
  if (!ranTasks) StartUpdateThread(false);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  // The program's own items first, of this window or another: asking them for files would write
  // the files out, and such files are added by the panes, never opened as the document.
  if (startupDone_ && !event->mimeData()->hasFormat(QString::fromLatin1(kOwnItemsMimeType)) &&
      event->mimeData()->hasUrls() && !PaneAddsDroppedFiles(childAt(event->position().toPoint()))) {
    event->acceptProposedAction();
  }
}

void CMainFrame::dropEvent(QDropEvent* event) {
  // The program's own items are not opened (asking for their files would write them out).
  if (event->mimeData()->hasFormat(QString::fromLatin1(kOwnItemsMimeType))) return;
  // A single file dropped on the frame (outside the panes, whose drops add files) opens it.
  if (PaneAddsDroppedFiles(childAt(event->position().toPoint()))) return;
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  const std::u16string path = LocalPathOfUrl(urls.first()).value_or(std::u16string());
  QTimer::singleShot(0, this, [this, path] {
    if (QuerySaveModified() == -1) return;
    CloseDocument();
    if (OpenDocument(path) == 0) NewDefaultDocument();
    ClearDocumentModified();
    UpdateBarsForView(0);
  });
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (QuerySaveModified() == -1) {
    event->ignore();
    return;
  }
  // A drive command still waiting on the service is given up with the window.
  StopDriveServiceWork();
  CloseDocument();
  StopPlayback();
  const QRect normal = normalGeometry();
  ScreenRect rect{normal.left(), normal.top(), normal.right() + 1, normal.bottom() + 1};
  NormalPlacement kept{normal.left(), normal.top(), normal.width(), normal.height()};
  StoreMainWindowPlacement(isMaximized(), rect, kept);
  event->accept();
}
