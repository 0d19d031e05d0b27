// Gives the keyboard focus back where the user left it once a modal dialog of the program
// closes. The desktop does this for a window whose owner it knows; without a window manager (or
// on the offscreen platform) no window of the program is active after the dialog has gone, so
// the main window's panes would neither have the focus nor have their commands follow the
// selection until the user clicked into them. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

class DialogFocusReturn final : public QObject {
  Q_OBJECT
 public:
  // Watches the application's windows on behalf of `home`, the window that takes the focus
  // back when no other dialog is left open.
  explicit DialogFocusReturn(QWidget* home);
  ~DialogFocusReturn() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ReturnFocus();

  QPointer<QWidget> home_;
  bool pending_ = false;
};
