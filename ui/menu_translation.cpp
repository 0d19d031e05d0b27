#include "ui/menu_translation.h"

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <array>
#include <initializer_list>

#include "core/language.h"
#include "operations/dialogs/qt_text.h"

namespace {

constexpr char kEnglishText[] = "englishText";
constexpr int kFileOpenCommand = 32846;

struct DefaultText {
  std::initializer_list<int> commands;
  int textId;  // 0: no translation of its own
  std::u16string_view english;
};

const std::array<DefaultText, 25>& DefaultTexts() {
  static const std::array<DefaultText, 25> texts = {{
      {{32776, 33214}, 180, u"Lar&ge Icon"},
      {{32777, 33215}, 190, u"S&mall Icon"},
      {{32778, 33216}, 200, u"&List"},
      {{32779, 33217}, 210, u"&Detail"},
      {{32780}, 220, u"By &Name"},
      {{32781}, 240, u"By &Size"},
      {{32782}, 230, u"By &Type"},
      {{32783}, 250, u"By &Date"},
      {{32790}, 370, u"View with Default &Viewer"},
      {{32853, 33221}, 290, u"Select A&ll\tCtrl+A"},
      {{32854, 33222}, 300, u"&Invert Selection"},
      {{32860, 33211}, 310, u"&Add Files and Folders..."},
      {{32861, 33218, 33258}, 380, u"E&xtract..."},
      {{32862, 33224, 33259}, 330, u"&Delete..."},
      {{32868}, 340, u"&Rename"},
      {{32909, 33223}, 350, u"&View"},
      {{32910}, 360, u"View wit&h..."},
      {{32915}, 320, u"&New Folder"},
      {{32917}, 390, u"I&nformation..."},
      {{32956, 33219}, 260, u"&Copy to Clipboard\tCtrl+C"},
      {{32957, 33220, 33225}, 270, u"&Paste from Clipboard\tCtrl+V"},
      {{33212}, 280, u"Cu&t to Clipboard"},
      {{33210}, 0, u"Add &Music File(s)..."},
      {{33213}, 0, u"Add &Video File(s)..."},
      {{33240}, 0, u"Audio Properties"},
  }};
  return texts;
}

bool IsForeignLanguageLoaded() {
  const auto table = GetLoadedLanguage();
  return table != nullptr && table->languageId != kEnglishLanguageId;
}

int CommandOf(const QAction* action) {
  bool ok = false;
  const int id = action->data().toInt(&ok);
  return ok ? id : 0;
}

// The item's English text is taken the first time anything changes it.
void KeepEnglish(QAction* action) {
  if (!action->property(kEnglishText).isValid()) action->setProperty(kEnglishText, action->text());
}

void SetItemText(QAction* action, const std::u16string& text) {
  if (text.empty()) return;
  KeepEnglish(action);
  action->setText(ToQString(text));
}

std::u16string Trimmed(std::u16string text) {
  text.erase(0, text.find_first_not_of(u' '));
  return text;
}

void TranslateMenuItems(QWidget* menu, int menuId, const std::u16string& parentKey, const LanguageTable& table) {
  const QList<QAction*> items = menu->actions();
  const bool isFileMenu = items.size() > 1 && CommandOf(items[1]) == kFileOpenCommand;
  for (int i = 0; i < items.size(); ++i) {
    QAction* item = items[i];
    if (item->isSeparator()) continue;
    if (QMenu* popup = item->menu()) {
      const std::u16string key = parentKey + u"|" + ToU16(QString::number(i));
      const std::u16string* found = FindLangKeyText(table, menuId, key);
      std::u16string text = found != nullptr ? *found : std::u16string();
      // The File menu's "New" popup has a shared text of its own.
      if (key == u"|0|0" && isFileMenu && text.empty()) text = GetLangString(10, u"New");
      SetItemText(item, Trimmed(text));
      TranslateMenuItems(popup, menuId, key, table);
      continue;
    }
    const int command = CommandOf(item);
    std::u16string text = GetDefaultMenuText(command);
    if (text.empty()) {
      if (const std::u16string* found = FindLangControlText(table, menuId, command)) text = *found;
    }
    SetItemText(item, text);
  }
}

QAction* ItemAt(QWidget* menu, int idOrPosition, bool byPosition) {
  const QList<QAction*> items = menu->actions();
  if (byPosition) return idOrPosition >= 0 && idOrPosition < items.size() ? items[idOrPosition] : nullptr;
  for (QAction* item : items) {
    if (CommandOf(item) == idOrPosition && !item->isSeparator()) return item;
    if (item->menu() != nullptr) {
      if (QAction* inner = ItemAt(item->menu(), idOrPosition, false)) return inner;
    }
  }
  return nullptr;
}

}  // namespace

namespace {

const DefaultText* FindDefaultText(int commandId) {
  for (const DefaultText& row : DefaultTexts()) {
    for (int command : row.commands) {
      if (command == commandId) return &row;
    }
  }
  return nullptr;
}

}  // namespace

std::u16string GetDefaultMenuText(int commandId) {
  const DefaultText* row = FindDefaultText(commandId);
  if (row == nullptr) return {};
  return row->textId != 0 ? GetLangString(row->textId, row->english) : std::u16string(row->english);
}

std::u16string GetDefaultMenuEnglishText(int commandId) {
  const DefaultText* row = FindDefaultText(commandId);
  return row != nullptr ? std::u16string(row->english) : std::u16string();
}

bool IsDynamicCommandId(int commandId) {
  const auto within = [commandId](int first, int last) { return commandId >= first && commandId <= last; };
  return within(32841, 32844) || within(32967, 32973) || within(33034, 33066) || within(33067, 33098) ||
         within(33099, 33130) || within(33153, 33202) || commandId == 33203;
}

void TranslateMenu(QWidget* menu, int menuId, bool onlyIfForeign) {
  if (menu == nullptr) return;
  if (onlyIfForeign && !IsForeignLanguageLoaded()) return;
  const std::shared_ptr<const LanguageTable> table = GetLoadedLanguage();
  if (table == nullptr) {
    TranslateMenuFromResource(menu);
    return;
  }
  TranslateMenuItems(menu, menuId, std::u16string(), *table);
}

void TranslateMenuFromResource(QWidget* menu) {
  if (menu == nullptr) return;
  for (QAction* item : menu->actions()) {
    if (item->isSeparator()) continue;
    const QVariant english = item->property(kEnglishText);
    if (english.isValid() && !IsDynamicCommandId(CommandOf(item))) item->setText(english.toString());
    if (item->menu() != nullptr) TranslateMenuFromResource(item->menu());
  }
}

void SetMenuItemTextById(QWidget* menu, int idOrPosition, std::u16string_view text, bool byPosition) {
  if (menu == nullptr) return;
  QAction* item = ItemAt(menu, idOrPosition, byPosition);
  if (item == nullptr) return;
  std::u16string chosen(text);
  if (!byPosition) {
    if (std::u16string fallback = GetDefaultMenuText(idOrPosition); !fallback.empty()) chosen = std::move(fallback);
  }
  item->setText(ToQString(chosen));
}
