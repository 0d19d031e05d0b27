// The burn and make-image dialogs offscreen, on simulated drives with a clock that never sleeps:
// an xorriso ISO burnt onto a DVD+R from the dialog (read back equal), a byte flipped before
// verification shown as a failed burn, an audio compilation burnt and split back by bchunk, a
// data compilation built in the main window and burnt on the fly, an erase with its timed
// progress, the log's row limit and the make-image dialog's choices. Screenshots go to the build
// folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <thread>

#include "containers/builtin_modules.h"
#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/settings.h"
#include "devices/burn_report.h"
#include "devices/burn_session.h"
#include "devices/burn_test_support.h"
#include "devices/dialogs/burn_banner.h"
#include "devices/dialogs/burn_capacity.h"
#include "devices/dialogs/burn_dialog.h"
#include "operations/dialogs/skin_progress_bar.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "devices/dialogs/burn_panes.h"
#include "devices/dialogs/encoder_settings_dialog.h"
#include "devices/dialogs/make_image_dialog.h"
#include "devices/dialogs/rip_audio_dialog.h"
#include "devices/audio/audio_encoder.h"
#include "devices/audio/audio_ripper.h"
#include "devices/make_image.h"
#include "dialogs_test_support.h"
#include "burn_window_test_support.h"
#include "support/pcm_compare.h"
#include "support/scoped_env.h"
#include "filesystems/filesystem_registry.h"
#include "operations/dialogs/import_session_dialog.h"
#include "operations/operation_services.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/bars/skin_toolbar.h"
#include "ui/file_dialogs.h"
#include "ui/menus/menu_builder.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using devicetest::SimulatedBurner;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using dialogtest::BurnWithTheMouse;
using dialogtest::ClickAndWait;
using dialogtest::InBurnDialog;
using dialogtest::MouseClick;
using dialogtest::TriggerMenuCommand;

// Forwards the burn log to the dialog and runs a step on the burn thread when a line appears.
class LineTrigger final : public DeviceServices {
 public:
  LineTrigger(std::u16string line, std::function<void()> step) : line_(std::move(line)), step_(std::move(step)) {}
  void ReportBurnMessageText(int kind, std::u16string_view text) override {
    if (text == line_ && step_) step_();
    devices::ReportBurnLine(kind == 1, text);
  }

 private:
  std::u16string line_;
  std::function<void()> step_;
};

class BurnDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::StartBurnWindow(&clock_, [this](std::u16string_view text, unsigned style, std::u16string_view) {
      boxes.emplace_back(text);
      return (style & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
    });
  }
  void TearDown() override { dialogtest::StopBurnWindow(); }

  // Every box recorded; a question of Yes, No and Cancel gets `answer`, any other box OK.
  void AnswerThreeWayQuestionsWith(int answer) {
    SetMessageBoxResponder([this, answer](std::u16string_view text, unsigned style, std::u16string_view) {
      boxes.emplace_back(text);
      return (style & MB_TYPEMASK) == MB_YESNOCANCEL ? answer : IDOK;
    });
  }

  fs::path XorrisoIso() {
    return devicetest::MakeTreeIso(temp_.path(), "src.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"});
  }

  static QString LastRow(const CBurnDialog& dialog) {
    const int rows = dialog.Log()->topLevelItemCount();
    return rows > 0 ? dialog.Log()->topLevelItem(rows - 1)->text(1) : QString();
  }
  static bool LastRowIsError(const CBurnDialog& dialog) {
    const int rows = dialog.Log()->topLevelItemCount();
    return rows > 0 && dialog.Log()->topLevelItem(rows - 1)->data(0, Qt::UserRole).toBool();
  }
  // `settle`: let queued reports arrive first (not while the burn is running).
  static void Screenshot(QWidget* widget, const char* name, bool settle = true) {
    widget->show();
    if (settle) QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(QString::fromStdString((dialogtest::BuildFolder() / name).string())));
  }

  // File dialogs answer with the queued picks, in order, then Cancel.
  static void AnswerFileDialogsWith(std::vector<FileDialogAnswer>& picks) {
    SetFileDialogResponder([&picks](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      if (picks.empty()) return std::nullopt;
      FileDialogAnswer answer = picks.front();
      picks.erase(picks.begin());
      return answer;
    });
  }

  devices::CountingClock clock_;
  testsupport::TempDir temp_;
  std::vector<std::u16string> boxes;
};

TEST_F(BurnDialogTest, ImageBurntOntoDvdPlusRReadsBackEqualAndTheDialogShowsItsSteps) {
  const fs::path iso = XorrisoIso();
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  CBurnDialog dialog(IDD_BURN_IMAGE, platform::U16(iso.string()), nullptr);

  // The drive picker lists the simulated writer, the speed picker its DVD speeds.
  auto* drives = FindCtrlAs<QComboBox>(&dialog, IDC_BURN_DRIVE);
  ASSERT_EQ(drives->count(), 1);
  EXPECT_TRUE(drives->itemText(0).contains(QStringLiteral("(") + QChar(burner.letter()) + QStringLiteral(":)")))
      << drives->itemText(0).toStdString();
  auto* speeds = FindCtrlAs<QComboBox>(&dialog, IDC_BURN_SPEED);
  QStringList speedTexts;
  for (int i = 0; i < speeds->count(); ++i) speedTexts << speeds->itemText(i);
  EXPECT_EQ(speedTexts, (QStringList{QStringLiteral("Maximum"), QStringLiteral("16x (22160KB/s)"),
                                     QStringLiteral("8x (11080KB/s)"), QStringLiteral("4x (5540KB/s)")}))
      << speedTexts.join(u'|').toStdString();
  EXPECT_TRUE(LastRow(dialog).startsWith(QStringLiteral("Image file size:"))) << LastRow(dialog).toStdString();

  FindCtrlAs<QCheckBox>(&dialog, IDC_BURN_VERIFY)->setChecked(true);
  // A picture while the burn runs: taken when the bar first moves.
  bool during = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
    const int value = dialog.Progress()->Pos();
    if (!during && value > 0 && value < 100) {
      during = true;
      Screenshot(&dialog, "burn_dialog_burning.png", false);
    }
  });
  watch.start(5);
  ClickAndWait(dialog, IDC_BURN_BURN);
  EXPECT_EQ(dialog.LastResult(), 1) << dialog.LogText().toStdString();
  EXPECT_EQ(dialog.Progress()->Pos(), 100);
  EXPECT_TRUE(dialog.LogText().contains(QStringLiteral("] Burning successful.\r\n"))) << dialog.LogText().toStdString();
  // The writing is announced once the medium is prepared for it.
  const QString log = dialog.LogText();
  ASSERT_NE(log.indexOf(QStringLiteral("] Preparing media...")), -1) << log.toStdString();
  EXPECT_GT(log.indexOf(QStringLiteral("] Writing media...")), log.indexOf(QStringLiteral("] Preparing media...")))
      << log.toStdString();
  EXPECT_EQ(LastRow(dialog), QStringLiteral("Verifying successful."));
  EXPECT_TRUE(FindCtrl(&dialog, IDC_BURN_BURN)->isEnabled());
  Screenshot(&dialog, "burn_dialog_done.png");

  burner.Flush();
  const fs::path out = temp_.path() / "out.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), out.string()));
  EXPECT_TRUE(devicetest::EqualUpToZeroPadding(ReadFileBytes(iso), ReadFileBytes(out)));
}

