// One date shown as a pair of pickers: one for the day, one for the time of day. A time value
// is seconds since 1970 UTC; 0 means no date, which shows both pickers blank while they keep
// their previous value. The pickers show and take local time.
#pragma once

#include <cstdint>

class QDateEdit;
class QTimeEdit;

void SetDateTimePickers(QDateEdit* date, QTimeEdit* time, int64_t value);
// The pair's local date and time as seconds since 1970 UTC; 0 when it cannot be represented.
int64_t GetDateTimePickers(const QDateEdit* date, const QTimeEdit* time);
// The day of the date picker at 00:00:00 local time; -1 when it holds no valid date.
int64_t GetDatePickerTime(const QDateEdit* date);
void EnableDateTimePickers(QDateEdit* date, QTimeEdit* time);
// Disables the pair; `blank` also shows it blank (keeping its value).
void DisableDateTimePickers(QDateEdit* date, QTimeEdit* time, bool blank);
// True while the pair is shown blank.
bool IsDateTimePairBlank(const QDateEdit* date);
