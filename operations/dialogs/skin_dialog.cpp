#include "operations/dialogs/skin_dialog.h"

#include "operations/dialogs/dialog_thread_check.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "operations/dialogs/drawing_routines.h"
#include "operations/dialogs/translate_window.h"
#include "operations/dialogs/unattended_run.h"

namespace {

DialogResponder g_dialogResponder;

bool IsThemedTemplate(int templateId) { return templateId == 282 || templateId == 354 || templateId == 433; }

// The white page goes with the dark text of a light desktop. On a dark palette (or white on
// black high contrast) the labels and check boxes draw the palette's light text, which would
// vanish on white: the dialog then keeps the palette's own background.
bool LightPalette() {
  const QPalette palette = QApplication::palette();
  return palette.color(QPalette::Window).lightness() > palette.color(QPalette::WindowText).lightness();
}

}  // namespace

bool IsThemedDialog(int templateId) {
  // Qt always draws with the desktop style, so "visual styles active" holds whenever there is
  // an application to draw for and its palette is a light one.
  return IsThemedTemplate(templateId) && qApp != nullptr && LightPalette();
}

QColor GetDialogBackgroundColor(int templateId) {
  if (!IsHighContrast() && IsThemedDialog(templateId)) return QColor(255, 255, 255);
  return QApplication::palette().color(QPalette::Button);
}

QWidget* FindCtrl(QWidget* root, int ctrlId) {
  if (root == nullptr) return nullptr;
  if (root->property("ctrlId").isValid() && root->property("ctrlId").toInt() == ctrlId) return root;
  const auto children = root->findChildren<QWidget*>();
  for (QWidget* child : children) {
    const QVariant id = child->property("ctrlId");
    if (id.isValid() && id.toInt() == ctrlId) return child;
  }
  return nullptr;
}

void SetDialogResponder(DialogResponder responder) { g_dialogResponder = std::move(responder); }

int RunModalDialog(QDialog* dialog) {
  if (dialog == nullptr) return QDialog::Rejected;
  // A dialog of another thread cannot run its loop here: it is refused rather than crash.
  if (!CheckDialogThread(dialog->metaObject()->className())) return QDialog::Rejected;
  if (!g_dialogResponder && NobodyToAnswer()) {
    const auto* skinned = qobject_cast<const CSkinDialog*>(dialog);
    if (skinned == nullptr || skinned->WaitsForAnAnswer()) {
      // Never shown: it takes the answer of a user who closes it, in its own terms.
      ReportUnansweredQuestion(DescribeDialog(*dialog));
      dialog->reject();
      return dialog->result();
    }
  }
  if (g_dialogResponder) {
    // Runs inside the dialog's own event loop, once it is on screen.
    DialogResponder responder = g_dialogResponder;
    QPointer<QDialog> guard(dialog);
    QTimer::singleShot(0, dialog, [responder, guard] {
      if (guard) responder(guard.data());
    });
  }
  return dialog->exec();
}

bool ClickCtrl(QWidget* dialog, int ctrlId) {
  auto* button = qobject_cast<QAbstractButton*>(FindCtrl(dialog, ctrlId));
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

CSkinDialog::CSkinDialog(int templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {
  (void)CheckDialogThread(metaObject()->className());
  setProperty("templateId", templateId);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

CSkinDialog::~CSkinDialog() = default;

void CSkinDialog::showEvent(QShowEvent* event) {
  if (!translated_) {
    translated_ = true;
    TranslateDialog(this, templateId_);
  }
  QDialog::showEvent(event);
}

void CSkinDialog::paintEvent(QPaintEvent* event) {
  if (!IsThemedDialog(templateId_)) {
    QDialog::paintEvent(event);
    return;
  }
  // The erase handler of the themed dialogs ignores high contrast, unlike
  // GetDialogBackgroundColor.
  QPainter painter(this);
  FillGradientRect(painter, rect(), Qt::white, Qt::white, true);
}
