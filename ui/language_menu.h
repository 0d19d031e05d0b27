// The language submenu: one checkable item per language found at start-up, "name (native
// name)", command ids 33153 on; choosing one switches the program's language at once.
#pragma once

class QMenu;
class CMainFrame;

// Fills `menu` anew from the language list, the current language checked, and gives each item's
// command id a handler on the frame.
void BuildLanguageMenu(QMenu* menu, CMainFrame* frame);
// Checks the item of the current language only.
void CheckCurrentLanguageItem(QMenu* menu);
