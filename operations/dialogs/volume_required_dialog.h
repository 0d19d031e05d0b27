// "Volume is required": asks where a volume of a split DAA, KVF or XDI set is. The volume's
// expected path is split into its folder (an editable list that offers the folders given before)
// and its file name; OK joins them and accepts only a file that opens for reading.
#pragma once

#include <string>
#include <string_view>

#include "operations/dialogs/skin_dialog.h"

class QComboBox;
class QLineEdit;

enum VolumeRequiredControl : int {
  IDC_VOLUME_BROWSE = 1001,
  IDC_VOLUME_FILE_NAME = 1123,
  IDC_VOLUME_FOLDER = 1136,
  IDC_VOLUME_REQUIRED_TEXT = 1479,
  IDC_VOLUME_PATH_LABEL = 1475,
};

class CVolumeRequiredDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 254;

  CVolumeRequiredDlg(std::u16string_view expectedPath, QWidget* parent = nullptr);

  // The file that opened when OK was pressed.
  const std::u16string& ChosenPath() const { return chosenPath_; }
  QComboBox* FolderCombo() const { return folder_; }
  QLineEdit* FileNameEdit() const { return fileName_; }

  void accept() override;

 private:
  void OnBrowse();

  std::u16string expectedPath_;
  std::u16string chosenPath_;
  QComboBox* folder_ = nullptr;
  QLineEdit* fileName_ = nullptr;
};
