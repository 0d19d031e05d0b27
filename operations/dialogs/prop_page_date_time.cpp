/*
 * Edits four volume dates of the sheet's document and can also restamp its whole folder tree. The
 * table kRows ties the controls of each volume date to an ImageDocument field, and the
 * constructor, OnInitPage, UpdateEnabling and OnOK walk it in step with rows_. Nothing reaches the
 * document before OnOK, which writes the differing values and then marks the document modified if
 * it is the current one.
 */
#include "operations/dialogs/prop_page_date_time.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/date_time_pair.h"
#include "operations/dialogs/qt_text.h"
#include "platform/time.h"

namespace {

// Describes one volume date. The pointer to member lets a loop read and write the right time
// through doc->*field without a switch.
struct DateRowSpec {
  int checkId;
  int dateId;
  int timeId;
  const char16_t* text;
  time_t ImageDocument::*field;
  bool clearWhenUnused;  // effective and expiration go when unticked; the others stay
};

// The order matters: entry i belongs to rows_[i], and Row(index) hands out rows by the same index.
constexpr std::array<DateRowSpec, 4> kRows{{
    {IDC_USE_CREATION, 1281, 1282, u"Creation", &ImageDocument::creationTime, false},
    {IDC_USE_MODIFICATION, 1283, 1286, u"Modification", &ImageDocument::modificationTime, false},
    {IDC_USE_EFFECTIVE, 1284, 1287, u"Effective", &ImageDocument::effectiveTime, true},
    {IDC_USE_EXPIRATION, 1285, 1288, u"Expiration", &ImageDocument::expirationTime, true},
}};

}  // namespace

void MakeDateTimePair(QWidget* parent, int dateId, int timeId, QDateEdit** date, QTimeEdit** time) {
  *date = WithCtrlId(new QDateEdit(parent), dateId);
  (*date)->setCalendarPopup(true);
  (*date)->setMinimumDate(QDate(1970, 1, 1));
  *time = WithCtrlId(new QTimeEdit(parent), timeId);
}

CPropPageDateTime::CPropPageDateTime(CPropSheet* sheet) : CPropertyPage(PAGE_DATE_TIME, sheet), sheet_(sheet) {
  auto* outer = new QVBoxLayout(this);
  auto* volume = WithCtrlId(new QGroupBox(LangText(0, u"Volume Date Time:"), this), IDC_VOLUME_DATES_GROUP);
  auto* grid = new QGridLayout(volume);
  for (size_t i = 0; i < kRows.size(); ++i) {
    DatePickerRow& row = rows_[i];
    row.use = WithCtrlId(new QCheckBox(LangText(0, kRows[i].text), volume), kRows[i].checkId);
    MakeDateTimePair(volume, kRows[i].dateId, kRows[i].timeId, &row.date, &row.time);
    grid->addWidget(row.use, static_cast<int>(i), 0);
    grid->addWidget(row.date, static_cast<int>(i), 1);
    grid->addWidget(row.time, static_cast<int>(i), 2);
    // The clicked signal comes from the user and not from setChecked, so OnInitPage has to call
    // UpdateEnabling itself after ticking the boxes.
    connect(row.use, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  }
  outer->addWidget(volume);

  auto* files = WithCtrlId(new QGroupBox(LangText(0, u"File Date Time:"), this), IDC_FILE_DATES_GROUP);
  auto* fileGrid = new QGridLayout(files);
  keep_ = WithCtrlId(new QRadioButton(LangText(0, u"Keep current"), files), IDC_FILE_DATE_KEEP);
  original_ = WithCtrlId(new QRadioButton(LangText(0, u"Use the date and time from the original file"), files),
                         IDC_FILE_DATE_ORIGINAL);
  setTo_ = WithCtrlId(new QRadioButton(LangText(0, u"Set to:"), files), IDC_FILE_DATE_SET);
  MakeDateTimePair(files, IDC_FILE_DATE_DATE, IDC_FILE_DATE_TIME, &fileDate_, &fileTime_);
  fileGrid->addWidget(keep_, 0, 0, 1, 3);
  fileGrid->addWidget(original_, 1, 0, 1, 3);
  fileGrid->addWidget(setTo_, 2, 0);
  fileGrid->addWidget(fileDate_, 2, 1);
  fileGrid->addWidget(fileTime_, 2, 2);
  outer->addWidget(files);
  outer->addStretch(1);
  // Unlike clicked, toggled also fires on setChecked, so OnInitPage already triggers an update
  // before the volume rows are filled; its closing UpdateEnabling call settles the final state.
  for (QRadioButton* radio : {keep_, original_, setTo_}) {
    connect(radio, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });
  }
}

void CPropPageDateTime::OnInitPage() {
  // Each initialisation starts at "Keep current", so confirming the page leaves file dates alone
  // unless the user picks another choice.
  keep_->setChecked(true);
  SetDateTimePickers(fileDate_, fileTime_, platform::NowUnixTime());
  const ImageDocument* doc = sheet_->Document();
  for (size_t i = 0; i < kRows.size(); ++i) {
    // A stored 0 means the date is not used: the box is unticked and the pickers are seeded with
    // the present time, ready for when the user ticks it.
    const time_t value = doc != nullptr ? doc->*kRows[i].field : 0;
    rows_[i].use->setChecked(value != 0);
    SetDateTimePickers(rows_[i].date, rows_[i].time, value != 0 ? value : platform::NowUnixTime());
  }
  UpdateEnabling();
}

void CPropPageDateTime::UpdateEnabling() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    DatePickerRow& row = rows_[i];
    if (row.use->isChecked()) {
      EnableDateTimePickers(row.date, row.time);
    } else {
      DisableDateTimePickers(row.date, row.time, kRows[i].clearWhenUnused);
    }
  }
  if (setTo_->isChecked()) {
    EnableDateTimePickers(fileDate_, fileTime_);
  } else {
    DisableDateTimePickers(fileDate_, fileTime_, false);
  }
}

void CPropPageDateTime::OnOK() {
  ImageDocument* doc = sheet_->Document();
  if (doc == nullptr) return;
  bool changed = false;
  if ((original_->isChecked() || setTo_->isChecked()) && doc->rootFolder != nullptr) {
    // The "original file" choice is passed on as date 0, a fixed date as the pickers' value. "Keep
    // current" never gets here.
    const time_t date = setTo_->isChecked() ? GetDateTimePickers(fileDate_, fileTime_) : 0;
    changed = SetSubtreeDate(doc, doc->rootFolder, date, 1) != 0;
  }
  for (size_t i = 0; i < kRows.size(); ++i) {
    time_t& field = doc->*kRows[i].field;
    // Starting from the stored value is what keeps an unticked creation or modification date. With
    // 1000 stored and the box unticked, creation stays 1000 while expiration becomes 0.
    time_t value = field;
    if (rows_[i].use->isChecked()) {
      value = GetDateTimePickers(rows_[i].date, rows_[i].time);
    } else if (kRows[i].clearWhenUnused) {
      value = 0;
    }
    if (value != field) {
      field = value;
      changed = true;
    }
  }
  // The modified mark belongs to the current document, so a sheet opened on another document
  // changes its fields without setting it.
  if (changed && doc == g_currentDocument) SetDocumentModified(kModifiedEntries);
}
