// The bundle built into the program unpacks to the very pictures resources/draw_pictures.py
// and the icon dump make (made again here and compared byte for byte), which `file` recognises as BMP and ICO;
// damaged or cut-off bundles keep the items before the damage and leave the rest null.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/startup_bundle.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;

// Indexed by item number. The names serve twice: under src for the files made again here, and
// directly in the test folder for the unpacked copies that `file` looks at.
constexpr const char* kNames[kBundleItemCount] = {"item0.bmp", "item1.ico", "item2.bin",
                                                  "item3.bmp", "item4.bmp", "item5.bmp",
                                                  "item6.bmp", "item7.bmp", "item8.bmp"};
// Unpacked sizes, which are also the totals at the head of the streams. Item 5, for example, is
// 149 x 100 at 24 bits: rows of 447 bytes padded to 448 make 44800 bytes of pixels, and the other
// 56 are not pixels.
constexpr std::size_t kSizes[kBundleItemCount] = {730168, 2238,  283904, 210056, 210056,
                                                  44856,  1592, 2454,   44856};

using testsupport::ReadAll;
using testsupport::RunCapture;

// Little-endian. The top byte is widened to unsigned before its shift, because as an int it could
// reach the sign bit. The caller makes sure that four bytes are there.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Where each stream of a bundle begins, found by walking the chunk lengths.
std::vector<std::size_t> StreamStarts(std::span<const std::uint8_t> bundle) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  // A stream takes at least 8 bytes: its 4-byte total and one 4-byte chunk length.
  while (pos + 8 <= bundle.size() && starts.size() < kBundleItemCount) {
    starts.push_back(pos);
    pos += 4;
    // A chunk is a length and that many bytes, and length 0 ends the stream, so a single chunk of
    // 10 bytes makes a stream of 4 + 4 + 10 + 4 = 22. The lengths are taken as read: the tests
    // pass in the intact bundle or its tail, not a damaged copy.
    for (;;) {
      std::uint32_t n = U32(bundle.data() + pos);
      pos += 4;
      if (n == 0) break;
      pos += n;
    }
  }
  return starts;
}

class StartupBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name over the X's.
    char pattern[] = "/tmp/vb-bundle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The unpacked items are global, so the built-in bundle is unpacked again to replace what a
    // damaged one left for the tests that follow.
    UnpackResourceBundle();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(StartupBundle, UnpacksToThePicturesDrawn) {
  ASSERT_EQ(UnpackResourceBundle(), kBundleItemCount);
  std::string cmd = "python3 " VB_TEST_SOURCE_DIR "/../resources/draw_pictures.py '" + (dir_ / "src").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The UI images: drawn as icon files, then packed by the build's icon dump.
  cmd = "python3 " VB_TEST_SOURCE_DIR "/../resources/draw_ui_images.py '" + (dir_ / "res").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Packs the icons just drawn into src/item2.bin, so that the loop below finds the sources of all
  // items in one folder.
  cmd = std::string("'") + VB_ICON_DUMP + "' '" + (dir_ / "res").string() + "' '" + (dir_ / "src" / "item2.bin").string() +
        "' '" + (dir_ / "icons.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  for (int i = 0; i < kBundleItemCount; ++i) {
    SCOPED_TRACE(kNames[i]);
    std::span<const std::uint8_t> item = GetBundleItem(i);
    ASSERT_EQ(item.size(), kSizes[i]);
    std::vector<std::uint8_t> source = ReadAll(dir_ / "src" / kNames[i]);
    // With both ends given, a source of another length fails too.
    EXPECT_TRUE(std::equal(item.begin(), item.end(), source.begin(), source.end()));
    fs::path out = dir_ / kNames[i];
    // The temporary stream closes at the end of the statement, so the file is complete before
    // `file` reads it.
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(item.data()),
                                                static_cast<std::streamsize>(item.size()));
  }
  EXPECT_EQ(GetBundleItem(0).data(), g_bundleAnimation);
  EXPECT_EQ(GetBundleItem(1).data(), g_bundleDocumentIcon);
  EXPECT_EQ(g_bundleDocumentIconSize, 2238);
  EXPECT_EQ(GetBundleItem(2).data(), g_bundleImages);
  for (int s = 0; s < kBundleSkinCount; ++s) EXPECT_EQ(GetBundleItem(3 + s).data(), g_bundleSkins[s]);

  // What an outside tool makes of them.
  const char* expected[kBundleItemCount] = {
      "PC bitmap, Windows 3.x format, 256 x 1426 x 16", "MS Windows icon resource - 1 icon, 32x32, 8 bits/pixel",
      nullptr, "PC bitmap, Windows 3.x format, 700 x 100 x 24", "PC bitmap, Windows 3.x format, 700 x 100 x 24",
      "PC bitmap, Windows 3.x format, 149 x 100 x 24", "PC bitmap, Windows 3.x format, 4 x 128 x 24",
      "PC bitmap, Windows 3.x format, 8 x 100 x 24", "PC bitmap, Windows 3.x format, 149 x 100 x 24"};
  for (int i = 0; i < kBundleItemCount; ++i) {
    if (!expected[i]) continue;
    std::string kind = RunCapture("file -b '" + (dir_ / kNames[i]).string() + "'");
    // A prefix test: whatever `file` adds behind the expected text is ignored.
    EXPECT_EQ(kind.rfind(expected[i], 0), 0u) << kNames[i] << ": " << kind;
  }

  // The image set: 72 records, indexes 0..71, filling the item exactly.
  std::span<const std::uint8_t> images = GetBundleItem(2);
  // A record is a 12-byte head (4 bytes of pixel size, 4 of index, 2 of width, 2 of height) and
  // then 4 bytes for each pixel. A 16 x 16 image would take 12 + 1024 bytes.
  std::size_t pos = 0;
  for (std::uint32_t index = 0; index < 72; ++index) {
    ASSERT_LE(pos + 12, images.size());
    std::uint32_t bytes = U32(images.data() + pos);
    EXPECT_EQ(U32(images.data() + pos + 4), index);
    std::uint32_t w = images[pos + 8] | images[pos + 9] << 8, h = images[pos + 10] | images[pos + 11] << 8;
    EXPECT_EQ(bytes, w * h * 4);
    pos += 12 + bytes;
  }
  EXPECT_EQ(pos, images.size());
}

