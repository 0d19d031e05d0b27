// Translation of dialogs, property pages and menus by numeric id. The Qt dialogs and menus keep
// the ids of the original resources (a `ctrlId` property, QAction::data()), ask here which text
// each item gets, and set it themselves; nothing here touches a widget.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One control of a dialog as the dialog shows it before translation.
struct DialogControl {
  int controlId = 0;
  std::u16string text;  // its current caption (the first 63 units are compared)
};

// The text a control of `dialogId` gets, or nullopt to keep its own. Nothing changes while
// no language is loaded; a "..." caption is kept; control 1 captioned "OK" and control 2
// captioned "Cancel" get texts 30870 and 30880 even without an entry of the dialog; any other
// control gets the dialog's non-empty control text.
std::optional<std::u16string> TranslateControlText(int dialogId, const DialogControl& control);

// The same for every control of a dialog at once: one result per control, in order.
std::vector<std::optional<std::u16string>> TranslateDialogControls(
    int dialogId, std::span<const DialogControl> controls);

// The caption of a dialog of a task instance: "-ii1" text 30440 "Velmorabinder Virtual Drive",
// "-ii2" "Velmorabinder"; nullopt otherwise (the dialog keeps its caption).
std::optional<std::u16string> TaskInstanceDialogCaption();

// Translated title of a property page (dialog ids 230, 231, 248, 255, 321..325); nullopt for
// other ids.
std::optional<std::u16string> GetPropertyPageTitle(int dialogId);

// Built-in (translated) text of the list and edit commands that several menus share; nullopt
// for other command ids.
std::optional<std::u16string> GetDefaultMenuText(int commandId);

// Command ids whose texts the program sets at run time.
bool IsDynamicCommandId(int commandId);

// Key of a popup item: parent key + "|" + position ("|0" is the first top-level popup).
std::u16string MenuItemKey(std::u16string_view parentKey, unsigned position);

// One item of a menu level being walked.
struct MenuItemInfo {
  bool isPopup = false;
  int commandId = 0;            // command items only
  std::u16string_view key;      // popups only: MenuItemKey(parent key, position)
};

// The text an item of menu `menuId` gets from the loaded language, or nullopt to keep it.
// Popups are found by key, commands by GetDefaultMenuText first and then by command id.
// `secondItemCommandId` is the command id of the item at position 1 of the level being walked:
// when it is 32846 the popup "|0|0" is the "New" submenu (text 10 when the file has none).
std::optional<std::u16string> TranslateMenuItemText(int menuId, const MenuItemInfo& item,
                                                    int secondItemCommandId);
