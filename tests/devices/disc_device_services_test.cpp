// A document opened on a disc reads its sectors through the core's device services, which the
// drive layer answers from the drive that the document's path names (its device or simulated
// drive folder, or its letter).
#include <gtest/gtest.h>

#include "burn_test_support.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "devices/burn_session.h"
#include "devices/disc_device_services.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;

class DiscDocumentReads : public BurnTest {};

TEST_F(DiscDocumentReads, SectorsComeFromTheDriveThePathNames) {
  const auto iso = MakeSourceIso();
  const std::string source = testsupport::ReadFileBytes(iso);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  {
    int code = 0;
    auto doc = imagetest::OpenDocument(iso, &code);
    ASSERT_TRUE(doc) << code;
    ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  }
  devices::InstallDiscDeviceServices();
  const std::u16string letterPath{burner.letter(), u':'};
  const struct {
    std::u16string path;
    bool reads;
  } cases[] = {{platform::U16(burner.folder()), true}, {letterPath, true}, {u"/nowhere/drive", false}};
  const int sectors = static_cast<int>(source.size() / 2048);
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    ImageDocument* doc = AllocImageDocument();
    ASSERT_NE(doc, nullptr);
    doc->kind = DOC_KIND_ISO;
    doc->discDocument = 1;
    doc->quietReads = 1;
    doc->imagePath = c.path;
    doc->sectorCount = sectors;
    std::string read(source.size(), '\0');
    const int got = ReadImageSectors(doc, 0, reinterpret_cast<uint8_t*>(read.data()), sectors);
    if (c.reads) {
      EXPECT_EQ(got, sectors);
      EXPECT_TRUE(read == source);
    } else {
      EXPECT_EQ(got, 0);
    }
    FreeImageDocument(doc);
  }
  SetDeviceServices(&services_);
}

}  // namespace