// An ISO image inside a gzip stream (which states no size) whose file goes on past its ISO 9660
// volume (xorriso: an appended EFI partition) is burnt whole, as the plain file is, not only as
// far as the volume claims.
TEST_F(BurnDialogTest, AnIsoInsideAGzipStreamIsBurntWhole) {
  const fs::path efi = temp_.path() / "efi.img";
  testsupport::WriteFileBytes(efi, testsupport::MakeFileContents("efi", 3 << 20));  // past the first 2 MiB
  const fs::path iso = devicetest::MakeTreeIso(
      temp_.path(), "appended.iso",
      {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-append_partition", "2", "0xef", efi.string()});
  ASSERT_EQ(RunTool({"gzip", "-k", iso.string()}).exitCode, 0);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  CBurnDialog dialog(IDD_BURN_IMAGE, platform::U16(iso.string() + ".gz"), nullptr);

  ClickAndWait(dialog, IDC_BURN_BURN);
  EXPECT_EQ(dialog.LastResult(), 1) << dialog.LogText().toStdString();
  burner.Flush();
  const fs::path out = temp_.path() / "out.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), out.string()));
  EXPECT_TRUE(devicetest::EqualUpToZeroPadding(ReadFileBytes(iso), ReadFileBytes(out)));
}

// A path typed into the source box is the image burnt. An image of two sessions (a BIN/CUE,
// its second session chosen if the opening asks) is refused with a message before anything is
// written: the writers would put both into one session, whose readers see only the first
// session's files. A one-session image typed next burns, and the bar ends full.
// A BIN/CUE of a CD of three sessions, as exported from a disc xorriso grew session by session
// (each session shows the files of the ones before it and its own), typed into "Image file:":
// the session picked at the Import Session box is burnt as a disc of one session that xorriso
// reads whole, holding exactly that session's files; verification passes. An image of one
// session is burnt as it is.
TEST_F(BurnDialogTest, TheSessionChosenOfATypedImageOfSeveralSessionsIsBurntWhole) {
  const fs::path grown = temp_.path() / "grown";
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(grown.string(), devices::sim::kCdR));
  std::vector<fs::path> expected;  // what each session shows
  for (int session = 1; session <= 3; ++session) {
    const std::string name = "s" + std::to_string(session) + ".txt";
    const fs::path file = temp_.path() / name;
    testsupport::WriteFileBytes(file, testsupport::MakeFileContents(name, 3000 + 2500 * session));
    const auto run = RunTool({"xorriso", "-dev", "/dev/sr7", "-joliet", "on", "-map", file.string(), "/" + name, "-close", "off",
                              "-commit"},
                             devicetest::ShimEnvironment(grown.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    expected.push_back(temp_.path() / ("expected" + std::to_string(session)));
    if (session > 1) fs::copy(expected[static_cast<size_t>(session) - 2], expected.back(), fs::copy_options::recursive);
    fs::create_directories(expected.back());
    fs::copy_file(file, expected.back() / name);
  }
  const fs::path cue = temp_.path() / "grown.cue";
  ASSERT_TRUE(devices::sim::ExportBinCue(grown.string(), cue.string()));
  const fs::path oneSession = temp_.path() / "one.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", oneSession.string(), expected[1].string()}).exitCode, 0);

  struct Case {
    fs::path typed;
    int session;     // the row picked at the Import Session box, from 1; 0 no box
    fs::path holds;  // what the burnt disc must hold
  };
  const std::vector<Case> cases = {{cue, 1, expected[0]}, {cue, 2, expected[1]}, {cue, 3, expected[2]},
                                   {oneSession, 0, expected[1]}};
  // The window whose Import Session box asks which session.
  auto frame = std::make_unique<CMainFrame>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.filename().string() + " session " + std::to_string(c.session));
    SimulatedBurner burner(temp_.path() / ("drive" + std::to_string(c.session)), devices::sim::kCdR);
    CBurnDialog dialog(IDD_BURN_IMAGE, {}, nullptr);
    int asked = 0;
    SetDialogResponder([&](QDialog* opened) {
      if (auto* import = qobject_cast<CImportSessionDlg*>(opened)) {
        ++asked;
        QTreeWidget* list = import->List();
        ASSERT_EQ(list->topLevelItemCount(), 3);
        list->setCurrentItem(list->topLevelItem(c.session - 1));
        ClickCtrl(import, 1);
      }
    });
    auto* source = FindCtrlAs<QLineEdit>(&dialog, IDC_BURN_SOURCE);
    source->setFocus();
    QTest::keyClicks(source, QString::fromStdString(c.typed.string()));
    MouseClick(FindCtrlAs<QCheckBox>(&dialog, IDC_BURN_VERIFY));
    boxes.clear();
    ClickAndWait(dialog, IDC_BURN_BURN);
    SetDialogResponder(nullptr);
    const std::string log = dialog.LogText().toStdString();
    EXPECT_EQ(asked, c.session > 0 ? 1 : 0);
    EXPECT_TRUE(boxes.empty()) << platform::U8(boxes.front());
    ASSERT_EQ(dialog.LastResult(), 1) << log;
    EXPECT_NE(log.find("] Verifying successful.\r\n"), std::string::npos) << log;
    EXPECT_EQ(dialog.Progress()->Pos(), 100);
    burner.Flush();
    const fs::path read = temp_.path() / ("read" + std::to_string(c.session));
    const std::string report = devicetest::ExtractDiscThroughShim(burner.folder(), read);
    EXPECT_NE(report.find("Media summary: 1 session"), std::string::npos) << report;
    EXPECT_EQ(devicetest::DiffFolders(c.holds, read), "") << report;
  }
  frame.reset();
}

TEST_F(BurnDialogTest, AByteFlippedBeforeVerificationEndsInOneFailureLine) {
  const fs::path iso = XorrisoIso();
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  CBurnDialog dialog(IDD_BURN_IMAGE, platform::U16(iso.string()), nullptr);
  FindCtrlAs<QCheckBox>(&dialog, IDC_BURN_VERIFY)->setChecked(true);
  // The line that ends the write comes just before the verification starts.
  LineTrigger flip(u"Burning successful.", [&burner] { EXPECT_TRUE(burner.drive().CorruptUserByte(20, 100)); });
  SetDeviceServices(&flip);
  ClickAndWait(dialog, IDC_BURN_BURN);
  SetDeviceServices(nullptr);
  EXPECT_EQ(dialog.LastResult(), 0);
  const QString log = dialog.LogText();
  // The engine's own error line ends the log: no second failure line after it.
  EXPECT_EQ(LastRow(dialog), QStringLiteral("Verifying failed.")) << log.toStdString();
  EXPECT_TRUE(LastRowIsError(dialog));
  EXPECT_FALSE(log.contains(QStringLiteral("Burning failed"))) << log.toStdString();
}

