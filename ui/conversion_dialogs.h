// The three dialogs that collect an image conversion: "Compress Disc Image File" (to XDI),
// "Decompress XDI image file" (to ISO) and "Convert disc image file" (to ISO, BIN or XDI). Each
// holds the source and destination paths, the target format and a save-settings record of its
// own; the frame's commands run one and, on OK, the conversion.
#pragma once

#include <string>

#include "operations/archive_save_settings.h"
#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class CMainFrame;

enum ConversionDialogControl : int {
  IDC_CONV_SOURCE = 1019,
  IDC_CONV_SOURCE_BROWSE = 1001,
  IDC_CONV_DESTINATION = 1515,
  IDC_CONV_DESTINATION_BROWSE = 1029,
  IDC_CONV_FORMAT = 1508,
  IDC_CONV_PASSWORD_ON = 1100,
  IDC_CONV_PASSWORD = 1134,
  IDC_CONV_PASSWORD_CONFIRM = 1135,
  IDC_CONV_MORE_SETTINGS = 1146,
};

// 1 compress, 2 decompress, 3 convert (also the mode RunImageConversion takes).
class CImageConversionDlg : public CSkinDialog {
  Q_OBJECT
 public:
  CImageConversionDlg(int operation, QWidget* parent = nullptr);

  int Operation() const { return operation_; }
  const std::u16string& SourcePath() const { return sourcePath_; }
  const std::u16string& DestinationPath() const { return destinationPath_; }
  int TargetFormat() const { return targetFormat_; }  // 0 ISO, 1 BIN, 8 XDI
  const ArchiveSaveSettings& Settings() const { return settings_; }

 protected:
  void accept() override;

 private:
  void ReadControls();
  void WriteControls();
  void UpdatePasswordEdits();
  void OnBrowseSource();
  void OnBrowseDestination();
  void OnFormatChanged();
  void OnMoreSettings();
  std::u16string DestinationExtension() const;

  int operation_;
  std::u16string sourcePath_;
  std::u16string destinationPath_;
  std::u16string password_;
  std::u16string confirmation_;
  ArchiveSaveSettings settings_{};
  int targetFormat_ = 0;
  QLineEdit* source_ = nullptr;
  QLineEdit* destination_ = nullptr;
  QComboBox* format_ = nullptr;
  QCheckBox* passwordOn_ = nullptr;
  QLineEdit* passwordEdit_ = nullptr;
  QLineEdit* confirmEdit_ = nullptr;
};

// Runs the dialog of `operation` and, on OK, the conversion; 0 after a completed conversion,
// -1 when cancelled or failed.
int RunConversionCommand(CMainFrame& frame, int operation);
void RegisterConversionCommands(CMainFrame& frame);
