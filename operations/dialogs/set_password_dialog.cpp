/*
 * Collects a password typed twice and closes with OK only when both entries agree and
 * ConvertPassword accepts the text. Each edit refreshes the OK button, while accept() repeats
 * those checks and adds the conversion. Password() returns the text as typed, not the converted
 * bytes.
 */
#include "operations/dialogs/set_password_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"
#include "operations/passwords.h"

CSetPasswordDlg::CSetPasswordDlg(int newPassword, QWidget* parent) : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(LangText(0, u"Password"));
  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const QString first = newPassword != 0 ? LangText(890, u"Please enter your new password:")
                                         : LangText(870, u"Please enter your password:");
  const QString second = newPassword != 0 ? LangText(900, u"Please reenter your new password:")
                                          : LangText(880, u"Please reenter your password:");
  grid->addWidget(WithCtrlId(new QLabel(first, this), IDC_SET_PASSWORD_PROMPT), 0, 0);
  edit_ = WithCtrlId(new QLineEdit(this), IDC_SET_PASSWORD_EDIT);
  edit_->setEchoMode(QLineEdit::Password);
  grid->addWidget(edit_, 1, 0);
  grid->addWidget(WithCtrlId(new QLabel(second, this), IDC_SET_PASSWORD_CONFIRM_PROMPT), 2, 0);
  confirm_ = WithCtrlId(new QLineEdit(this), IDC_SET_PASSWORD_CONFIRM);
  confirm_->setEchoMode(QLineEdit::Password);
  grid->addWidget(confirm_, 3, 0);
  outer->addLayout(grid);
  CImageButton* ok = AddOkCancelRow(this, outer);
  // Connected to both edits, because changing the first can break or restore a match just as
  // changing the second can.
  auto update = [this, ok] { ok->setEnabled(!edit_->text().isEmpty() && edit_->text() == confirm_->text()); };
  connect(edit_, &QLineEdit::textChanged, this, update);
  connect(confirm_, &QLineEdit::textChanged, this, update);
  // No textChanged signal has come yet, so this call is what disables OK while both edits are
  // empty.
  update();
}

std::u16string CSetPasswordDlg::Password() const { return ToU16(edit_->text()); }

void CSetPasswordDlg::accept() {
  // accept() is a slot that can be reached without the button, so it does not rely on the button's
  // state.
  if (edit_->text().isEmpty() || confirm_->text().isEmpty()) return;
  if (edit_->text() != confirm_->text()) {
    AppMessageBox(GetLangString(910, u"The two passwords do not match."), MB_ICONINFORMATION);
    return;
  }
  std::array<char, kPasswordBytes> converted{};
  // Only success matters here, and the bytes are dropped. On 0 the dialog stays open with both
  // edits cleared, which also disables OK through textChanged.
  if (ConvertPassword(Password(), converted, 0, 256) == 0) {
    edit_->clear();
    confirm_->clear();
    return;
  }
  CSkinDialog::accept();
}
