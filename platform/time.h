// Calendar time with 64-bit seconds. Universal fields are computed with proleptic Gregorian
// arithmetic (no C library state, no error value that collides with a real second); local
// fields come from localtime_r, and the offset from universal time is that of the instant
// asked about, so that dates on the other side of a daylight-saving change keep their own
// offset.
#pragma once

#include <cstdint>

namespace platform {

// A broken-down date and time. Month 1-12, day 1-31.
struct CivilTime {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Seconds since 1970-01-01 00:00 UTC.
int64_t NowUnixTime();

// Days between 1970-01-01 and the given proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t year, int month, int day);

// Universal fields of t (what gmtime gives, for every 64-bit t within +-2^55 seconds).
CivilTime UtcFromUnixTime(int64_t t);

// The inverse, with timegm's normalisation: a month outside 1-12 carries into the year,
// and day, hour, minute and second count linearly (day 0 is the last day of the month
// before). Never fails.
int64_t UnixTimeFromUtc(const CivilTime& fields);

// Local fields of t and the offset of local time from universal time at that instant in
// seconds, east positive (tm_gmtoff). False when the C library cannot represent t.
bool LocalFromUnixTime(int64_t t, CivilTime& fields, int& gmtOffsetSeconds);

// The offset of local time from universal time at instant t, east positive; 0 when t
// cannot be represented.
int LocalOffsetAt(int64_t t);

// The instant of local fields by the time-zone rules (mktime, daylight saving decided by the
// rules). A local time that a change skips or repeats resolves as the C library does. False
// when the fields cannot be represented.
bool UnixTimeFromLocal(const CivilTime& fields, int64_t& t);

// FILETIME: 100-nanosecond units since 1601-01-01 00:00 UTC.
inline constexpr int64_t kFileTimeEpochDelta = 11644473600;  // seconds 1601 -> 1970
inline constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

// (t + 11644473600) x 10^7, clamped to the FILETIME range (0 for instants before 1601).
uint64_t UnixTimeToFileTime(int64_t t);
// fileTime / 10^7 - 11644473600 (whole seconds, the fraction dropped).
int64_t FileTimeToUnixTime(uint64_t fileTime);

}  // namespace platform
