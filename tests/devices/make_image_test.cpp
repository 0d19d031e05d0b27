// Making images of discs in a simulated drive: a data CD holding a genisoimage ISO copied to ISO
// (SHA-256 equal to the source; also through a symbolic link) and to XDI with a password (reopened with that password only),
// an audio CD copied to BIN/CUE (bchunk's tracks equal the sox tones, cueprint reads the sheet),
// and the jobs that must leave nothing behind: a refused format, an unusable password, a cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "burn_test_support.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/sector_io.h"
#include "devices/burn_session.h"
#include "devices/make_image.h"
#include "filesystems/filesystem_registry.h"
#include "operations/archive_save_settings.h"
#include "operations/open_image_file.h"
#include "operations/operation_services.h"
#include "platform/event.h"

namespace {

namespace fs = std::filesystem;
using devicetest::BurnTest;
using devicetest::SimulatedBurner;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

// The operations as the program has them, with the password dialog answered from a queue.
class PasswordAnswers final : public EngineOperationServices {
 public:
  int ShowPasswordDialog(std::u16string_view, std::u16string_view, std::u16string* password) override {
    if (answers.empty()) return IDCANCEL;
    *password = answers.front();
    answers.pop_front();
    return IDOK;
  }
  std::deque<std::u16string> answers;
};

class MakeImage : public BurnTest {
 protected:
  void SetUp() override {
    BurnTest::SetUp();
    RegisterEngineOperationServices();
    SetOperationServices(&operations_);
    RegisterBuiltinFileSystems();
    RegisterDiscLayoutHooks();
  }
  void TearDown() override {
    devices::SetMakeImageJobRunner(nullptr);
    BurnTest::TearDown();
  }

  // A CD-R in a simulated drive holding what `image` (with `sheet` for BIN/CUE) opens to.
  void BurnOnto(SimulatedBurner& burner, const fs::path& image, const fs::path& sheet = {}) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int code = -1;
    imagetest::DocPtr doc(OpenImageDocument(platform::U16(image.string()), platform::U16(sheet.string()), fd, 1, 1, &code));
    ASSERT_TRUE(doc) << code;
    ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  }

  fs::path GenisoimageIso() {
    return devicetest::MakeTreeIso(temp_.path(), "src.iso", {"genisoimage", "-quiet", "-R", "-J", "-V", "SIMDATA"});
  }

  static std::string Sha256(const fs::path& file) {
    const auto r = RunTool({"sha256sum", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return r.output.substr(0, 64);
  }

  PasswordAnswers operations_;

  int Make(char16_t letter, const fs::path& out, int format, const ArchiveSaveSettings* settings = nullptr) {
    return devices::MakeImageFromDisc(letter, platform::U16(out.string()), format, settings);
  }
};

TEST_F(MakeImage, DataCdToIsoEqualsTheSourceAndToXdiOpensWithItsPasswordOnly) {
  const fs::path iso = GenisoimageIso();
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  BurnOnto(burner, iso);

  const fs::path out = temp_.path() / "copy" / "disc.iso";
  ASSERT_EQ(Make(burner.letter(), out, devices::MAKE_IMAGE_ISO), 0) << BurnLog();
  EXPECT_EQ(Sha256(out), Sha256(iso)) << fs::file_size(out) << " " << fs::file_size(iso);
  const auto listing = RunTool({"isoinfo", "-d", "-i", out.string()});
  EXPECT_NE(listing.output.find("Volume id: SIMDATA"), std::string::npos) << listing.output;

  // Made onto a symbolic link (here one whose file is not there yet): the file it names is the
  // image, the link stays, and nothing else is left in either folder.
  const fs::path linked = temp_.path() / "copy" / "linked";
  fs::create_directories(linked);
  const fs::path link = temp_.path() / "copy" / "link.iso";
  fs::create_symlink("linked/named.iso", link);
  ASSERT_EQ(Make(burner.letter(), link, devices::MAKE_IMAGE_ISO), 0) << BurnLog();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Sha256(linked / "named.iso"), Sha256(iso));
  for (const fs::path& folder : {temp_.path() / "copy", linked}) {
    for (const auto& item : fs::directory_iterator(folder)) {
      EXPECT_TRUE(item.path() == out || item.path() == link || item.path() == linked || item.path() == linked / "named.iso")
          << item.path();
    }
  }

  ArchiveSaveSettings settings{};
  settings.passwordEnabled = 1;
  std::strcpy(settings.password.data(), "disc key");
  const fs::path xdi = temp_.path() / "disc.xdi";
  ASSERT_EQ(Make(burner.letter(), xdi, devices::MAKE_IMAGE_XDI, &settings), 0) << BurnLog();

  // The right password opens it and gives the source's sectors back.
  operations_.answers = {u"disc key"};
  ImageDocument* doc = ::OpenImageFile(platform::U16(xdi.string()), 0, 0, 0);
  ASSERT_NE(doc, nullptr);
  const std::string source = ReadFileBytes(iso);
  ASSERT_EQ(static_cast<size_t>(doc->sectorCount) * 2048, source.size());
  std::string sectors(source.size(), '\0');
  EXPECT_EQ(ReadImageSectors(doc, 0, reinterpret_cast<uint8_t*>(sectors.data()), doc->sectorCount), doc->sectorCount);
  EXPECT_TRUE(sectors == source);
  FreeImageDocument(doc);

  // A wrong one does not, and neither does giving up.
  operations_.answers = {u"wrong key"};
  services_.QueueAnswer(IDNO);  // not again
  EXPECT_EQ(::OpenImageFile(platform::U16(xdi.string()), 0, 0, 0), nullptr);
}

TEST_F(MakeImage, AudioCdToBinCueGivesTheTonesBack) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  const std::vector<std::string> pcm = devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  BurnOnto(burner, bin, cue);

