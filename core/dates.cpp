#include "core/dates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/settings.h"

namespace {

constexpr int kSecondsPerOffsetUnit = 900;  // ISO 9660 offsets count quarter hours

// Wall-clock fields of t and the offset byte such that fields - offset x 15 min == t exactly.
// The offset is that of t itself; an offset that is not a whole number of quarter hours
// (old local mean times) is truncated toward zero and the fields follow it, so the pair
// still names t.
struct StampedFields {
  platform::CivilTime fields;
  int offsetUnits = 0;
};

StampedFields LocalStampedFields(int64_t t) {
  constexpr int64_t kLimit = int64_t{1} << 50;  // far beyond any year a date form holds
  if (t < -kLimit) t = -kLimit;
  if (t > kLimit) t = kLimit;
  StampedFields out;
  out.offsetUnits = platform::LocalOffsetAt(t) / kSecondsPerOffsetUnit;
  out.fields = platform::UtcFromUnixTime(t + int64_t{out.offsetUnits} * kSecondsPerOffsetUnit);
  return out;
}

// Keeps the fields within [minYear-01-01 00:00:00, maxYear-12-31 23:59:59].
void ClampYear(platform::CivilTime& f, int64_t minYear, int64_t maxYear) {
  if (f.year < minYear) f = {minYear, 1, 1, 0, 0, 0};
  if (f.year > maxYear) f = {maxYear, 12, 31, 23, 59, 59};
}

platform::CivilTime DirDateFields(const uint8_t* date) {
  return {1900 + int64_t{date[0]}, date[1], date[2], date[3], date[4], date[5]};
}

int OffsetSeconds(uint8_t offsetByte) {
  return static_cast<int8_t>(offsetByte) * kSecondsPerOffsetUnit;
}

int Digits(const uint8_t* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (p[i] - '0');
  return value;
}

}  // namespace

int LocalOffsetSeconds() { return platform::LocalOffsetAt(platform::NowUnixTime()); }

int LocalOffsetSeconds(int64_t t) { return platform::LocalOffsetAt(t); }

int64_t LocalWallClockToUnix(const platform::CivilTime& fields) {
  int64_t instant = 0;
  if (platform::UnixTimeFromLocal(fields, instant)) return instant;
  const int64_t wall = platform::UnixTimeFromUtc(fields);
  return wall - LocalOffsetSeconds(wall);
}

void MakeIsoDirDate(uint8_t* out, int64_t t) {
  StampedFields s = LocalStampedFields(t);
  ClampYear(s.fields, 1900, 1900 + 255);
  out[0] = static_cast<uint8_t>(s.fields.year - 1900);
  out[1] = static_cast<uint8_t>(s.fields.month);
  out[2] = static_cast<uint8_t>(s.fields.day);
  out[3] = static_cast<uint8_t>(s.fields.hour);
  out[4] = static_cast<uint8_t>(s.fields.minute);
  out[5] = static_cast<uint8_t>(s.fields.second);
  out[6] = static_cast<uint8_t>(static_cast<int8_t>(s.offsetUnits));
}

int64_t ParseIsoDirDate(const uint8_t* date) {
  int64_t fieldsValue = platform::UnixTimeFromUtc(DirDateFields(date));
  if (fieldsValue < 0) fieldsValue = 0;
  return fieldsValue - OffsetSeconds(date[6]);
}

uint64_t IsoDirDateToFileTime(const uint8_t* date) {
  return UnixTimeToFileTime(platform::UnixTimeFromUtc(DirDateFields(date)) - OffsetSeconds(date[6]));
}

void FileTimeToIsoDirDate(uint64_t fileTime, uint8_t* out) { MakeIsoDirDate(out, FileTimeToUnixTime(fileTime)); }

namespace {

int64_t DisplayInstant(const uint8_t* date) {
  return platform::UnixTimeFromUtc(DirDateFields(date)) - OffsetSeconds(date[6]);
}

// "YYYY-MM-DD hh:mm" into `text`; its length.
size_t PrintDisplayDate(const platform::CivilTime& local, char (&text)[64]) {
  const bool fourDigitYear = local.year >= 0 && local.year <= 9999;
  const bool twoDigitFields = local.month >= 0 && local.month <= 99 && local.day >= 0 && local.day <= 99 &&
                              local.hour >= 0 && local.hour <= 99 && local.minute >= 0 && local.minute <= 99;
  if (!fourDigitYear || !twoDigitFields) {
    const int n = std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(local.year),
                                local.month, local.day, local.hour, local.minute);
    return n > 0 ? std::min(static_cast<size_t>(n), sizeof text - 1) : 0;
  }
  auto two = [&text](size_t at, int value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  const int year = static_cast<int>(local.year);
  two(0, year / 100);
  two(2, year % 100);
  text[4] = '-';
  two(5, local.month);
  text[7] = '-';
  two(8, local.day);
  text[10] = ' ';
  two(11, local.hour);
  text[13] = ':';
  two(14, local.minute);
  text[16] = '\0';
  return 16;
}

}  // namespace