// While the burn runs (held here where the write has ended, before the verification), the title
// bar's close box (the window system's close, as the window manager sends it), Escape and
// Close leave the dialog up; once the burn has ended it shows the result, and the close box
// closes it.
TEST_F(BurnDialogTest, TheCloseBoxLeavesTheDialogUpWhileTheBurnRuns) {
  const fs::path iso = XorrisoIso();
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  CBurnDialog dialog(IDD_BURN_IMAGE, platform::U16(iso.string()), nullptr);
  FindCtrlAs<QCheckBox>(&dialog, IDC_BURN_VERIFY)->setChecked(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  LineTrigger hold(u"Burning successful.", [&] {
    held = true;
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  SetDeviceServices(&hold);
  QSignalSpy finished(&dialog, &CBurnDialog::burnFinished);
  ASSERT_TRUE(ClickCtrl(&dialog, IDC_BURN_BURN));
  const bool reached = QTest::qWaitFor([&] { return held.load(); }, 60'000);
  if (reached) {
    dialog.windowHandle()->close();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(ClickCtrl(&dialog, IDC_BURN_CLOSE));
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
  }
  released = true;
  ASSERT_TRUE(reached) << dialog.LogText().toStdString();
  ASSERT_TRUE(finished.wait(60'000));
  QApplication::processEvents();
  SetDeviceServices(nullptr);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(LastRow(dialog), QStringLiteral("Verifying successful.")) << dialog.LogText().toStdString();
  dialog.windowHandle()->close();
  QApplication::processEvents();
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(BurnDialogTest, EraseShowsTimedProgressAndTheLogKeepsItsLastRows) {
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdRw);
  CBurnDialog dialog(IDD_BURN_IMAGE, {}, nullptr);
  ClickAndWait(dialog, IDC_BURN_ERASE);
  EXPECT_EQ(dialog.LastResult(), 1) << dialog.LogText().toStdString();
  EXPECT_EQ(LastRow(dialog), QStringLiteral("Media erased successfully."));
  EXPECT_EQ(dialog.Progress()->Pos(), 100);

  // An erase expected to take 25 seconds shows 40% after 10 of them.
  devices::StartTimedProgress(25);
  clock_.SleepMs(10'000);
  dialog.UpdateTimedProgress();
  EXPECT_EQ(dialog.Progress()->Pos(), 40);
  devices::FinishTimedProgress();

  // Past 300 rows the oldest goes: the 302nd line drops the first.
  dialog.Log()->clear();
  for (int i = 1; i <= 301; ++i) dialog.AddLogLine(false, QString::number(i));
  EXPECT_EQ(dialog.Log()->topLevelItem(0)->text(1), QStringLiteral("1"));
  dialog.AddLogLine(true, QStringLiteral("302"));
  EXPECT_EQ(dialog.Log()->topLevelItemCount(), 301);
  EXPECT_EQ(dialog.Log()->topLevelItem(0)->text(1), QStringLiteral("2"));
  EXPECT_TRUE(LastRowIsError(dialog));
}

TEST_F(BurnDialogTest, WithoutAWriterBurnAndEraseAreOff) {
  CBurnDialog dialog(IDD_BURN_IMAGE, {}, nullptr);
  EXPECT_EQ(FindCtrlAs<QComboBox>(&dialog, IDC_BURN_DRIVE)->count(), 0);
  EXPECT_FALSE(FindCtrl(&dialog, IDC_BURN_BURN)->isEnabled());
  EXPECT_FALSE(FindCtrl(&dialog, IDC_BURN_ERASE)->isEnabled());
  EXPECT_FALSE(ClickCtrl(&dialog, IDC_BURN_BURN));
}

TEST(BurnCapacity, SmallestCommonMediumThatHoldsTheCompilation) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 359'847ull * 2048},
                                                 {359'847ull * 2048, 359'847ull * 2048},
                                                 {359'847ull * 2048 + 1, 2'295'104ull * 2048},
                                                 {5'000'000'000ull, 4'173'824ull * 2048},
                                                 {9'000'000'000ull, 12'219'392ull * 2048},
                                                 {30'000'000'000ull, 24'438'784ull * 2048},
                                                 {90'000'000'000ull, 24'438'784ull * 2048}};
  for (const auto& [bytes, capacity] : cases) EXPECT_EQ(DataDiscCapacityFor(bytes), capacity) << bytes;
}

// The banner is drawn, not loaded: a light disc face on the blue band, at any width.
TEST(BurnBanner, DrawsTheDiscOnTheBand) {
  dialogtest::EnsureApplication();
  for (int width : {450, 900}) {
    CBurnBanner banner(QStringLiteral("Burn Data Disc -- CD, DVD, BD"), nullptr);
    banner.resize(width, kBurnBannerHeight);
    const QImage image = banner.grab().toImage();
    ASSERT_EQ(image.width(), width);
    const int radius = static_cast<int>(kBurnBannerHeight * 0.38);
    const QColor face = image.pixelColor(14 + radius + radius * 3 / 5, kBurnBannerHeight / 2);
    const QColor band = image.pixelColor(width - 4, 4);
    EXPECT_GT(face.lightness(), 170) << width;
    EXPECT_GT(band.blue(), band.red() + 60) << width;
    EXPECT_LT(band.lightness(), 120) << width;
  }
}

TEST(BurnPanes, TrackDurations) {
  const std::pair<int32_t, const char16_t*> cases[] = {
      {4530, u"01:00.30"}, {0, u"00:00.00"}, {75, u"00:01.00"}, {74 * 4500 + 59 * 75 + 74, u"74:59.74"}};
  for (const auto& [frames, text] : cases) EXPECT_EQ(FormatTrackDuration(frames), text) << frames;
}

TEST_F(BurnDialogTest, AudioCompilationShowsItsTracksSyncsSelectionAndBurnsTheTones) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  const std::vector<std::string> pcm = devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int code = -1;
  ImageDocument* doc = OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, &code);
  ASSERT_NE(doc, nullptr) << code;
  ImageDocument* before = g_currentDocument;
  g_currentDocument = doc;  // the compilation the main window holds

  std::vector<int> mainSelection = {0, 2};
  std::vector<int> selectedFromPane;
  BurnFrameHooks hooks;
  hooks.selectedTracks = [&] { return mainSelection; };
  hooks.selectTracks = [&](const std::vector<int>& tracks) { selectedFromPane = tracks; };
  SetBurnFrameHooks(hooks);

  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  {
    CBurnDialog dialog(IDD_BURN_AUDIO_CD, {}, nullptr);
    QTreeWidget* list = dialog.FilePane()->List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const char* durations[] = {"00:01.00", "00:02.00", "00:01.00"};
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(list->topLevelItem(row)->text(0), QString::number(row + 1));
      EXPECT_EQ(list->topLevelItem(row)->text(1), QString::fromLatin1(devicetest::kTones[row].title));
      EXPECT_EQ(list->topLevelItem(row)->text(2), QString::fromLatin1(durations[row]));
    }
    // The main track list's selection shows in the pane, and the pane's goes back.
    dialog.FilePane()->SyncSelection();
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    EXPECT_FALSE(list->topLevelItem(1)->isSelected());
    EXPECT_TRUE(list->topLevelItem(2)->isSelected());
    list->clearSelection();
    list->topLevelItem(1)->setSelected(true);
    EXPECT_EQ(selectedFromPane, std::vector<int>{1});

    // Four seconds of tones behind the first track's two-second pause, of 75 minutes.
    EXPECT_EQ(dialog.Capacity()->maximum(), 75 * 60 * 75);
    EXPECT_EQ(dialog.Capacity()->value(), DiscLayoutSectorCount(doc->discLayout));
    EXPECT_EQ(FindCtrlAs<QLabel>(&dialog, IDC_BURN_TIME)->text(), QStringLiteral("00:0%1  / 75:00").arg(dialog.Capacity()->value() / 75));

    ClickAndWait(dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog.LastResult(), 1) << dialog.LogText().toStdString();
    Screenshot(&dialog, "burn_audio_cd_dialog.png");
  }
  g_currentDocument = before;
  FreeImageDocument(doc);

  burner.Flush();
  const fs::path outBin = temp_.path() / "out" / "disc.bin";
  fs::create_directories(outBin.parent_path());
  ASSERT_TRUE(devices::sim::ExportBinCue(burner.folder(), outBin.string()));
  const auto split = RunTool({"bchunk", "-w", outBin.string(), (temp_.path() / "out" / "disc.cue").string(),
                              (temp_.path() / "out" / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const std::string wave = ReadFileBytes(temp_.path() / "out" / ("t0" + std::to_string(i + 1) + ".wav"));
    ASSERT_GT(wave.size(), 44u);
    EXPECT_TRUE(wave.substr(44) == pcm[i]) << "track " << i + 1;
  }
}

// The format follows the disc in the chosen drive (an audio disc takes BIN, a data disc gets the
// user's choice back) and the extension the user types; a name the disc cannot take is said,
// never silently renamed.
TEST_F(BurnDialogTest, MakeImageDialogFormatFollowsTheDiscAndTheTypedName) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  (void)devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  SimulatedBurner audio(temp_.path() / "audio", devices::sim::kCdR);
  SimulatedBurner data(temp_.path() / "data", devices::sim::kDvdPlusR);
  {
    const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int code = -1;
    imagetest::DocPtr doc(OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, &code));
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(audio.letter(), false, doc.get()), 1);
    auto iso = imagetest::OpenDocument(XorrisoIso(), &code);
    ASSERT_TRUE(iso);
    ASSERT_EQ(devices::BurnDisc(data.letter(), false, iso.get()), 1);
  }
  CMakeImageDlg dialog(audio.letter(), nullptr);
  ASSERT_TRUE(dialog.HasDrives());
  auto* drives = FindCtrlAs<QComboBox>(&dialog, IDC_MAKE_IMAGE_DRIVE);
  auto* formats = FindCtrlAs<QComboBox>(&dialog, IDC_MAKE_IMAGE_FORMAT);
  auto* target = FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_TARGET);
  ASSERT_EQ(drives->count(), 2);
  ASSERT_EQ(drives->currentIndex(), 0);
  EXPECT_EQ(formats->currentIndex(), 1);  // BIN: an audio disc needs raw sectors
  EXPECT_FALSE(formats->isEnabled());
  EXPECT_FALSE(FindCtrl(&dialog, IDC_MAKE_IMAGE_PASSWORD_ON)->isEnabled());
  Screenshot(&dialog, "make_image_dialog.png");

  // The data disc in the other drive gets ISO back, and the audio disc BIN again.
  dialog.show();
  drives->setFocus();
  QTest::keyClick(drives, Qt::Key_Down);
  ASSERT_EQ(drives->currentIndex(), 1);
  EXPECT_EQ(formats->currentIndex(), 0);
  EXPECT_TRUE(formats->isEnabled());
  QTest::keyClick(drives, Qt::Key_Up);
  EXPECT_EQ(formats->currentIndex(), 1);
  EXPECT_FALSE(formats->isEnabled());

  // No destination: asked for one, the dialog stays.
  target->clear();
  ClickCtrl(&dialog, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back(), u"Please input the destination file name.");
  EXPECT_EQ(dialog.result(), 0);

  // An ISO name for the disc of three audio tracks: the user is told why not, and the name
  // shows the BIN it will be.
  const fs::path typed = temp_.path() / "rip" / "tones.iso";
  target->setText(QString::fromStdString(typed.string()));
  ClickCtrl(&dialog, 1);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes.back(), u"This is a multi-track disc, please select BIN image file format.");
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_EQ(target->text().toStdString(), (temp_.path() / "rip" / "tones.bin").string());
  ClickCtrl(&dialog, 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Format(), devices::MAKE_IMAGE_BIN);
  EXPECT_EQ(dialog.Destination(), platform::U16((temp_.path() / "rip" / "tones.bin").string()));

  // For the data disc the typed extension chooses the format.
  CMakeImageDlg second(data.letter(), nullptr);
  EXPECT_EQ(FindCtrlAs<QComboBox>(&second, IDC_MAKE_IMAGE_FORMAT)->currentIndex(), 0);
  FindCtrlAs<QLineEdit>(&second, IDC_MAKE_IMAGE_TARGET)->setText(QString::fromStdString((temp_.path() / "copy.xdi").string()));
  ClickCtrl(&second, 1);
  EXPECT_EQ(second.result(), QDialog::Accepted);
  EXPECT_EQ(second.Format(), devices::MAKE_IMAGE_XDI);
  EXPECT_EQ(second.Destination(), platform::U16((temp_.path() / "copy.xdi").string()));
  EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(BurnDialogTest, MakeImageDialogRefusesMismatchedAndUnstorablePasswords) {
  const fs::path iso = XorrisoIso();
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  {
    int code = 0;
    auto doc = imagetest::OpenDocument(iso, &code);
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1);
  }
  CMakeImageDlg dialog(burner.letter(), nullptr);
  auto* formats = FindCtrlAs<QComboBox>(&dialog, IDC_MAKE_IMAGE_FORMAT);
  ASSERT_TRUE(formats->isEnabled());
  formats->setCurrentIndex(2);
  dialog.OnFormatChanged();
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_TARGET)->setText(QString::fromStdString((temp_.path() / "d.iso").string()));
  dialog.OnFormatChanged();
  EXPECT_TRUE(FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_TARGET)->text().endsWith(QStringLiteral("d.xdi")));
  auto* protect = FindCtrlAs<QCheckBox>(&dialog, IDC_MAKE_IMAGE_PASSWORD_ON);
  ASSERT_TRUE(protect->isEnabled());
  protect->setChecked(true);
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_PASSWORD)->setText(QStringLiteral("one"));
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_CONFIRM)->setText(QStringLiteral("two"));
  ClickCtrl(&dialog, 1);
  EXPECT_EQ(boxes.back(), u"The two passwords do not match.");
  EXPECT_EQ(dialog.result(), 0);
  // Too long for the container: refused with the reason, never stored empty.
  const QString longText(80, QChar(u'x'));
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_PASSWORD)->setText(longText);
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_CONFIRM)->setText(longText);
  const size_t shown = boxes.size();
  ClickCtrl(&dialog, 1);
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_GT(boxes.size(), shown);
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_PASSWORD)->setText(QStringLiteral("fine"));
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_CONFIRM)->setText(QStringLiteral("fine"));
  ClickCtrl(&dialog, 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Settings().passwordEnabled, 1);
  EXPECT_STREQ(dialog.Settings().password.data(), "fine");
}

