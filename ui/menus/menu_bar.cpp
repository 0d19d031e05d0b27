/*
 * Shows the popups of the main menu as a bar, opens them by index and works out the bar's height.
 * LoadMenuButtons puts the main menu's own actions on the bar, so a text changed there shows here
 * too; OpenMenu and CalcHeight then work on whatever actions the bar holds.
 */
#include "ui/menus/menu_bar.h"

#include <QFontMetrics>
#include <QMenu>
#include <algorithm>

#include "ui/menus/skin_menu_style.h"

namespace {
constexpr int kMaxBarHeight = 80;
}

CMenuBar::CMenuBar(QWidget* parent) : QMenuBar(parent), background_(this) {
  setObjectName(QStringLiteral("menuBar"));
  setProperty("ctrlId", kControlId);
  // The bar never hands its menus to a desktop-wide menu: the window draws its own.
  setNativeMenuBar(false);
  setStyle(GetSkinMenuStyle());
  background_.Reload();
}

void CMenuBar::LoadMenuButtons(QMenu* mainMenu) {
  clear();
  if (mainMenu == nullptr) return;
  int count = 0;
  for (QAction* item : mainMenu->actions()) {
    if (count == kMaxButtons) break;
    if (item->menu() == nullptr) continue;
    addAction(item);
    ++count;
  }
}

int CMenuBar::ButtonCount() const { return static_cast<int>(actions().size()); }

void CMenuBar::OpenMenu(int index) {
  const QList<QAction*> buttons = actions();
  if (buttons.isEmpty()) return;
  // With six buttons, -1 becomes 5 and 6 becomes 0. Larger indexes also land on 0; this is no
  // modulo.
  if (index < 0) index = static_cast<int>(buttons.size()) - 1;
  if (index >= buttons.size()) index = 0;
  setActiveAction(buttons[index]);
}

int CMenuBar::CalcHeight() const {
  int height = QFontMetrics(font()).height() + 6;
  const QList<QAction*> buttons = actions();
  // A font height of 16 gives 22; a taller first button raises that.
  if (!buttons.isEmpty()) height = std::max(height, actionGeometry(buttons.first()).height());
  return std::min(height, kMaxBarHeight);
}
