// The burn and make-image dialogs offscreen, on simulated drives with a clock that never sleeps:
// an xorriso ISO burnt onto a DVD+R from the dialog (read back equal), a byte flipped before
// verification shown as a failed burn, an audio compilation burnt and split back by bchunk, a
// data compilation built in the main window and burnt on the fly, an erase with its timed
// progress, the log's row limit and the make-image dialog's choices. Screenshots go to the build
// folder.
#include <gtest/gtest.h>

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
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "containers/builtin_modules.h"
#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/services.h"
#include "devices/burn_report.h"
#include "devices/burn_session.h"
#include "devices/burn_test_support.h"
#include "devices/dialogs/burn_banner.h"
#include "devices/dialogs/burn_capacity.h"
#include "devices/dialogs/burn_dialog.h"
#include "operations/dialogs/skin_progress_bar.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "devices/dialogs/burn_panes.h"
#include "devices/dialogs/make_image_dialog.h"
#include "devices/make_image.h"
#include "dialogs_test_support.h"
#include "support/pcm_compare.h"
#include "filesystems/filesystem_registry.h"
#include "operations/operation_services.h"
#include "ui/file_dialogs.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using devicetest::SimulatedBurner;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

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
    dialogtest::EnsureApplication();
    RegisterBuiltinModules();
    RegisterEngineOperationServices();
    RegisterBuiltinFileSystems();
    RegisterDiscLayoutHooks();
    devices::SetDeviceClock(&clock_);
    SetMessageBoxResponder([this](std::u16string_view text, unsigned style, std::u16string_view) {
      boxes.emplace_back(text);
      return (style & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
    });
    RegisterFrameServices();
  }
  void TearDown() override {
    SetBurnFrameHooks({});
    SetMessageBoxResponder({});
    devices::SetDeviceClock(nullptr);
  }

  fs::path XorrisoIso() {
    return devicetest::MakeTreeIso(temp_.path(), "src.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"});
  }

  // Clicks a control and waits (in the event loop) until the burn thread has ended.
  static void ClickAndWait(CBurnDialog& dialog, int ctrlId) {
    QSignalSpy finished(&dialog, &CBurnDialog::burnFinished);
    ASSERT_TRUE(ClickCtrl(&dialog, ctrlId));
    ASSERT_TRUE(dialog.IsBurning());
    ASSERT_TRUE(finished.wait(120'000));
    QApplication::processEvents();  // the last queued lines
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
  EXPECT_EQ(LastRow(dialog), QStringLiteral("Verifying successful."));
  EXPECT_TRUE(FindCtrl(&dialog, IDC_BURN_BURN)->isEnabled());
  Screenshot(&dialog, "burn_dialog_done.png");

  burner.Flush();
  const fs::path out = temp_.path() / "out.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), out.string()));
  EXPECT_TRUE(devicetest::EqualUpToZeroPadding(ReadFileBytes(iso), ReadFileBytes(out)));
}

TEST_F(BurnDialogTest, AByteFlippedBeforeVerificationEndsInBurningFailed) {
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
  EXPECT_TRUE(log.contains(QStringLiteral("Verifying failed."))) << log.toStdString();
  // The engine's own error line came last, and still the burn's end is said.
  EXPECT_TRUE(LastRow(dialog).startsWith(QStringLiteral("Burning failed"))) << log.toStdString();
  EXPECT_TRUE(LastRowIsError(dialog));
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

TEST_F(BurnDialogTest, MakeImageDialogSwitchesAnAudioDiscToBinAndChecksPasswords) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  (void)devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  {
    const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int code = -1;
    imagetest::DocPtr doc(OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, &code));
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1);
  }
  CMakeImageDlg dialog(burner.letter(), nullptr);
  ASSERT_TRUE(dialog.HasDrives());
  auto* formats = FindCtrlAs<QComboBox>(&dialog, IDC_MAKE_IMAGE_FORMAT);
  EXPECT_EQ(formats->currentIndex(), 1);  // BIN: an audio disc needs raw sectors
  EXPECT_FALSE(formats->isEnabled());
  EXPECT_FALSE(FindCtrl(&dialog, IDC_MAKE_IMAGE_PASSWORD_ON)->isEnabled());
  Screenshot(&dialog, "make_image_dialog.png");

  // No destination: asked for one, the dialog stays.
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_TARGET)->clear();
  ClickCtrl(&dialog, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back(), u"Please input the destination file name.");
  EXPECT_EQ(dialog.result(), 0);

  const fs::path out = temp_.path() / "rip" / "tones.iso";
  FindCtrlAs<QLineEdit>(&dialog, IDC_MAKE_IMAGE_TARGET)->setText(QString::fromStdString(out.string()));
  ClickCtrl(&dialog, 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Format(), devices::MAKE_IMAGE_BIN);
  EXPECT_EQ(dialog.Destination(), platform::U16((temp_.path() / "rip" / "tones.bin").string()));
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
  bool ran = false;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CBurnDialog*>(opened);
    if (dialog == nullptr) return;
    ran = true;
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
    for (int row : main->SelectedRows()) mainSelected.push_back(main->Model()->EntryAt(row)->name);
    EXPECT_EQ(mainSelected, std::vector<std::u16string>{u"alpha.txt"});
    for (int row = 0; row < main->Model()->rowCount(); ++row) {
      main->SelectRow(row, main->Model()->EntryAt(row)->name == u"zeta.txt");
    }
    QApplication::processEvents();
    EXPECT_FALSE(pane->topLevelItem(1)->isSelected());
    EXPECT_TRUE(pane->topLevelItem(2)->isSelected());
    // The files fill a few kilobytes of the smallest disc that takes them, a CD.
    EXPECT_EQ(dialog->Capacity()->maximum(), 359'847 * 2);
    EXPECT_EQ(dialog->Capacity()->value(), (3000 + 100 + 5000) / 1024);
    // The label typed in the dialog becomes the volume label of the burnt disc.
    auto* label = FindCtrlAs<QLineEdit>(dialog, IDC_BURN_LABEL);
    ASSERT_NE(label, nullptr);
    label->selectAll();
    QTest::keyClicks(label, QStringLiteral("HOLIDAY_2026"));
    EXPECT_EQ(GetVolumeText(g_currentDocument, VOLUME_TEXT_LABEL), u"HOLIDAY_2026");
    Screenshot(dialog, "burn_data_disc_dialog.png");

    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    ClickCtrl(dialog, IDC_BURN_CLOSE);
  });
  EXPECT_TRUE(frame->RunCommand(ID_BURN_DATA));
  SetDialogResponder({});
  SetFileDialogResponder({});
  EXPECT_TRUE(ran);
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const fs::path out = temp_.path() / "disc.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), out.string()));
  const auto listing = RunTool({"xorriso", "-indev", out.string(), "-find", "/", "-type", "f"});
  ASSERT_EQ(listing.exitCode, 0) << listing.errors;
  const auto volume = RunTool({"isoinfo", "-d", "-i", out.string()});
  EXPECT_NE(volume.output.find("Volume id: HOLIDAY_2026"), std::string::npos) << volume.output;
  for (const char* name : {"'/alpha.txt'", "'/zeta.txt'", "'/docs/inner.txt'"}) {
    EXPECT_NE(listing.output.find(name), std::string::npos) << listing.output;
  }
  const auto extracted = RunTool({"xorriso", "-osirrox", "on", "-indev", out.string(), "-extract", "/zeta.txt",
                                  (temp_.path() / "zeta.out").string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  EXPECT_EQ(ReadFileBytes(temp_.path() / "zeta.out"), std::string(5000, 'z'));
}

}  // namespace

