// The drawing helpers, the BMP reader, the skinned dialog base and the progress meter's
// arithmetic.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/services.h"
#include "core/startup_bundle.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/dib_bitmap.h"
#include "operations/dialogs/drawing_routines.h"
#include "operations/dialogs/progress_meter.h"
#include "operations/dialogs/progress_ticker.h"
#include "operations/dialogs/skin_dialog.h"

namespace {

// A BMP as the published layout has it: 14-byte file header, BITMAPINFOHEADER of
// `headerSize`, palette, rows bottom-up padded to 4 bytes.
std::vector<uint8_t> MakeBmp(int width, int height, int bits, const std::vector<uint32_t>& palette,
                             const std::vector<uint8_t>& rowsBottomUp, uint32_t headerSize = 40) {
  std::vector<uint8_t> out(14 + headerSize + palette.size() * 4);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(10, static_cast<uint32_t>(out.size()));
  put32(14, headerSize);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  out[26] = 1;
  out[28] = static_cast<uint8_t>(bits);
  put32(14 + 32, static_cast<uint32_t>(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) put32(14 + headerSize + i * 4, palette[i]);
  out.insert(out.end(), rowsBottomUp.begin(), rowsBottomUp.end());
  put32(2, static_cast<uint32_t>(out.size()));
  return out;
}

TEST(DibBitmap, ReadsTrueColourAndPaletteImagesAndRefusesOthers) {
  // 2 x 2, 24 bits: bottom row blue, green; top row red, white (BGR order, rows padded to 8).
  const std::vector<uint8_t> rows = {255, 0, 0, 0, 255, 0, 0, 0, /*top*/ 0, 0, 255, 255, 255, 255, 0, 0};
  CBitmapFile bmp;
  ASSERT_TRUE(bmp.LoadFromBmpImage(MakeBmp(2, 2, 24, {}, rows)));
  EXPECT_EQ(bmp.Image().pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(bmp.Image().pixel(1, 0), qRgb(255, 255, 255));
  EXPECT_EQ(bmp.Image().pixel(0, 1), qRgb(0, 0, 255));
  EXPECT_EQ(bmp.Image().pixel(1, 1), qRgb(0, 255, 0));

  // 3 x 1, 4 bits with a palette: indexes 1, 0, 1.
  CBitmapFile indexed;
  ASSERT_TRUE(indexed.LoadFromBmpImage(MakeBmp(3, 1, 4, {0x000000, 0x00FF8000}, {0x10, 0x10, 0, 0})));
  EXPECT_EQ(indexed.Image().pixel(0, 0), qRgb(255, 128, 0));
  EXPECT_EQ(indexed.Image().pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(indexed.Image().pixel(2, 0), qRgb(255, 128, 0));

  auto notBm = MakeBmp(2, 2, 24, {}, rows);
  notBm[0] = 'X';
  auto truncated = MakeBmp(2, 2, 24, {}, rows);
  truncated.resize(truncated.size() - 1);  // the size field now lies beyond the image
  auto shortPixels = MakeBmp(2, 3, 24, {}, rows);  // three rows announced, two present
  auto coreHeader = MakeBmp(2, 2, 24, {}, rows);    // an OS/2 header is 12 bytes
  coreHeader[14] = 12;
  const std::vector<std::vector<uint8_t>> refused = {
      notBm, coreHeader, MakeBmp(2, 2, 24, {}, rows, 124), truncated, shortPixels,
      MakeBmp(0x7FFFFFFF, 1, 24, {}, rows), MakeBmp(2, 2, 8, {}, rows)};
  for (size_t i = 0; i < refused.size(); ++i) {
    CBitmapFile bad;
    EXPECT_FALSE(bad.LoadFromBmpImage(refused[i])) << "case " << i;
    EXPECT_TRUE(bad.IsNull());
  }
}

TEST(DibBitmap, EveryBuiltInSkinPictureLoads) {
  ASSERT_EQ(UnpackResourceBundle(), kBundleItemCount);
  for (int i = 0; i < kBundleSkinCount; ++i) {
    CBitmapFile skin;
    ASSERT_TRUE(skin.LoadBundleSkin(i)) << i;
    const auto item = GetBundleItem(3 + i);
    // Width and height as the file's own header states them.
    const int32_t width = static_cast<int32_t>(item[18] | item[19] << 8 | item[20] << 16 | item[21] << 24);
    const int32_t height = static_cast<int32_t>(item[22] | item[23] << 8 | item[24] << 16 | item[25] << 24);
    EXPECT_EQ(skin.Image().width(), width) << i;
    EXPECT_EQ(skin.Image().height(), std::abs(height)) << i;
  }
  CBitmapFile none;
  EXPECT_FALSE(none.LoadBundleSkin(kBundleSkinCount));
}

TEST(DrawingRoutines, GreyCopyAveragesChannelsAndKeepsTransparency) {
  QImage image(4, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(255, 255, 255, 255));
  image.setPixel(1, 0, qRgba(30, 60, 90, 200));
  image.setPixel(2, 0, qRgba(0, 0, 0, 0));
  image.setPixel(3, 0, qRgba(0, 0, 0, 255));
  const QImage grey = MakeGrayImage(image);
  EXPECT_EQ(grey.pixel(0, 0), qRgba(254, 254, 254, 255)) << "white becomes 254";
  EXPECT_EQ(grey.pixel(1, 0), qRgba(60, 60, 60, 200));
  EXPECT_EQ(grey.pixel(2, 0), qRgba(0, 0, 0, 0)) << "transparent black stays";
  EXPECT_EQ(grey.pixel(3, 0), qRgba(0, 0, 0, 255));
  EXPECT_TRUE(MakeGrayIcon(QIcon()).isNull());
}

TEST(DrawingRoutines, GradientBandsFollowTruncatedSteps) {
  dialogtest::EnsureApplication();
  QImage image(3, 10, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  {
    QPainter painter(&image);
    FillGradientRect(painter, QRect(0, 0, 3, 10), QColor(0, 0, 0), QColor(100, 200, 50), true);
  }
  // n = height + 1 = 11 steps; row y shows the colour current before step y + 1.
  for (int y = 0; y < 10; ++y) {
    const int i = y;
    EXPECT_EQ(image.pixel(1, y), qRgb(i * 100 / 11, i * 200 / 11, i * 50 / 11)) << "row " << y;
  }
  QImage solid(2, 2, QImage::Format_RGB32);
  {
    QPainter painter(&solid);
    FillGradientRect(painter, QRect(0, 0, 2, 2), Qt::white, Qt::white, false);
  }
  EXPECT_EQ(solid.pixel(1, 1), qRgb(255, 255, 255));
  // Blending with alpha: source x alpha / 255 + background x (255 - alpha) / 255, each truncated.
  QImage bg(1, 1, QImage::Format_RGB32);
  bg.setPixel(0, 0, qRgb(200, 100, 0));
  QImage fg(1, 1, QImage::Format_ARGB32);
  fg.setPixel(0, 0, qRgba(0, 255, 255, 128));
  EXPECT_EQ(BlendAlphaOver(bg, fg).pixel(0, 0), qRgb(99, 177, 128));
}

TEST(SkinDialog, OnlyTheThemedTemplatesPaintWhite) {
  dialogtest::EnsureApplication();
  for (int id : {282, 433, 223, 236}) {
    CSkinDialog dialog(id, nullptr);
    dialog.resize(120, 80);
    const QImage shot = dialog.grab().toImage();
    const bool themed = id == 282 || id == 433;
    EXPECT_EQ(IsThemedDialog(id), themed) << id;
    if (themed) {
      EXPECT_EQ(shot.pixel(60, 40) & 0xFFFFFF, 0xFFFFFFu) << id;
      EXPECT_EQ(GetDialogBackgroundColor(id), QColor(Qt::white));
    } else {
      EXPECT_EQ(QColor(shot.pixel(60, 40)), dialog.palette().color(QPalette::Window)) << id;
      EXPECT_EQ(GetDialogBackgroundColor(id), QApplication::palette().color(QPalette::Button));
    }
  }
}

// On a dark palette the labels draw light text: a themed dialog keeps the palette's background
// under them instead of a white page, and its label stays readable.
TEST(SkinDialog, AThemedTemplateOnADarkPaletteKeepsThePalettesBackground) {
  dialogtest::EnsureApplication();
  const QPalette saved = QApplication::palette();
  QPalette dark = saved;
  dark.setColor(QPalette::Window, QColor(48, 48, 48));
  dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
  dark.setColor(QPalette::Button, QColor(60, 60, 60));
  QApplication::setPalette(dark);
  {
    CSkinDialog dialog(282, nullptr);
    auto* label = new QLabel(QStringLiteral("MMMMMMMM"), &dialog);
    label->setGeometry(10, 10, 100, 30);
    dialog.resize(120, 80);
    const QImage shot = dialog.grab().toImage();
    EXPECT_FALSE(IsThemedDialog(282));
    EXPECT_EQ(QColor(shot.pixel(60, 60)), QColor(48, 48, 48));
    // Some of the label's pixels are light: its text is drawn on a dark page.
    int light = 0;
    for (int y = 10; y < 40; ++y) {
      for (int x = 10; x < 110; ++x) light += QColor(shot.pixel(x, y)).lightness() > 160 ? 1 : 0;
    }
    EXPECT_GT(light, 20);
  }
  QApplication::setPalette(saved);
  EXPECT_TRUE(IsThemedDialog(282));
}

// ---------------------------------------------------------------------------------------------

class MeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_modalBusy = 0;
    g_skipRateSample = 0;
    meter_.Init(now_);
  }
  MeterView At(uint64_t ms, uint64_t done) {
    now_ = ms;
    counters_.done = done;
    return meter_.Update(counters_, now_);
  }
  CProgressMeter meter_;
  ProgressCounters counters_;
  uint64_t now_ = 100000;
};

TEST_F(MeterTest, SlowJobsKeepTheirRateAndTimesAreSeconds) {
  counters_.total = 1000000;
  At(100000, 0);
  // 500 bytes a second: a rate in bytes per millisecond would read 0.
  for (int s = 1; s <= 4; ++s) At(100000 + static_cast<uint64_t>(s) * 1001, static_cast<uint64_t>(s) * 500);
  EXPECT_EQ(meter_.Rate(), 499u) << "2000 bytes in 4004 ms";
  EXPECT_EQ(meter_.SecondsLeft(), (1000000u - 2000u) / 499u);

  // Exactly 1000 B/s: the seconds left are bytes left / 1000, not 2.4 % less.
  SetUp();
  const uint64_t base = now_;
  counters_.total = 1000000;
  At(base, 0);
  for (int s = 1; s <= 3; ++s) At(base + static_cast<uint64_t>(s) * 1001, static_cast<uint64_t>(s) * 1001);
  EXPECT_EQ(meter_.Rate(), 1000u);
  EXPECT_EQ(meter_.SecondsLeft(), (1000000u - 3003u) / 1000u);
  EXPECT_EQ(FormatClock(600), u"00:10:00");
}

TEST_F(MeterTest, PausedTimeCountsNeitherAsElapsedNorInTheRate) {
  counters_.total = 1000000;
  At(100000, 0);
  At(101001, 1001);
  At(102002, 2002);
  ASSERT_EQ(meter_.Rate(), 1000u);
  meter_.SetPaused(true, 102002);
  // Ten minutes paused: the clock stands, nothing new is shown.
  const MeterView paused = At(702002, 2002);
  EXPECT_TRUE(paused.elapsedText.empty());
  EXPECT_TRUE(paused.timeLeftText.empty());
  meter_.SetPaused(false, 702002);
  const MeterView resumed = At(703003, 3003);
  EXPECT_EQ(resumed.elapsedText, u"00:00:03");
  EXPECT_EQ(meter_.Rate(), 1000u) << "the pause is no slow sample";
  EXPECT_EQ(meter_.SecondsLeft(), (1000000u - 3003u) / 1000u);
}

TEST_F(MeterTest, DonePastTheTotalShowsAHundredPercentAndNoTimeLeft) {
  counters_.total = 100000;
  At(100000, 0);
  At(101001, 500);
  At(102002, 900);
  EXPECT_GT(meter_.SecondsLeft(), 0u);
  const MeterView view = At(103003, 500000);
  EXPECT_EQ(view.percentText, u"100%");
  EXPECT_EQ(meter_.SecondsLeft(), 0u) << "no wrap-around to a huge time";
  EXPECT_EQ(view.barPosition, view.barMaximum);

  SetUp();
  counters_.total = 0;
  EXPECT_TRUE(At(now_ + 10, 0).percentText.empty()) << "a total of 0 shows no percent";
}

TEST_F(MeterTest, BarRangeFitsAnIntAboveOneHundredTwentyEightGiB) {
  const uint64_t total = uint64_t{200} << 30;
  counters_.total = total;
  const MeterView first = At(now_, 0);
  ASSERT_TRUE(first.barChanged);
  EXPECT_GT(first.barMaximum, 0);
  EXPECT_LE(static_cast<uint64_t>(first.barMaximum), static_cast<uint64_t>(INT_MAX));
  const MeterView half = At(now_ + 60, total / 2);
  EXPECT_NEAR(static_cast<double>(half.barPosition) / half.barMaximum, 0.5, 1e-6);
  EXPECT_EQ(half.percentText, u"50%");
  // The bar never moves back, except to zero.
  EXPECT_EQ(At(now_ + 60, total / 4).barPosition, half.barPosition);
  EXPECT_EQ(At(now_ + 60, 0).barPosition, 0);
}

TEST_F(MeterTest, StallsAndPromptsDoNotLowerTheRate) {
  counters_.total = 100000000;
  At(100000, 0);
  At(101001, 10010);  // one sample: 10,000 B/s
  ASSERT_EQ(meter_.Rate(), 10000u);
  At(107002, 10011);  // six seconds of nothing: a zero sample
  EXPECT_EQ(meter_.Rate(), 10000u);
  g_skipRateSample = 1;  // a question was on screen
  At(108003, 10012);
  EXPECT_EQ(meter_.Rate(), 10000u);
  EXPECT_EQ(g_skipRateSample.load(), 0) << "the skip is used once";
  At(109004, 20022);
  EXPECT_EQ(meter_.Rate(), 10000u);
}

TEST_F(MeterTest, ClocksCapAndWaitForAnEstimate) {
  EXPECT_EQ(FormatClock(100 * 3600), u"99:59:59");
  EXPECT_EQ(FormatClock(3 * 3600 + 25 * 60 + 7), u"03:25:07");
  counters_.total = 10000000000ull;
  // No time text during the first second, nor while no rate is known.
  EXPECT_TRUE(At(100500, 0).elapsedText.empty());
  EXPECT_TRUE(At(101001, 0).timeLeftText.empty());
  const MeterView view = At(102002, 1000);
  EXPECT_EQ(view.timeLeftText, u"99:59:59");
  EXPECT_EQ(view.elapsedText, u"00:00:02");
  // Both clocks move at most once a second.
  EXPECT_TRUE(At(102500, 1500).elapsedText.empty());
}

TEST(ProgressTicker, TicksWhileWaitingForTheUserMarkTheNextSampleSkipped) {
  dialogtest::EnsureApplication();
  QObject owner;
  CAnimation animation;
  EXPECT_EQ(g_modalBusy.load(), 1) << "no job works yet";
  EXPECT_NE(animation.Start(&owner), 0);
  g_skipRateSample = 0;
  animation.NextFrame();
  EXPECT_EQ(g_skipRateSample.load(), 1);
  g_skipRateSample = 0;
  g_modalBusy = 0;
  animation.NextFrame();
  EXPECT_EQ(g_skipRateSample.load(), 0);
  animation.Stop();
  EXPECT_EQ(animation.TimerId(), 0);
}

}  // namespace
