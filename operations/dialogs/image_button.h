// The OK, Cancel and browse buttons of the dialogs: push buttons with a small picture next to
// their caption. The pictures are the desktop style's own standard icons (no art of another
// program); where a platform shows no icons the browse button reads "...".
#pragma once

#include <QIcon>
#include <QPushButton>

class QBoxLayout;
class QDialog;

enum ImageButtonIcon : int {
  ICON_BROWSE = 379,
  ICON_BROWSE_ALT = 380,
  ICON_OK = 383,
  ICON_CANCEL = 384,
};

class CImageButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CImageButton(const QString& caption, QWidget* parent = nullptr);

  // Placement 0 caption then icon, 1 icon at the left, 2 icon at the right.
  CImageButton& SetIconResource(int iconId, int placement);
  CImageButton& SetIcon(const QIcon& icon, int placement);

  int IconPlacement() const { return iconPlacement_; }
  // The grey copy shown while disabled.
  const QIcon& GrayIcon() const { return grayIcon_; }

  bool isToggle = false;  // each click flips the checked state

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ApplyIcon();

  QIcon icon_;
  QIcon grayIcon_;
  int iconPlacement_ = 1;
};

// The dialog's OK button (control 1, the default button), wired to accept.
CImageButton* MakeOkButton(QDialog* dialog);
// Adds the dialog's right-aligned OK (control 1, the default button) and Cancel (control 2) row
// to `layout`, wired to accept and reject; returns the OK button.
CImageButton* AddOkCancelRow(QDialog* dialog, QBoxLayout* layout);
