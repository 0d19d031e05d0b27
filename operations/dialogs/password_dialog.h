// The password question of an opened archive or image (prompt PROMPT_PASSWORD).
#pragma once

#include <string>

#include "operations/dialogs/skin_dialog.h"

class QLineEdit;

enum PasswordControl : int {
  IDC_PASSWORD_PROMPT = 1474,
  IDC_PASSWORD_FILE = 1078,
  IDC_PASSWORD_EDIT = 1133,
};

class CEnterPasswordDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 256;

  // `prompt` empty = "Please input the password:"; `path` the file (only its name is shown).
  CEnterPasswordDlg(std::u16string_view prompt, std::u16string_view path, QWidget* parent = nullptr);

  std::u16string Password() const;

 private:
  QLineEdit* edit_ = nullptr;
};
