// The UI image store: the bundle's 72 records indexed with every length checked, the image
// table's rows and lookups, the grey, disabled and hot formulas, and the additive nine-part
// button face.
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

#include "core/language.h"
#include "core/startup_bundle.h"
#include "dialogs_test_support.h"
#include "ui/skin/button_painting.h"
#include "ui/skin/ui_images.h"

namespace {

// Tests the picture store at three depths: the index walk over made-up byte records, the table
// built from the real bundle, and the pixel formulas on single pixels and on a painted button. The
// fixture unpacks the bundle, indexes item 2 and then prepares the table, each step using the one
// before; a failed ASSERT there keeps the test body from running. The index is shared by the whole
// process, so the record test, which fills it with made-up bytes, ends by indexing the real item
// again. The face test computes its colours with NineSliceSource and so leans on the mapping test.
void PutRecord(std::vector<std::uint8_t>& item, std::uint32_t length, int w, int h, std::size_t pixelBytes) {
  // Length and a zero word, both little-endian: 0xFFFFFFF0 goes out as F0 FF FF FF. With the two
  // 16-bit sizes below, the header is 12 bytes.
  for (std::uint32_t v : {length, 0u}) {
    for (int s = 0; s < 32; s += 8) item.push_back(static_cast<std::uint8_t>(v >> s));
  }
  for (int v : {w, h}) {
    item.push_back(static_cast<std::uint8_t>(v));
    item.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  // The number of bytes written is separate from the declared length, so a case can make the two
  // disagree.
  item.resize(item.size() + pixelBytes, 0x7F);
}

class UiImages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(UnpackResourceBundle(), kBundleItemCount);
    ASSERT_EQ(BuildUiImageIndexFrom(GetBundleItem(2)), kUiImageCount);
    PrepareUiImageTable();
  }
};

TEST_F(UiImages, EveryRowOfTheTableHasItsPicture) {
  for (int i = 0; i < kUiImageTableRows; ++i) {
    const UiImageRow& row = g_uiImageTable[static_cast<std::size_t>(i)];
    const UiImage& image = g_uiImages[static_cast<std::size_t>(row.imageId)];
    EXPECT_EQ(image.width, row.width) << "row " << i;
    EXPECT_EQ(image.height, row.height) << "row " << i;
    EXPECT_EQ(row.pixels.size(), static_cast<std::size_t>(row.width * row.height * 4)) << "row " << i;
    EXPECT_EQ(row.greyPixels.size(), row.pixels.size()) << "row " << i;
  }
  // No picture is blank: every toolbar and menu image has opaque pixels.
  for (int i = 20; i < kUiImageTableRows; ++i) {
    const QImage image = UiRowImage(i, false);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) == 255;
    }
    // More than a sixteenth must be opaque: a 16 x 16 picture has 256 pixels, so it needs at least
    // 17.
    EXPECT_GT(opaque, image.width() * image.height() / 16) << "row " << i;
  }
}

TEST_F(UiImages, LookupsFollowTheTableOrder) {
  dialogtest::EnsureApplication();
  EXPECT_EQ(FindMenuIconRow(32846), 23);
  EXPECT_EQ(FindMenuIconRow(33224), 25) << "Delete of tracks shares the delete picture";
  EXPECT_EQ(FindMenuIconRow(-1), -1);
  EXPECT_EQ(FindMenuIconRow(32836), -1) << "a command without a menu-icon row";
  EXPECT_TRUE(UiMenuIcon(32836).isNull());
  EXPECT_FALSE(UiMenuIcon(32846).isNull());
  // The same command has no menu-icon row, so neither lookup may fall back on the other.
  EXPECT_EQ(FindButtonRow(32836), 58);
  EXPECT_EQ(FindButtonRow(33146), 80);
  EXPECT_EQ(FindButtonRow(32845), -1) << "a menu-only command";
  EXPECT_EQ(FindImageTableRow(27), 24);
  EXPECT_EQ(FindImageTableRow(69), 19);
  EXPECT_EQ(FindImageTableRow(72), -1);
}

TEST_F(UiImages, ToolbarRowsGetTheirCaptionsAndOthersNone) {
  EXPECT_EQ(g_uiImageTable[static_cast<std::size_t>(FindButtonRow(32861))].label, u"Extract");
  EXPECT_EQ(g_uiImageTable[static_cast<std::size_t>(FindButtonRow(33290))].label, u"Burn");
  EXPECT_EQ(g_uiImageTable[static_cast<std::size_t>(FindButtonRow(32772))].label, u"");
  // Command 32861 has two rows, and the caption belongs to its button row alone.
  EXPECT_EQ(g_uiImageTable[static_cast<std::size_t>(FindMenuIconRow(32861))].label, u"");
}

