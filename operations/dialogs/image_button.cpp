/*
 * Push buttons that swap between a normal and a grey icon as they are enabled and disabled, and
 * the helpers that build a dialog's OK and Cancel row. SetIconResource picks a style icon and
 * hands it to SetIcon, which stores both versions; ApplyIcon then shows the one that fits the
 * current state.
 */
#include "operations/dialogs/image_button.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QEvent>
#include <QStyle>

#include "operations/dialogs/drawing_routines.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/skin_dialog.h"

CImageButton::CImageButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {}

CImageButton& CImageButton::SetIconResource(int iconId, int placement) {
  QStyle* style = QApplication::style();
  QIcon icon;
  switch (iconId) {
    case ICON_OK: icon = style->standardIcon(QStyle::SP_DialogOkButton); break;
    case ICON_CANCEL: icon = style->standardIcon(QStyle::SP_DialogCancelButton); break;
    case ICON_BROWSE:
    case ICON_BROWSE_ALT: icon = style->standardIcon(QStyle::SP_DirOpenIcon); break;
    // An unlisted id leaves the icon null, and SetIcon then clears the picture.
    default: break;
  }
  // A browse button needs some face: without its picture it reads "...".
  if (icon.isNull() && iconId == ICON_BROWSE && text().isEmpty()) setText(QStringLiteral("..."));
  return SetIcon(icon, placement);
}

// A push button draws its icon at the leading edge, so right-to-left layout moves it after the
// caption. Placements 0 and 2 therefore look the same.
CImageButton& CImageButton::SetIcon(const QIcon& icon, int placement) {
  icon_ = icon;
  grayIcon_ = MakeGrayIcon(icon);
  iconPlacement_ = placement;
  setLayoutDirection(placement == 0 || placement == 2 ? Qt::RightToLeft : Qt::LeftToRight);
  ApplyIcon();
  return *this;
}

void CImageButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) ApplyIcon();
  QPushButton::changeEvent(event);
}

// isToggle is read only here, so a new value takes effect at the next SetIcon or enabled change.
void CImageButton::ApplyIcon() {
  setIcon(!isEnabled() && !grayIcon_.isNull() ? grayIcon_ : icon_);
  setCheckable(isToggle);
}

CImageButton* MakeOkButton(QDialog* dialog) {
  auto* ok = WithCtrlId(new CImageButton(LangText(0, u"OK"), dialog), 1);
  ok->SetIconResource(ICON_OK, 0);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  return ok;
}

// Returns OK so that a caller can rename or disable it, as the import dialog does.
CImageButton* AddOkCancelRow(QDialog* dialog, QBoxLayout* layout) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  CImageButton* ok = MakeOkButton(dialog);
  auto* cancel = WithCtrlId(new CImageButton(LangText(0, u"Cancel"), dialog), 2);
  cancel->SetIconResource(ICON_CANCEL, 0);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return ok;
}
