/*
 * Asks for a password in a modal dialog, showing a prompt and the file's name above a masked
 * field. Password returns the text as typed, whichever way the dialog closed, so the caller has to
 * look at the dialog result first.
 */
#include "operations/dialogs/password_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/language.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

CEnterPasswordDlg::CEnterPasswordDlg(std::u16string_view prompt, std::u16string_view path, QWidget* parent)
    : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(ToQString(GetLangString(0, u"Password")));
  auto* outer = new QVBoxLayout(this);
  const std::u16string text = prompt.empty() ? GetLangString(30630, u"Please input the password:") : std::u16string(prompt);
  outer->addWidget(WithCtrlId(new QLabel(ToQString(text), this), IDC_PASSWORD_PROMPT));
  // Both separators count: "/discs/a.iso" and "discs\a.iso" both show "a.iso", and a path without
  // a separator is shown whole.
  const size_t slash = path.find_last_of(u"/\\");
  auto* file = WithCtrlId(new QLineEdit(ToQString(slash == std::u16string_view::npos ? path : path.substr(slash + 1)), this),
                          IDC_PASSWORD_FILE);
  file->setReadOnly(true);
  // The name is there to read (and copy with the mouse); the keyboard belongs to the password.
  file->setFocusPolicy(Qt::ClickFocus);
  outer->addWidget(file);
  edit_ = WithCtrlId(new QLineEdit(this), IDC_PASSWORD_EDIT);
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMinimumWidth(280);
  outer->addWidget(edit_);
  CImageButton* ok = AddOkCancelRow(this, outer);
  // OK starts disabled and follows the field, so an empty password cannot be confirmed with it.
  ok->setEnabled(false);
  connect(edit_, &QLineEdit::textChanged, ok, [ok](const QString& t) { ok->setEnabled(!t.isEmpty()); });
  edit_->setFocus();
}

std::u16string CEnterPasswordDlg::Password() const { return edit_->text().toStdU16String(); }
