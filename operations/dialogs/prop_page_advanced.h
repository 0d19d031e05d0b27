// The compression, password and volumes page of the archive property sheet (it edits the
// sheet's ArchiveSaveSettings), and the stand-alone "Split Archive" dialog (it edits the
// current document's volume settings).
#pragma once

#include <cstdint>

#include "operations/dialogs/property_page.h"
#include "operations/dialogs/skin_dialog.h"

class CPropSheet;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
struct ImageDocument;

enum AdvancedPageControl : int {
  IDC_COMPRESSION_GROUP = 1266,
  IDC_COMPRESSION_LEVEL = 1261,
  IDC_VOLUMES_GROUP = 1222,
  IDC_SPLIT_VOLUMES = 1102,
  IDC_PAUSE_AFTER_VOLUME = 1124,
  IDC_VOLUME_SIZE = 1104,
  IDC_PASSWORD_GROUP = 1223,
  IDC_ENABLE_PASSWORD = 1100,
  IDC_CHANGE_PASSWORD = 1101,
  IDC_MISC_GROUP = 1321,
  IDC_FILE_OPTIMIZATION_NOTE = 1451,
};

// Fills a volume-size combo with the presets and "Autodetect", showing `size`.
void FillVolumeSizeCombo(QComboBox* combo, uint64_t size);
// Reads the combo's size; false (the problem shown) when the text is not a size.
bool ReadVolumeSizeCombo(const QComboBox* combo, uint64_t* size);
// When "Autodetect" is picked the writer asks before each volume: the pause box is ticked.
void TickPauseOnAutodetect(const QComboBox* size, QCheckBox* pause);

class CPropPageAdvanced : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPropPageAdvanced(CPropSheet* sheet);

  void HidePasswordSection();
  bool PasswordSectionHidden() const { return passwordHidden_; }

  void OnInitPage() override;
  bool OnKillActive() override;
  void OnOK() override;
  // Follows the split box, the password flag and the kind of output (which may not pause).
  void UpdateEnabling();

 private:
  bool OutputCanPause() const;
  void OnEnablePassword();
  void OnChangePassword();
  // Asks for a password and stores it in the record; false when cancelled or refused.
  bool AskPasswordInto(int newPassword);

  CPropSheet* sheet_;
  QComboBox* level_ = nullptr;
  QComboBox* size_ = nullptr;
  QCheckBox* split_ = nullptr;
  QCheckBox* pause_ = nullptr;
  QPushButton* enablePassword_ = nullptr;
  QPushButton* changePassword_ = nullptr;
  QGroupBox* passwordGroup_ = nullptr;
  bool passwordFlag_ = false;
  bool passwordHidden_ = false;
};

// "Split Archive": the current document's split flag, pause flag and volume size. OK with
// splitting ticked stores them and marks the document modified (a later close asks to save).
class CSplitArchiveDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 363;

  CSplitArchiveDlg(ImageDocument* doc, QWidget* parent = nullptr);

 protected:
  void accept() override;

 private:
  void UpdateEnabling();

  ImageDocument* doc_;
  QComboBox* size_ = nullptr;
  QCheckBox* split_ = nullptr;
  QCheckBox* pause_ = nullptr;
};
