/*
 * Opens popup menus at a point and waits until the user is done with them. The Show functions have
 * a builder make a menu for the current state, take the point from the caller or from the matching
 * button, and hand both to Track, which owns the menu from then on and destroys it once exec
 * returns. A null or empty menu shows nothing. The virtual-drive menu differs in that it is built
 * and opened in a callback, after the snapshot has been taken.
 */
#include "ui/menus/context_menus.h"

#include <QCursor>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_builder.h"
#include "ui/menus/virtual_drive_menu.h"
#include "ui/menus/menu_tables.h"
#include "ui/menus/skin_menu_style.h"
#include "ui/navigation/navigation_commands.h"

// Read when the item menu is built, so a change affects the next menu, not one already open.
bool g_searchDialogOpen = false;

namespace {

// The lower-left corner of the button that shows the command, else the cursor.
QPoint BelowButton(CMainFrame* frame, int commandId) {
  // The skinned bars' buttons carry their command as control id.
  for (QToolButton* button : frame->findChildren<QToolButton*>()) {
    // Hidden buttons are passed over, so the menu never hangs below a button the user cannot see.
    if (button->property("ctrlId").toInt() == commandId && button->isVisible()) {
      return button->mapToGlobal(button->rect().bottomLeft());
    }
  }
  // Ordinary toolbars come second: they are searched by action, as a bar has a widget only for
  // actions it holds.
  QAction* action = frame->Commands().FindAction(commandId);
  if (action != nullptr) {
    for (QToolBar* bar : frame->findChildren<QToolBar*>()) {
      QWidget* button = bar->widgetForAction(action);
      if (button != nullptr && button->isVisible()) return button->mapToGlobal(button->rect().bottomLeft());
    }
  }
  return QCursor::pos();
}

// Takes ownership even when nothing is shown. exec runs its own event loop and the chosen action
// fires before it returns, so deleting the menu afterwards does not cut off the command.
void Track(QMenu* built, const QPoint& at) {
  const std::unique_ptr<QMenu> menu(built);
  if (menu != nullptr && !menu->isEmpty()) menu->exec(at);
}

}  // namespace

void ShowNewDocumentMenu(CMainFrame* frame) {
  Track(BuildNewDocumentMenu(frame->Commands(), frame->MainMenu(), frame), BelowButton(frame, ID_FILE_NEW_TOOLBAR));
}

void ShowFolderHistoryMenu(CMainFrame* frame, int direction) {
  auto* menu = new QMenu(frame);
  ApplySkinMenuStyle(menu);
  // The direction does double duty: it selects the history to list and is the command id whose
  // button the menu hangs below.
  FillFolderHistoryMenu(menu, direction, frame);
  Track(menu, BelowButton(frame, direction));
}

void ShowAddMenu(CMainFrame* frame) {
  Track(BuildAddMenu(frame->Commands(), g_viewKind, frame), BelowButton(frame, ID_ADD_TOOLBAR));
}

void ShowBurnMenu(CMainFrame* frame) {
  Track(BuildBurnMenu(frame->Commands(), frame->MainMenu(), frame), BelowButton(frame, ID_BURN_IMAGE_FILE));
}

void ShowViewStyleMenu(CMainFrame* frame) {
  Track(BuildViewStyleMenu(frame->Commands(), frame), BelowButton(frame, ID_VIEW_STYLE_MENU));
}

void ShowTrackViewStyleMenu(CMainFrame* frame) {
  Track(BuildTrackViewStyleMenu(frame->Commands(), frame), BelowButton(frame, ID_TRACK_VIEW_STYLE_MENU));
}

void ShowItemContextMenu(CMainFrame* frame, bool isFolder, const QPoint& globalPos, QWidget* owner) {
  Track(BuildItemContextMenu(frame->Commands(), isFolder, g_searchDialogOpen, owner != nullptr ? owner : frame),
        globalPos);
}

void ShowFileListBackgroundMenu(CMainFrame* frame, const QPoint& globalPos) {
  Track(BuildFileListBackgroundMenu(frame->Commands(), frame), globalPos);
}

void ShowTreeContextMenu(CMainFrame* frame, const QPoint& globalPos) {
  Track(BuildTreeContextMenu(frame->Commands(), frame), globalPos);
}

void ShowTrackListBackgroundMenu(CMainFrame* frame, int mode, const QPoint& globalPos) {
  Track(BuildTrackListBackgroundMenu(frame->Commands(), mode, frame), globalPos);
}

void ShowPopupMenu(CMainFrame* frame, int menuId, const QPoint& globalPos) {
  Track(BuildTrackItemMenu(frame->Commands(), menuId, frame), globalPos);
}

void ShowVirtualDriveMenu(CMainFrame* frame) {
  // The window goes on while the drive service is asked; the menu opens with its answer.
  TakeVirtualDriveSnapshotThen(frame, [frame] {
    QMenu* menu = BuildVirtualDriveMenu(frame->Commands(), CurrentVirtualDriveSnapshot(), false, frame);
    ApplySkinMenuStyle(menu);
    Track(menu, BelowButton(frame, ID_VIRTUAL_DRIVE_MENU));
  });
}

void ShowPasswordMenu(CMainFrame* frame, int x, int y) {
  // Only x is tested: with x = -1 the y value is ignored.
  const QPoint at = x == -1 ? BelowButton(frame, ID_PASSWORD_MENU) : QPoint(x, y);
  Track(BuildPasswordMenu(frame->Commands(), frame), at);
}
