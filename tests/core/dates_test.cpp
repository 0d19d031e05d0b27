// ISO 9660 date forms checked against GNU date (under each time zone of the matrix) and
// against images written by xorriso and genisoimage.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/image_document.h"
#include "core/settings.h"
#include "platform/time.h"
#include "platform/utf.h"
#include "support/tools.h"

namespace {

using testsupport::RunTool;

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
    tzset();
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// GNU date's text for an instant, in the time zone `tz`.
// (The zone is set in our own environment, which the tool inherits, so that an outer TZ
// cannot shadow it.)
std::string DateText(int64_t t, const std::string& tz, const std::string& format) {
  ScopedEnv zone("TZ", tz);
  auto r = RunTool({"date", "-d", "@" + std::to_string(t), "+" + format});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  return Trimmed(r.output);
}

// GNU date's reading of a text as seconds since 1970.
int64_t DateSeconds(const std::string& text) {
  auto r = RunTool({"date", "-u", "-d", text, "+%s"});
  EXPECT_EQ(r.exitCode, 0) << text << ": " << r.errors;
  return std::strtoll(r.output.c_str(), nullptr, 10);
}

// "+hh:mm" / "-hh:mm" of an offset in seconds.
std::string OffsetText(int seconds) {
  char text[16];
  const int a = seconds < 0 ? -seconds : seconds;
  std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return text;
}

std::string DirDateFieldsText(const uint8_t* d) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1900 + d[0], d[1], d[2], d[3], d[4], d[5]);
  return text;
}

const char* const kZones[] = {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kolkata"};

// Winter and summer dates, both sides of the 2024 spring change in Berlin (01:00 UTC) and in
// St. John's (05:30 UTC), a date before 1970, and dates beyond 2038.
const int64_t kInstants[] = {
    1705320000,   // 2024-01-15 12:00:00 UTC
    1721052000,   // 2024-07-15 14:00:00 UTC
    1711846799,   // 2024-03-31 00:59:59 UTC, last second of Berlin winter time
    1711846800,   // 2024-03-31 01:00:00 UTC, first second of Berlin summer time
    1710048600,   // 2024-03-10 05:30:00 UTC, St. John's changes
    2215296000,   // 2040-03-14 00:00:00 UTC
    4102444800,   // 2100-01-01 00:00:00 UTC
    -31536000,    // 1969-01-01 00:00:00 UTC
};

TEST(DatesTest, CivilArithmeticMatchesCLibrary) {
  for (int64_t t : {int64_t{-2208988800}, int64_t{-1}, int64_t{0}, int64_t{951782400}, int64_t{2147483648},
                    int64_t{4107542399}, int64_t{253402300799}}) {
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    const platform::CivilTime c = platform::UtcFromUnixTime(t);
    EXPECT_EQ(c.year, tm.tm_year + 1900) << t;
    EXPECT_EQ(c.month, tm.tm_mon + 1) << t;
    EXPECT_EQ(c.day, tm.tm_mday) << t;
    EXPECT_EQ(c.hour * 3600 + c.minute * 60 + c.second, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << t;
    EXPECT_EQ(platform::UnixTimeFromUtc(c), t);
  }
  // Out-of-range fields carry over as timegm does.
  for (platform::CivilTime f : {platform::CivilTime{2024, 13, 1, 0, 0, 0}, platform::CivilTime{2024, 0, 0, 0, 0, 0},
                                platform::CivilTime{1900, 0, 0, 0, 0, 0}, platform::CivilTime{2023, 2, 29, 25, 61, 61}}) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(f.year - 1900);
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    EXPECT_EQ(platform::UnixTimeFromUtc(f), static_cast<int64_t>(timegm(&tm))) << f.year << "-" << f.month;
  }
}

TEST(DatesTest, DirectoryAndVolumeDatesMatchGnuDateInEveryZone) {
  for (const char* zone : kZones) {
    ScopedEnv tz("TZ", zone);
    for (int64_t t : kInstants) {
      SCOPED_TRACE(std::string(zone) + " @" + std::to_string(t));
      uint8_t dir[kIsoDirDateSize];
      uint8_t vd[kVdDateSize];
      MakeIsoDirDate(dir, t);
      MakeVdDate(t, vd);

      // The fields are that instant's local wall clock, the offset that instant's offset.
      EXPECT_EQ(DirDateFieldsText(dir), DateText(t, zone, "%Y-%m-%d %H:%M:%S"));
      const std::string zoneOffset = DateText(t, zone, "%:z");
      EXPECT_EQ(OffsetText(static_cast<int8_t>(dir[6]) * 900), zoneOffset);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(vd), 16), DateText(t, zone, "%Y%m%d%H%M%S") + "00");
      EXPECT_EQ(vd[16], dir[6]);

      // GNU date reads the fields with the stored offset as the same instant.
      EXPECT_EQ(DateSeconds(DirDateFieldsText(dir) + OffsetText(static_cast<int8_t>(dir[6]) * 900)), t);

      // Our readers give the instant back (fields before 1970 read as 1970 by design).
      const int64_t expected = t >= 0 ? t : -static_cast<int8_t>(dir[6]) * 900;
      EXPECT_EQ(ParseIsoDirDate(dir), expected);
      EXPECT_EQ(ParseVdDate(vd), expected);
      EXPECT_EQ(IsoDirDateToFileTime(dir), UnixTimeToFileTime(t));
    }
  }
}