std::u16string FormatDisplayDate(const uint8_t* date) {
  const int64_t t = DisplayInstant(date);
  platform::CivilTime local;
  int offset = 0;
  if (!platform::LocalFromUnixTime(t, local, offset)) local = platform::UtcFromUnixTime(t);
  char text[64];
  const size_t length = PrintDisplayDate(local, text);
  return std::u16string(text, text + length);
}

bool DisplayDateFormatter::LocalFields(int64_t t, platform::CivilTime* fields) {
  constexpr int64_t kHour = 3600;
  const int64_t hour = t >= 0 ? t / kHour : -((-t + kHour - 1) / kHour);
  if (hour != hour_) {
    // The hour is taken as uniform when its first and last second have the same offset and the
    // library's fields at both are what that offset gives by plain arithmetic (no leap seconds).
    hour_ = hour;
    hourUniform_ = false;
    platform::CivilTime first, last;
    int firstOffset = 0, lastOffset = 0;
    const int64_t start = hour * kHour;
    auto sameFields = [](const platform::CivilTime& a, const platform::CivilTime& b) {
      return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
             a.second == b.second;
    };
    if (platform::LocalFromUnixTime(start, first, firstOffset) &&
        platform::LocalFromUnixTime(start + kHour - 1, last, lastOffset) && firstOffset == lastOffset &&
        sameFields(first, platform::UtcFromUnixTime(start + firstOffset)) &&
        sameFields(last, platform::UtcFromUnixTime(start + kHour - 1 + lastOffset))) {
      hourUniform_ = true;
      hourOffset_ = firstOffset;
    }
  }
  if (hourUniform_) {
    *fields = platform::UtcFromUnixTime(t + hourOffset_);
    return true;
  }
  int offset = 0;
  return platform::LocalFromUnixTime(t, *fields, offset);
}

std::string_view DisplayDateFormatter::Format(const uint8_t* date) {
  uint64_t key = 0;
  for (int i = 0; i < 7; ++i) key |= uint64_t{date[i]} << (8 * i);
  // A few neighbouring slots are tried, so that two dates meeting in one slot do not push each
  // other out row after row; a new date takes the first free one, or its own.
  const size_t home = (key * 0x9E3779B97F4A7C15ull) >> 56;
  KeptText* slot = &kept_[home];
  for (size_t probe = 0; probe < kKeptProbes; ++probe) {
    KeptText& candidate = kept_[(home + probe) % kKeptTexts];
    if (candidate.key == key) return std::string_view(candidate.text, candidate.length);
    if (candidate.key == UINT64_MAX) {
      slot = &candidate;
      break;
    }
  }
  const std::string_view text = FormatAnew(date);
  if (text.size() <= sizeof slot->text) {
    slot->key = key;
    slot->length = static_cast<uint8_t>(text.size());
    std::memcpy(slot->text, text.data(), text.size());
  }
  return text;
}

std::string_view DisplayDateFormatter::FormatAnew(const uint8_t* date) {
  const int64_t t = DisplayInstant(date);
  platform::CivilTime local;
  if (!LocalFields(t, &local)) local = platform::UtcFromUnixTime(t);
  return std::string_view(text_, PrintDisplayDate(local, text_));
}

void MakeVdDate(int64_t t, uint8_t* out) {
  StampedFields s = LocalStampedFields(t);
  ClampYear(s.fields, 1, 9999);
  char digits[kVdDateSize + 8];
  std::snprintf(digits, sizeof digits, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", static_cast<int>(s.fields.year),
                s.fields.month, s.fields.day, s.fields.hour, s.fields.minute, s.fields.second);
  std::memcpy(out, digits, kVdDateSize - 1);
  out[kVdDateSize - 1] = static_cast<uint8_t>(static_cast<int8_t>(s.offsetUnits));
}

int64_t ParseVdDate(const uint8_t* text) {
  for (int i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  const platform::CivilTime fields{Digits(text, 4),     Digits(text + 4, 2),  Digits(text + 6, 2),
                                   Digits(text + 8, 2), Digits(text + 10, 2), Digits(text + 12, 2)};
  if (fields.year == 0) return 0;
  int64_t fieldsValue = platform::UnixTimeFromUtc(fields);
  if (fieldsValue < 0) fieldsValue = 0;
  return fieldsValue - OffsetSeconds(text[16]);
}

int64_t CurrentImageTime() {
  // Any value is taken as it is: a fixed time makes rebuilt images byte-identical.
  const uint32_t fixed = RegGetDword(u"TimeFixed", 0);
  return fixed != 0 ? int64_t{fixed} : platform::NowUnixTime();
}