// Clicks the drop-down part of the window's Burn button and chooses the command from the menu
// that opens, with the keyboard; the texts the menu offered.
QStringList ChooseFromBurnDropDown(CMainFrame* frame, int commandId) {
  CSkinToolButton* burn = frame->MainToolBar()->Button(ID_BURN_IMAGE_FILE);
  EXPECT_NE(burn, nullptr);
  if (burn == nullptr) return {};
  QStringList texts;
  dialogtest::WithPopup([&] { QTest::mouseClick(burn, Qt::LeftButton, {}, QPoint(burn->width() - 5, burn->height() / 2)); },
                        [&](QMenu* popup) {
                          for (QAction* action : popup->actions()) texts << action->text();
                          EXPECT_TRUE(dialogtest::ChooseInMenu(popup, commandId)) << commandId;
                        });
  return texts;
}

// Tools > Make Image File from Disc... with two drives: the data disc, picked with the keyboard
// and given an .iso name, is copied as the ISO that was burnt (cmp, isoinfo); the audio disc
// given an .iso name is refused with the reason, the name turns to .bin, and the BIN/CUE written
// splits (bchunk) into the tones that were burnt.
TEST_F(BurnDialogTest, MakeImageFromTheMenuWritesTheFormatTheDiscAndTheNameCallFor) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  const std::vector<std::string> pcm = devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  const fs::path iso = XorrisoIso();
  SimulatedBurner audio(temp_.path() / "audio", devices::sim::kCdR);
  SimulatedBurner data(temp_.path() / "data", devices::sim::kDvdPlusR);
  {
    const imagetest::DocPtr tones = devicetest::OpenBinCue(bin, cue);
    ASSERT_TRUE(tones);
    ASSERT_EQ(devices::BurnDisc(audio.letter(), false, tones.get()), 1);
    int code = -1;
    const auto doc = imagetest::OpenDocument(iso, &code);
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(data.letter(), false, doc.get()), 1);
  }
  const fs::path made = temp_.path() / "made";
  fs::create_directories(made);
  auto frame = std::make_unique<CMainFrame>();
  int asked = 0;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CMakeImageDlg*>(opened);
    if (dialog == nullptr) return;  // the progress window
    ++asked;
    auto* drives = FindCtrlAs<CDriveComboBox>(dialog, IDC_MAKE_IMAGE_DRIVE);
    auto* target = FindCtrlAs<QLineEdit>(dialog, IDC_MAKE_IMAGE_TARGET);
    ASSERT_NE(drives, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(drives->count(), 2);
    drives->setFocus();
    QTest::keyClick(drives, asked == 1 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(drives->SelectedLetter(), asked == 1 ? data.letter() : audio.letter());
    target->selectAll();
    QTest::keyClicks(target, QString::fromStdString((made / (asked == 1 ? "data.iso" : "tones.iso")).string()));
    ClickCtrl(dialog, 1);
    if (asked == 2) {
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back(), u"This is a multi-track disc, please select BIN image file format.");
      EXPECT_EQ(target->text().toStdString(), (made / "tones.bin").string());
      ClickCtrl(dialog, 1);
    }
  });
  EXPECT_TRUE(TriggerMenuCommand(frame.get(), ID_MAKE_IMAGE));
  EXPECT_TRUE(TriggerMenuCommand(frame.get(), ID_MAKE_IMAGE));
  SetDialogResponder({});
  EXPECT_EQ(asked, 2);
  frame.reset();

  EXPECT_TRUE(devicetest::EqualUpToZeroPadding(ReadFileBytes(iso), ReadFileBytes(made / "data.iso")));
  const auto volume = RunTool({"isoinfo", "-d", "-i", (made / "data.iso").string()});
  EXPECT_EQ(volume.exitCode, 0) << volume.errors;
  EXPECT_FALSE(fs::exists(made / "tones.iso"));
  ASSERT_TRUE(fs::exists(made / "tones.cue"));
  const auto split = RunTool({"bchunk", "-w", (made / "tones.bin").string(), (made / "tones.cue").string(), (made / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  for (size_t i = 0; i < pcm.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string track = ReadFileBytes(made / ("t0" + std::to_string(i + 1) + ".wav"));
    ASSERT_GE(track.size(), 44 + pcm[i].size());
    EXPECT_TRUE(track.compare(44, pcm[i].size(), pcm[i]) == 0);
  }
}

// Tools > Make Image File from Disc... on a CD-R holding two sessions, each written by xorriso
// with its own label: the proposed name is the last session's label (the volume the disc shows),
// BIN is chosen, and the BIN/CUE made is the drive's own export: the stretch between the two
// sessions is the pregap of track 2 (its INDEX 00), as the BIN holds it.
TEST_F(BurnDialogTest, MakeImageOfATwoSessionCdIsTheDrivesExport) {
  const fs::path folder = temp_.path() / "drive";
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder.string(), devices::sim::kCdR));
  const fs::path one = temp_.path() / "one.txt";
  const fs::path two = temp_.path() / "two.txt";
  testsupport::WriteFileBytes(one, testsupport::MakeFileContents("one", 70'000));
  testsupport::WriteFileBytes(two, testsupport::MakeFileContents("two", 5'000));
  const auto env = devicetest::ShimEnvironment(folder.string());
  auto first = RunTool({"xorriso", "-outdev", "/dev/sr7", "-volid", "FIRST_SESSION", "-map", one.string(), "/one.txt",
                        "-close", "off", "-commit"},
                       env);
  ASSERT_EQ(first.exitCode, 0) << first.output << first.errors;
  auto second = RunTool({"xorriso", "-dev", "/dev/sr7", "-volid", "SECOND_SESSION", "-map", two.string(), "/two.txt",
                         "-close", "off", "-commit"},
                        env);
  ASSERT_EQ(second.exitCode, 0) << second.output << second.errors;
  devices::sim::SimDrive drive(folder.string());
  const char16_t letter = devices::RegisterSimulatedDrive(&drive);
  struct Unregister {
    devices::sim::SimDrive* drive;
    ~Unregister() { devices::UnregisterSimulatedDrive(drive); }
  } unregister{&drive};

  const fs::path made = temp_.path() / "made";
  fs::create_directories(made);
  auto frame = std::make_unique<CMainFrame>();
  bool asked = false;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CMakeImageDlg*>(opened);
    if (dialog == nullptr) return;  // the progress window
    asked = true;
    auto* target = FindCtrlAs<QLineEdit>(dialog, IDC_MAKE_IMAGE_TARGET);
    EXPECT_EQ(FindCtrlAs<CDriveComboBox>(dialog, IDC_MAKE_IMAGE_DRIVE)->SelectedLetter(), letter);
    EXPECT_EQ(fs::path(target->text().toStdString()).filename(), "SECOND_SESSION.bin");
    EXPECT_EQ(FindCtrlAs<QComboBox>(dialog, IDC_MAKE_IMAGE_FORMAT)->currentIndex(), 1);
    target->setText(QString::fromStdString((made / fs::path(target->text().toStdString()).filename()).string()));
    ClickCtrl(dialog, 1);
  });
  EXPECT_TRUE(TriggerMenuCommand(frame.get(), ID_MAKE_IMAGE));
  SetDialogResponder({});
  EXPECT_TRUE(asked);
  frame.reset();

  const fs::path exported = temp_.path() / "export" / "SECOND_SESSION.cue";
  fs::create_directories(exported.parent_path());
  ASSERT_TRUE(devices::sim::ExportBinCue(folder.string(), exported.string()));
  ASSERT_TRUE(fs::exists(made / "SECOND_SESSION.cue"));
  EXPECT_EQ(ReadFileBytes(made / "SECOND_SESSION.cue"), ReadFileBytes(exported));
  const auto compared = RunTool({"cmp", (made / "SECOND_SESSION.bin").string(), (exported.parent_path() / "SECOND_SESSION.bin").string()});
  EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
  // bchunk cuts track 1 where the sheet says the gap begins: the first session's track alone,
  // whose volume is the first session's.
  const auto split = RunTool({"bchunk", (made / "SECOND_SESSION.bin").string(), (made / "SECOND_SESSION.cue").string(),
                              (made / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  EXPECT_EQ(fs::file_size(made / "t01.iso"), uint64_t{2048} * static_cast<uint32_t>(drive.MediumCopy().tracks.at(0).size));
  const auto volume = RunTool({"isoinfo", "-d", "-i", (made / "t01.iso").string()});
  EXPECT_NE(volume.output.find("Volume id: FIRST_SESSION"), std::string::npos) << volume.output;
}

// The rows of a pane's list, top to bottom.
QStringList PaneNames(const CBurnDialog& dialog) {
  QStringList names;
  QTreeWidget* list = dialog.FilePane()->List();
  for (int row = 0; row < list->topLevelItemCount(); ++row) names << list->topLevelItem(row)->text(0);
  return names;
}

TEST_F(BurnDialogTest, DataDiscBuiltInTheWindowIsBurntOnTheFly) {
  const fs::path files = temp_.path() / "files";
  fs::create_directories(files / "docs");
  testsupport::WriteFileBytes(files / "docs" / "inner.txt", std::string(3000, 'i'));
  testsupport::WriteFileBytes(files / "alpha.txt", std::string(100, 'a'));
  testsupport::WriteFileBytes(files / "zeta.txt", std::string(5000, 'z'));
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);

  std::vector<FileDialogAnswer> picks = {{platform::U16((files / "docs").string())},
                                         {platform::U16((files / "zeta.txt").string())},
                                         {platform::U16((files / "alpha.txt").string())}};
  AnswerFileDialogsWith(picks);
  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    // The tree shows the new folder, the list the root's entries, folders first.
    QTreeWidget* tree = dialog->TreePane()->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("docs"));
    EXPECT_EQ(PaneNames(*dialog), (QStringList{"docs", "alpha.txt", "zeta.txt"}));
    // The same header again reverses; another header sorts by it, ascending.
    dialog->FilePane()->OnHeaderClicked(0);
    EXPECT_EQ(PaneNames(*dialog), (QStringList{"docs", "zeta.txt", "alpha.txt"}));
    EXPECT_EQ(dialog->FilePane()->SortDirection(), 0);
    dialog->FilePane()->OnHeaderClicked(1);
    EXPECT_EQ(dialog->FilePane()->SortColumn(), 1);
    EXPECT_EQ(dialog->FilePane()->SortDirection(), 1);
    EXPECT_EQ(PaneNames(*dialog), (QStringList{"docs", "alpha.txt", "zeta.txt"}));
    dialog->FilePane()->OnHeaderClicked(0);

    // Selections travel both ways between the pane and the main file list.
    CFileListCtrl* main = MainFileView()->List();
    QTreeWidget* pane = dialog->FilePane()->List();
    pane->clearSelection();
    pane->topLevelItem(1)->setSelected(true);  // alpha.txt
    std::vector<std::u16string> mainSelected;
    for (int row : main->SelectedRows()) mainSelected.push_back(main->Model()->EntryAt(row)->name.str());
    EXPECT_EQ(mainSelected, std::vector<std::u16string>{u"alpha.txt"});
    for (int row = 0; row < main->Model()->rowCount(); ++row) {
      main->SelectRow(row, main->Model()->EntryAt(row)->name == u"zeta.txt");
    }
    QApplication::processEvents();
    EXPECT_FALSE(pane->topLevelItem(1)->isSelected());
    EXPECT_TRUE(pane->topLevelItem(2)->isSelected());
    // The files fill a few kilobytes of the DVD+R in the drive.
    EXPECT_EQ(dialog->Capacity()->maximum(), 2'295'104 * 2);
    EXPECT_EQ(dialog->Capacity()->value(), (3000 + 100 + 5000) / 1024);
    EXPECT_EQ(dialog->Capacity()->format(), QStringLiteral("7.9 KB / 4482.6 MB"));
    // The label typed in the dialog becomes the volume label of the burnt disc, and the root of
    // both folder trees shows it at once.
    auto* label = FindCtrlAs<QLineEdit>(dialog, IDC_BURN_LABEL);
    ASSERT_NE(label, nullptr);
    label->selectAll();
    QTest::keyClicks(label, QStringLiteral("HOLIDAY_2026"));
    EXPECT_EQ(GetVolumeText(g_currentDocument, VOLUME_TEXT_LABEL), u"HOLIDAY_2026");
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("HOLIDAY_2026"));
    const QModelIndex mainRoot = MainTreeView()->Model()->RootIndex();
    EXPECT_EQ(mainRoot.data(Qt::DisplayRole).toString(), QStringLiteral("HOLIDAY_2026"));
    Screenshot(dialog, "burn_data_disc_dialog.png");

    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
  }));
  SetFileDialogResponder({});
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const fs::path out = temp_.path() / "disc.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), out.string()));
  const auto volume = RunTool({"isoinfo", "-d", "-i", out.string()});
  EXPECT_NE(volume.output.find("Volume id: HOLIDAY_2026"), std::string::npos) << volume.output;
  // xorriso reads the disc through the drive: the files the window added, as they are on disk.
  const fs::path read = temp_.path() / "read";
  (void)devicetest::ExtractDiscThroughShim(burner.folder(), read);
  EXPECT_EQ(devicetest::DiffFolders(files, read), "");
}

