// A second session on a DVD+RW: the new session is written behind the first and its leading
// sectors (with the new volume descriptors) are mirrored to the start of the disc, so that
// xorriso reading the medium sees the files of both sessions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "burn_test_support.h"
#include "core/byte_order.h"
#include "core/image_document.h"
#include "devices/burn_session.h"
#include "devices/dvd_writer.h"
#include "devices/media_control.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;
using testsupport::RunTool;

TEST_F(BurnTest, SecondSessionOnDvdPlusRwShowsBothSessionsFiles) {
  const auto firstIso = MakeSourceIso();
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusRw);
  int code = 0;
  {
    auto doc = imagetest::OpenDocument(firstIso, &code);
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  }
  burner.Flush();
  const auto disc1 = temp_.path() / "disc1.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), disc1.string()));

  // The second session as the image writer lays it out: mastered by xorriso against the first
  // one, to start at the next whole ECC block.
  const int32_t start = static_cast<int32_t>((testsupport::ReadFileBytes(firstIso).size() / 2048 + 15) / 16 * 16);
  const auto tree2 = temp_.path() / "tree2";
  std::filesystem::create_directories(tree2 / "added");
  testsupport::WriteFileBytes(tree2 / "added" / "second-session.txt", testsupport::MakeFileContents("second", 5000));
  const auto session2 = temp_.path() / "session2.iso";
  const auto made = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-M", disc1.string(), "-C",
                             "0," + std::to_string(start), "-o", session2.string(), tree2.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  // The image writer gives the new descriptors the whole volume's size (they will describe the
  // disc from LBA 0 once mirrored there); xorriso's mkisofs emulation counts only the session.
  std::string session2Bytes = testsupport::ReadFileBytes(session2);
  const uint32_t volumeSize = static_cast<uint32_t>(start + session2Bytes.size() / 2048);
  int32_t mirror = 16;
  for (; static_cast<size_t>(mirror + 1) * 2048 <= session2Bytes.size(); ++mirror) {
    uint8_t* descriptor = reinterpret_cast<uint8_t*>(session2Bytes.data()) + size_t(mirror) * 2048;
    if (descriptor[0] == 255) break;
    if (descriptor[0] == 1 || descriptor[0] == 2) PutBothEndian32(descriptor + 80, volumeSize);
  }
  // The source document addresses the disc's LBAs: the new session at `start`.
  const auto source = temp_.path() / "source.iso";
  testsupport::WriteFileBytes(source, std::string(static_cast<size_t>(start) * 2048, '\0') + session2Bytes);
  imagetest::DocPtr doc(AllocImageDocument());
  ASSERT_TRUE(doc);
  doc->kind = FindFormatByExtension(u"iso");
  doc->imagePath = platform::U16(source.string());
  doc->imageFile = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  doc->sectorSize = 2048;
  doc->sectorCount = static_cast<int32_t>(std::filesystem::file_size(source) / 2048);
  doc->discDocument = 1;  // a further session of the disc in the drive: no blank check
  devices::g_burnChoices.sessionStart = start;
  // The new volume descriptor set, up to its terminator, is mirrored to LBA 0.
  devices::g_burnChoices.mirrorSectors = mirror + 1;
  devices::g_burnChoices.verifyAfterBurn = [] { return true; };
  services_.Clear();
  ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  EXPECT_NE(BurnLog().find("Verifying successful."), std::string::npos) << BurnLog();
  burner.Flush();

  const auto disc2 = temp_.path() / "disc2.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), disc2.string()));
  const auto listing = RunTool({"xorriso", "-indev", disc2.string(), "-find", "/", "-type", "f"});
  ASSERT_EQ(listing.exitCode, 0) << listing.errors;
  EXPECT_NE(listing.output.find("second-session.txt"), std::string::npos) << listing.output;
  const auto first = RunTool({"xorriso", "-indev", firstIso.string(), "-find", "/", "-type", "f"});
  std::istringstream lines(first.output);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    EXPECT_NE(listing.output.find(line), std::string::npos) << line;
    ++checked;
  }
  EXPECT_GT(checked, 0);
  // The file of the second session reads back with its bytes.
  const auto extracted = temp_.path() / "second.txt";
  const auto x = RunTool({"xorriso", "-osirrox", "on", "-indev", disc2.string(), "-extract",
                          "/added/second-session.txt", extracted.string()});
  ASSERT_EQ(x.exitCode, 0) << x.errors;
  EXPECT_EQ(testsupport::ReadFileBytes(extracted), testsupport::MakeFileContents("second", 5000));
}

// Which media take a further session by rewriting the start of the disc, and the whole-block
// rounding and closing waits of the DVD and BD writer.
TEST(MultisessionLayout, MediaRewrittenInPlaceAndChunkRounding) {
  const struct {
    uint32_t code;
    bool inPlace;
    uint32_t chunk;
  } media[] = {{2, false, 16},  {3, false, 16},  {17, false, 16}, {18, true, 16}, {19, true, 16}, {20, true, 16},
               {21, false, 16}, {22, true, 16},  {24, false, 16}, {25, true, 16}, {26, true, 16}, {33, false, 32},
               {34, true, 32},  {37, true, 32},  {39, true, 32},  {40, true, 32}, {48, false, 16}};
  for (const auto& m : media) {
    EXPECT_EQ(devices::IsRewrittenInPlace(m.code), m.inPlace) << m.code;
    EXPECT_EQ(devices::DvdChunkSectors(m.code), m.chunk) << m.code;
  }
  // 1,000,001 sectors: 1,000,016 on DVD, 1,000,032 on BD.
  EXPECT_EQ((1000001u + 15) / 16 * 16, 1000016u);
  EXPECT_EQ((1000001u + devices::DvdChunkSectors(33) - 1) / 32 * 32, 1000032u);
  EXPECT_EQ(devices::CloseTimeout(21, 100000), 706u);
  EXPECT_EQ(devices::CloseTimeout(21, 400000), 240u);
  EXPECT_EQ(devices::CloseTimeout(21, 462304), 240u);
  EXPECT_EQ(devices::CloseTimeout(21, 2000000), 240u);
  EXPECT_EQ(devices::CloseTimeout(17, 1), 1800u);
  EXPECT_EQ(devices::CloseTimeout(24, 1), 5400u);
}

}  // namespace
