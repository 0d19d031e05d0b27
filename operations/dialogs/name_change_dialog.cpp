/*
 * Builds a modal notice that shows an old and a new name in read-only fields, with a check box and
 * an OK button. The constructor lays out the whole window, and the caller reads DoNotShowAgain
 * after the dialog has run, while the dialog object still exists.
 */
#include "operations/dialogs/name_change_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/language.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

namespace {

// QLineEdit leaves the cursor behind the text it is given, which would scroll a long name to its
// end; position 0 shows the beginning instead.
QLineEdit* ReadOnlyName(std::u16string_view name, int ctrlId, QWidget* parent) {
  auto* edit = WithCtrlId(new QLineEdit(ToQString(std::u16string(name)), parent), ctrlId);
  edit->setReadOnly(true);
  edit->setMinimumWidth(360);
  edit->setCursorPosition(0);
  return edit;
}

}  // namespace

CFolderNameChangeDlg::CFolderNameChangeDlg(std::u16string_view oldName, std::u16string_view newName, bool isFolder,
                                           QWidget* parent)
    : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(QStringLiteral("Velmorabinder"));
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(ReadOnlyName(oldName, IDC_NAME_CHANGE_OLD, this));
  const std::u16string text = isFolder ? GetLangString(1030, u"The folder name will be changed to:")
                                       : GetLangString(1040, u"The file name will be changed to:");
  outer->addWidget(WithCtrlId(new QLabel(ToQString(text), this), IDC_NAME_CHANGE_TEXT));
  outer->addWidget(ReadOnlyName(newName, IDC_NAME_CHANGE_NEW, this));
  quiet_ = WithCtrlId(new QCheckBox(ToQString(GetLangString(0, u"Do not display this message again")), this),
                      IDC_NAME_CHANGE_QUIET);
  outer->addWidget(quiet_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  CImageButton* ok = MakeOkButton(this);
  row->addWidget(ok);
  outer->addLayout(row);
  // Focus goes to OK rather than to the first name field.
  ok->setFocus();
}

bool CFolderNameChangeDlg::DoNotShowAgain() const { return quiet_->isChecked(); }