// An ISO image opened in the window and changed there (New Folder; the title shows "*") is
// burnt from Tools > Burn Disc Image File... as the window shows it, not as its file still is.
TEST_F(BurnDialogTest, AnEditedImageIsBurntAsTheWindowShowsIt) {
  // Names that Joliet keeps as they are: the window shows the same tree as xorriso reads.
  const fs::path tree = temp_.path() / "tree";
  fs::create_directories(tree / "docs" / "deep");
  testsupport::WriteFileBytes(tree / "docs" / "letter.txt", testsupport::MakeFileContents("letter", 3000));
  testsupport::WriteFileBytes(tree / "docs" / "deep" / "notes.txt", testsupport::MakeFileContents("notes", 40));
  testsupport::WriteFileBytes(tree / "photo.raw", testsupport::MakeFileContents("photo", 9000));
  const fs::path iso = temp_.path() / "test.iso";
  const auto made = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso.string(), tree.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  ASSERT_EQ(frame->OpenDocument(platform::U16(iso.string())), 1);
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_NEW_FOLDER));
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*'))) << frame->windowTitle().toStdString();
  std::string sizeLine;
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_IMAGE_FILE, [&](CBurnDialog* dialog) {
    EXPECT_EQ(dialog->TemplateId(), IDD_BURN_IMAGE);
    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    EXPECT_TRUE(dialog->LogText().contains(QStringLiteral("with the changes not yet saved"))) << dialog->LogText().toStdString();
    // One size in the log: that of the image built from the window, which is what was burnt.
    const QStringList sizes = dialog->LogText().split(QStringLiteral("\r\n")).filter(QStringLiteral("Image file size:"));
    ASSERT_EQ(sizes.size(), 1) << dialog->LogText().toStdString();
    sizeLine = sizes.front().toStdString();
  }));
  // The window's document reads its own file again.
  EXPECT_EQ(g_currentDocument->readFromVirtualImage, 0);
  EXPECT_EQ(static_cast<uint64_t>(g_currentDocument->sectorCount) * 2048, fs::file_size(iso));
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const fs::path expected = temp_.path() / "expected";
  ASSERT_EQ(RunTool({"cp", "-r", tree.string(), expected.string()}).exitCode, 0);
  fs::create_directory(expected / "New Folder");
  const fs::path read = temp_.path() / "read";
  (void)devicetest::ExtractDiscThroughShim(burner.folder(), read);
  EXPECT_EQ(devicetest::DiffFolders(expected, read), "");
  // The size told is the burnt volume's, as isoinfo reads it from the disc.
  const fs::path disc = temp_.path() / "disc.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), disc.string()));
  const auto volume = RunTool({"isoinfo", "-d", "-i", disc.string()});
  const size_t at = volume.output.find("Volume size is: ");
  ASSERT_NE(at, std::string::npos) << volume.output;
  const long long burnt = std::atoll(volume.output.c_str() + at + 16);
  EXPECT_NE(static_cast<uint64_t>(burnt) * 2048, fs::file_size(iso));
  std::string grouped = std::to_string(burnt);
  for (int i = static_cast<int>(grouped.size()) - 3; i > 0; i -= 3) grouped.insert(static_cast<size_t>(i), ",");
  EXPECT_NE(sizeLine.find("Image file size: " + grouped + " sectors"), std::string::npos) << sizeLine;
}

// A BIN/CUE image opened in the window through its sheet: Tools > Burn Disc Image File... names
// the sheet as the image file, and tells the size of its BIN.
TEST_F(BurnDialogTest, ImageOpenedThroughItsSheetIsNamedByTheSheet) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  (void)devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  ASSERT_EQ(frame->OpenDocument(platform::U16(cue.string())), 1);
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_IMAGE_FILE, [&](CBurnDialog* dialog) {
    EXPECT_EQ(FindCtrlAs<QLineEdit>(dialog, IDC_BURN_SOURCE)->text().toStdString(), cue.string());
    const std::string sectors = std::to_string(fs::file_size(bin) / 2352);
    EXPECT_TRUE(LastRow(*dialog).startsWith(QString::fromStdString("Image file size: " + sectors + " sectors")))
        << LastRow(*dialog).toStdString();
  }));
}

// A music file that can no longer be read when the audio CD is burnt (deleted, or overwritten
// by something that is not music) is named in the log, and nothing is written to the disc.
struct SpoiltMusic {
  const char* name;
  std::function<void(const fs::path&)> spoil;
};
class UnreadableMusic : public BurnDialogTest, public ::testing::WithParamInterface<SpoiltMusic> {};

