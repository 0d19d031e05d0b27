// Dates as disc formats store them, and what "now" is for a new image.
//
// ISO 9660 has two date forms (ECMA-119 9.1.5 and 8.4.26.1), both local wall-clock fields
// followed by a signed byte giving the offset from Greenwich time in 15-minute units, east
// positive:
//   directory date, 7 bytes: years since 1900, month, day, hour, minute, second, offset;
//   volume date, 17 bytes: "YYYYMMDDhhmmss" and hundredths "00" as ASCII digits, offset.
// A date is written with the offset in force at that date (not the offset of today), so
// a summer date written in winter still names the right instant; reading subtracts the
// stored offset from the fields taken as universal time, so the result never depends on the
// reader's own time zone. Times are 64-bit seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time.h"

inline constexpr size_t kIsoDirDateSize = 7;
inline constexpr size_t kVdDateSize = 17;

// FILETIME <-> seconds since 1970 (platform/time.h).
using platform::FileTimeToUnixTime;
using platform::UnixTimeToFileTime;

// Offset of local time from universal time now, in seconds, east positive.
int LocalOffsetSeconds();
// The same at instant t.
int LocalOffsetSeconds(int64_t t);

// The instant of local wall-clock fields, for formats that store local time without an offset
// (FAT, HFS): the zone's rules at that date decide, so a summer date read in winter keeps its
// hour. Fields the C library cannot represent are taken with the offset in force at them.
int64_t LocalWallClockToUnix(const platform::CivilTime& fields);

// Writes the 7-byte directory date of t in local time with that date's offset. Instants
// whose local year falls outside 1900-2155 are written as the nearest representable date.
void MakeIsoDirDate(uint8_t* out, int64_t t);
// The instant of a 7-byte directory date: its fields as universal time minus the offset.
// Fields before 1970 read as 1970-01-01 00:00 (before the offset is applied); out-of-range
// fields carry over as timegm does.
int64_t ParseIsoDirDate(const uint8_t* date);
// The FILETIME of a 7-byte directory date (no 1970 floor).
uint64_t IsoDirDateToFileTime(const uint8_t* date);
// MakeIsoDirDate of the instant of a FILETIME.
void FileTimeToIsoDirDate(uint64_t fileTime, uint8_t* out);
// The local date and time of a 7-byte directory date as "YYYY-MM-DD hh:mm".
std::u16string FormatDisplayDate(const uint8_t* date);

// FormatDisplayDate for many dates in a row (a listing): the time-zone rules are consulted once
// for each hour of universal time that occurs, and the hour's offset serves every other date in
// it, since no zone changes its offset twice within an hour. The texts of recent dates are kept
// by their 7 bytes: the files of an image share few dates, and a listing meets them in no
// order of time. Keep one for a run of dates, not across a change of the TZ setting.
class DisplayDateFormatter {
 public:
  // The same text as FormatDisplayDate, in 8-bit characters; valid until the next call.
  std::string_view Format(const uint8_t* date);

 private:
  bool LocalFields(int64_t t, platform::CivilTime* fields);
  std::string_view FormatAnew(const uint8_t* date);

  struct KeptText {
    uint64_t key = UINT64_MAX;  // the date's 7 bytes; no date has this value
    uint8_t length = 0;
    char text[23] = {};
  };
  static constexpr size_t kKeptTexts = 256;
  static constexpr size_t kKeptProbes = 4;
  std::array<KeptText, kKeptTexts> kept_{};

  int64_t hour_ = INT64_MIN;  // the hour of universal time whose offset is kept
  bool hourUniform_ = false;  // one offset, with plain calendar arithmetic, holds the whole hour
  int hourOffset_ = 0;
  char text_[64] = {};
};

// Writes the 17-byte volume date of t in local time with that date's offset. Years outside
// 1-9999 are written as the nearest representable date.
void MakeVdDate(int64_t t, uint8_t* out);
// The instant of a 17-byte volume date; 0 when one of the first 14 characters is not a digit
// or the year is 0 (the form of "not specified"). Hundredths are ignored; fields before
// 1970 read as 1970 as for directory dates.
int64_t ParseVdDate(const uint8_t* text);

// The time a new image, folder or file takes: the setting "TimeFixed" when it is not 0, else
// now.
int64_t CurrentImageTime();
// The current document's fixed root date when set, else CurrentImageTime().
int64_t DocumentImageTime();
