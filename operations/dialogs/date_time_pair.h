// One date shown as a pair of pickers: a QDateEdit for the day and a QTimeEdit for the time of
// day. Dialogs that edit dates (file information, volume dates, search by date) move a time value
// into and out of such a pair with these functions, and switch the pair between blank, disabled
// and normal. UI thread only.
//
// A time value is a count of seconds since 1 January 1970 UTC, 64-bit so that no date wraps in
// 2038; 0 stands for "no date" when a value is set into a pair. The pickers show and take local
// time.
#pragma once

#include <cstdint>

class QDateEdit;
class QDateTimeEdit;
class QTimeEdit;

// Nonzero: both pickers show the value in their normal display. 0: both show blank and keep the
// value they held.
void SetDateTimePickers(QDateEdit* datePicker, QTimeEdit* timePicker, int64_t value);
// The day of the date picker and the time of day of the time picker, read as local time.
[[nodiscard]] int64_t GetDateTimePickers(const QDateEdit* datePicker, const QTimeEdit* timePicker);
// The date picker's day at 00:00:00 local time; -1 when the picker holds no valid date.
[[nodiscard]] int64_t GetDatePickerTime(const QDateEdit* datePicker);
// Normal display, enabled.
void EnableDateTimePickers(QDateEdit* datePicker, QTimeEdit* timePicker);
// Disabled; blank when `blank` is set, else in the normal display.
void DisableDateTimePickers(QDateEdit* datePicker, QTimeEdit* timePicker, bool blank);
// True while the picker shows blank.
[[nodiscard]] bool DateTimePickerShowsBlank(const QDateTimeEdit* picker);