TEST_P(UnreadableMusic, IsNamedAndNothingIsWritten) {
  const fs::path d = temp_.path();
  for (const char* name : {"one.wav", "two.wav"}) {
    const auto made = RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (d / name).string(), "synth", "0.5", "sine", "440"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
  }
  const auto flac = RunTool({"flac", "-s", (d / "two.wav").string(), "-o", (d / "two.flac").string()});
  ASSERT_EQ(flac.exitCode, 0) << flac.errors;
  std::vector<FileDialogAnswer> picks = {{platform::U16((d / "one.wav").string())}, {platform::U16((d / "two.flac").string())}};
  AnswerFileDialogsWith(picks);
  SimulatedBurner burner(d / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_AUDIO, [&](CBurnDialog* dialog) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    GetParam().spoil(d / "two.flac");
    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 0);
    const QString log = dialog->LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("] Error decoding music files.\r\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QString::fromStdString("] " + (d / "two.flac").string() + "\r\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromStdString((d / "one.wav").string()))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("] Nothing was written to the disc.\r\n"))) << log.toStdString();
    EXPECT_TRUE(LastRowIsError(*dialog));
  }));
  SetFileDialogResponder({});
  ClearDocumentModified();
  frame.reset();
  EXPECT_EQ(burner.drive().CommandCount(0x2A), 0u);
  EXPECT_TRUE(burner.drive().MediumCopy().IsBlank());
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, UnreadableMusic,
    ::testing::Values(SpoiltMusic{"Deleted", [](const fs::path& file) { fs::remove(file); }},
                      SpoiltMusic{"NotMusicAnyMore",
                                  [](const fs::path& file) {
                                    testsupport::WriteFileBytes(file, std::string(50'000, 'x'));
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A data disc left open (Finalize Disc unticked) takes a second session through the data-disc
// dialog: "Append to the disc in the drive" brings the disc's files into the compilation, the
// files added beside them are burnt as the next session, and xorriso reads the disc as two
// sessions whose last one holds both trees. A DVD+RW, written in place, shows one volume that
// holds both (its new descriptors are copied to the start of the disc).
struct AppendCase {
  const char* name;
  uint16_t profile;
  const char* summary;
};
class AppendedSession : public BurnDialogTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendedSession, SecondSessionThroughTheDataDiscDialog) {
  const fs::path first = temp_.path() / "first";
  const fs::path second = temp_.path() / "second";
  fs::create_directories(first / "docs");
  fs::create_directories(second);
  testsupport::WriteFileBytes(first / "docs" / "letter.txt", testsupport::MakeFileContents("letter", 7000));
  testsupport::WriteFileBytes(first / "notes.txt", testsupport::MakeFileContents("notes", 300));
  testsupport::WriteFileBytes(second / "photo.raw", testsupport::MakeFileContents("photo", 20000));
  SimulatedBurner burner(temp_.path() / "drive", GetParam().profile);
  // Leaving a compilation asks whether to save it: no.
  AnswerThreeWayQuestionsWith(IDNO);
  auto frame = std::make_unique<CMainFrame>();

  std::vector<FileDialogAnswer> picks = {{platform::U16((first / "docs").string())},
                                         {platform::U16((first / "notes.txt").string())},
                                         {platform::U16((second / "photo.raw").string())}};
  AnswerFileDialogsWith(picks);
  int runs = 0;
  const auto burnOnce = [&](CBurnDialog* dialog) {
    auto* finalize = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE);
    auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
    ASSERT_NE(finalize, nullptr);
    ASSERT_NE(append, nullptr);
    EXPECT_TRUE(finalize->isChecked());
    if (++runs == 1) {
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
      finalize->click();  // leave the disc open
    } else {
      append->click();
      ASSERT_TRUE(append->isChecked()) << platform::U8(boxes.empty() ? u"" : boxes.back());
      // The files of the disc are in the compilation before anything is added.
      EXPECT_EQ(PaneNames(*dialog), (QStringList{"docs", "notes.txt"}));
      ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
      EXPECT_EQ(PaneNames(*dialog), (QStringList{"docs", "notes.txt", "photo.raw"}));
      Screenshot(dialog, "burn_data_disc_append.png");
    }
    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
  };
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, burnOnce));
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, burnOnce));
  SetFileDialogResponder({});
  EXPECT_EQ(runs, 2);
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const fs::path expected = temp_.path() / "expected";
  ASSERT_EQ(RunTool({"cp", "-r", first.string(), expected.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"cp", (second / "photo.raw").string(), expected.string()}).exitCode, 0);
  const fs::path read = temp_.path() / "read";
  const std::string toc = devicetest::ExtractDiscThroughShim(burner.folder(), read);
  EXPECT_NE(toc.find(GetParam().summary), std::string::npos) << toc;
  EXPECT_EQ(devicetest::DiffFolders(expected, read), "");
}

INSTANTIATE_TEST_SUITE_P(Media, AppendedSession,
                         ::testing::Values(AppendCase{"DVD_plus_R", devices::sim::kDvdPlusR, "Media summary: 2 sessions"},
                                           AppendCase{"CD_R", devices::sim::kCdR, "Media summary: 2 sessions"},
                                           AppendCase{"DVD_R", devices::sim::kDvdR, "Media summary: 2 sessions"},
                                           AppendCase{"DVD_plus_RW", devices::sim::kDvdPlusRw, "Media summary: 1 session"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disc 60% full takes a small file as its next session, burnt from the dialog that has just
// written the first one (Finalize Disc unticked, Burn, then "Append to the disc in the drive",
// Add..., Verify, Burn): the new session holds only the new file with the new directories and
// descriptors, the file of the first session stays where it was written (xorriso's report_lba
// through the drive), both read back equal, and verification passes. Small simulated media keep
// the table quick; a CD needs room for the lead-out and lead-in between its sessions.
struct SixtyPercentCase {
  const char* name;
  uint16_t profile;
  uint32_t capacity;  // sectors
  bool inPlace;       // further sessions rewrite the start of the disc (one session to read)
};
class AppendToAFullDisc : public BurnDialogTest, public ::testing::WithParamInterface<SixtyPercentCase> {};

TEST_P(AppendToAFullDisc, NewSessionHoldsOnlyTheNewFile) {
  const SixtyPercentCase& media = GetParam();
  const fs::path first = temp_.path() / "first";
  const fs::path added = temp_.path() / "added";
  fs::create_directories(first);
  fs::create_directories(added);
  const auto made = RunTool({"dd", "if=/dev/urandom", "of=" + (first / "big.bin").string(), "bs=1000",
                             "count=" + std::to_string(media.capacity * 2048 * 6 / 10 / 1000), "status=none"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  testsupport::WriteFileBytes(added / "small.txt", testsupport::MakeFileContents("small", 6000));
  SimulatedBurner burner(temp_.path() / "drive", media.profile, media.capacity);
  AnswerThreeWayQuestionsWith(IDNO);
  std::vector<FileDialogAnswer> picks = {{platform::U16((first / "big.bin").string())},
                                         {platform::U16((added / "small.txt").string())}};
  AnswerFileDialogsWith(picks);
  auto frame = std::make_unique<CMainFrame>();
  devices::sim::SimMedium afterFirst;
  ASSERT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE));
    ASSERT_FALSE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE)->isChecked());
    ASSERT_TRUE(BurnWithTheMouse(dialog));
    ASSERT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    afterFirst = burner.drive().MediumCopy();
    // The disc is left open, and the log says so rather than that it was finalized.
    const QString firstLog = dialog->LogText();
    EXPECT_FALSE(firstLog.contains(QStringLiteral("Finalizing"))) << firstLog.toStdString();
    if (!devices::sim::IsCdProfile(media.profile)) {
      EXPECT_TRUE(firstLog.contains(QStringLiteral("] Closing the session; the disc stays open for further sessions...")))
          << firstLog.toStdString();
    }

    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND));
    ASSERT_TRUE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND)->isChecked())
        << platform::U8(boxes.empty() ? u"" : boxes.back());
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    EXPECT_EQ(PaneNames(*dialog), (QStringList{"big.bin", "small.txt"}));
    auto* verify = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_VERIFY);
    if (!verify->isChecked()) MouseClick(verify);
    dialog->Log()->clear();
    ASSERT_TRUE(BurnWithTheMouse(dialog));
    const QString log = dialog->LogText();
    EXPECT_EQ(dialog->LastResult(), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("] Verifying successful.\r\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("rror"))) << log.toStdString();
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
  }));
  SetFileDialogResponder({});
  ClearDocumentModified();
  frame.reset();
  burner.Flush();

  // Where the second session begins and how much it holds, as the drive recorded it.
  const devices::sim::SimMedium afterSecond = burner.drive().MediumCopy();
  int64_t sessionStart = 0;
  int64_t sessionSectors = 0;
  if (media.inPlace) {
    const int64_t unit = devices::sim::IsBdProfile(media.profile) ? 32 : 16;
    sessionStart = (afterFirst.highWater + unit - 1) / unit * unit;
    sessionSectors = afterSecond.highWater - sessionStart;
  } else {
    ASSERT_EQ(afterFirst.tracks.size() + 1, afterSecond.tracks.size());
    const devices::sim::SimTrack& track = afterSecond.tracks.back();
    sessionStart = track.start;
    sessionSectors = track.size;
  }

  const fs::path read = temp_.path() / "read";
  const std::string report = devicetest::ExtractDiscThroughShim(burner.folder(), read);
  EXPECT_NE(report.find(media.inPlace ? "Media summary: 1 session" : "Media summary: 2 sessions"), std::string::npos)
      << report;
  const auto extents = devicetest::FileExtentsIn(report);
  ASSERT_EQ(extents.count("/big.bin"), 1u) << report;
  ASSERT_EQ(extents.count("/small.txt"), 1u) << report;
  const devicetest::FileExtent big = extents.at("/big.bin");
  const devicetest::FileExtent small = extents.at("/small.txt");
  EXPECT_LE(big.lba + big.blocks, sessionStart) << "big.bin written again at " << big.lba;
  EXPECT_GE(small.lba, sessionStart);
  // The file, its directories and descriptors and the 150 zero sectors that end every volume:
  // a few hundred sectors, nothing of big.bin.
  EXPECT_GT(sessionSectors, small.blocks);
  EXPECT_LT(sessionSectors, small.blocks + 550) << "session 2 from " << sessionStart;

  const fs::path expected = temp_.path() / "expected";
  fs::create_directories(expected);
  fs::copy_file(first / "big.bin", expected / "big.bin");
  fs::copy_file(added / "small.txt", expected / "small.txt");
  EXPECT_EQ(devicetest::DiffFolders(expected, read), "");
}

