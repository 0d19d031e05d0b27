// The skinned toolbars: CSkinToolBar paints the skin picture behind its buttons and each
// CSkinToolButton paints itself from the UI image table (the additive face when hot, pressed
// or checked; picture, caption and drop-down arrow). Buttons carry command ids: the owner
// binds them to its commands' actions (enabled, checked and triggered through them). A button
// that drops down as a whole runs its command, which shows the menu; a button with a separate
// drop-down part runs its command from the main part and asks the owner for the menu from the
// part (dropDownRequested).
#pragma once

#include <QToolBar>
#include <QToolButton>
#include <QMouseEvent>
#include <functional>
#include <map>
#include <span>

#include "ui/bars/skin_background.h"

class QMenu;

enum ToolBarSet : int { TOOLBAR_SET_MAIN = 1, TOOLBAR_SET_NAVIGATION = 2, TOOLBAR_SET_PLAYER = 3 };

// One entry of a button set: a button (command id, image id) or a separator (image id -1; its
// id names the place where the navigation bar's edit box or a slider goes).
struct ToolBarEntry {
  int commandId;
  int imageId;
};
[[nodiscard]] std::span<const ToolBarEntry> ToolBarButtonSet(int set);

using ActionLookup = std::function<QAction*(int commandId)>;

// Width of the separate drop-down part at a button's right end.
inline constexpr int kDropDownPartWidth = 20;

class CSkinToolButton : public QToolButton {
  Q_OBJECT
 public:
  CSkinToolButton(int commandId, int row, QWidget* parent);
  int CommandId() const { return commandId_; }
  int Row() const { return row_; }
  // The item state as the painting takes it (pressed, disabled) and whether a face is drawn.
  int ItemState() const;
  bool DrawsFace() const;
  // 0 none, 1 the whole button drops down, 2 a separate part.
  int DropDownKind() const;

 signals:
  void dropDownRequested(int commandId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int commandId_;
  int row_;
};

class CSkinToolBar : public QToolBar {
  Q_OBJECT
 public:
  CSkinToolBar(int set, QWidget* parent);

  int Set() const { return set_; }
  // Adds the set's buttons and separators; false when the UI images are missing.
  bool SetupButtons();
  // Binds each button to its command's action (null: the button stays disabled).
  void BindActions(const ActionLookup& lookup);
  CSkinToolButton* Button(int commandId) const;
  QWidget* SeparatorWidget(int separatorId) const;
  CSkinBackground& Background() { return background_; }
  const CSkinBackground& Background() const { return background_; }
  void DropBackground();
  virtual void ReloadBackground();
  // Height of the first button (what the bar below takes its skin offset from).
  int ButtonHeight() const;

 signals:
  // The separate drop-down part of a button was pressed.
  void dropDownRequested(int commandId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Puts a widget where a separator of the set is (edit box, sliders).
  void PlaceAtSeparator(int separatorId, QWidget* widget);
  virtual void SizeButton(CSkinToolButton* button);

  std::map<int, CSkinToolButton*> buttons_;
  std::map<int, QAction*> separators_;

 private:
  int set_;
  CSkinBackground background_;
};