// Music files made by lame, oggenc and sox (a mono 22,050 Hz WAV) are added with the burn
// dialog's Add button, which runs the window's Add Music command; the burnt disc's tracks, split
// by bchunk, hold each file as its own tool decodes it (resampled by sox for the WAV).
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
  run({"oggenc", "-Q", "-t", "Ogg Song", "-a", "Ogg Band", at("src.wav"), "-o", at("song.ogg")});
  run({"oggdec", "-Q", "-R", "-o", at("song.ogg.raw"), at("song.ogg")});
  run({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", at("voice.wav"), "synth", "0.7", "sine", "300", "vol", "0.5"});
  run({"sox", "-D", at("voice.wav"), "-r", "44100", "-c", "2", "-t", "raw", at("voice.wav.raw")});
  struct Expected {
    const char* file;
    const char* title;
    int tolerance;  // lame's decoder rounds apart from FFmpeg's by a step; sox and we share the SoX resampler
  } const expected[] = {{"song.mp3", "Lame Song", 1}, {"song.ogg", "Ogg Song", 0}, {"voice.wav", "voice", 1}};

  std::vector<FileDialogAnswer> picks;
  for (const Expected& e : expected) picks.push_back({platform::U16(at(e.file))});
  AnswerFileDialogsWith(picks);
  SimulatedBurner burner(d / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  bool ran = false;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CBurnDialog*>(opened);
    if (dialog == nullptr) return;
    ran = true;
    for (size_t i = 0; i < std::size(expected); ++i) ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    QTreeWidget* list = dialog->FilePane()->List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(list->topLevelItem(row)->text(1), QString::fromLatin1(expected[row].title));
      EXPECT_EQ(list->topLevelItem(row)->text(3), QString::fromStdString(at(expected[row].file)));
    }
    EXPECT_EQ(list->topLevelItem(2)->text(2), QStringLiteral("00:00.53"));  // 0.7 s: 52.5 sectors, rounded up
    Screenshot(dialog, "burn_music_files_dialog.png");
    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    ClickCtrl(dialog, IDC_BURN_CLOSE);
  });
  EXPECT_TRUE(frame->RunCommand(ID_BURN_AUDIO));
  SetDialogResponder({});
  SetFileDialogResponder({});
  ASSERT_TRUE(ran);
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->discLayout->trackCount, 3);
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const fs::path outBin = d / "out" / "disc.bin";
  fs::create_directories(outBin.parent_path());
  ASSERT_TRUE(devices::sim::ExportBinCue(burner.folder(), outBin.string()));
  const auto split =
      RunTool({"bchunk", "-w", outBin.string(), (d / "out" / "disc.cue").string(), (d / "out" / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].file);
    const std::string reference = ReadFileBytes(d / (std::string(expected[i].file) + ".raw"));
    const std::string track = ReadFileBytes(d / "out" / ("t0" + std::to_string(i + 1) + ".wav")).substr(44);
    ASSERT_EQ(track.size(), (reference.size() + 2351) / 2352 * 2352);
    EXPECT_LE(testsupport::MaxSampleDifference(track, reference), expected[i].tolerance);
    EXPECT_EQ(track.find_first_not_of('\0', reference.size()), std::string::npos);
  }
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
