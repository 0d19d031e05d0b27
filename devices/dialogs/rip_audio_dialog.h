// The Rip Audio CD dialog: where the track files go, selected or all tracks, the format and
// whether one file per track or one file for the disc, and the file-name template with a preview
// of the name it gives. OK stores the choices in the settings.
#pragma once

#include <string>
#include <vector>

#include "operations/dialogs/path_history.h"
#include "operations/dialogs/skin_dialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

enum RipAudioControl : int {
  IDC_RIP_FOLDER = 1017,
  IDC_RIP_BROWSE = 1001,
  IDC_RIP_SELECTED = 1020,
  IDC_RIP_ALL = 1021,
  IDC_RIP_FORMAT = 1367,
  IDC_RIP_MODE = 1404,
  IDC_RIP_CONFIG = 1147,
  IDC_RIP_TEMPLATE = 1365,
  IDC_RIP_PLACEHOLDERS = 1146,
  IDC_RIP_PREVIEW = 1366,
};

// 1 when every track is to be ripped (set before the dialog: 1 when nothing is selected).
extern int g_ripAllTracks;

class CRipAudioDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 295;

  explicit CRipAudioDlg(QWidget* parent = nullptr);

  const std::u16string& ChosenFolder() const { return folder_; }
  int ChosenFormat() const;
  int ChosenMode() const;
  QString PreviewText() const;

 protected:
  void accept() override;

 private:
  void UpdatePreview();
  void OnBrowse();
  void OnConfig();
  void OnPlaceholderMenu();

  CHistoryList history_;
  QComboBox* folderCombo_ = nullptr;
  QRadioButton* selected_ = nullptr;
  QRadioButton* all_ = nullptr;
  QComboBox* format_ = nullptr;
  QComboBox* mode_ = nullptr;
  QPushButton* config_ = nullptr;
  QLineEdit* template_ = nullptr;
  QLabel* preview_ = nullptr;
  std::u16string folder_;
};

// Rips the tracks (slots) of the current document with the dialog: one file each into the chosen
// folder, or the whole selection into one file with a CUE sheet. 1 when it ran, 0 cancelled.
int RipTracksWithDialog(QWidget* parent, const std::vector<int>& selectedTracks);
