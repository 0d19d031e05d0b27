#include "ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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
#include "operations/dialogs/qt_text.h"
#include "ui/external_control/automation_requests.h"
#include "ui/external_control/automation_server.h"
#include "ui/language_menu.h"
#include "ui/search/search_command.h"
#include "ui/navigation/navigation_commands.h"
#include "ui/menu_translation.h"
#include "ui/status_bar.h"
#include "ui/ui_services.h"
#include "ui/work_folder_cleanup.h"

#include "operations/dialogs/dialog_services.h"
#include "ui/views/file_list_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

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
  CreateClient();
  CreateActions();
  CreateBars();
  InstallMainViews(this);
  WireViewCommands();
  InstallNavigation(this);
  InstallSearchCommand(this);
  RegisterFrameServices();
  InstallDialogServices(this);
  PrepareTempWorkFolder();
  InstallWorkFolderCleanup();
  NewDefaultDocument();
  madeDefaultDocument_ = g_currentDocument != nullptr;
  ClearDocumentModified();
  automationServer_ = new CAutomationServer(this);
  (void)automationServer_->Start();
  UpdateBarsForView(1);
  UpdateTitle();
  UpdateCommandStates();
  resize(900, 640);
}

CMainFrame::~CMainFrame() {
  if (g_currentDocument != nullptr) CloseDocument();
  CloseLogFile();
  RemoveTempWorkFolder();
  UnregisterFrameServices();
  if (g_mainFrameTitle == &NewDocumentTitle) g_mainFrameTitle = nullptr;
  if (g_mainFrame == this) g_mainFrame = nullptr;
}

void CMainFrame::SetStartupFile(std::u16string_view path) {
  startupFile_ = std::u16string(path);
  startupPending_ = !startupFile_.empty();
}

// ---------------------------------------------------------------------------------------------
// Client area: outer splitter (upper | track pane), upper splitter (tree | right), right
// splitter (file list | comment view).