  // ISO cannot hold an audio disc: refused, and no file is left.
  const fs::path refused = temp_.path() / "audio.iso";
  EXPECT_EQ(Make(burner.letter(), refused, devices::MAKE_IMAGE_ISO), -1);
  EXPECT_NE(BurnLog().find("please select BIN image file format."), std::string::npos) << BurnLog();
  EXPECT_FALSE(fs::exists(refused));

  const fs::path out = temp_.path() / "rip" / "audio.bin";
  ASSERT_EQ(Make(burner.letter(), out, devices::MAKE_IMAGE_BIN), 0) << BurnLog();
  const fs::path sheet = temp_.path() / "rip" / "audio.cue";
  ASSERT_TRUE(fs::exists(sheet));
  const auto parsed = RunTool({"cueprint", sheet.string()});
  EXPECT_EQ(parsed.exitCode, 0) << parsed.output << parsed.errors;
  EXPECT_NE(parsed.output.find("Tones"), std::string::npos) << parsed.output;
  const auto split = RunTool({"bchunk", "-w", out.string(), sheet.string(), (temp_.path() / "rip" / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const std::string wave = ReadFileBytes(temp_.path() / "rip" / ("t0" + std::to_string(i + 1) + ".wav"));
    ASSERT_GT(wave.size(), 44u);
    EXPECT_TRUE(wave.substr(44) == pcm[i]) << "track " << i + 1;
  }
}

// The job's progress dialog: cancelled when half the disc is copied.
void CancellingRunner(JobFunction job, std::u16string_view) {
  platform::Event cancel(platform::Event::ResetMode::kManual, false);
  ProgressCallbacks callbacks;
  callbacks.cancelEvent = &cancel;
  uint64_t total = 0;
  uint64_t done = 0;
  callbacks.SetTotal = [&total](uint64_t bytes) { total = bytes; };
  callbacks.AddDone = [&](uint64_t bytes) {
    done += bytes;
    if (done * 2 >= total) cancel.Set();
  };
  (void)job(&callbacks);
}

TEST_F(MakeImage, CancelAndAnUnusablePasswordLeaveNoFile) {
  const fs::path iso = GenisoimageIso();
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  BurnOnto(burner, iso);

  devices::SetMakeImageJobRunner(&CancellingRunner);
  const fs::path cancelled = temp_.path() / "cancelled.iso";
  EXPECT_EQ(Make(burner.letter(), cancelled, devices::MAKE_IMAGE_ISO), -1);
  EXPECT_FALSE(fs::exists(cancelled));
  ArchiveSaveSettings split{};
  split.splitToVolumes = 1;
  split.volumeSize = 32 * 1024;
  EXPECT_EQ(Make(burner.letter(), temp_.path() / "split.xdi", devices::MAKE_IMAGE_XDI, &split), -1);
  for (const auto& file : fs::directory_iterator(temp_.path())) {
    EXPECT_EQ(file.path().filename().string().rfind("split", 0), std::string::npos) << file.path();
  }
  devices::SetMakeImageJobRunner(nullptr);

  // Protection asked for, but no password that can be stored: nothing is written unprotected.
  ArchiveSaveSettings settings{};
  settings.passwordEnabled = 1;
  const fs::path xdi = temp_.path() / "open.xdi";
  EXPECT_EQ(Make(burner.letter(), xdi, devices::MAKE_IMAGE_XDI, &settings), -1);
  EXPECT_FALSE(fs::exists(xdi));
}

}  // namespace
