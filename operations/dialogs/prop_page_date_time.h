// The dates page of the archive property sheet: the four volume dates of an image (creation,
// modification, effective, expiration), each used or not, and the date that every file and
// folder of the image gets (kept, taken from the source files, or one fixed date).
#pragma once

#include <array>

#include "operations/dialogs/property_page.h"

class CPropSheet;
class QCheckBox;
class QDateEdit;
class QRadioButton;
class QTimeEdit;

enum DateTimePageControl : int {
  IDC_VOLUME_DATES_GROUP = 1305,
  IDC_USE_CREATION = 1150,
  IDC_USE_MODIFICATION = 1293,
  IDC_USE_EFFECTIVE = 1294,
  IDC_USE_EXPIRATION = 1295,
  IDC_FILE_DATES_GROUP = 1307,
  IDC_FILE_DATE_KEEP = 1337,
  IDC_FILE_DATE_ORIGINAL = 1338,
  IDC_FILE_DATE_SET = 1339,
  IDC_FILE_DATE_DATE = 1291,
  IDC_FILE_DATE_TIME = 1292,
};

// One date of the page: its check box and its picker pair.
struct DatePickerRow {
  QCheckBox* use = nullptr;
  QDateEdit* date = nullptr;
  QTimeEdit* time = nullptr;
};

// Makes a date picker and a time picker tagged with their control ids.
void MakeDateTimePair(QWidget* parent, int dateId, int timeId, QDateEdit** date, QTimeEdit** time);

class CPropPageDateTime : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPropPageDateTime(CPropSheet* sheet);

  void OnInitPage() override;
  void OnOK() override;

  const DatePickerRow& Row(int index) const { return rows_[static_cast<size_t>(index)]; }

 private:
  void UpdateEnabling();

  CPropSheet* sheet_;
  std::array<DatePickerRow, 4> rows_{};  // creation, modification, effective, expiration
  QRadioButton* keep_ = nullptr;
  QRadioButton* original_ = nullptr;
  QRadioButton* setTo_ = nullptr;
  QDateEdit* fileDate_ = nullptr;
  QTimeEdit* fileTime_ = nullptr;
};
