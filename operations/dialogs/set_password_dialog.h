// "Password": asks a new password twice (mode 1 "new password", mode 0 "password"). OK is on
// exactly when both edits hold the same non-empty text; the text must convert to the archive
// code page within 256 bytes.
#pragma once

#include <string>

#include "operations/dialogs/skin_dialog.h"

class QLineEdit;

enum SetPasswordControl : int {
  IDC_SET_PASSWORD_PROMPT = 1490,
  IDC_SET_PASSWORD_CONFIRM_PROMPT = 1154,
  IDC_SET_PASSWORD_EDIT = 1134,
  IDC_SET_PASSWORD_CONFIRM = 1135,
};

class CSetPasswordDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 258;

  CSetPasswordDlg(int newPassword, QWidget* parent = nullptr);

  std::u16string Password() const;

 protected:
  void accept() override;

 private:
  QLineEdit* edit_ = nullptr;
  QLineEdit* confirm_ = nullptr;
};
