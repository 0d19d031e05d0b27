// "Information": name, type, location, size, contents and date of the folder selected in the
// tree, of the items selected in a file list, or of the selected audio tracks; the date of the
// folder or items can be fixed (kept, taken from the source files, or set).
#pragma once

#include <vector>

#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
struct TreeEntry;
struct TreeFolder;

enum FileInfoControl : int {
  IDC_INFO_NAME = 1019,
  IDC_INFO_TYPE_TEXT = 1020,
  IDC_INFO_LOCATION = 1021,
  IDC_INFO_SIZE = 1022,
  IDC_INFO_CONTENTS = 1023,
  IDC_INFO_DATE = 1024,
  IDC_INFO_APPLY_SUBFOLDERS = 1150,
  IDC_INFO_KEEP = 1337,
  IDC_INFO_ORIGINAL = 1338,
  IDC_INFO_SET_TO = 1339,
};

enum class FileInfoMode : int { kFolder = 1, kItems = 2, kTracks = 3 };

// What the dialog is about: the tree's folder, the list's items, or tracks (their names and
// sector counts).
struct FileInfoSubject {
  FileInfoMode mode = FileInfoMode::kItems;
  TreeFolder* folder = nullptr;  // kFolder: the folder; kItems: the folder the items are listed in
  std::vector<TreeEntry*> items;
  std::vector<std::u16string> trackNames;
  std::vector<uint32_t> trackSectors;
};

class CFileInfoDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 240;
  CFileInfoDlg(FileInfoSubject subject, QWidget* parent = nullptr);

  QString Text(int ctrlId) const;

 protected:
  void accept() override;

 private:
  void Fill();
  void FillFolder();
  void FillItems();
  void FillTracks();
  void SetText(int ctrlId, const std::u16string& text);
  void UpdateEnabling();

  FileInfoSubject subject_;
  QRadioButton* keep_ = nullptr;
  QRadioButton* original_ = nullptr;
  QRadioButton* setTo_ = nullptr;
  QDateEdit* date_ = nullptr;
  QTimeEdit* time_ = nullptr;
  QCheckBox* subfolders_ = nullptr;
};