INSTANTIATE_TEST_SUITE_P(Media, AppendToAFullDisc,
                         ::testing::Values(SixtyPercentCase{"CD_R", devices::sim::kCdR, 32'000, false},
                                           SixtyPercentCase{"DVD_plus_R", devices::sim::kDvdPlusR, 4'000, false},
                                           SixtyPercentCase{"DVD_plus_RW", devices::sim::kDvdPlusRw, 4'000, true},
                                           SixtyPercentCase{"BD_RE", devices::sim::kBdRe, 4'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a medium written in place, a further session of a disc with many files: the new session's
// UDF file entries reach far past the start of the disc that its first sectors are copied over,
// beyond where the files of the first session lie, which stay where they are and are no reason
// to refuse the session. Both folders read back equal (xorriso through the shim), and
// verification passes.
class ManyFilesInPlace : public BurnDialogTest, public ::testing::WithParamInterface<SixtyPercentCase> {};

TEST_P(ManyFilesInPlace, AFurtherSessionKeepsTheFirstOnesFiles) {
  const fs::path files = temp_.path() / "files";
  for (const auto& [folder, count] : {std::pair{"many", 90}, std::pair{"more", 40}}) {
    fs::create_directories(files / folder);
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string(folder) + std::to_string(i) + ".txt";
      testsupport::WriteFileBytes(files / folder / name, testsupport::MakeFileContents(name, 3000 + 7 * i));
    }
  }
  SimulatedBurner burner(temp_.path() / "drive", GetParam().profile, GetParam().capacity);
  AnswerThreeWayQuestionsWith(IDNO);
  std::vector<FileDialogAnswer> picks = {{platform::U16((files / "many").string())}, {platform::U16((files / "more").string())}};
  AnswerFileDialogsWith(picks);
  auto frame = std::make_unique<CMainFrame>();
  ASSERT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE));
    ASSERT_TRUE(BurnWithTheMouse(dialog));
    ASSERT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND));
    ASSERT_TRUE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND)->isChecked());
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_VERIFY));
    dialog->Log()->clear();
    ASSERT_TRUE(BurnWithTheMouse(dialog)) << platform::U8(boxes.empty() ? u"" : boxes.back());
    const QString log = dialog->LogText();
    EXPECT_EQ(dialog->LastResult(), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("] Verifying successful.\r\n"))) << log.toStdString();
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
  }));
  SetFileDialogResponder({});
  ClearDocumentModified();
  frame.reset();
  burner.Flush();
  const fs::path read = temp_.path() / "read";
  (void)devicetest::ExtractDiscThroughShim(burner.folder(), read);
  EXPECT_EQ(devicetest::DiffFolders(files, read), "");
}

INSTANTIATE_TEST_SUITE_P(Media, ManyFilesInPlace,
                         ::testing::Values(SixtyPercentCase{"DVD_plus_RW", devices::sim::kDvdPlusRw, 8'000, true},
                                           SixtyPercentCase{"BD_RE", devices::sim::kBdRe, 8'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file added to a further session that is a copy of one the disc holds (and comes first in
// the new session's order) leaves that file's data where the first session put it: xorriso
// finds it at the same LBA, and both read back equal.
TEST_F(BurnDialogTest, ACopyOfAFileOnTheDiscLeavesThatFileWhereItIs) {
  const fs::path first = temp_.path() / "first";
  fs::create_directories(first / "kept");
  const std::string bytes = testsupport::MakeFileContents("same", 30000);
  testsupport::WriteFileBytes(first / "kept" / "old.bin", bytes);
  const fs::path copy = temp_.path() / "copy.bin";
  testsupport::WriteFileBytes(copy, bytes);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  AnswerThreeWayQuestionsWith(IDNO);
  std::vector<FileDialogAnswer> picks = {{platform::U16((first / "kept").string())}, {platform::U16(copy.string())}};
  AnswerFileDialogsWith(picks);
  auto frame = std::make_unique<CMainFrame>();
  std::map<std::string, devicetest::FileExtent> before;
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE));
    ASSERT_TRUE(BurnWithTheMouse(dialog));
    ASSERT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    burner.Flush();
    before = devicetest::FileExtentsIn(devicetest::ExtractDiscThroughShim(burner.folder(), temp_.path() / "read1"));
    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND));
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    ASSERT_TRUE(BurnWithTheMouse(dialog));
    ASSERT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
  }));
  SetFileDialogResponder({});
  ClearDocumentModified();
  frame.reset();
  burner.Flush();
  const fs::path read = temp_.path() / "read2";
  const std::string report = devicetest::ExtractDiscThroughShim(burner.folder(), read);
  const auto after = devicetest::FileExtentsIn(report);
  ASSERT_EQ(before.count("/kept/old.bin"), 1u);
  ASSERT_EQ(after.count("/kept/old.bin"), 1u) << report;
  EXPECT_EQ(after.at("/kept/old.bin").lba, before.at("/kept/old.bin").lba) << report;
  EXPECT_EQ(ReadFileBytes(read / "kept" / "old.bin"), bytes);
  EXPECT_EQ(ReadFileBytes(read / "copy.bin"), bytes);
}

// With "Append to the disc in the drive" left ticked, each Burn adds one more session to the
// disc with only what was added since the last: three sessions on a DVD+R, each file written
// once, all read back equal. The last two files have one size, so that the third burn's plan
// compares the new file with one the disc already holds.
TEST_F(BurnDialogTest, AppendLeftTickedAddsOneSessionPerBurn) {
  const fs::path files = temp_.path() / "files";
  fs::create_directories(files);
  const std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
  std::vector<FileDialogAnswer> picks;
  for (size_t i = 0; i < names.size(); ++i) {
    testsupport::WriteFileBytes(files / names[i], testsupport::MakeFileContents(names[i], i == 0 ? 100'000 : 200'000));
    picks.push_back({platform::U16((files / names[i]).string())});
  }
  AnswerFileDialogsWith(picks);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  AnswerThreeWayQuestionsWith(IDNO);
  auto frame = std::make_unique<CMainFrame>();
  std::vector<int32_t> sessionStarts;
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE));
    for (size_t i = 0; i < names.size(); ++i) {
      if (i == 1) MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND));
      MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
      ASSERT_EQ(PaneNames(*dialog).size(), static_cast<qsizetype>(i + 1));
      ASSERT_TRUE(BurnWithTheMouse(dialog));
      ASSERT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
      sessionStarts.push_back(burner.drive().MediumCopy().tracks.back().start);
    }
    EXPECT_TRUE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND)->isChecked());
    MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
  }));
  SetFileDialogResponder({});
  ASSERT_EQ(sessionStarts.size(), names.size());
  ClearDocumentModified();
  frame.reset();
  burner.Flush();

  const fs::path read = temp_.path() / "read";
  const std::string report = devicetest::ExtractDiscThroughShim(burner.folder(), read);
  EXPECT_NE(report.find("Media summary: 3 sessions"), std::string::npos) << report;
  const auto extents = devicetest::FileExtentsIn(report);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(extents.count("/" + names[i]), 1u) << report;
    // Each file lies in the session that added it.
    EXPECT_GE(extents.at("/" + names[i]).lba, sessionStarts[i]);
    if (i + 1 < names.size()) {
      EXPECT_LT(extents.at("/" + names[i]).lba, sessionStarts[i + 1]);
    }
  }
  EXPECT_EQ(devicetest::DiffFolders(files, read), "");
}

}  // namespace

