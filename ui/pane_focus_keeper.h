// Keeps the keyboard in the panes when it would fall into the navigation bar's path box by
// itself: at start-up (the path box is the window's first focusable child), when a label editor
// goes while a message about its name is up, and when a dialog closes over a pane. The path
// box keeps the focus the user gives it (a click, Tab, a shortcut) and gets it back after a
// dialog opened from it. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>

class CMainFrame;
class QWidget;

class PaneFocusKeeper final : public QObject {
  Q_OBJECT
 public:
  // Watches `pathBox` on behalf of `frame`, whose panes take the keyboard back.
  PaneFocusKeeper(CMainFrame* frame, QWidget* pathBox);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void NoteFocus(QWidget* now);
  void ReturnToPane();

  CMainFrame* frame_;
  QPointer<QWidget> pathBox_;
  QPointer<QWidget> lastPaneWidget_;
  QPointer<QWidget> previousFocus_;
  bool userInPathBox_ = false;
};
