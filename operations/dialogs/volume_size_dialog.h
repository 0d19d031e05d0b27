// "Velmorabinder is now ready to create the next volume": asked by the writer of a DAA or KVF set
// before each new volume when the user chose to pause after each one. It names the volume and
// offers the volume size (the set's size so far) and the pause choice for the volumes to come;
// OK takes a valid size only.
#pragma once

#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
struct NextVolumeQuestion;

enum VolumeSizeControl : int {
  IDC_NEXT_VOLUME_SIZE = 1104,
  IDC_NEXT_VOLUME_NAME = 1123,
  IDC_NEXT_VOLUME_PAUSE = 1124,
  IDC_NEXT_VOLUME_TEXT = 1477,
  IDC_NEXT_VOLUME_SIZE_LABEL = 1478,
};

class CVolumeSizeDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 253;

  // The answer goes into `question` when OK is pressed.
  CVolumeSizeDlg(NextVolumeQuestion& question, QWidget* parent = nullptr);

  QComboBox* SizeCombo() const { return size_; }
  QCheckBox* PauseCheck() const { return pause_; }

  void accept() override;

 private:
  NextVolumeQuestion& question_;
  QLineEdit* name_ = nullptr;
  QComboBox* size_ = nullptr;
  QCheckBox* pause_ = nullptr;
};
