/*
 * Supplies translated captions for dialog controls, property pages and menu items. Dialog and menu
 * texts are looked up in the loaded table by dialog or menu id plus control id, or by a position
 * key for popups, while common buttons and commands share string-table texts through
 * GetLangString. A null result means there is no text to offer. Control and menu item translation
 * gives null when no language file is loaded, whereas page titles and default menu texts still
 * come back in English.
 */
#include "core/language_ui.h"

#include "core/language.h"
#include "core/services.h"

namespace {

constexpr std::size_t kControlTextLimit = 63;

// Copies the text, so the result does not depend on the table staying loaded; an empty translation
// counts as none.
std::optional<std::u16string> NonEmpty(const std::u16string* text) {
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::u16string> TranslateWithTable(const LanguageTable& table, int dialogId,
                                                 const DialogControl& control) {
  std::u16string_view caption = std::u16string_view(control.text).substr(0, kControlTextLimit);
  if (caption == u"...") return std::nullopt;
  // Both the id and the caption must match: a control with id 1 captioned "Save" goes on to the
  // dialog's own entry. The shared texts fall back to English, so these two cases never give null.
  if (control.controlId == 1 && caption == u"OK") return GetLangString(30870, u"OK");
  if (control.controlId == 2 && caption == u"Cancel") return GetLangString(30880, u"Cancel");
  return NonEmpty(FindLangControlText(table, dialogId, control.controlId));
}

// One text shared by up to three commands. Unused places in commandIds are zero, so 0 cannot serve
// as a command id here.
struct DefaultMenuText {
  int commandIds[3];
  int textId;  // 0: not translated
  std::u16string_view english;
};

constexpr DefaultMenuText kDefaultMenuTexts[] = {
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
};

}  // namespace

std::optional<std::u16string> TranslateControlText(int dialogId, const DialogControl& control) {
  std::shared_ptr<const LanguageTable> table = GetLoadedLanguage();
  if (!table) return std::nullopt;
  return TranslateWithTable(*table, dialogId, control);
}

std::vector<std::optional<std::u16string>> TranslateDialogControls(
    int dialogId, std::span<const DialogControl> controls) {
  // Results line up with `controls` by index, and without a loaded table each one is null. The
  // table is fetched once, so the dialog's own entries all come from the same language even if a
  // switch happens meanwhile.
  std::vector<std::optional<std::u16string>> result(controls.size());
  std::shared_ptr<const LanguageTable> table = GetLoadedLanguage();
  if (!table) return result;
  for (std::size_t i = 0; i < controls.size(); ++i)
    result[i] = TranslateWithTable(*table, dialogId, controls[i]);
  return result;
}

std::optional<std::u16string> TaskInstanceDialogCaption() {
  // Tested first, so it wins when both flags are set; the ownerRun caption is fixed and not
  // translated.
  if (g_commandLine.elevatedRun) return GetLangString(30440, u"Velmorabinder Virtual Drive");
  if (g_commandLine.ownerRun) return std::u16string(u"Velmorabinder");
  return std::nullopt;
}

// Pages 230 and 255 share the English title but have separate string ids, 1200 and 1140, so a
// language may name them differently.
std::optional<std::u16string> GetPropertyPageTitle(int dialogId) {
  switch (dialogId) {
    case 230: return GetLangString(1200, u"General");
    case 231: return GetLangString(1160, u"ISO File System");
    case 248: return GetLangString(1170, u"Advanced");
    case 255: return GetLangString(1140, u"General");
    case 321: return GetLangString(1150, u"Information");
    case 322: return GetLangString(1180, u"Comment");
    case 323: return GetLangString(1190, u"ISO Date/Time");
    case 324: return GetLangString(30470, u"Virtual Drive");
    case 325: return GetLangString(1210, u"Miscellaneous");
    default: return std::nullopt;
  }
}

std::optional<std::u16string> GetDefaultMenuText(int commandId) {
  // Without this test, 0 would match the zero that fills the third place of the first row and
  // return the "Lar&ge Icon" text.
  if (commandId == 0) return std::nullopt;
  for (const DefaultMenuText& row : kDefaultMenuTexts) {
    for (int id : row.commandIds) {
      if (id != commandId) continue;
      if (row.textId == 0) return std::u16string(row.english);
      return GetLangString(row.textId, row.english);
    }
  }
  return std::nullopt;
}

// The bounds are inclusive. The last range starts at kFirstLanguageCommandId; a full list of 50
// languages uses 33153 to 33202 and so stays inside it. No command of kDefaultMenuTexts falls in
// any of these ranges.
bool IsDynamicCommandId(int id) {
  return (id >= 32841 && id <= 32844) || (id >= 32967 && id <= 32973) ||
         (id >= 33034 && id <= 33130) || (id >= 33153 && id <= 33203);
}

// Builds a popup's key from its parent's key and its position: an empty parent and 0 give "|0",
// and position 12 below that gives "|0|12". The digits are produced last first, hence the
// insertion at the front, and the do loop makes 0 yield one digit.
std::u16string MenuItemKey(std::u16string_view parentKey, unsigned position) {
  std::u16string key(parentKey);
  key += u'|';
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + position % 10));
    position /= 10;
  } while (position != 0);
  return key + digits;
}

std::optional<std::u16string> TranslateMenuItemText(int menuId, const MenuItemInfo& item,
                                                    int secondItemCommandId) {
  std::shared_ptr<const LanguageTable> table = GetLoadedLanguage();
  if (!table) return std::nullopt;
  if (!item.isPopup) {
    // A command listed in kDefaultMenuTexts is settled here, in English if the table lacks its
    // string, so the menu's own entry is consulted only for other commands.
    if (std::optional<std::u16string> text = GetDefaultMenuText(item.commandId); text && !text->empty())
      return text;
    return NonEmpty(FindLangControlText(*table, menuId, item.commandId));
  }
  std::optional<std::u16string> text = NonEmpty(FindLangKeyText(*table, menuId, item.key));
  // Position alone does not identify this popup, so the command id of the second item must match
  // as well. Unlike other popups, it falls back to string 10 when its key has no text.
  if (item.key == u"|0|0" && secondItemCommandId == 32846) {
    std::u16string newText = text ? *text : GetLangString(10, u"New");
    std::size_t first = newText.find_first_not_of(u' ');
    // Strips leading spaces, so "  Neu" becomes "Neu"; a text of nothing but spaces is erased
    // whole and ends as null.
    newText.erase(0, first == std::u16string::npos ? newText.size() : first);
    text = newText.empty() ? std::nullopt : std::optional<std::u16string>(newText);
  }
  return text;
}
