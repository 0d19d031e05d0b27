// The label page of the archive property sheet: the volume label, the file systems an image is
// written with (ISO 9660, Joliet, UDF) and their name lengths, and the "More Labels" dialog
// with the eight further volume-descriptor texts. Both write the document when confirmed.
#pragma once

#include <array>
#include <string>

#include "operations/dialogs/property_page.h"
#include "operations/dialogs/skin_dialog.h"

class CPropSheet;
class QCheckBox;
class QLineEdit;
class QRadioButton;
struct ImageDocument;

enum GeneralPageControl : int {
  IDC_LABEL_EDIT = 1061,
  IDC_FILE_OPTIMIZATION = 1047,
  IDC_BOOTABLE = 1081,
  IDC_ISO9660 = 1150,
  IDC_JOLIET = 1090,
  IDC_UDF = 1206,
  IDC_XBOX = 1240,
  IDC_HFS = 1258,
  IDC_HFS_PLUS = 1259,
  IDC_ALLOW_LOWER_CASE = 1094,
  IDC_ISO_NAME_DOS = 1091,
  IDC_ISO_NAME_STANDARD = 1092,
  IDC_ISO_NAME_LONG = 1093,
  IDC_JOLIET_NAME_STANDARD = 1095,
  IDC_JOLIET_NAME_LONG = 1096,
  IDC_MORE_LABELS = 1001,
};

class CPropPageGenreal : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPropPageGenreal(CPropSheet* sheet);

  void OnInitPage() override;
  void OnOK() override;

  // The save-to page pushes its type's file systems here.
  void SetUdfAndJoliet(bool udf, bool joliet);
  QCheckBox* Box(int ctrlId) const;

 private:
  void OnIsoClicked();
  void OnJolietClicked();
  void OnUdfClicked();
  void UpdateEnabling();
  void OnMoreLabels();

  CPropSheet* sheet_;
  QLineEdit* label_ = nullptr;
  std::u16string openedLabel_;
  QRadioButton* isoDos_ = nullptr;
  QRadioButton* isoStandard_ = nullptr;
  QRadioButton* isoLong_ = nullptr;
  QRadioButton* jolietStandard_ = nullptr;
  QRadioButton* jolietLong_ = nullptr;
};

// "More Labels": the eight further volume texts (system, volume set, publisher, data preparer,
// application, copyright, abstract, bibliographic). OK stores each changed text.
class CMoreLabelsDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 239;

  CMoreLabelsDlg(ImageDocument* doc, QWidget* parent = nullptr);

 protected:
  void accept() override;

 private:
  ImageDocument* doc_;
  std::array<QLineEdit*, 8> edits_{};
  std::array<std::u16string, 8> opened_;
};