void CMainFrame::CreateClient() {
  outerSplitter_ = new QSplitter(Qt::Vertical, this);
  outerSplitter_->setProperty("ctrlId", static_cast<int>(kPaneFirstId));
  outerSplitter_->setChildrenCollapsible(true);
  upperSplitter_ = new QSplitter(Qt::Horizontal, outerSplitter_);
  rightSplitter_ = new QSplitter(Qt::Vertical, upperSplitter_);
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

QAction* CMainFrame::AddCommand(int commandId, const QString& text, std::function<void()> handler) {
  auto* action = new QAction(text, this);
  action->setProperty("englishText", text);
  action->setData(commandId);
  actions_[commandId] = action;
  if (handler) handlers_[commandId] = std::move(handler);
  connect(action, &QAction::triggered, this, [this, commandId] { RunCommand(commandId); });
  return action;
}

QAction* CMainFrame::Action(int commandId) const {
  const auto found = actions_.find(commandId);
  return found != actions_.end() ? found->second : nullptr;
}

bool CMainFrame::RunCommand(int commandId) {
  const auto handler = handlers_.find(commandId);
  if (handler == handlers_.end() || !handler->second) return false;
  if (const auto rule = enabledRules_.find(commandId); rule != enabledRules_.end() && rule->second && !rule->second()) {
    return false;
  }
  // A copy: the handler may replace itself.
  const std::function<void()> run = handler->second;
  run();
  UpdateCommandStates();
  return true;
}

void CMainFrame::SetCommandHandler(int commandId, std::function<void()> handler, std::function<bool()> enabled) {
  handlers_[commandId] = std::move(handler);
  if (enabled) {
    enabledRules_[commandId] = std::move(enabled);
  } else {
    enabledRules_.erase(commandId);
  }
  UpdateCommandStates();
}

void CMainFrame::UpdateCommandStates() {
  for (const auto& [id, action] : actions_) {
    const auto handler = handlers_.find(id);
    bool enabled = handler != handlers_.end() && static_cast<bool>(handler->second);
    if (enabled) {
      if (const auto rule = enabledRules_.find(id); rule != enabledRules_.end() && rule->second) enabled = rule->second();
    }
    action->setEnabled(enabled);
  }
  if (QAction* action = Action(ID_VIEW_TOOLBAR)) action->setChecked(toolBarVisible_ != 0);
  if (QAction* action = Action(ID_VIEW_EXPLORER_BAR)) action->setChecked(navigationBarVisible_ != 0);
  if (QAction* action = Action(ID_VIEW_STATUS_BAR)) action->setChecked(statusBar_ != nullptr && !statusBar_->isHidden());
  if (QAction* action = Action(ID_VIEW_FOLDERS)) action->setChecked(treePaneVisible_ != 0);
}

void CMainFrame::CreateActions() {
  auto newCommand = [this](int id) { return [this, id] { OnFileNew(id); }; };
  QAction* newButton = AddCommand(ID_FILE_NEW_TOOLBAR, ToQString(GetLangString(10, u"New")), newCommand(ID_FILE_NEW_TOOLBAR));
  newButton->setIcon(ThemeIcon("document-new", QStyle::SP_FileIcon));
  AddCommand(ID_FILE_NEW_ZIP, QStringLiteral("&Zip Archive"), newCommand(ID_FILE_NEW_ZIP));
  AddCommand(ID_FILE_NEW_7Z, QStringLiteral("&7z Archive"), newCommand(ID_FILE_NEW_7Z));
  for (int id : {ID_FILE_NEW_IMAGE, ID_FILE_NEW_DATA_DISC, ID_FILE_NEW_KVF, ID_FILE_NEW_XDI}) {
    AddCommand(id, QString(), newCommand(id));
  }
  QAction* open = AddCommand(ID_FILE_OPEN, QStringLiteral("&Open..."), [this] { OnFileOpen(); });
  open->setIcon(ThemeIcon("document-open", QStyle::SP_DialogOpenButton));
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  AddCommand(ID_FILE_CLOSE, QStringLiteral("&Close"), [this] { OnFileClose(); });
  QAction* save = AddCommand(ID_FILE_SAVE, QStringLiteral("&Save"), [this] { OnFileSave(); });
  save->setIcon(ThemeIcon("document-save", QStyle::SP_DialogSaveButton));
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  enabledRules_[ID_FILE_SAVE] = [] {
    return g_currentDocument != nullptr && !IsCurrentImageReadOnly() && g_currentDocument->modifiedMask != 0;
  };
  AddCommand(ID_FILE_SAVE_AS, QStringLiteral("Save &As..."), [this] { OnFileSaveAs(); });
  enabledRules_[ID_FILE_SAVE_AS] = [] { return g_currentDocument != nullptr && !IsCurrentImageReadOnly(); };
  AddCommand(ID_APP_EXIT, QStringLiteral("E&xit"), [this] { close(); });

  QAction* toolbar = AddCommand(ID_VIEW_TOOLBAR, QStringLiteral("&Tool Bar"), [this] {
    toolBarVisible_ = toolBarVisible_ ? 0 : 1;
    UpdateBarsForView(1);
  });
  toolbar->setCheckable(true);
  QAction* explorer = AddCommand(ID_VIEW_EXPLORER_BAR, QStringLiteral("&Explorer Bar"), [this] {
    navigationBarVisible_ = navigationBarVisible_ ? 0 : 1;
    // The folder tree is the explorer part of the window: it comes and goes with the bar.
    ShowTreePane(navigationBarVisible_ != 0);
    UpdateBarsForView(1);
  });
  explorer->setCheckable(true);
  QAction* status = AddCommand(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"), [this] {
    if (statusBar_ != nullptr) statusBar_->setVisible(statusBar_->isHidden());
  });
  status->setCheckable(true);
  QAction* folders = AddCommand(ID_VIEW_FOLDERS, QStringLiteral("Folders"), [this] { ShowTreePane(treePaneVisible_ == 0); });
  folders->setCheckable(true);

  // Their handlers are set with the document commands (SetCommandHandler).
  AddCommand(ID_ACTION_VIEW, QStringLiteral("&View"), {});
  AddCommand(ID_VIEW_UP, QStringLiteral("Up"), {});
  QAction* extract = AddCommand(ID_ACTION_EXTRACT, QStringLiteral("E&xtract..."), [this] { OnExtract(); });
  extract->setIcon(ThemeIcon("go-down", QStyle::SP_ArrowDown));

  // Handled by the views and editors; the keys reach them through OnShortcutKey, so these carry
  // no shortcut of their own (a key must run its command once).
  AddCommand(ID_EDIT_SELECT_ALL, QStringLiteral("Select A&ll\tCtrl+A"), {});
  AddCommand(ID_EDIT_INVERT_SELECTION, QStringLiteral("&Invert Selection"), {});
  AddCommand(ID_TRACK_SELECT_ALL, QStringLiteral("Select &All"), {});
}

void CMainFrame::ShowTreePane(bool visible) {
  treePaneVisible_ = visible ? 1 : 0;
  QWidget* tree = Pane(FramePane::kFolderTree);
  if (tree != nullptr) tree->setVisible(visible);
  // The tree column is 220 pixels wide or not there at all.
  const int total = upperSplitter_->width();
  const int treeWidth = visible ? kTreePaneWidth : 0;
  upperSplitter_->setSizes({treeWidth, std::max(0, total - treeWidth)});
}

