/*
 * Builds the language menu and ties its items to the frame's command table. An item's command id
 * is the first language id plus its index in the language list, and both the check marks and the
 * switching rely on that sum.
 */
#include "ui/language_menu.h"

#include <QAction>
#include <QMenu>

#include "core/language.h"
#include "operations/dialogs/qt_text.h"
#include "ui/commands/command_registry.h"
#include "ui/main_frame.h"

void CheckCurrentLanguageItem(QMenu* menu) {
  if (menu == nullptr) return;
  // The id is turned back into an index: the first id plus 2 is language 2.
  for (QAction* item : menu->actions()) item->setChecked(item->data().toInt() - kFirstLanguageCommandId == g_currentLanguageIndex);
}

void BuildLanguageMenu(QMenu* menu, CMainFrame* frame) {
  if (menu == nullptr) return;
  menu->clear();
  // The cap keeps the command ids within kMaxLanguages consecutive numbers; languages beyond it
  // get no item.
  for (size_t i = 0; i < g_languageList.size() && i < static_cast<size_t>(kMaxLanguages); ++i) {
    const int index = static_cast<int>(i);
    const int commandId = kFirstLanguageCommandId + index;
    QAction* item = menu->addAction(ToQString(LanguageMenuItemText(g_languageList[i])));
    item->setData(commandId);
    item->setCheckable(true);
    if (frame != nullptr) {
      // The mark follows the language in use whenever the menu takes its states.
      frame->Commands().Register(
          commandId,
          [menu, index] {
            SwitchLanguage(index);
            CheckCurrentLanguageItem(menu);
          },
          {}, [index] { return g_currentLanguageIndex == index; });
      QObject::connect(item, &QAction::triggered, frame, [frame, commandId] { frame->RunCommand(commandId); });
    }
  }
  CheckCurrentLanguageItem(menu);
}
