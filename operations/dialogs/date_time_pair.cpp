// A blank picker draws its text in a transparent colour: it keeps its value, so that switching it
// back to the normal display shows what it held before. (A date-time edit refuses a display
// format without date or time sections, so the format cannot be what blanks it.) The palette the
// picker had before it first went blank is kept in a property and comes back with the normal
// display.
#include "operations/dialogs/date_time_pair.h"

#include <QDateEdit>
#include <QDateTime>
#include <QPalette>
#include <QTimeEdit>

namespace {

constexpr char kNormalPaletteProperty[] = "vbNormalPalette";

void ShowBlank(QDateTimeEdit* picker, bool blank) {
  const QVariant stored = picker->property(kNormalPaletteProperty);
  if (!blank) {
    if (stored.isValid()) {
      picker->setPalette(stored.value<QPalette>());
      picker->setProperty(kNormalPaletteProperty, QVariant());
    }
    return;
  }
  if (stored.isValid()) return;
  picker->setProperty(kNormalPaletteProperty, QVariant::fromValue(picker->palette()));
  QPalette hidden = picker->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
      hidden.setColor(group, role, Qt::transparent);
    }
  }
  picker->setPalette(hidden);
}

}  // namespace

bool DateTimePickerShowsBlank(const QDateTimeEdit* picker) {
  return picker->property(kNormalPaletteProperty).isValid();
}

namespace {

int64_t LocalToSeconds(const QDate& date, const QTime& time) {
  return QDateTime(date, time, Qt::LocalTime).toSecsSinceEpoch();
}

}  // namespace

void SetDateTimePickers(QDateEdit* datePicker, QTimeEdit* timePicker, int64_t value) {
  if (value == 0) {
    ShowBlank(datePicker, true);
    ShowBlank(timePicker, true);
    return;
  }
  ShowBlank(datePicker, false);
  ShowBlank(timePicker, false);
  const QDateTime local = QDateTime::fromSecsSinceEpoch(value, Qt::LocalTime);
  datePicker->setDate(local.date());
  timePicker->setTime(local.time());
}

int64_t GetDateTimePickers(const QDateEdit* datePicker, const QTimeEdit* timePicker) {
  return LocalToSeconds(datePicker->date(), timePicker->time());
}

int64_t GetDatePickerTime(const QDateEdit* datePicker) {
  const QDate day = datePicker->date();
  if (!day.isValid()) return -1;
  return LocalToSeconds(day, QTime(0, 0, 0));
}

void EnableDateTimePickers(QDateEdit* datePicker, QTimeEdit* timePicker) {
  ShowBlank(datePicker, false);
  ShowBlank(timePicker, false);
  datePicker->setEnabled(true);
  timePicker->setEnabled(true);
}

void DisableDateTimePickers(QDateEdit* datePicker, QTimeEdit* timePicker, bool blank) {
  ShowBlank(datePicker, blank);
  ShowBlank(timePicker, blank);
  datePicker->setEnabled(false);
  timePicker->setEnabled(false);
}