void CMainFrame::CreateBars() {
  QMenuBar* bar = menuBar();
  bar->setProperty("ctrlId", static_cast<int>(kMenuBarId));
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  QMenu* newMenu = file->addMenu(QStringLiteral("&New"));
  newMenu->addAction(Action(ID_FILE_NEW_ZIP));
  newMenu->addAction(Action(ID_FILE_NEW_7Z));
  file->addAction(Action(ID_FILE_OPEN));
  file->addAction(Action(ID_FILE_CLOSE));
  file->addAction(Action(ID_FILE_SAVE));
  file->addAction(Action(ID_FILE_SAVE_AS));
  file->addSeparator();
  file->addAction(Action(ID_APP_EXIT));
  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  view->addAction(Action(ID_VIEW_TOOLBAR));
  view->addAction(Action(ID_VIEW_EXPLORER_BAR));
  view->addAction(Action(ID_VIEW_STATUS_BAR));
  view->addSeparator();
  view->addAction(Action(ID_EDIT_SELECT_ALL));
  view->addAction(Action(ID_EDIT_INVERT_SELECTION));
  view->addSeparator();
  languageMenu_ = view->addMenu(ToQString(GetLangString(1800, u"Language")));
  languageMenu_->menuAction()->setProperty("englishText", QStringLiteral("Language"));
  BuildLanguageMenu(languageMenu_, this);
  QMenu* action = bar->addMenu(QStringLiteral("&Action"));
  action->addAction(Action(ID_ACTION_VIEW));
  action->addAction(Action(ID_ACTION_EXTRACT));
  // Editing, clipboard and About commands are registered with their handlers when they land;
  // until then neither a menu item nor a key shows something that cannot run.
  for (QMenu* menu : {file, view, action}) {
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
  }

  mainToolBar_ = addToolBar(QStringLiteral("Main"));
  mainToolBar_->setObjectName(QStringLiteral("mainToolBar"));
  mainToolBar_->setMovable(false);
  mainToolBar_->setFloatable(false);
  mainToolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  mainToolBar_->addAction(Action(ID_FILE_NEW_TOOLBAR));
  mainToolBar_->addAction(Action(ID_FILE_OPEN));
  mainToolBar_->addAction(Action(ID_FILE_SAVE));
  mainToolBar_->addSeparator();
  mainToolBar_->addAction(Action(ID_ACTION_EXTRACT));
  // The toolbar labels are the short ones; the menu keeps its own texts.
  for (QAction* a : mainToolBar_->actions()) {
    if (a->isSeparator()) continue;
    a->setIconText(a->text().remove(QLatin1Char('&')).remove(QStringLiteral("...")));
  }
  Action(ID_FILE_OPEN)->setIconText(ToQString(GetLangString(20, u"Open")));
  Action(ID_FILE_SAVE)->setIconText(ToQString(GetLangString(30, u"Save")));

  statusBar_ = new CMainStatusBar(this);
  setStatusBar(statusBar_);
  for (QMenu* menu : bar->findChildren<QMenu*>()) menu->menuAction()->setProperty("englishText", menu->title());
  TranslateMenu(bar, kMainMenuId, true);
}

void CMainFrame::RetranslateTexts() {
  TranslateMenu(menuBar(), kMainMenuId, false);
  if (languageMenu_ != nullptr) languageMenu_->setTitle(ToQString(GetLangString(1800, u"Language")));
  Action(ID_FILE_NEW_TOOLBAR)->setIconText(ToQString(GetLangString(10, u"New")));
  Action(ID_FILE_OPEN)->setIconText(ToQString(GetLangString(20, u"Open")));
  Action(ID_FILE_SAVE)->setIconText(ToQString(GetLangString(30, u"Save")));
  Action(ID_ACTION_EXTRACT)->setIconText(ToQString(GetLangString(50, u"Extract")));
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
  } else {
    HideCommentPane();
    onlyUpper();
  }
}

void CMainFrame::ShowTracks(int mode) {
  CISOFileView* view = MainTrackView();
  if (view == nullptr) return;
  // The columns follow the kind of tracks (audio or MPEG), then the rows are filled anew.
  view->SetTrackMode(mode);
  view->ShowFolder(nullptr);
}

void CMainFrame::UpdateBarsForView(int force) {
  if (g_barsForceUpdate == 0 && g_currentDocument != nullptr && g_viewKind == g_barsViewKind && force == 0) return;
  g_barsForceUpdate = 0;
  if (QAction* extract = Action(ID_ACTION_EXTRACT)) extract->setIconText(ToQString(GetLangString(50, u"Extract")));
  if (mainToolBar_ != nullptr) mainToolBar_->setVisible(toolBarVisible_ != 0);
  ApplyBarLayout();
  g_barsViewKind = g_viewKind;
  UpdateCommandStates();
}

void CMainFrame::ApplyBarLayout() {
  // Qt lays the bars out itself: the menu bar on top, the toolbar below it, the panes after.
  if (mainToolBar_ != nullptr) mainToolBar_->setVisible(toolBarVisible_ != 0);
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
    // A controller learns from the readiness counter that the window is there and painted.
    if (madeDefaultDocument_) NoteDefaultDocumentMade();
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
  if (startupPending_) {
    startupPending_ = false;
    OpenStartupFile();
  }
  setEnabled(true);
  startupDone_ = true;
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (startupDone_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  // A single file dropped on the frame (outside the panes, whose drops add files) opens it.
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  const std::u16string path = ToU16(urls.first().toLocalFile());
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
  CloseDocument();
  StopPlayback();
  const QRect normal = normalGeometry();
  ScreenRect rect{normal.left(), normal.top(), normal.right() + 1, normal.bottom() + 1};
  NormalPlacement kept{normal.left(), normal.top(), normal.width(), normal.height()};
  StoreMainWindowPlacement(isMaximized(), rect, kept);
  event->accept();
}
