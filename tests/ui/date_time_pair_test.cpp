// The date and time picker pair: values after 2038 and before 1970 go in and out unchanged in
// UTC and in a zone with a half-hour offset, 0 blanks the pair without losing what it held, and
// the enable and disable switches.
#include <QDateEdit>
#include <QTimeEdit>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "dialogs_test_support.h"
#include "operations/dialogs/date_time_pair.h"

namespace {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

struct ZoneCase {
  const char* zone;
  int64_t value;
  const char* shownDate;  // the day the date picker shows, in the zone
  const char* shownTime;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.zone << ' ' << c.value; }

class DateTimePairZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DateTimePairZones, AValueComesBackAsItWentInAndShowsAsLocalTime) {
  dialogtest::EnsureApplication();
  const ZoneCase& c = GetParam();
  ZoneGuard zone(c.zone);
  QDateEdit date;
  QTimeEdit time;
  time.setDisplayFormat(QStringLiteral("HH:mm:ss"));
  SetDateTimePickers(&date, &time, c.value);
  EXPECT_EQ(date.date().toString(Qt::ISODate).toStdString(), c.shownDate);
  EXPECT_EQ(time.time().toString(Qt::ISODate).toStdString(), c.shownTime);
  EXPECT_EQ(GetDateTimePickers(&date, &time), c.value);
  const int64_t midnight = GetDatePickerTime(&date);
  const int64_t secondsIntoDay = time.time().msecsSinceStartOfDay() / 1000;
  EXPECT_EQ(midnight, c.value - secondsIntoDay);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DateTimePairZones,
    ::testing::Values(ZoneCase{"UTC0", 1700000000, "2023-11-14", "22:13:20"},
                      // Past the last second a signed 32-bit count can hold.
                      ZoneCase{"UTC0", int64_t{2147483647} + 3600, "2038-01-19", "04:14:07"},
                      ZoneCase{"IST-5:30", int64_t{4102444800}, "2100-01-01", "05:30:00"},
                      ZoneCase{"IST-5:30", 1700000000, "2023-11-15", "03:43:20"},
                      // Before 1970: a negative count, not an error.
                      ZoneCase{"UTC0", -86400 * 365, "1969-01-01", "00:00:00"}));

TEST(DateTimePair, ZeroBlanksThePairAndKeepsItsValue) {
  dialogtest::EnsureApplication();
  ZoneGuard zone("UTC0");
  QDateEdit date;
  QTimeEdit time;
  SetDateTimePickers(&date, &time, 1700000000);
  EXPECT_FALSE(DateTimePickerShowsBlank(&date));
  const QPalette normal = date.palette();

  SetDateTimePickers(&date, &time, 0);
  EXPECT_TRUE(DateTimePickerShowsBlank(&date));
  EXPECT_TRUE(DateTimePickerShowsBlank(&time));
  EXPECT_EQ(date.palette().color(QPalette::Text).alpha(), 0);
  EXPECT_EQ(GetDateTimePickers(&date, &time), 1700000000);

  // Blank twice, then normal: the palette of before comes back.
  SetDateTimePickers(&date, &time, 0);
  EnableDateTimePickers(&date, &time);
  EXPECT_FALSE(DateTimePickerShowsBlank(&date));
  EXPECT_EQ(date.palette().color(QPalette::Text), normal.color(QPalette::Text));
  EXPECT_EQ(GetDateTimePickers(&date, &time), 1700000000);
}

TEST(DateTimePair, DisableBlankOrNotAndEnable) {
  dialogtest::EnsureApplication();
  QDateEdit date;
  QTimeEdit time;
  DisableDateTimePickers(&date, &time, true);
  EXPECT_FALSE(date.isEnabled());
  EXPECT_FALSE(time.isEnabled());
  EXPECT_TRUE(DateTimePickerShowsBlank(&date));
  DisableDateTimePickers(&date, &time, false);
  EXPECT_FALSE(time.isEnabled());
  EXPECT_FALSE(DateTimePickerShowsBlank(&time));
  EnableDateTimePickers(&date, &time);
  EXPECT_TRUE(date.isEnabled());
  EXPECT_TRUE(time.isEnabled());
}

}  // namespace