// The number in a case is how many records are indexed before the walk stops. A bad record ends
// the walk and is not skipped: good, bad, good gives 1, not 2.
TEST(UiImageIndex, RecordLengthsAndBoundsAreChecked) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> item;
    int indexed;
  };
  std::vector<Case> cases;
  auto good = [](std::vector<std::uint8_t>& item) { PutRecord(item, 16, 2, 2, 16); };
  {
    std::vector<std::uint8_t> item;
    good(item);
    good(item);
    cases.push_back({"two good records", item, 2});
  }
  {
    std::vector<std::uint8_t> item;
    good(item);
    // The declared 12 agrees with the bytes present but not with 2 x 2 x 4 = 16, so it is the size
    // rule that must refuse this record.
    PutRecord(item, 12, 2, 2, 12);
    good(item);
    cases.push_back({"length is not width x height x 4", item, 1});
  }
  {
    std::vector<std::uint8_t> item;
    PutRecord(item, 0xFFFFFFF0u, 2, 2, 16);
    cases.push_back({"a length that would wrap the walk", item, 0});
  }
  {
    std::vector<std::uint8_t> item;
    good(item);
    PutRecord(item, 16, 2, 2, 15);
    cases.push_back({"pixels cut short", item, 1});
  }
  {
    std::vector<std::uint8_t> item;
    // 0 x 5 x 4 = 0 matches the declared length, so an empty picture needs a check of its own.
    PutRecord(item, 0, 0, 5, 0);
    cases.push_back({"zero width", item, 0});
  }
  {
    std::vector<std::uint8_t> item;
    PutRecord(item, 300 * 1 * 4, 300, 1, 1200);
    cases.push_back({"wider than any image of the set", item, 0});
  }
  {
    std::vector<std::uint8_t> item;
    good(item);
    item.resize(item.size() + 11);
    cases.push_back({"a header cut short", item, 1});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(BuildUiImageIndexFrom(c.item), c.indexed) << c.what;
    // The slot after the last indexed record must be empty. This also catches leftovers: the first
    // case fills slots 0 and 1, and the second must leave slot 1 null.
    EXPECT_EQ(g_uiImages[static_cast<std::size_t>(c.indexed)].pixels, nullptr) << c.what;
  }
  std::vector<std::uint8_t> pixels{1};
  std::vector<std::uint8_t> grey{1};
  // One record is indexed at this point, so id 5 has no pixels. Both vectors start with a byte in
  // them to show that a failed call empties them.
  EXPECT_FALSE(GetUiImagePixels(5, pixels, grey));
  EXPECT_TRUE(pixels.empty() && grey.empty());
  EXPECT_EQ(BuildUiImageIndexFrom(GetBundleItem(2)), UnpackResourceBundle() == kBundleItemCount ? kUiImageCount : 0);
}

// Bytes are in blue, green, red, alpha order, and alpha passes through unchanged. The weights are
// 0.11, 0.59 and 0.30 in that order, and the sum is cut, not rounded: 140.5 becomes 140.
TEST(UiImageFormulas, GreyVersion) {
  struct Case {
    int imageId;
    std::uint8_t bgra[4];
    std::uint8_t expected[4];
  };
  const Case cases[] = {
      {10, {200, 150, 100, 77}, {140, 140, 140, 77}},   // trunc(30 + 88.5 + 22)
      {16, {250, 250, 250, 255}, {255, 255, 255, 255}},  // 250 + 38 is held at 255
      {21, {0, 0, 100, 9}, {68, 68, 68, 9}},             // 30 + 38
      {22, {0, 0, 100, 9}, {30, 30, 30, 9}},             // not a player button
      {50, {0, 0, 0, 255}, {112, 114, 116, 255}},        // the arrow goes to one grey
      {50, {255, 255, 255, 40}, {255, 255, 255, 40}},    // white stays
  };
  for (const Case& c : cases) {
    std::uint8_t pixel[4] = {c.bgra[0], c.bgra[1], c.bgra[2], c.bgra[3]};
    MakeUiGreyPixels(c.imageId, pixel);
    EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4), std::vector<std::uint8_t>(c.expected, c.expected + 4))
        << "image " << c.imageId;
  }
}