TEST(DatesTest, ReadingDoesNotDependOnTheReadersZone) {
  uint8_t dir[kIsoDirDateSize];
  uint8_t vd[kVdDateSize];
  {
    ScopedEnv tz("TZ", "America/St_Johns");
    MakeIsoDirDate(dir, 1721052000);
    MakeVdDate(1721052000, vd);
  }
  EXPECT_EQ(static_cast<int8_t>(dir[6]), -10);  // -2:30, summer time
  for (const char* zone : kZones) {
    ScopedEnv tz("TZ", zone);
    EXPECT_EQ(ParseIsoDirDate(dir), 1721052000) << zone;
    EXPECT_EQ(ParseVdDate(vd), 1721052000) << zone;
  }
}

TEST(DatesTest, LocalOffsetIsThatOfTheInstant) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  EXPECT_EQ(LocalOffsetSeconds(1705320000), 3600);
  EXPECT_EQ(LocalOffsetSeconds(1721052000), 7200);
  EXPECT_EQ(LocalOffsetSeconds(), LocalOffsetSeconds(platform::NowUnixTime()));
  ScopedEnv tz2("TZ", "Asia/Kolkata");
  EXPECT_EQ(LocalOffsetSeconds(), 19800);
}

TEST(DatesTest, DirectoryDateFieldEdges) {
  // Year byte 128 is 2028; offset byte is signed.
  const uint8_t y2028[7] = {128, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(ParseIsoDirDate(y2028), DateSeconds("2028-01-01 00:00:00"));
  const uint8_t minus5[7] = {124, 6, 1, 12, 0, 0, static_cast<uint8_t>(-20)};
  EXPECT_EQ(ParseIsoDirDate(minus5), DateSeconds("2024-06-01 12:00:00-05:00"));
  const uint8_t y2155[7] = {255, 12, 31, 23, 59, 59, 0};
  EXPECT_EQ(ParseIsoDirDate(y2155), DateSeconds("2155-12-31 23:59:59"));
  // An unset (all-zero) date reads as 1970 rather than a negative time.
  const uint8_t zero[7] = {};
  EXPECT_EQ(ParseIsoDirDate(zero), 0);

  // Instants outside 1900-2155 are written as the nearest representable date.
  ScopedEnv tz("TZ", "UTC");
  uint8_t out[7];
  MakeIsoDirDate(out, DateSeconds("2200-05-05 00:00:00"));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{255, 12, 31, 23, 59, 59, 0}));
  MakeIsoDirDate(out, DateSeconds("1850-05-05 00:00:00"));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 0}));
}

