// The base of the program's modal dialogs. A few dialogs (the burn-image and search dialogs)
// paint a white page behind their controls while the desktop has a light style; every other
// dialog looks exactly like a plain QDialog. Numeric control ids stay on the widgets as the
// "ctrlId" property, because language files and tests address controls by them.
#pragma once

#include <QColor>
#include <QDialog>
#include <functional>

class QAbstractButton;
class QPaintEvent;

// True for the themed template ids (282, 354, 433) while the palette is a light one (a window
// lighter than its text); the erase handler uses it.
bool IsThemedDialog(int templateId);
// White for a themed dialog outside high contrast, else the palette's button face.
QColor GetDialogBackgroundColor(int templateId);

// Tags a widget with its numeric control id; returns the widget.
template <typename W>
W* WithCtrlId(W* widget, int ctrlId) {
  widget->setProperty("ctrlId", ctrlId);
  return widget;
}
// The first child of `root` (or `root` itself) tagged with `ctrlId`, else null.
QWidget* FindCtrl(QWidget* root, int ctrlId);
template <typename W>
W* FindCtrlAs(QWidget* root, int ctrlId) {
  return qobject_cast<W*>(FindCtrl(root, ctrlId));
}

// Modal dialogs are run through RunModalDialog. A responder, when one is set, is called once
// with each dialog right after it opened (from the dialog's own event loop), and may fill and
// click it as a user would: tests answer every dialog without a user this way.
using DialogResponder = std::function<void(QDialog* dialog)>;
void SetDialogResponder(DialogResponder responder);
// exec() with the responder applied; returns exec()'s result. In a run nobody watches a dialog
// that waits for an answer is not shown: it is reported and rejected at once.
int RunModalDialog(QDialog* dialog);
// Clicks the button tagged `ctrlId` of `dialog`; false when there is none or it is disabled.
bool ClickCtrl(QWidget* dialog, int ctrlId);

class CSkinDialog : public QDialog {
  Q_OBJECT
 public:
  CSkinDialog(int templateId, QWidget* parent);
  ~CSkinDialog() override;

  int TemplateId() const { return templateId_; }
  // False for the dialogs that show a job's progress: they end with the job, not by an answer,
  // and run even when nobody watches (operations/dialogs/unattended_run.h).
  virtual bool WaitsForAnAnswer() const { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The first show translates the dialog by its template id.
  void showEvent(QShowEvent* event) override;

 private:
  int templateId_;
  bool translated_ = false;
};