// The disabled curve lifts the middle (100 becomes 159) and the hot curve lowers it (128 becomes
// 97); both keep 0 and 255. Disabled merges the channels into one grey, while hot maps each
// channel alone.
TEST(UiImageFormulas, DisabledAndHotLists) {
  struct Grey {
    std::uint8_t r, g, b, expected;
  };
  for (const Grey& c : {Grey{255, 255, 255, 255}, Grey{0, 0, 0, 0}, Grey{100, 100, 100, 159}, Grey{200, 50, 10, 151}}) {
    EXPECT_EQ(DisabledListGrey(c.r, c.g, c.b), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  const std::pair<std::uint8_t, std::uint8_t> hot[] = {{0, 0}, {1, 0}, {64, 36}, {128, 97}, {200, 181}, {255, 255}};
  for (const auto& [in, out] : hot) EXPECT_EQ(HotListChannel(in), out) << int(in);
  QImage image(1, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(200, 50, 10, 99));
  EXPECT_EQ(DisabledListImage(image).pixel(0, 0), qRgba(151, 151, 151, 99));
  EXPECT_EQ(HotListImage(image).pixel(0, 0), qRgba(181, HotListChannel(50), HotListChannel(10), 99));
}

// The first head and last tail pixels are copied one to one; between them the position is scaled
// over the full length. For 100 from 60, 50 gives 50 x 60 / 100 = 30, and 94 gives 60 - 6 = 54,
// one less than 93 gives. The head is tried first, so a target of 3 is all head.
TEST(UiImageFormulas, NinePartMapping) {
  struct Case {
    int i, target, source, head, tail, expected;
  };
  const Case cases[] = {
      {0, 100, 60, 7, 6, 0},   {6, 100, 60, 7, 6, 6},   {7, 100, 60, 7, 6, 4},    {50, 100, 60, 7, 6, 30},
      {93, 100, 60, 7, 6, 55}, {94, 100, 60, 7, 6, 54}, {99, 100, 60, 7, 6, 59},  {4, 24, 50, 5, 4, 4},
      {5, 24, 50, 5, 4, 10},   {19, 24, 50, 5, 4, 39},  {20, 24, 50, 5, 4, 46},   {23, 24, 50, 5, 4, 49},
      {0, 3, 60, 7, 6, 0},     {2, 3, 60, 7, 6, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NineSliceSource(c.i, c.target, c.source, c.head, c.tail), c.expected)
        << c.i << " of " << c.target << " from " << c.source;
  }
  // Rows 0 to 4 are copied and the middle is scaled: 5 x 50 / 40 = 6. The last row is pinned to
  // 49, where scaling would give 48.
  const std::pair<int, int> dropRows[] = {{0, 0}, {4, 4}, {5, 6}, {20, 25}, {38, 47}, {39, 49}};
  for (const auto& [i, expected] : dropRows) EXPECT_EQ(DropPartSourceRow(i, 40, 50), expected) << i;
}

TEST_F(UiImages, FaceIsAddedOntoTheTargetAndClamped) {
  dialogtest::EnsureApplication();
  const QImage face = UiImageById(UI_IMAGE_FACE_HOT);
  ASSERT_EQ(face.size(), QSize(60, 50));
  const QRect rect(3, 2, 70, 40);
  const int row = FindButtonRow(32846);  // no drop-down part
  // Base 240 is there for the clamp: adding 20 would give 260, which must be held at 255.
  for (const int base : {100, 240}) {
    QImage target(80, 50, QImage::Format_ARGB32_Premultiplied);
    target.fill(qRgb(base, base, base));
    {
      QPainter painter(&target);
      DrawButtonFace(painter, rect, 0, row);
    }
    // Corners stay as they were; inside, each channel is target + image x alpha / 255.
    EXPECT_EQ(target.pixel(rect.topLeft()), qRgb(base, base, base));
    EXPECT_EQ(target.pixel(rect.bottomRight()), qRgb(base, base, base));
    // One point in the scaled middle, one in the copied head and one in the copied tail. The first
    // is (17, 18) inside the face and reads source pixel (14, 22).
    for (const QPoint p : {QPoint(20, 20), QPoint(rect.left() + 1, rect.top() + 1), QPoint(rect.right() - 2, 30)}) {
      const int x = p.x() - rect.left();
      const int y = p.y() - rect.top();
      const QRgb s = face.pixel(NineSliceSource(x, rect.width(), 60, 7, 6), NineSliceSource(y, rect.height(), 50, 5, 4));
      const int a = qAlpha(s);
      const QRgb expected = qRgb(std::min(255, base + qRed(s) * a / 255), std::min(255, base + qGreen(s) * a / 255),
                                 std::min(255, base + qBlue(s) * a / 255));
      EXPECT_EQ(target.pixel(p), expected) << "base " << base << " at " << p.x() << "," << p.y();
    }
  }
}

}  // namespace