TEST(DatesTest, VolumeDateValidation) {
  struct Case {
    const char* digits;
    int8_t offset;
    const char* expected;  // GNU date text, or null for 0
  };
  const Case cases[] = {
      {"0000000000000000", 0, nullptr},              // not specified
      {"0000071314253000", 0, nullptr},              // year 0
      {"20250713142530AB", 0, "2025-07-13 14:25:30"},  // hundredths are ignored
      {"2025071314253099", 4, "2025-07-13 14:25:30+01:00"},
      {"202507131425X000", 0, nullptr},              // a letter among the first 14
      {"2025 71314253000", 0, nullptr},
      {"2025071314253 00", 0, nullptr},
  };
  for (const Case& c : cases) {
    uint8_t vd[kVdDateSize];
    std::memcpy(vd, c.digits, 16);
    vd[16] = static_cast<uint8_t>(c.offset);
    EXPECT_EQ(ParseVdDate(vd), c.expected ? DateSeconds(c.expected) : 0) << c.digits;
  }
}

TEST(DatesTest, FileTimeConversions) {
  EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000ull);
  EXPECT_EQ(FileTimeToUnixTime(116444736000000000ull), 0);
  EXPECT_EQ(FileTimeToUnixTime(UnixTimeToFileTime(4102444800)), 4102444800);
  EXPECT_EQ(FileTimeToUnixTime(116444736000000000ull + 9999999), 0);  // fraction dropped
  EXPECT_EQ(UnixTimeToFileTime(-11644473600), 0u);                      // 1601-01-01
  EXPECT_EQ(UnixTimeToFileTime(-20000000000), 0u);                      // before 1601
  EXPECT_EQ(FileTimeToUnixTime(0), -11644473600);

  ScopedEnv tz("TZ", "Europe/Berlin");
  uint8_t dir[7];
  FileTimeToIsoDirDate(UnixTimeToFileTime(1721052000), dir);
  EXPECT_EQ(DirDateFieldsText(dir), "2024-07-15 16:00:00");
  EXPECT_EQ(dir[6], 8);
  // A directory date before 1970 keeps its instant as a FILETIME.
  const uint8_t y1960[7] = {60, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(FileTimeToUnixTime(IsoDirDateToFileTime(y1960)), DateSeconds("1960-01-01 00:00:00"));
}

TEST(DatesTest, DisplayDateIsLocalTimeWithFourDigitYear) {
  uint8_t dir[7];
  {
    ScopedEnv tz("TZ", "Asia/Kolkata");
    MakeIsoDirDate(dir, 1721052000);
  }
  for (const char* zone : kZones) {
    ScopedEnv tz("TZ", zone);
    EXPECT_EQ(FormatDisplayDate(dir), platform::U16(DateText(1721052000, zone, "%Y-%m-%d %H:%M"))) << zone;
  }
  ScopedEnv tz("TZ", "UTC");
  const uint8_t y1999[7] = {99, 3, 5, 14, 7, 0, 0};
  EXPECT_EQ(FormatDisplayDate(y1999), u"1999-03-05 14:07");
}

