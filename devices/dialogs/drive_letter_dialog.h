// "Edit Drive Letter": picks the letter of one virtual drive, "Auto" or D: to Z:, from a text of
// one letter per drive ('A' automatic). A letter that another drive has already is refused with
// a message and the dialog stays open; on OK the text holds the drive's new letter.
#pragma once

#include <string>

#include "operations/dialogs/skin_dialog.h"

class QComboBox;

enum DriveLetterControl : int {
  IDC_DRIVE_LETTER_COMBO = 1202,
  IDC_DRIVE_LETTER_HEADING = 1203,
  IDC_DRIVE_LETTER_LABEL = 1467,
};

class CDriveLetterDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 287;

  CDriveLetterDlg(std::u16string letters, int driveIndex, QWidget* parent = nullptr);

  const std::u16string& Letters() const { return letters_; }
  QComboBox* Combo() const { return combo_; }

  void accept() override;

 private:
  std::u16string letters_;
  int driveIndex_;
  QComboBox* combo_ = nullptr;
};
