#include "operations/dialogs/password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/language.h"
#include "operations/dialogs/image_button.h"

namespace {
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

CEnterPasswordDlg::CEnterPasswordDlg(std::u16string_view prompt, std::u16string_view path, QWidget* parent)
    : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(Q(GetLangString(0, u"Password")));
  auto* outer = new QVBoxLayout(this);
  const std::u16string text = prompt.empty() ? GetLangString(30630, u"Please input the password:") : std::u16string(prompt);
  outer->addWidget(WithCtrlId(new QLabel(Q(text), this), IDC_PASSWORD_PROMPT));
  const size_t slash = path.find_last_of(u"/\\");
  auto* file = WithCtrlId(new QLineEdit(Q(slash == std::u16string_view::npos ? path : path.substr(slash + 1)), this),
                          IDC_PASSWORD_FILE);
  file->setReadOnly(true);
  outer->addWidget(file);
  edit_ = WithCtrlId(new QLineEdit(this), IDC_PASSWORD_EDIT);
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMinimumWidth(280);
  outer->addWidget(edit_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = WithCtrlId(new CImageButton(Q(GetLangString(0, u"OK")), this), 1);
  ok->SetIconResource(ICON_OK, 0);
  ok->setDefault(true);
  ok->setEnabled(false);
  auto* cancel = WithCtrlId(new CImageButton(Q(GetLangString(0, u"Cancel")), this), 2);
  cancel->SetIconResource(ICON_CANCEL, 0);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
  connect(edit_, &QLineEdit::textChanged, ok, [ok](const QString& t) { ok->setEnabled(!t.isEmpty()); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::u16string CEnterPasswordDlg::Password() const { return edit_->text().toStdU16String(); }