// The listing's formatter reuses one offset per hour: it must give what FormatDisplayDate gives
// on both sides of changes that fall on the hour (Berlin), on the half hour of universal time
// (St. John's, Lord Howe's half-hour shift), in a zone counting leap seconds, and when the dates
// jump back and forth between hours.
TEST(DatesTest, ListingFormatterMatchesDisplayDateAcrossOffsetChanges) {
  struct Zone {
    const char* name;
    int64_t change;  // an instant at which the zone's offset changes
  };
  const Zone zones[] = {
      {"Europe/Berlin", 1711846800},     {"Europe/Berlin", 1729990800},        {"America/St_Johns", 1710048600},
      {"Australia/Lord_Howe", 1712415600}, {"right/Europe/Berlin", 1711846800}, {"UTC", 1711846800},
  };
  for (const Zone& zone : zones) {
    std::vector<int64_t> instants;
    for (int64_t d = -3 * 3600; d <= 3 * 3600; d += 7 * 60 + 13) instants.push_back(zone.change + d);
    for (int64_t d : {-1, 0, 1, -3600, 3599, -1799, 1800, -1, 7200}) instants.push_back(zone.change + d);
    std::vector<std::array<uint8_t, 7>> dates;
    {
      ScopedEnv tz("TZ", "UTC");
      for (int64_t t : instants) MakeIsoDirDate(dates.emplace_back().data(), t);
    }
    ScopedEnv tz("TZ", zone.name);
    DisplayDateFormatter formatter;
    for (size_t i = 0; i < dates.size(); ++i) {
      EXPECT_EQ(platform::U16(formatter.Format(dates[i].data())), FormatDisplayDate(dates[i].data()))
          << zone.name << " at " << instants[i];
    }
  }
  ScopedEnv tz("TZ", "America/St_Johns");
  uint8_t dir[7];
  MakeIsoDirDate(dir, 1710048600 + 60);
  EXPECT_EQ(std::string(DisplayDateFormatter().Format(dir)),
            DateText(1710048600 + 60, "America/St_Johns", "%Y-%m-%d %H:%M"));
}

// A listing meets the same few dates again and again in no order of time, and dates that differ
// only in their offset byte, or in the year, hash alike more often than not: every text must be
// the one FormatDisplayDate gives, however the formatter keeps them.
TEST(DisplayDateFormatterTest, RepeatedDatesInAnyOrderKeepTheirOwnText) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  std::vector<std::array<uint8_t, 7>> dates;
  for (int year = 70; year < 170; year += 3) {
    for (int offset : {-48, -4, 0, 4, 52}) {
      dates.push_back({static_cast<uint8_t>(year), 3, 31, 1, 30, 0, static_cast<uint8_t>(static_cast<int8_t>(offset))});
      dates.push_back({static_cast<uint8_t>(year), 3, 31, 1, 30, 59, static_cast<uint8_t>(static_cast<int8_t>(offset))});
    }
  }
  ASSERT_GT(dates.size(), 256u);  // more than the formatter keeps at once
  DisplayDateFormatter formatter;
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t k = 0; k < dates.size(); ++k) {
      const auto& date = dates[(k * 37 + static_cast<size_t>(pass) * 11) % dates.size()];
      EXPECT_EQ(platform::U16(formatter.Format(date.data())), FormatDisplayDate(date.data()))
          << "year " << 1900 + date[0] << " offset " << static_cast<int>(static_cast<int8_t>(date[6]));
    }
  }
}

// The settings store is pointed at an empty folder for the test.
class ImageTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vb-dates-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    env_.emplace("VELMORABINDER_CONFIG_DIR", dir_);
  }
  void TearDown() override {
    env_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::optional<ScopedEnv> env_;
};

TEST_F(ImageTimeTest, TimeFixedReplacesNow) {
  const int64_t before = platform::NowUnixTime();
  const int64_t now = CurrentImageTime();
  EXPECT_GE(now, before);
  EXPECT_LE(now, platform::NowUnixTime());

  ASSERT_TRUE(RegSetDword(u"TimeFixed", 1234567890));
  EXPECT_EQ(CurrentImageTime(), 1234567890);
  // Any value is taken, also one above 2^31 (a date after 2038).
  ASSERT_TRUE(RegSetDword(u"TimeFixed", 0xF0000000u));
  EXPECT_EQ(CurrentImageTime(), int64_t{0xF0000000u});
  ASSERT_TRUE(RegSetDword(u"TimeFixed", 0));
  EXPECT_GE(CurrentImageTime(), before);
}

TEST_F(ImageTimeTest, DocumentFixedDateComesFirst) {
  ASSERT_TRUE(RegSetDword(u"TimeFixed", 1000000000));
  ImageDocument* saved = g_currentDocument;
  g_currentDocument = nullptr;
  EXPECT_EQ(DocumentImageTime(), 1000000000);

  ImageDocument* doc = AllocImageDocument();
  ASSERT_NE(doc, nullptr);
  g_currentDocument = doc;
  EXPECT_EQ(DocumentImageTime(), 1000000000);  // no fixed date: the setting
  doc->fixedRootDate = 2215296000;
  EXPECT_EQ(DocumentImageTime(), 2215296000);
  ASSERT_TRUE(RegSetDword(u"TimeFixed", 0));
  EXPECT_EQ(DocumentImageTime(), 2215296000);
  g_currentDocument = saved;
  FreeImageDocument(doc);
}

