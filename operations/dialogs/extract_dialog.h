// The Extract dialog: where to extract, selected or all files, open the folder afterwards,
// overwrite without asking. OK stores the choices in the extraction globals
// (operations/extraction_engine.h) and the folder in the "ExtractPath" history.
#pragma once

#include <string>

#include "operations/dialogs/path_history.h"
#include "operations/dialogs/skin_dialog.h"

class QComboBox;
class QRadioButton;
class QCheckBox;
class CSelectedItemList;

enum ExtractControl : int {
  IDC_EXTRACT_PATH = 1017,
  IDC_EXTRACT_BROWSE = 1001,
  IDC_EXTRACT_SELECTED = 1020,
  IDC_EXTRACT_ALL = 1021,
  IDC_OPEN_FOLDER_AFTER = 1150,
  IDC_OVERWRITE_EXISTING = 1460,
};

class CExtractDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 223;
  static constexpr int kHistoryCapacity = 8;

  explicit CExtractDlg(QWidget* parent = nullptr);

  // After OK: the trimmed folder.
  const std::u16string& ChosenPath() const { return chosenPath_; }
  QComboBox* PathCombo() const { return combo_; }

 protected:
  void accept() override;

 private:
  void OnBrowse();

  CHistoryList history_;
  QComboBox* combo_ = nullptr;
  QRadioButton* selected_ = nullptr;
  QRadioButton* all_ = nullptr;
  QCheckBox* openAfter_ = nullptr;
  QCheckBox* overwrite_ = nullptr;
  std::u16string chosenPath_;
};

// Asks with the Extract dialog and, on OK, extracts the list's items into the chosen folder in
// the progress dialog. 1 when the extraction ran, 0 when the user cancelled.
int ExtractWithDialog(QWidget* parent, CSelectedItemList& list);
