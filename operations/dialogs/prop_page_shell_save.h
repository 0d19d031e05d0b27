// The save-to page of the "Save Archive" sheet: the target file and the archive type (zip, 7z,
// KVF, ISO image, XDI image). Choosing a type gives the target its extension, shows or removes
// the image pages and sets the file systems the label page shows; the document itself changes
// only when the sheet is confirmed.
#pragma once

#include <string>

#include "operations/dialogs/property_page.h"

class CPropSheet;
class QLineEdit;
class QRadioButton;

enum ShellSavePageControl : int {
  IDC_SAVE_TARGET = 1078,
  IDC_SAVE_BROWSE = 1001,
  IDC_TYPE_ZIP = 1434,
  IDC_TYPE_7Z = 1435,
  IDC_TYPE_KVF = 1436,
  IDC_TYPE_ISO = 1437,
  IDC_TYPE_XDI = 1556,
};

// The output chosen on the page.
struct SaveArchiveChoice {
  std::u16string path;
  int type = 151;    // 151 archive, 7 KVF, 0 ISO, 8 XDI
  int subKind = 1;   // archives: 1 zip, 2 7z
};

// A replaceable chooser for the target file (tests choose without a user): true with `*path`.
using SaveTargetChooser = bool (*)(QWidget* owner, const SaveArchiveChoice& choice, std::u16string* path);
void SetSaveTargetChooser(SaveTargetChooser chooser);

class CPropPageShellSave : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPropPageShellSave(CPropSheet* sheet);

  // The proposed target (before DoModal).
  void SetTargetPath(std::u16string_view path) { choice_.path = std::u16string(path); }
  const SaveArchiveChoice& Choice() const { return choice_; }
  // True once ISO or XDI was chosen: the output then gets UDF and no Joliet.
  bool ImageChosen() const { return imageChosen_; }

  void OnInitPage() override;
  bool OnKillActive() override;
  void OnOK() override;

 private:
  void ChooseType(int radioId);
  void ApplyType();
  void OnBrowse();

  CPropSheet* sheet_;
  SaveArchiveChoice choice_;
  bool imageChosen_ = false;
  QLineEdit* target_ = nullptr;
};
