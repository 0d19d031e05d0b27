/*
 * Converts between seconds since 1970, calendar fields and FILETIME units. The universal
 * conversions go through a day count made with integer arithmetic alone, while the local ones ask
 * the C library and so depend on the process's time zone. Out-of-range input is clamped in the
 * universal and FILETIME directions but refused in the local ones.
 */
#include "platform/time.h"

#include <ctime>
#include <limits>

namespace platform {

static_assert(sizeof(time_t) == 8, "dates after 2038 need a 64-bit time_t");

namespace {

// Beyond this the year no longer fits any field a caller formats; clamping keeps every
// product below overflow.
constexpr int64_t kMaxAbsSeconds = int64_t{1} << 55;
constexpr int64_t kMaxAbsYear = 1000000000;

// Rounds toward minus infinity, where C++ division rounds toward zero: FloorDiv(-1, 86400) is -1,
// so one second before 1970 falls on day -1 at second 86399.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

int64_t NowUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years counted from March, so that the leap day ends the year; eras of 400 years.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yearOfEra = y - era * 400;
  // Months from March on repeat a pattern of 153 days in five months, which this formula
  // reproduces: March starts at day 0, April at (153 + 2) / 5 = 31, May at (306 + 2) / 5 = 61.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01,
  // which makes that date day 0.
  return era * 146097 + dayOfEra - 719468;
}

CivilTime UtcFromUnixTime(int64_t t) {
  t = Clamp(t, -kMaxAbsSeconds, kMaxAbsSeconds);
  const int64_t days = FloorDiv(t, 86400);
  const int64_t secondOfDay = t - days * 86400;

  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t dayOfEra = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is (146096
  // - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;

  CivilTime out;
  out.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  // Here mp is 0 for March and 10 for January, so January and February belong to the next calendar
  // year.
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = yearOfEra + era * 400 + (out.month <= 2 ? 1 : 0);
  out.hour = static_cast<int>(secondOfDay / 3600);
  out.minute = static_cast<int>(secondOfDay / 60 % 60);
  out.second = static_cast<int>(secondOfDay % 60);
  return out;
}

int64_t UnixTimeFromUtc(const CivilTime& fields) {
  const int64_t monthIndex = Clamp(fields.month, -1200, 1200) - 1;
  const int64_t year = Clamp(fields.year, -kMaxAbsYear, kMaxAbsYear) + FloorDiv(monthIndex, 12);
  // Month 13 has index 12 and becomes January of the next year; month 0 has index -1 and becomes
  // December of the year before.
  const int month = static_cast<int>(monthIndex - FloorDiv(monthIndex, 12) * 12) + 1;
  const int64_t days = DaysFromCivil(year, month, 1) + fields.day - 1;
  return days * 86400 + int64_t{fields.hour} * 3600 + int64_t{fields.minute} * 60 + fields.second;
}

bool LocalFromUnixTime(int64_t t, CivilTime& fields, int& gmtOffsetSeconds) {
  if (t < -kMaxAbsSeconds || t > kMaxAbsSeconds) return false;
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return false;
  fields.year = int64_t{tm.tm_year} + 1900;
  fields.month = tm.tm_mon + 1;
  fields.day = tm.tm_mday;
  fields.hour = tm.tm_hour;
  fields.minute = tm.tm_min;
  fields.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
  gmtOffsetSeconds = static_cast<int>(tm.tm_gmtoff);
  return true;
}

int LocalOffsetAt(int64_t t) {
  CivilTime fields;
  int offset = 0;
  return LocalFromUnixTime(t, fields, offset) ? offset : 0;
}

bool UnixTimeFromLocal(const CivilTime& fields, int64_t& t) {
  if (fields.year < -kMaxAbsYear || fields.year > kMaxAbsYear) return false;
  std::tm tm{};
  tm.tm_year = static_cast<int>(fields.year - 1900);
  tm.tm_mon = fields.month - 1;
  tm.tm_mday = fields.day;
  tm.tm_hour = fields.hour;
  tm.tm_min = fields.minute;
  tm.tm_sec = fields.second;
  // A negative value makes mktime work out whether daylight saving applies.
  tm.tm_isdst = -1;
  // -1 is also a real second (1969-12-31 23:59:59 UTC); mktime fills tm_wday only on success.
  tm.tm_wday = -1;
  const time_t result = mktime(&tm);
  if (result == static_cast<time_t>(-1) && tm.tm_wday == -1) return false;
  t = static_cast<int64_t>(result);
  return true;
}

uint64_t UnixTimeToFileTime(int64_t t) {
  constexpr int64_t kMaxSeconds =
      static_cast<int64_t>(std::numeric_limits<uint64_t>::max() / kFileTimeUnitsPerSecond) -
      kFileTimeEpochDelta;
  // Returning early keeps a negative sum from wrapping to a huge unsigned value.
  if (t <= -kFileTimeEpochDelta) return 0;
  if (t > kMaxSeconds) t = kMaxSeconds;
  return static_cast<uint64_t>(t + kFileTimeEpochDelta) * kFileTimeUnitsPerSecond;
}

int64_t FileTimeToUnixTime(uint64_t fileTime) {
  // Dividing while still unsigned brings the value down to about 1.8 x 10^12 at most, which fits
  // the signed type.
  return static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) - kFileTimeEpochDelta;
}

}  // namespace platform
