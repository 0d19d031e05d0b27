// The menu bar of the main window: the top-level popups of the main menu as buttons, at most
// six. Alt alone enters keyboard mode, Alt with a mnemonic opens that menu, Left and Right move
// between menus while one is open. OpenMenu opens a menu by index: a negative index opens the
// last, an index beyond the last opens the first. The skin picture lies behind the buttons.
#pragma once

#include <QMenuBar>

#include "ui/bars/skin_background.h"

class QMenu;

class CMenuBar : public QMenuBar {
  Q_OBJECT

 public:
  static constexpr int kControlId = 20;
  static constexpr int kMaxButtons = 6;

  explicit CMenuBar(QWidget* parent = nullptr);

  // Rebuilds the buttons from the top-level popups of `mainMenu` (the bar does not own them).
  void LoadMenuButtons(QMenu* mainMenu);
  int ButtonCount() const;
  // Opens the popup of button `index` (wrapping as above); nothing without buttons.
  void OpenMenu(int index);
  // The bar's height for the frame's layout: the text height + 6, never more than 80.
  int CalcHeight() const;
  // The skin picture behind the buttons, from its first row: the toolbars below take it up where
  // the bar leaves it.
  CSkinBackground& Background() { return background_; }
  const CSkinBackground& Background() const { return background_; }

 private:
  CSkinBackground background_;
};