// Music files made by lame, flac, oggenc and sox (a mono 22,050 Hz WAV, added twice) become a
// new audio CD: the burn dialog is opened from the drop-down of the window's Burn button and its
// Add button runs the window's Add Music command. The burnt disc's tracks, split by bchunk, hold
// each file as its own tool decodes it (resampled by sox for the WAV), and the WAV resampled
// twice gives the same bytes twice.
TEST_F(BurnDialogTest, MusicFilesAddedInTheWindowBurnAsTheirDecodedPcm) {
  const fs::path d = temp_.path();
  auto at = [&](const char* name) { return (d / name).string(); };
  auto run = [](const std::vector<std::string>& argv) {
    const auto r = RunTool(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.errors;
  };
  run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", at("src.wav"), "synth", "1.2", "sine", "440", "sine", "550",
       "vol", "0.5"});
  run({"lame", "--quiet", "--add-id3v2", "--tt", "Lame Song", "--ta", "Lame Band", at("src.wav"), at("song.mp3")});
  run({"lame", "--quiet", "--decode", "-t", at("song.mp3"), at("song.mp3.raw")});
  run({"flac", "-s", "-f", "-T", "TITLE=Flac Song", at("src.wav"), "-o", at("song.flac")});
  run({"flac", "-s", "-f", "-d", "--force-raw-format", "--endian=little", "--sign=signed", at("song.flac"), "-o",
       at("song.flac.raw")});
  run({"oggenc", "-Q", "-t", "Ogg Song", "-a", "Ogg Band", at("src.wav"), "-o", at("song.ogg")});
  run({"oggdec", "-Q", "-R", "-o", at("song.ogg.raw"), at("song.ogg")});
  run({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", at("voice.wav"), "synth", "0.7", "sine", "300", "vol", "0.5"});
  run({"sox", "-D", at("voice.wav"), "-r", "44100", "-c", "2", "-t", "raw", at("voice.wav.raw")});
  struct Expected {
    const char* file;
    const char* title;
    int tolerance;  // lame's decoder rounds apart from FFmpeg's by a step; sox and we share the SoX resampler
  } const expected[] = {{"song.mp3", "Lame Song", 1},
                        {"song.flac", "Flac Song", 0},
                        {"song.ogg", "Ogg Song", 0},
                        {"voice.wav", "voice", 1},
                        {"voice.wav", "voice", 1}};

  std::vector<FileDialogAnswer> picks;
  for (const Expected& e : expected) picks.push_back({platform::U16(at(e.file))});
  AnswerFileDialogsWith(picks);
  // The second voice.wav: "File already exists. Do you really want to add the file again?" Yes.
  AnswerThreeWayQuestionsWith(IDYES);
  SimulatedBurner burner(d / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  QStringList offered;
  const auto open = [&] { offered = ChooseFromBurnDropDown(frame.get(), ID_BURN_AUDIO); };
  const bool came = InBurnDialog(open, [&](CBurnDialog* dialog) {
    EXPECT_EQ(dialog->TemplateId(), IDD_BURN_AUDIO_CD);
    for (size_t i = 0; i < std::size(expected); ++i) ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    QTreeWidget* list = dialog->FilePane()->List();
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(std::size(expected)));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      EXPECT_EQ(list->topLevelItem(row)->text(1), QString::fromLatin1(expected[row].title));
      EXPECT_EQ(list->topLevelItem(row)->text(3), QString::fromStdString(at(expected[row].file)));
    }
    EXPECT_EQ(list->topLevelItem(3)->text(2), QStringLiteral("00:00.53"));  // 0.7 s: 52.5 sectors, rounded up
    Screenshot(dialog, "burn_music_files_dialog.png");
    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
  });
  EXPECT_EQ(offered, (QStringList{QStringLiteral("Burn Disc Image File..."), QStringLiteral("Burn Audio CD..."),
                                  QStringLiteral("Burn Data Disc -- CD, DVD, BD...")}));
  SetFileDialogResponder({});
  ASSERT_TRUE(came);
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->discLayout->trackCount, static_cast<int>(std::size(expected)));
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const fs::path outCue = d / "out" / "disc.cue";
  fs::create_directories(outCue.parent_path());
  // Named by its sheet, the export puts the image beside it.
  ASSERT_TRUE(devices::sim::ExportBinCue(burner.folder(), outCue.string()));
  const auto split = RunTool({"bchunk", "-w", (d / "out" / "disc.bin").string(), outCue.string(), (d / "out" / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  std::vector<std::string> tracks;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const std::string reference = ReadFileBytes(d / (std::string(expected[i].file) + ".raw"));
    tracks.push_back(ReadFileBytes(d / "out" / ("t0" + std::to_string(i + 1) + ".wav")).substr(44));
    const std::string& track = tracks.back();
    ASSERT_EQ(track.size(), (reference.size() + 2351) / 2352 * 2352);
    EXPECT_LE(testsupport::MaxSampleDifference(track, reference), expected[i].tolerance);
    EXPECT_EQ(track.find_first_not_of('\0', reference.size()), std::string::npos);
  }
  EXPECT_TRUE(tracks[3] == tracks[4]) << "the same file resampled twice";
}

// Music files copied in a file manager arrive as a file list on the clipboard; Paste in the track
// list adds them as tracks at the end, in the list's order, with their tags as titles. Without
// a file list on the clipboard the command is off.
TEST_F(BurnDialogTest, PastedMusicFilesBecomeTracksAtTheEnd) {
  const fs::path d = temp_.path();
  auto at = [&](const char* name) { return (d / name).string(); };
  for (const char* name : {"first.wav", "second.wav"}) {
    const auto r = RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", at(name), "synth", "0.4", "sine", "440"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
  }
  auto frame = std::make_unique<CMainFrame>();
  frame->CloseDocument();
  frame->NewAudioCdDocument(u"Audio CD");
  ASSERT_NE(g_currentDocument, nullptr);
  QApplication::clipboard()->clear();
  EXPECT_FALSE(frame->Commands().IsEnabled(ID_TRACK_PASTE));

  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(at("first.wav"))),
                 QUrl::fromLocalFile(QString::fromStdString(at("second.wav")))});
  QApplication::clipboard()->setMimeData(data);
  ASSERT_TRUE(frame->Commands().IsEnabled(ID_TRACK_PASTE));
  EXPECT_TRUE(frame->RunCommand(ID_TRACK_PASTE));
  const DiscLayout* layout = g_currentDocument->discLayout;
  ASSERT_EQ(layout->trackCount, 2);
  QApplication::clipboard()->clear();
  ClearDocumentModified();
  frame.reset();
}

// The track list's Extract opens the Rip Audio CD dialog; its Config... for MP3 sets the format,
// the channel mode, the ID3 tags and the header bits, and the ripped files carry them: mono at
// 192 kbps (ffprobe), an ID3 version 2 tag and no version 1 tag, the copyright bit set and the
// original bit clear in the frame headers.
TEST_F(BurnDialogTest, Mp3ConfigSettingsShowInTheRippedFiles) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  (void)devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  const fs::path out = temp_.path() / "ripped";
  const testsupport::PrivateConfigDir config;  // the encoder settings start at their defaults
  audio::RegisterAudioRipper();                // as the program's start-up does
  auto frame = std::make_unique<CMainFrame>();
  ASSERT_EQ(frame->OpenDocument(platform::U16(cue.string())), 1);
  bool configured = false;
  SetDialogResponder([&](QDialog* opened) {
    if (auto* settings = qobject_cast<CEncoderSettingsDlg*>(opened)) {
      configured = true;
      auto* format = FindCtrlAs<QComboBox>(settings, IDC_LAME_FORMAT);
      auto* mode = FindCtrlAs<QComboBox>(settings, IDC_LAME_MODE);
      ASSERT_NE(format, nullptr);
      ASSERT_NE(mode, nullptr);
      EXPECT_EQ(format->currentText(), QStringLiteral("CBR 128Kbps"));
      EXPECT_EQ(mode->currentText(), QStringLiteral("Stereo"));
      format->setCurrentIndex(format->findText(QStringLiteral("CBR 192Kbps")));
      mode->setCurrentIndex(mode->findText(QStringLiteral("Mono")));
      for (const auto& [ctrlId, before] : {std::pair{IDC_LAME_ID3V1, true}, std::pair{IDC_LAME_ID3V2, true},
                                           std::pair{IDC_LAME_COPYRIGHT, false}, std::pair{IDC_LAME_ORIGINAL, false}}) {
        auto* box = FindCtrlAs<QCheckBox>(settings, ctrlId);
        ASSERT_NE(box, nullptr) << ctrlId;
        EXPECT_EQ(box->isChecked(), before) << ctrlId;
      }
      for (const int ctrlId : {IDC_LAME_ID3V1, IDC_LAME_COPYRIGHT}) {
        QWidget* box = FindCtrl(settings, ctrlId);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
      }
      Screenshot(settings, "mp3_settings_dialog.png");
      ClickCtrl(settings, 1);
    } else if (auto* rip = qobject_cast<CRipAudioDlg*>(opened)) {
      auto* folder = FindCtrlAs<QComboBox>(rip, IDC_RIP_FOLDER);
      folder->setEditText(QString::fromStdString(out.string()));
      auto* format = FindCtrlAs<QComboBox>(rip, IDC_RIP_FORMAT);
      format->setCurrentIndex(format->findData(audio::AUDIO_FORMAT_MP3));
      ASSERT_TRUE(ClickCtrl(rip, IDC_RIP_CONFIG));
      ClickCtrl(rip, 1);
    }
  });
  EXPECT_TRUE(frame->RunCommand(ID_TRACK_EXTRACT));
  SetDialogResponder({});
  EXPECT_TRUE(configured);
  // What changed is stored; what did not keeps its default.
  const std::pair<const char16_t*, uint32_t> stored[] = {{u"LameEncodeFormat", 0x200000C0}, {u"LameEncodeMode", 3},
                                                         {u"LameID3V1", 0}, {u"LameCopyright", 1}};
  for (const auto& [name, value] : stored) EXPECT_EQ(RegGetDword(name, 99), value) << platform::U8(name);
  EXPECT_EQ(RegGetDword(u"LameOriginal", 99), 99u);
  frame.reset();

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(out)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), std::size(devicetest::kTones));
  for (const fs::path& mp3 : files) {
    SCOPED_TRACE(mp3.string());
    const auto probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=channels,bit_rate", mp3.string()});
    EXPECT_NE(probe.output.find("channels=1"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("bit_rate=192000"), std::string::npos) << probe.output;
    const std::string bytes = ReadFileBytes(mp3);
    ASSERT_GT(bytes.size(), 256u);
    ASSERT_EQ(bytes.compare(0, 3, "ID3"), 0);
    EXPECT_NE(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
    // The first frame header behind the ID3v2 tag (its size is stored 7 bits a byte).
    size_t at = 10;
    for (int i = 6; i < 10; ++i) at += static_cast<size_t>(static_cast<uint8_t>(bytes[i])) << (7 * (9 - i));
    ASSERT_LT(at + 4, bytes.size());
    ASSERT_EQ(static_cast<uint8_t>(bytes[at]), 0xFF);
    const auto fourth = static_cast<uint8_t>(bytes[at + 3]);
    EXPECT_NE(fourth & 0x08, 0) << "copyright";
    EXPECT_EQ(fourth & 0x04, 0) << "original";
  }
}
