// The question asked before an executable inside an image or archive is opened: run it
// directly, or extract all files to a temporary folder first.
#pragma once

#include <string>

#include "operations/dialogs/skin_dialog.h"

class QRadioButton;

enum RunFileChoiceControl : int {
  IDC_RUN_DIRECTLY = 1191,
  IDC_EXTRACT_ALL_FIRST = 1192,
  IDC_RUN_FILE_NAME = 1078,
};

class CRunFileChoiceDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 285;

  explicit CRunFileChoiceDlg(std::u16string_view fileName, QWidget* parent = nullptr);

  // After OK: IDC_RUN_DIRECTLY or IDC_EXTRACT_ALL_FIRST.
  int Choice() const { return choice_; }

 protected:
  void accept() override;

 private:
  QRadioButton* direct_ = nullptr;
  QRadioButton* extractFirst_ = nullptr;
  int choice_ = IDC_EXTRACT_ALL_FIRST;
};