TEST_F(StartupBundle, StreamsLieBackToBack) {
  std::span<const std::uint8_t> bundle = StartupBundleData();
  std::vector<std::size_t> starts = StreamStarts(bundle);
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(kBundleItemCount));
  for (int i = 0; i < kBundleItemCount; ++i) EXPECT_EQ(U32(bundle.data() + starts[i]), kSizes[i]);
  // The streams fill the bundle with nothing behind the last terminator.
  std::vector<std::uint8_t> tail(bundle.begin() + starts.back(), bundle.end());
  // Eight or more bytes behind the last terminator would be counted as a second stream.
  EXPECT_EQ(StreamStarts(tail).size(), 1u);
}

TEST_F(StartupBundle, DamageStopsAtTheDamagedItem) {
  std::span<const std::uint8_t> original = StartupBundleData();
  std::vector<std::size_t> starts = StreamStarts(original);
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(kBundleItemCount));
  // `expected` is both the number of items that survive and the index of the damaged one.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bundle;
    int expected;
  };
  std::vector<Case> cases;
  auto copy = [&] { return std::vector<std::uint8_t>(original.begin(), original.end()); };
  {
    auto b = copy();
    // Offset 8 skips the stream's total and its first chunk length.
    b[starts[3] + 8] ^= 0xFF;  // the first bytes of item 3's deflate data (block header)
    b[starts[3] + 9] ^= 0xFF;
    cases.push_back({"corrupt deflate data", std::move(b), 3});
  }
  {
    auto b = copy();
    // The lowest bit turns the total of 283904 into 283905, while the deflate data stays intact.
    b[starts[2]] ^= 0x01;  // total differs from what the chunks hold
    cases.push_back({"wrong total", std::move(b), 2});
  }
  {
    auto b = copy();
    b.resize(starts[5] + (starts[6] - starts[5]) / 2);
    cases.push_back({"cut inside item 5", std::move(b), 5});
  }
  {
    auto b = copy();
    b.resize(starts[8] + 3);
    cases.push_back({"cut inside item 8's total", std::move(b), 8});
  }
  {
    auto b = copy();
    // With the low byte 0xFF and the high byte 0x7F the length is at least 0x7F0000FF, still
    // positive as a signed 32-bit number.
    b[starts[1] + 4] = 0xFF;  // a chunk length far past the end
    b[starts[1] + 7] = 0x7F;
    cases.push_back({"chunk length past the end", std::move(b), 1});
  }
  cases.push_back({"empty", {}, 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share the global items, so each call must also drop what the one before unpacked:
    // the case that keeps 1 item runs right after the one that keeps 8.
    EXPECT_EQ(UnpackResourceBundleFrom(c.bundle), c.expected);
    for (int i = 0; i < kBundleItemCount; ++i) {
      if (i < c.expected) {
        EXPECT_EQ(GetBundleItem(i).size(), kSizes[i]) << i;
      } else {
        EXPECT_TRUE(GetBundleItem(i).empty()) << i;
      }
    }
    EXPECT_EQ(g_bundleAnimation == nullptr, c.expected < 1);
    EXPECT_EQ(g_bundleSkins[kBundleSkinCount - 1] == nullptr, c.expected < 9);
  }
}

}  // namespace