// Raw bytes of a file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

constexpr size_t kPvd = 32768;
constexpr size_t kPvdCreation = 813;
constexpr size_t kPvdModification = 830;
constexpr size_t kPvdRootRecord = 156;
constexpr size_t kRecordDate = 18;

class WrittenImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vb-dates-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tree_ = dir_ + "/tree";
    std::filesystem::create_directory(tree_);
    std::ofstream(tree_ + "/a.txt") << "hello";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Touch(const std::string& path, int64_t t) {
    auto r = RunTool({"touch", "-d", "@" + std::to_string(t), path});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
  }

  std::string dir_;
  std::string tree_;
};

TEST_F(WrittenImageTest, XorrisoVolumeAndRootDates) {
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const int64_t rootTime = 2215296000;  // 2040-03-14: beyond 2038
  Touch(tree_ + "/a.txt", 1700000000);
  Touch(tree_, rootTime);
  const std::string image = dir_ + "/x.iso";
  std::optional<ScopedEnv> zone(std::in_place, "TZ", "Europe/Berlin");
  auto r = RunTool({"xorriso", "-as", "mkisofs", "--modification-date=2025071314253000", "-o", image, tree_});
  zone.reset();
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const std::vector<uint8_t> bytes = ReadAll(image);
  ASSERT_GT(bytes.size(), kPvd + 2048);
  const uint8_t* pvd = bytes.data() + kPvd;
  ASSERT_EQ(std::memcmp(pvd, "\x01" "CD001", 6), 0);

  const int64_t given = DateSeconds("2025-07-13 14:25:30");
  for (const char* zone : kZones) {
    ScopedEnv tz("TZ", zone);
    EXPECT_EQ(ParseVdDate(pvd + kPvdCreation), given) << zone;
    EXPECT_EQ(ParseVdDate(pvd + kPvdModification), given) << zone;
    EXPECT_EQ(ParseIsoDirDate(pvd + kPvdRootRecord + kRecordDate), rootTime) << zone;
  }
}

TEST_F(WrittenImageTest, GenisoimageLocalDatesWithOffsets) {
  if (!testsupport::ToolAvailable("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  // genisoimage writes local fields with the offset of that date: a summer root date made in
  // Berlin, and a half-hour zone.
  struct Case {
    const char* zone;
    int64_t rootTime;
    int8_t offsetUnits;
  };
  const Case cases[] = {{"Europe/Berlin", 1721052000, 8},
                        {"Europe/Berlin", 1705320000, 4},
                        {"Asia/Kolkata", 1721052000, 22},
                        {"America/St_Johns", 1705320000, -14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    Touch(tree_, c.rootTime);
    const std::string image = dir_ + "/g.iso";
    std::optional<ScopedEnv> zone(std::in_place, "TZ", c.zone);
    auto r = RunTool({"genisoimage", "-quiet", "-o", image, tree_});
    zone.reset();
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const std::vector<uint8_t> bytes = ReadAll(image);
    ASSERT_GT(bytes.size(), kPvd + 2048);
    const uint8_t* rootDate = bytes.data() + kPvd + kPvdRootRecord + kRecordDate;
    ASSERT_EQ(static_cast<int8_t>(rootDate[6]), c.offsetUnits);
    ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(ParseIsoDirDate(rootDate), c.rootTime);

    // Our own form of the same instant in the same zone is byte-identical.
    ScopedEnv tz2("TZ", c.zone);
    uint8_t ours[7];
    MakeIsoDirDate(ours, c.rootTime);
    EXPECT_EQ(std::memcmp(ours, rootDate, 7), 0);
  }
}

}  // namespace
