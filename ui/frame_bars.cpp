// The main frame's skinned bars: the main and navigation toolbars under the menu bar, the
// player bar of the track pane, which bars show for which document, and the skin they wear.
#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QTimer>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/qt_text.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/controls/pane_splitter.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_bar.h"
#include "ui/menus/context_menus.h"
#include "ui/skin/ui_images.h"
#include "ui/skin/ui_resources.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"
#include "ui/views/view_refresh.h"

namespace {

// Offset of a bar in the skin picture: the picture's first row is the menu bar's top, so each
// bar takes up the picture where the bar above left it.
int SkinOffsetInWindow(const QWidget* bar) {
  const QMainWindow* window = qobject_cast<const QMainWindow*>(bar->window());
  const int top = bar->mapTo(bar->window(), QPoint(0, 0)).y();
  const QWidget* menu = window != nullptr ? window->menuWidget() : nullptr;
  return menu != nullptr && menu->isVisible() ? top - menu->y() : top;
}

}  // namespace

QSplitter* CMainFrame::OuterSplitter() const { return outerSplitter_; }
QSplitter* CMainFrame::UpperSplitter() const { return upperSplitter_; }
QSplitter* CMainFrame::RightSplitter() const { return rightSplitter_; }

void CMainFrame::CreateToolBars() {
  PrepareUiResources();
  mainToolBar_ = new CMainToolBar(this);
  addToolBar(Qt::TopToolBarArea, mainToolBar_);
  addToolBarBreak(Qt::TopToolBarArea);
  navigationBar_ = new CEditToolBar(this);
  addToolBar(Qt::TopToolBarArea, navigationBar_);
  // The user's skin from the last run (the default one on a first start).
  SelectSkin(StoredSkinIndex());
}

QWidget* CMainFrame::WrapTrackPane(QWidget* trackView) {
  if (qobject_cast<CMixAudioFrame*>(trackView) != nullptr) return trackView;
  auto* frame = new CMixAudioFrame(trackView);
  frame->PlayerBar()->BindActions([this](int id) { return Action(id); });
  frame->PlayerBar()->Background().Reload();
  return frame;
}

CMixAudioFrame* CMainFrame::TrackPaneFrame() const {
  return qobject_cast<CMixAudioFrame*>(Pane(FramePane::kTrackPane));
}

void CMainFrame::BindToolBars() {
  const ActionLookup lookup = [this](int id) { return Action(id); };
  for (CSkinToolBar* bar : std::initializer_list<CSkinToolBar*>{mainToolBar_, navigationBar_}) {
    bar->BindActions(lookup);
    // The separate part of New drops down the kinds of new documents, that of Burn what to burn.
    connect(bar, &CSkinToolBar::dropDownRequested, this, [this](int commandId) {
      if (commandId == ID_FILE_NEW_TOOLBAR) ShowNewDocumentMenu(this);
      if (commandId == ID_ADD_TOOLBAR) ShowAddMenu(this);
      if (commandId == ID_GO_BACK || commandId == ID_GO_FORWARD) ShowFolderHistoryMenu(this, commandId);
      if (commandId == ID_BURN_IMAGE_FILE) ShowBurnMenu(this);
    });
  }
  if (CMixAudioFrame* tracks = TrackPaneFrame()) tracks->PlayerBar()->BindActions(lookup);
  // The path box follows the folder the file list shows.
  if (CISOFileView* files = MainFileView()) {
    connect(files, &CISOFileView::folderShown, this, [this](TreeFolder* folder) { ShowFolderSummary(folder); });
  }
}

void CMainFrame::ShowFolderSummary(const TreeFolder* folder) {
  if (navigationBar_ == nullptr) return;
  const QString summary = FolderSummaryText(folder);
  navigationBar_->SetPathText(summary);
  // The box is narrower than the line: the whole of it shows when the pointer rests on it.
  navigationBar_->EditBox()->setToolTip(summary);
}

void CMainFrame::RetranslateBars() {
  CreateUiQFont();
  ::LocalizeToolbarLabels();
  if (mainToolBar_ != nullptr) {
    mainToolBar_->UpdateButtonTexts();
    mainToolBar_->update();
  }
  if (navigationBar_ != nullptr) {
    navigationBar_->PlaceEditBox();
    navigationBar_->update();
  }
}

void CMainFrame::UpdateBarsForView(int force) {
  if (g_barsForceUpdate == 0 && g_currentDocument != nullptr && g_viewKind == g_barsViewKind && force == 0) return;
  g_barsForceUpdate = 0;
  ::LocalizeToolbarLabels();
  if (mainToolBar_ != nullptr) {
    mainToolBar_->UpdateButtonTexts();
    mainToolBar_->setVisible(toolBarVisible_ != 0);
  }
  CMixAudioFrame* tracks = TrackPaneFrame();
  bool navigation = false;
  bool player = false;
  if (navigationBarVisible_ != 0) {
    navigation = g_viewKind != VIEW_KIND_AUDIO_PROJECT;
    player = g_viewKind == VIEW_KIND_AUDIO_PROJECT || g_viewKind == VIEW_KIND_AUDIO_TRACKS ||
             g_viewKind == VIEW_KIND_VIDEO_CD || g_viewKind == VIEW_KIND_SUPER_VIDEO_CD;
  }
  if (navigationBar_ != nullptr) navigationBar_->setVisible(navigation);
  if (tracks != nullptr) tracks->PlayerBar()->setVisible(player);
  ApplyBarLayout();
  g_barsViewKind = g_viewKind;
  UpdateCommandStates();
}

void CMainFrame::ApplyBarLayout() {
  // The skin stays what the user chose; the bars take their place in the picture from where
  // they are once laid out.
  if (mainToolBar_ != nullptr) mainToolBar_->setVisible(toolBarVisible_ != 0);
  ApplySkin(g_skinIndex);
  QTimer::singleShot(0, this, [this] {
    // A hidden navigation bar still names the place where the player bar goes on.
    int navigationOffset = 0;
    if (mainToolBar_ != nullptr && mainToolBar_->isVisible()) {
      const int mainOffset = SkinOffsetInWindow(mainToolBar_);
      mainToolBar_->Background().SetVerticalOffset(mainOffset);
      navigationOffset = mainOffset + mainToolBar_->height();
    }
    if (navigationBar_ != nullptr) {
      if (navigationBar_->isVisible()) navigationOffset = SkinOffsetInWindow(navigationBar_);
      navigationBar_->Background().SetVerticalOffset(navigationOffset);
      navigationBar_->update();
    }
    if (mainToolBar_ != nullptr) mainToolBar_->update();
    if (CMixAudioFrame* tracks = TrackPaneFrame()) {
      tracks->PlayerBar()->Background().SetVerticalOffset(navigationOffset);
      tracks->PlayerBar()->update();
    }
  });
}

void CMainFrame::ApplySkin(int skinIndex) {
  SelectSkin(skinIndex);
  StoreSkinIndex(g_skinIndex);
  if (mainToolBar_ != nullptr) mainToolBar_->ReloadBackground();
  if (navigationBar_ != nullptr) navigationBar_->ReloadBackground();
  if (CMixAudioFrame* tracks = TrackPaneFrame()) tracks->PlayerBar()->ReloadBackground();
  if (menuBar_ != nullptr) menuBar_->Background().Reload();
}
