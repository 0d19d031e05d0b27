// The overwrite question of an extraction or an add: what exists, what would replace it, and
// five answers (Yes, Yes to All, No, No to All, Cancel). Shown on the UI thread while the job
// waits; while it is open, further questions of the job come to it.
#pragma once

#include <cstdint>
#include <string>

#include "operations/dialogs/skin_dialog.h"

class QLabel;
struct TreeEntry;

enum FileExistsControl : int {
  IDC_EXISTING_NAME = 1153,
  IDC_REPLACING_NAME = 1154,
  IDC_QUESTION = 1464,
  IDC_REPLACING_SIZE = 1187,
  IDC_EXISTING_SIZE = 1028,
  IDC_REPLACING_DATE = 1188,
  IDC_EXISTING_DATE = 1186,
  IDC_ANSWER_YES = 1,
  IDC_ANSWER_YES_ALL = 1146,
  IDC_ANSWER_NO = 7,
  IDC_ANSWER_NO_ALL = 1433,
  IDC_ANSWER_CANCEL = 2,
};

class CFileExistsDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 243;

  explicit CFileExistsDlg(QWidget* parent = nullptr);
  ~CFileExistsDlg() override;

  // Filled before running: mode 0 adding to the image, 1 or 2 extracting; `entry` the item in
  // the image, `path` the file on disk, `trackIndex` for mode 2 or -1.
  std::u16string question;
  std::u16string path;
  intptr_t mode = 1;
  TreeEntry* entry = nullptr;
  int trackIndex = -1;

  // ANSWER_YES ... ANSWER_CANCEL.
  int Ask();

 protected:
  void reject() override;  // Escape answers Cancel

 private:
  void FillTexts();
  void Answer(int answer);

  QLabel* texts_[7] = {};
  void* savedProgressWindow_ = nullptr;
  int savedBusy_ = 0;
};

// "12.5 MB(13,107,200 bytes)": the size as the dialog shows it.
std::u16string FormatFileExistsSize(uint64_t bytes);
