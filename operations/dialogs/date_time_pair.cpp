#include "operations/dialogs/date_time_pair.h"

#include <QDateEdit>
#include <QTimeEdit>

#include "platform/time.h"

namespace {

// The display formats: the locale's own, or a single blank that hides the value.
const QString kBlankFormat = QStringLiteral(" ");

void ShowNormal(QDateEdit* date, QTimeEdit* time) {
  date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
}

void ShowBlank(QDateEdit* date, QTimeEdit* time) {
  date->setDisplayFormat(kBlankFormat);
  time->setDisplayFormat(kBlankFormat);
}

}  // namespace

void SetDateTimePickers(QDateEdit* date, QTimeEdit* time, int64_t value) {
  if (value == 0) {
    ShowBlank(date, time);
    return;
  }
  ShowNormal(date, time);
  platform::CivilTime local;
  int offset = 0;
  if (!platform::LocalFromUnixTime(value, local, offset)) return;
  date->setDate(QDate(static_cast<int>(local.year), local.month, local.day));
  time->setTime(QTime(local.hour, local.minute, local.second));
}

int64_t GetDateTimePickers(const QDateEdit* date, const QTimeEdit* time) {
  const QDate day = date->date();
  const QTime clock = time->time();
  platform::CivilTime local{day.year(), day.month(), day.day(), clock.hour(), clock.minute(), clock.second()};
  int64_t value = 0;
  if (!day.isValid() || !platform::UnixTimeFromLocal(local, value) || value < 0) return 0;
  return value;
}

int64_t GetDatePickerTime(const QDateEdit* date) {
  const QDate day = date->date();
  if (!day.isValid()) return -1;
  platform::CivilTime local{day.year(), day.month(), day.day(), 0, 0, 0};
  int64_t value = 0;
  if (!platform::UnixTimeFromLocal(local, value) || value < 0) return -1;
  return value;
}

void EnableDateTimePickers(QDateEdit* date, QTimeEdit* time) {
  ShowNormal(date, time);
  date->setEnabled(true);
  time->setEnabled(true);
}

void DisableDateTimePickers(QDateEdit* date, QTimeEdit* time, bool blank) {
  if (blank) {
    ShowBlank(date, time);
  } else {
    ShowNormal(date, time);
  }
  date->setEnabled(false);
  time->setEnabled(false);
}

bool IsDateTimePairBlank(const QDateEdit* date) { return date->displayFormat() == kBlankFormat; }
