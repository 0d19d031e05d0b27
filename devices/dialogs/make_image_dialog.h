// The make-image dialog: the source drive, the destination file and its format (ISO, BIN with a
// CUE sheet, or XDI with an optional password), then the imaging job in the progress dialog.
#pragma once

#include <QComboBox>
#include <memory>
#include <string>

#include "operations/archive_save_settings.h"
#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

enum MakeImageControl : int {
  IDC_MAKE_IMAGE_BROWSE = 1001,
  IDC_MAKE_IMAGE_DRIVE = 1017,
  IDC_MAKE_IMAGE_TARGET = 1019,
  IDC_MAKE_IMAGE_PASSWORD_ON = 1100,
  IDC_MAKE_IMAGE_PASSWORD = 1134,
  IDC_MAKE_IMAGE_CONFIRM = 1135,
  IDC_MAKE_IMAGE_MORE = 1146,
  IDC_MAKE_IMAGE_FORMAT = 1508,
};

// The optical drives (every drive, not only writers), each item carrying its letter and
// whether it is a virtual drive (which may share its letter with a drive of the table).
class CDriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit CDriveComboBox(QWidget* parent);
  void Fill();
  [[nodiscard]] char16_t SelectedLetter() const;
  [[nodiscard]] bool SelectedIsVirtualDrive() const;
  void SelectLetter(char16_t letter);
};

class CMakeImageDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 398;
  CMakeImageDlg(char16_t preselected, QWidget* parent = nullptr);
  ~CMakeImageDlg() override;

  // False when there is no optical drive (the dialog must not open; the message was shown).
  [[nodiscard]] bool HasDrives() const;
  [[nodiscard]] char16_t Letter() const { return letter_; }
  [[nodiscard]] bool IsVirtualDrive() const { return virtualDrive_; }
  [[nodiscard]] int Format() const { return format_; }
  [[nodiscard]] const std::u16string& Destination() const { return destination_; }
  [[nodiscard]] const ArchiveSaveSettings& Settings() const { return *settings_; }

  void OnFormatChanged();
  void ProposeDestination();
  void OnBrowse();

 protected:
  void accept() override;  // OnOK

 private:
  void BuildLayout();
  void UpdatePasswordEdits();
  void SetFormat(int format);

  char16_t preselected_ = 0;
  char16_t letter_ = 0;
  bool virtualDrive_ = false;
  int format_ = 0;
  int chosenFormat_ = 0;  // the user's choice, which a disc that needs BIN overrides for its time
  std::u16string destination_;
  std::unique_ptr<ArchiveSaveSettings> settings_;
  CDriveComboBox* drives_ = nullptr;
  QLineEdit* target_ = nullptr;
  QComboBox* formats_ = nullptr;
  QCheckBox* passwordOn_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* confirm_ = nullptr;
  QPushButton* more_ = nullptr;
};

// The command: the dialog, then the job in the progress dialog. 0 made, -1 otherwise (also when
// there is no drive or the user cancelled).
int RunMakeImageDialog(QWidget* parent, char16_t preselected = 0);
