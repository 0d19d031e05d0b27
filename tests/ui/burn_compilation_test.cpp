// The compilation burn dialogs driven through the main window, onto simulated drives, the discs
// judged by outside programs through the preload shim: the audio CD dialog's Add... taking
// several files in one choice and its Remove..., Up and Down following the rows picked in its
// list (cd-info reads the burnt order); the 99-track limit said when more files come; an audio
// image with a track added and not saved burnt as the window shows it (cd-info, bchunk); the
// data disc's capacity measured against the medium in the chosen drive and, on an append,
// counting what the disc holds (xorriso's own reading of the media); an append that does not
// fit refused with nothing written and nothing but the refusal logged; the data disc dialog's
// Remove... and Properties... acting on the entries picked in its list, also inside a folder
// opened there, the removed files absent from the burnt disc (xorriso); the window's Delete
// button following its selection once the data disc dialog has closed.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <numeric>
#include <regex>
#include <sstream>

#include "burn_window_test_support.h"
#include "containers/builtin_modules.h"
#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "devices/burn_test_support.h"
#include "devices/dialogs/burn_dialog.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "devices/dialogs/burn_panes.h"
#include "dialogs_test_support.h"
#include "filesystems/filesystem_registry.h"
#include "operations/operation_services.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/bars/skin_toolbar.h"
#include "ui/commands/command_ids.h"
#include "ui/editing/file_folder_chooser.h"
#include "ui/file_dialogs.h"
#include "ui/file_info_dialog.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using devicetest::SimulatedBurner;
using dialogtest::AnswerFileDialogsWith;
using dialogtest::ClickAndWait;
using dialogtest::InBurnDialog;
using dialogtest::TriggerMenuCommand;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

class BurnCompilationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing tracks and files: yes unless a test says otherwise; leaving an unsaved
    // compilation: do not save it.
    dialogtest::StartBurnWindow(&clock_, [this](std::u16string_view text, unsigned style, std::u16string_view) {
      boxes.emplace_back(text);
      switch (style & MB_TYPEMASK) {
        case MB_YESNO: return yesNoAnswer;
        case MB_YESNOCANCEL: return IDNO;
        default: return IDOK;
      }
    });
  }
  void TearDown() override { dialogtest::StopBurnWindow(); }

  // A stereo 44.1 kHz WAV of `sectors` whole CD sectors of a tone.
  fs::path Tone(const std::string& name, int sectors, int hertz) {
    const fs::path file = temp_.path() / name;
    const auto made = RunTool({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", file.string(), "synth",
                               std::to_string(sectors * 588) + "s", "sine", std::to_string(hertz)});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return file;
  }

  devices::CountingClock clock_;
  testsupport::TempDir temp_;
  std::vector<std::u16string> boxes;
  int yesNoAnswer = IDYES;
};

// The track list cd-info reads from the disc in the drive through the shim: each track's length
// in sectors, up to the lead-out.
std::vector<int> TrackLengthsOnDisc(const std::string& folder) {
  const auto info = RunTool({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "/dev/sr7"},
                            devicetest::ShimEnvironment(folder));
  EXPECT_EQ(info.exitCode, 0) << info.errors;
  EXPECT_NE(info.output.find("Disc mode is listed as: CD-DA"), std::string::npos) << info.output;
  // "  1: 00:02:00  000000 audio ..." and the lead-out as track 170.
  static const std::regex row(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) )");
  std::vector<int> starts;
  std::istringstream lines(info.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, row)) starts.push_back(std::stoi(match[2]));
  }
  std::vector<int> lengths;
  for (size_t i = 1; i < starts.size(); ++i) lengths.push_back(starts[i] - starts[i - 1]);
  return lengths;
}

// The titles of the audio dialog's rows, top to bottom.
QStringList PaneTitles(const CBurnDialog& dialog) {
  QStringList titles;
  QTreeWidget* list = dialog.FilePane()->List();
  for (int row = 0; row < list->topLevelItemCount(); ++row) titles << list->topLevelItem(row)->text(1);
  return titles;
}

// Buttons as the user sees them: clickable or grey.
std::vector<bool> ButtonsEnabled(CBurnDialog* dialog, std::initializer_list<int> ctrlIds) {
  std::vector<bool> enabled;
  for (int ctrlId : ctrlIds) enabled.push_back(FindCtrl(dialog, ctrlId)->isEnabled());
  return enabled;
}
std::vector<bool> TrackButtonsEnabled(CBurnDialog* dialog) {
  return ButtonsEnabled(dialog, {IDC_BURN_REMOVE, IDC_BURN_PROPERTIES, IDC_BURN_UP, IDC_BURN_DOWN});
}

void ClickRow(QTreeWidget* list, int row, Qt::KeyboardModifiers modifiers = {}) {
  QTreeWidgetItem* item = list->topLevelItem(row);
  ASSERT_NE(item, nullptr) << row;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(item).center());
}

// The chooser shows `folder`; the names are clicked in order, every one after the first with
// Ctrl held, and Add is pressed.
void ChooseWithCtrlClicks(CFileFolderSelect* chooser, const fs::path& folder, const std::vector<std::string>& names) {
  QSignalSpy loaded(chooser->FileModel(), &ChooserFolderModel::directoryLoaded);
  chooser->SetFolder(QString::fromStdString(folder.string()));
  QTreeView* list = chooser->ItemList();
  if (chooser->FileModel()->rowCount(list->rootIndex()) < static_cast<int>(names.size())) {
    ASSERT_TRUE(loaded.wait(20000));
  }
  QApplication::processEvents();
  for (size_t i = 0; i < names.size(); ++i) {
    const QModelIndex index = chooser->FileModel()->index(QString::fromStdString((folder / names[i]).string()));
    ASSERT_TRUE(index.isValid()) << names[i];
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                      list->visualRect(index).center());
  }
  ASSERT_EQ(list->selectionModel()->selectedRows().size(), static_cast<qsizetype>(names.size()));
  ClickCtrl(chooser, IDOK);
}

// Four music files Ctrl-clicked in one Add... become four tracks. Remove..., Properties..., Up
// and Down are grey until a row is picked in the dialog's list, tell of or move the picked track,
// and go grey again once it is removed; the burnt CD holds the tracks in the order the list showed (cd-info through the
// shim, told apart by their lengths).
TEST_F(BurnCompilationTest, AudioDialogTakesSeveralFilesAtOnceAndItsButtonsFollowTheRowPicked) {
  const fs::path music = temp_.path() / "music";
  fs::create_directories(music);
  const std::pair<const char*, int> tones[] = {{"a.wav", 40}, {"b.wav", 55}, {"c.wav", 70}, {"d.wav", 85}};
  for (const auto& [name, sectors] : tones) fs::rename(Tone(name, sectors, 440), music / name);
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  QStringList infoNames;
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_AUDIO, [&](CBurnDialog* dialog) {
    QTreeWidget* list = dialog->FilePane()->List();
    EXPECT_EQ(TrackButtonsEnabled(dialog), (std::vector<bool>{false, false, false, false}));
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    ASSERT_EQ(PaneTitles(*dialog), (QStringList{"a", "b", "c", "d"}));

    ClickRow(list, 2);
    EXPECT_EQ(TrackButtonsEnabled(dialog), (std::vector<bool>{true, true, true, true}));
    // Properties... tells of the track picked.
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_PROPERTIES));
    EXPECT_EQ(infoNames, (QStringList{"Track 3"}));
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_UP));
    EXPECT_EQ(PaneTitles(*dialog), (QStringList{"a", "c", "b", "d"}));
    // The moved track stays picked: Up again takes it further.
    ASSERT_TRUE(list->topLevelItem(1)->isSelected());
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_UP));
    EXPECT_EQ(PaneTitles(*dialog), (QStringList{"c", "a", "b", "d"}));
    ClickRow(list, 1);
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_DOWN));
    EXPECT_EQ(PaneTitles(*dialog), (QStringList{"c", "b", "a", "d"}));
    ClickRow(list, 3);
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_REMOVE));
    EXPECT_EQ(PaneTitles(*dialog), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(TrackButtonsEnabled(dialog), (std::vector<bool>{false, false, false, false}));

    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
  }, [&](QDialog* opened) {
    if (auto* chooser = qobject_cast<CFileFolderSelect*>(opened)) {
      ChooseWithCtrlClicks(chooser, music, {"a.wav", "b.wav", "c.wav", "d.wav"});
      if (chooser->isVisible()) chooser->reject();  // a failed step leaves no dialog behind
      return;
    }
    if (auto* info = qobject_cast<CFileInfoDlg*>(opened)) {
      infoNames << info->Text(IDC_INFO_NAME);
      info->reject();
      return;
    }
  }));
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  EXPECT_EQ(TrackLengthsOnDisc(burner.folder()), (std::vector<int>{70, 55, 40}));
}

// An audio CD holds 99 tracks: of 100 music files pasted into the track list the 100th is not
// added, and the user is told why.
TEST_F(BurnCompilationTest, TheHundredthMusicFileIsRefusedWithTheReason) {
  const fs::path one = Tone("one.wav", 1, 440);
  QList<QUrl> urls;
  for (int i = 0; i < 100; ++i) {
    const fs::path copy = temp_.path() / ("t" + std::to_string(i) + ".wav");
    fs::copy_file(one, copy);
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(copy.string())));
  }
  auto frame = std::make_unique<CMainFrame>();
  frame->CloseDocument();
  frame->NewAudioCdDocument(u"Audio CD");
  auto* data = new QMimeData;
  data->setUrls(urls);
  QApplication::clipboard()->setMimeData(data);
  EXPECT_TRUE(frame->RunCommand(ID_TRACK_PASTE));
  QApplication::clipboard()->clear();
  EXPECT_EQ(g_currentDocument->discLayout->trackCount, 99);
  EXPECT_EQ(boxes, std::vector<std::u16string>{
                       u"An Audio CD can only contain up to 99 tracks. Please select fewer files, then try adding them again."});
  ClearDocumentModified();
  frame.reset();
}

// An audio image opened in the window gets one more track (Add Music File(s)..., not saved): Burn
// Disc Image File burns the four tracks the window lists, not the three of the saved file, and
// its log tells their size. The disc's tracks, split by bchunk, hold the tones and the added
// file's PCM.
TEST_F(BurnCompilationTest, AnAudioImageWithATrackNotYetSavedIsBurntAsTheWindowShowsIt) {
  const fs::path bin = temp_.path() / "tones.bin";
  const fs::path cue = temp_.path() / "tones.cue";
  std::vector<std::string> pcm = devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  const fs::path added = Tone("added.wav", 120, 330);
  const fs::path raw = temp_.path() / "added.raw";
  ASSERT_EQ(RunTool({"sox", added.string(), "-t", "raw", raw.string()}).exitCode, 0);
  pcm.push_back(ReadFileBytes(raw));
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  ASSERT_EQ(frame->OpenDocument(platform::U16(cue.string())), 1);
  const int32_t savedSectors = g_currentDocument->sectorCount;
  AnswerFileDialogsWith(added);
  ASSERT_TRUE(TriggerMenuCommand(frame.get(), ID_ADD_MUSIC));
  SetFileDialogResponder({});
  ASSERT_EQ(g_currentDocument->discLayout->trackCount, 4);
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*'))) << frame->windowTitle().toStdString();
  QStringList sizeLines;
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_IMAGE_FILE, [&](CBurnDialog* dialog) {
    EXPECT_EQ(dialog->TemplateId(), IDD_BURN_IMAGE);
    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    sizeLines = dialog->LogText().split(QStringLiteral("\r\n")).filter(QStringLiteral("Image file size:"));
  }));
  // The window's document is its file again, with the track it added.
  EXPECT_EQ(g_currentDocument->sectorCount, savedSectors);
  EXPECT_EQ(g_currentDocument->discLayout->trackCount, 4);
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const std::vector<int> lengths = TrackLengthsOnDisc(burner.folder());
  ASSERT_EQ(lengths.size(), 4u);
  EXPECT_EQ(lengths.back(), 120);
  // The log tells one size, that of the tracks burnt (cd-info's lead-out), not the saved file's.
  const int burnt = std::accumulate(lengths.begin(), lengths.end(), 0);
  EXPECT_NE(burnt, savedSectors);
  ASSERT_EQ(sizeLines.size(), 1) << sizeLines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(sizeLines.front().contains(QString::fromStdString("Image file size: " + std::to_string(burnt) + " sectors,")))
      << sizeLines.front().toStdString();
  const fs::path out = temp_.path() / "out";
  fs::create_directories(out);
  ASSERT_TRUE(devices::sim::ExportBinCue(burner.folder(), (out / "disc.bin").string()));
  const auto split = RunTool({"bchunk", "-w", (out / "disc.bin").string(), (out / "disc.cue").string(), (out / "t").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const std::string wave = ReadFileBytes(out / ("t0" + std::to_string(i + 1) + ".wav"));
    ASSERT_GE(wave.size(), 44 + pcm[i].size()) << i;
    EXPECT_TRUE(wave.compare(44, pcm[i].size(), pcm[i]) == 0) << "track " << i + 1;
  }
}

// A simulated drive over a folder whose medium an outside program wrote, in the drive table for
// the life of the object.
class RegisteredDrive {
 public:
  explicit RegisteredDrive(const std::string& folder) : drive_(folder), letter_(devices::RegisterSimulatedDrive(&drive_)) {}
  ~RegisteredDrive() { devices::UnregisterSimulatedDrive(&drive_); }
  char16_t letter() const { return letter_; }
  devices::sim::SimDrive& drive() { return drive_; }

 private:
  devices::sim::SimDrive drive_;
  char16_t letter_;
};

// What xorriso says of the medium in the drive through the shim after running `commands` on it:
// its "Media blocks" overall and its "Media nwa" (0 when it prints none).
struct MediaAsXorrisoSees {
  uint64_t overall = 0;
  uint64_t nextWritable = 0;
};
MediaAsXorrisoSees XorrisoMedia(const std::string& folder, std::vector<std::string> commands) {
  std::vector<std::string> argv = {"xorriso", "-outdev", "/dev/sr7"};
  argv.insert(argv.end(), commands.begin(), commands.end());
  argv.push_back("-toc");
  const auto toc = RunTool(argv, devicetest::ShimEnvironment(folder));
  const std::string said = toc.output + toc.errors;
  EXPECT_EQ(toc.exitCode, 0) << said;
  MediaAsXorrisoSees media;
  std::smatch match;
  static const std::regex blocks(R"(Media blocks :.*, *(\d+) overall)");
  static const std::regex nwa(R"(Media nwa\s*:\s*(\d+)s)");
  if (std::regex_search(said, match, blocks)) media.overall = std::stoull(match[1]);
  if (std::regex_search(said, match, nwa)) media.nextWritable = std::stoull(match[1]);
  EXPECT_NE(media.overall, 0u) << said;
  return media;
}

// The capacity text of Burn Data Disc measures against the medium in the chosen drive (a CD-R
// holding an open session, a blank BD-R; picked with the keyboard), and once the compilation is
// appended to the CD-R counts what the disc holds, and of the files added only the new one.
// The path line names the drive.
TEST_F(BurnCompilationTest, DataDiscCapacityShowsTheMediumInTheChosenDriveAndWhatItHolds) {
  const fs::path first = temp_.path() / "first";
  fs::create_directories(first);
  testsupport::WriteFileBytes(first / "old.bin", testsupport::MakeFileContents("old", 200000));
  // xorriso writes the CD-R's first session and leaves the disc open, before the drive joins.
  const std::string cdFolder = (temp_.path() / "cd").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(cdFolder, devices::sim::kCdR));
  const MediaAsXorrisoSees cdMedia = XorrisoMedia(cdFolder, {"-close", "off", "-map", first.string(), "/", "-commit"});
  RegisteredDrive cd(cdFolder);
  SimulatedBurner bd(temp_.path() / "bd", devices::sim::kBdR);
  bd.Flush();
  const MediaAsXorrisoSees bdMedia = XorrisoMedia(bd.folder(), {});
  ASSERT_NE(cdMedia.nextWritable, 0u);
  const fs::path added = temp_.path() / "new.bin";
  testsupport::WriteFileBytes(added, testsupport::MakeFileContents("new", 30000));
  AnswerFileDialogsWith(added);

  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    auto* drives = FindCtrlAs<QComboBox>(dialog, IDC_BURN_DRIVE);
    ASSERT_EQ(drives->count(), 2);
    const auto text = [&] { return dialog->Capacity()->format().toStdString(); };
    const auto size = [](uint64_t bytes) { return platform::U8(FormatSize(bytes)); };
    const auto pick = [&](char16_t letter) {
      drives->setFocus();
      for (int tries = 0; tries < 2 && drives->currentData().toInt() != letter; ++tries) {
        QTest::keyClick(drives, drives->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
      }
      ASSERT_EQ(drives->currentData().toInt(), letter);
    };
    pick(bd.letter());
    EXPECT_EQ(text(), size(0) + " / " + size(bdMedia.overall * 2048));
    pick(cd.letter());
    EXPECT_EQ(text(), size(0) + " / " + size(cdMedia.overall * 2048));

    auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
    append->click();
    ASSERT_TRUE(append->isChecked()) << platform::U8(boxes.empty() ? u"" : boxes.back());
    EXPECT_EQ(text(), size(cdMedia.nextWritable * 2048) + " / " + size(cdMedia.overall * 2048));
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    EXPECT_EQ(text(), size(cdMedia.nextWritable * 2048 + 30000) + " / " + size(cdMedia.overall * 2048));
    const QString path = frame->NavigationBar()->EditBox()->text();
    EXPECT_TRUE(path.startsWith(QStringLiteral("Drive [") + QChar(cd.letter()) + QStringLiteral(":]\\")))
        << path.toStdString();
  }));
  ClearDocumentModified();
  frame.reset();
}

// A sequential DVD-RW that xorriso left open measures as xorriso measures it, and Append refuses
// it with the reason (sessions are added here only to media written in place): the box goes off
// again and the text stays as it was.
TEST_F(BurnCompilationTest, DataDiscCapacityOfAnOpenSequentialDvdRwAndItsAppendRefused) {
  const fs::path first = temp_.path() / "first";
  fs::create_directories(first);
  testsupport::WriteFileBytes(first / "old.bin", testsupport::MakeFileContents("old", 300000));
  const std::string folder = (temp_.path() / "dvdrw").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kDvdRwSequential));
  const MediaAsXorrisoSees media = XorrisoMedia(folder, {"-close", "off", "-map", first.string(), "/", "-commit"});
  RegisteredDrive drive(folder);

  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    const auto text = [&] { return dialog->Capacity()->format().toStdString(); };
    const std::string wanted = platform::U8(FormatSize(0)) + " / " + platform::U8(FormatSize(media.overall * 2048));
    EXPECT_EQ(text(), wanted);
    boxes.clear();
    auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
    dialogtest::MouseClick(append);
    EXPECT_FALSE(append->isChecked());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(platform::U8(boxes[0]),
              "The DVD-RW in the drive is in sequential recording mode: no session can be added to it.");
    EXPECT_EQ(text(), wanted);

    // The dialog's own session, the disc left open: the text measures the compilation
    // against the whole disc again.
    const fs::path added = temp_.path() / "new.bin";
    testsupport::WriteFileBytes(added, testsupport::MakeFileContents("new", 30000));
    AnswerFileDialogsWith(added);
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    SetFileDialogResponder({});
    ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kDvdRwSequential));
    dialogtest::MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE));
    boxes.clear();
    ASSERT_TRUE(dialogtest::BurnWithTheMouse(dialog));
    ASSERT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    EXPECT_EQ(text(), platform::U8(FormatSize(30000)) + " / " + platform::U8(FormatSize(media.overall * 2048)));
  }));
  ClearDocumentModified();
  frame.reset();
}

// A finalized BD-R (xorriso closed it through the shim) is no room for a compilation, whatever it
// holds: the capacity text of Burn Data Disc says that the disc takes no more data, not that
// what it holds is its capacity. Once the disc is taken out and a blank one put in, the text
// measures against the blank disc (xorriso's "overall"), with nothing clicked in the dialog.
TEST_F(BurnCompilationTest, DataDiscCapacityOfAFinalizedDiscAndOfTheBlankPutInItsPlace) {
  const fs::path first = temp_.path() / "first";
  fs::create_directories(first);
  testsupport::WriteFileBytes(first / "old.bin", testsupport::MakeFileContents("old", 300000));
  const std::string folder = (temp_.path() / "bd").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kBdR));
  (void)XorrisoMedia(folder, {"-close", "on", "-map", first.string(), "/", "-commit"});
  const std::string blankFolder = (temp_.path() / "blank").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(blankFolder, devices::sim::kBdR));
  const MediaAsXorrisoSees blank = XorrisoMedia(blankFolder, {});
  // The drive as the program finds it configured: each use reads the folder afresh.
  const testsupport::ScopedEnv drives("VELMORABINDER_SIM_DRIVES", folder);

  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    const auto text = [&] { return dialog->Capacity()->format().toStdString(); };
    const auto size = [](uint64_t bytes) { return platform::U8(FormatSize(bytes)); };
    EXPECT_EQ(text(), size(0) + " / the disc in the drive takes no more data");
    ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kBdR));
    const std::string wanted = size(0) + " / " + size(blank.overall * 2048);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text() == wanted; }, 10000)) << text();
  }));
  ClearDocumentModified();
  frame.reset();
}

// A session that does not fit onto an open disc is refused before anything is written, and the
// log tells only that: the drive and medium, then the refusal as the one failure line, never
// "Writing media...". xorriso (through the shim) leaves a first session open on a small disc;
// Burn Data Disc with Append ticked adds a file larger than the disc's free room; the disc keeps
// every sector it held, its tracks and its sessions.
struct TooLargeCase {
  const char* name;
  uint16_t profile;
  uint32_t capacity;  // sectors
};
class AppendThatDoesNotFit : public BurnCompilationTest, public ::testing::WithParamInterface<TooLargeCase> {};

TEST_P(AppendThatDoesNotFit, IsRefusedWithoutWritingAndTheLogSaysSo) {
  const TooLargeCase& media = GetParam();
  const fs::path first = temp_.path() / "first";
  fs::create_directories(first);
  testsupport::WriteFileBytes(first / "old.bin", testsupport::MakeFileContents("old", 200000));
  const std::string folder = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, media.profile));
  devices::sim::SimMedium blank;
  ASSERT_TRUE(devices::sim::LoadMedium(folder, &blank));
  blank.capacity = media.capacity;
  ASSERT_TRUE(devices::sim::SaveMedium(folder, blank));
  const MediaAsXorrisoSees before = XorrisoMedia(folder, {"-close", "off", "-map", first.string(), "/", "-commit"});
  ASSERT_NE(before.nextWritable, 0u);
  const std::string sectorsBefore = ReadFileBytes(fs::path(folder) / "sectors.bin");
  devices::sim::SimMedium written;
  ASSERT_TRUE(devices::sim::LoadMedium(folder, &written));
  // A sparse file: its size is what counts, nothing of it is read before the refusal.
  const fs::path big = temp_.path() / "big.bin";
  testsupport::WriteFileBytes(big, "x");
  fs::resize_file(big, uint64_t{media.capacity} * 2048);
  AnswerFileDialogsWith(big);

  QString log;
  {
    RegisteredDrive drive(folder);
    auto frame = std::make_unique<CMainFrame>();
    EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
      auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
      QTest::mouseClick(append, Qt::LeftButton, {}, QPoint(8, append->height() / 2));
      ASSERT_TRUE(append->isChecked()) << platform::U8(boxes.empty() ? u"" : boxes.back());
      QTest::mouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD), Qt::LeftButton);
      dialog->Log()->clear();
      ClickAndWait(*dialog, IDC_BURN_BURN);
      EXPECT_EQ(dialog->LastResult(), 0);
      log = dialog->LogText();
    }));
    ClearDocumentModified();
    frame.reset();
    EXPECT_TRUE(drive.drive().Save());
  }

  const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.back().contains(QStringLiteral("] There is no enough free blocks on media ("))) << log.toStdString();
  EXPECT_EQ(lines.filter(QStringLiteral("There is no enough free blocks")).size(), 1) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Writing media"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Burning failed"))) << log.toStdString();
  // The drive's record of the disc: the same sectors, the same tracks and sessions.
  devices::sim::SimMedium after;
  ASSERT_TRUE(devices::sim::LoadMedium(folder, &after));
  EXPECT_TRUE(ReadFileBytes(fs::path(folder) / "sectors.bin") == sectorsBefore) << "sectors were written";
  EXPECT_EQ(after.closedSessions, written.closedSessions);
  EXPECT_EQ(after.highWater, written.highWater);
  ASSERT_EQ(after.tracks.size(), written.tracks.size());
  for (size_t t = 0; t < after.tracks.size(); ++t) {
    EXPECT_EQ(after.tracks[t].start, written.tracks[t].start) << t;
    EXPECT_EQ(after.tracks[t].nwa, written.tracks[t].nwa) << t;
    EXPECT_EQ(after.tracks[t].closed, written.tracks[t].closed) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, AppendThatDoesNotFit,
                         ::testing::Values(TooLargeCase{"CD_R", devices::sim::kCdR, 30'000},
                                           TooLargeCase{"DVD_plus_R", devices::sim::kDvdPlusR, 4'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disc of Rock Ridge and Joliet names that xorriso wrote, one name longer than its Joliet
// takes: Rock Ridge is not read, so a session appended here would carry the cut Joliet name.
// Ticking Append asks first and names that entry (and no other); No leaves Append off and the
// disc as it was; Yes burns, and xorriso then finds the file once, under the Joliet name. Where
// every Rock Ridge name is also the Joliet name nothing is asked, unless the disc holds a symbolic
// link (an empty file in its Joliet tree): then the question names it.
struct RockRidgeCase {
  const char* name;
  std::string longName;  // "" none
  int answer;
  bool link = false;     // docs/link -> short.txt
};
class AppendOverRockRidgeNames : public BurnCompilationTest, public ::testing::WithParamInterface<RockRidgeCase> {};

TEST_P(AppendOverRockRidgeNames, AsksNamingTheEntriesWhoseNamesWouldChange) {
  const RockRidgeCase& test = GetParam();
  const fs::path first = temp_.path() / "first";
  fs::create_directories(first / "docs");
  testsupport::WriteFileBytes(first / "docs" / "short.txt", testsupport::MakeFileContents("short", 3000));
  if (!test.longName.empty()) {
    testsupport::WriteFileBytes(first / "docs" / test.longName, testsupport::MakeFileContents("long", 5000));
  }
  if (test.link) fs::create_symlink("short.txt", first / "docs" / "link");
  const bool asks = !test.longName.empty() || test.link;
  const std::string folder = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kCdR));
  (void)XorrisoMedia(folder, {"-rockridge", "on", "-joliet", "on", "-close", "off", "-map", first.string(), "/", "-commit"});
  const std::string sectorsBefore = ReadFileBytes(fs::path(folder) / "sectors.bin");
  const fs::path added = temp_.path() / "new.bin";
  testsupport::WriteFileBytes(added, testsupport::MakeFileContents("new", 20000));
  AnswerFileDialogsWith(added);
  yesNoAnswer = test.answer;

  {
    RegisteredDrive drive(folder);
    auto frame = std::make_unique<CMainFrame>();
    EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
      boxes.clear();
      auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
      dialogtest::MouseClick(append);
      if (!asks) {
        EXPECT_TRUE(boxes.empty()) << platform::U8(boxes.front());
        EXPECT_TRUE(append->isChecked());
        return;
      }
      ASSERT_EQ(boxes.size(), 1u);
      const std::string asked = platform::U8(boxes[0]);
      EXPECT_NE(asked.find("Rock Ridge"), std::string::npos) << asked;
      if (!test.longName.empty()) {
        EXPECT_NE(asked.find("\r\n/docs/" + test.longName + "\r\n"), std::string::npos) << asked;
      }
      if (test.link) {
        EXPECT_NE(asked.find("empty files"), std::string::npos) << asked;
        EXPECT_NE(asked.find("\r\n/docs/link\r\n"), std::string::npos) << asked;
      }
      EXPECT_EQ(asked.find("short.txt"), std::string::npos) << asked;
      EXPECT_EQ(append->isChecked(), test.answer == IDYES);
      if (test.answer != IDYES) return;
      dialogtest::MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
      ASSERT_TRUE(dialogtest::BurnWithTheMouse(dialog));
      EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    }));
    ClearDocumentModified();
    frame.reset();
    EXPECT_TRUE(drive.drive().Save());
  }
  if (!asks) return;
  if (test.answer != IDYES) {
    EXPECT_TRUE(ReadFileBytes(fs::path(folder) / "sectors.bin") == sectorsBefore) << "sectors were written";
    return;
  }
  ASSERT_FALSE(test.longName.empty());
  // The new session carries the names the user let it carry: the long file once, cut short.
  const auto found = RunTool({"xorriso", "-indev", "/dev/sr7", "-find", "/docs", "-type", "f"},
                             devicetest::ShimEnvironment(folder));
  ASSERT_EQ(found.exitCode, 0) << found.errors;
  std::vector<std::string> names;
  std::istringstream lines(found.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("'/docs/", 0) == 0) names.push_back(line.substr(7, line.size() - 8));
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << found.output;
  EXPECT_EQ(names[1], "short.txt");
  EXPECT_NE(names[0], test.longName);
  EXPECT_EQ(test.longName.rfind(names[0].substr(0, 40), 0), 0u) << names[0];
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AppendOverRockRidgeNames,
    ::testing::Values(RockRidgeCase{"LongNameNo", "a_name_that_rock_ridge_keeps_whole_" + std::string(50, 'k') + ".txt", IDNO},
                      RockRidgeCase{"LongNameYes", "a_name_that_rock_ridge_keeps_whole_" + std::string(50, 'k') + ".txt", IDYES},
                      RockRidgeCase{"EveryNameKept", "", IDNO},
                      RockRidgeCase{"EveryNameKeptButALink", "", IDNO, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The file names of a list pane's rows, top to bottom, and of the main file list's rows.
QStringList PaneNames(const CBurnDialog& dialog) {
  QStringList names;
  QTreeWidget* list = dialog.FilePane()->List();
  for (int row = 0; row < list->topLevelItemCount(); ++row) names << list->topLevelItem(row)->text(0);
  names.sort();
  return names;
}
QStringList MainListNames() {
  QStringList names;
  const FileListModel* model = MainFileView()->List()->Model();
  for (int row = 0; row < model->rowCount(); ++row) names << QString::fromStdU16String(model->EntryAt(row)->name.str());
  names.sort();
  return names;
}

// Two CD-Rs of the same figures (xorriso wrote each an open session of Joliet names, one file of
// the same size under another name): with Append ticked for the first, the second is put in the drive
// while the dialog is open. Without a click the dialog takes the second disc's files in place
// of the first's and the log says the disc changed; Burn then adds the session to the second
// disc, which xorriso reads with its own file and the added one, and nothing of the first.
// The disc the compilation continues stays in the drive while its identity check's read of the
// volume descriptors fails: once, and the read again finds the same disc (the dialog keeps its
// list, the log says nothing of a change); every time, and only then the disc counts as another.
TEST_F(BurnCompilationTest, AReadThatFailsOnceIsNoChangedDisc) {
  const fs::path files = temp_.path() / "files";
  fs::create_directories(files);
  testsupport::WriteFileBytes(files / "a.bin", testsupport::MakeFileContents("a", 100000));
  const std::string drive = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(drive, devices::sim::kCdR));
  (void)XorrisoMedia(drive, {"-joliet", "on", "-close", "off", "-map", files.string(), "/", "-commit"});
  const fs::path added = temp_.path() / "new.bin";
  testsupport::WriteFileBytes(added, testsupport::MakeFileContents("new", 20000));
  AnswerFileDialogsWith(added);
  const testsupport::ScopedEnv drives("VELMORABINDER_SIM_DRIVES", drive);
  // Each use of the drive opens it afresh with these faults: a medium error at the first
  // volume descriptor (sector 16), `times` times.
  const auto failReads = [&](int times) {
    std::ofstream(fs::path(drive) / "faults.txt") << "-1 16 0 " << times << " 3 0x11 0\n";
  };

  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
    dialogtest::MouseClick(append);
    ASSERT_TRUE(append->isChecked()) << platform::U8(boxes.empty() ? u"" : boxes.back());
    dialogtest::MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    const QStringList both = {"a.bin", "new.bin"};
    ASSERT_EQ(PaneNames(*dialog), both);
    dialog->Log()->clear();
    failReads(1);
    // Several checks of the disc pass meanwhile.
    QTest::qWait(6000);
    EXPECT_FALSE(dialog->LogText().contains(QStringLiteral("The disc in the drive has changed")))
        << dialog->LogText().toStdString();
    EXPECT_EQ(PaneNames(*dialog), both);
    EXPECT_TRUE(append->isChecked());
    failReads(2);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return dialog->LogText().contains(QStringLiteral("The disc in the drive has changed")) || !append->isChecked(); },
        10000))
        << dialog->LogText().toStdString();
    fs::remove(fs::path(drive) / "faults.txt");
  }));
  ClearDocumentModified();
  frame.reset();
}

TEST_F(BurnCompilationTest, ADiscSwappedForOneOfTheSameFiguresIsFollowedAtOnce) {
  const auto written = [&](const std::string& name) {
    const fs::path files = temp_.path() / ("files-" + name);
    fs::create_directories(files);
    testsupport::WriteFileBytes(files / (name + ".bin"), testsupport::MakeFileContents(name, 100000));
    const std::string folder = (temp_.path() / name).string();
    EXPECT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kCdR));
    return std::make_pair(folder, XorrisoMedia(folder, {"-joliet", "on", "-close", "off", "-map", files.string(), "/", "-commit"}));
  };
  const auto [drive, first] = written("a");
  const auto [other, second] = written("b");
  ASSERT_EQ(first.overall, second.overall);
  ASSERT_EQ(first.nextWritable, second.nextWritable);
  const fs::path added = temp_.path() / "new.bin";
  testsupport::WriteFileBytes(added, testsupport::MakeFileContents("new", 20000));
  AnswerFileDialogsWith(added);
  // The drive as the program finds it configured: each use reads the folder afresh.
  const testsupport::ScopedEnv drives("VELMORABINDER_SIM_DRIVES", drive);

  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
    dialogtest::MouseClick(append);
    ASSERT_TRUE(append->isChecked()) << platform::U8(boxes.empty() ? u"" : boxes.back());
    dialogtest::MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
    ASSERT_EQ(PaneNames(*dialog), (QStringList{"a.bin", "new.bin"}));
    dialog->Log()->clear();
    for (const auto& file : fs::directory_iterator(other)) {
      fs::copy_file(file.path(), fs::path(drive) / file.path().filename(), fs::copy_options::overwrite_existing);
    }
    const QStringList wanted = {"b.bin", "new.bin"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return PaneNames(*dialog) == wanted; }, 10000))
        << PaneNames(*dialog).join(' ').toStdString();
    EXPECT_TRUE(append->isChecked());
    EXPECT_TRUE(dialog->LogText().contains(QStringLiteral("The disc in the drive has changed")))
        << dialog->LogText().toStdString();
    boxes.clear();
    ASSERT_TRUE(dialogtest::BurnWithTheMouse(dialog));
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
    EXPECT_TRUE(boxes.empty()) << platform::U8(boxes.front());
  }));
  ClearDocumentModified();
  frame.reset();

  const fs::path read = temp_.path() / "read";
  const std::string report = devicetest::ExtractDiscThroughShim(drive, read);
  EXPECT_NE(report.find("Media summary: 2 sessions"), std::string::npos) << report;
  EXPECT_TRUE(ReadFileBytes(read / "b.bin") == testsupport::MakeFileContents("b", 100000));
  EXPECT_TRUE(ReadFileBytes(read / "new.bin") == testsupport::MakeFileContents("new", 20000));
  EXPECT_FALSE(fs::exists(read / "a.bin"));
}

// With Append ticked for a disc of Joliet names, another disc is put in the drive while the
// dialog is open: one xorriso wrote with a Rock Ridge name longer than its Joliet name. Unclicked,
// the dialog puts the same question as ticking Append does, naming that entry: Yes continues the
// new disc with its files; No leaves Append off, and the log gives that reason, not a disc that
// takes no session.
class SwapToRockRidgeNames : public BurnCompilationTest, public ::testing::WithParamInterface<int> {};

TEST_P(SwapToRockRidgeNames, AsksTheNamesQuestionAndLogsTheRealReason) {
  const std::string longName = "a_name_that_rock_ridge_keeps_whole_" + std::string(50, 'k') + ".txt";
  const auto written = [&](const std::string& name, const std::vector<std::string>& names) {
    const fs::path files = temp_.path() / ("files-" + name);
    fs::create_directories(files);
    testsupport::WriteFileBytes(files / (name + ".bin"), testsupport::MakeFileContents(name, 100000));
    std::vector<std::string> args = names;
    if (name == "b") testsupport::WriteFileBytes(files / longName, testsupport::MakeFileContents("long", 5000));
    args.insert(args.end(), {"-close", "off", "-map", files.string(), "/", "-commit"});
    const std::string folder = (temp_.path() / name).string();
    EXPECT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kCdR));
    (void)XorrisoMedia(folder, args);
    return folder;
  };
  const std::string drive = written("a", {"-joliet", "on"});
  const std::string other = written("b", {"-rockridge", "on", "-joliet", "on"});
  const testsupport::ScopedEnv drives("VELMORABINDER_SIM_DRIVES", drive);
  yesNoAnswer = GetParam();

  auto frame = std::make_unique<CMainFrame>();
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    auto* append = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND);
    dialogtest::MouseClick(append);
    ASSERT_TRUE(append->isChecked()) << platform::U8(boxes.empty() ? u"" : boxes.back());
    ASSERT_EQ(PaneNames(*dialog), (QStringList{"a.bin"}));
    dialog->Log()->clear();
    boxes.clear();
    for (const auto& file : fs::directory_iterator(other)) {
      fs::copy_file(file.path(), fs::path(drive) / file.path().filename(), fs::copy_options::overwrite_existing);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
    ASSERT_EQ(boxes.size(), 1u);
    const std::string asked = platform::U8(boxes[0]);
    EXPECT_NE(asked.find("Rock Ridge"), std::string::npos) << asked;
    EXPECT_NE(asked.find("\r\n/" + longName + "\r\n"), std::string::npos) << asked;
    const QString log = dialog->LogText();
    EXPECT_FALSE(log.contains(QStringLiteral("takes no further session"))) << log.toStdString();
    if (GetParam() == IDYES) {
      EXPECT_TRUE(append->isChecked());
      EXPECT_TRUE(PaneNames(*dialog).contains(QStringLiteral("b.bin"))) << PaneNames(*dialog).join(' ').toStdString();
      return;
    }
    EXPECT_FALSE(append->isChecked());
    EXPECT_TRUE(PaneNames(*dialog).isEmpty()) << PaneNames(*dialog).join(' ').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Rock Ridge records would change"))) << log.toStdString();
  }));
  ClearDocumentModified();
  frame.reset();
}

INSTANTIATE_TEST_SUITE_P(Answers, SwapToRockRidgeNames, ::testing::Values(IDYES, IDNO),
                         [](const auto& info) { return std::string(info.param == IDYES ? "Yes" : "No"); });

QStringList PickedNames(QTreeWidget* list) {
  QStringList names;
  for (const QTreeWidgetItem* item : list->selectedItems()) names << item->text(0);
  names.sort();
  return names;
}

// As a mouse sends it: the first click, then the second press arriving as a double click.
void DoubleClickRow(QTreeWidget* list, int row) {
  QTreeWidgetItem* item = list->topLevelItem(row);
  ASSERT_NE(item, nullptr) << row;
  const QPoint at = list->visualItemRect(item).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
  QApplication::processEvents();
}

int RowNamed(QTreeWidget* list, const QString& name) {
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    if (list->topLevelItem(row)->text(0) == name) return row;
  }
  return -1;
}

// Remove... and Properties... of Burn Data Disc act on the entries picked in its list and are
// grey while nothing is picked. Properties... shows the window's Information dialog of the
// entry; Remove... asks as the window's Delete does, keeps the file when the answer is No and
// takes it out of the dialog and the window on Yes. In a folder opened by double click in the
// dialog's list both panes stay on that folder after a removal. The burnt disc, read by xorriso
// through the shim, holds exactly the files left.
TEST_F(BurnCompilationTest, DataDiscRemoveAndPropertiesActOnThePickedEntries) {
  const fs::path files = temp_.path() / "files";
  fs::create_directories(files / "docs");
  testsupport::WriteFileBytes(files / "docs" / "inner.txt", testsupport::MakeFileContents("inner", 3000));
  testsupport::WriteFileBytes(files / "docs" / "gone.txt", testsupport::MakeFileContents("gone", 2000));
  testsupport::WriteFileBytes(files / "keep.txt", testsupport::MakeFileContents("keep", 5000));
  testsupport::WriteFileBytes(files / "drop.txt", testsupport::MakeFileContents("drop", 70000));
  fs::create_directories(files / "old");
  testsupport::WriteFileBytes(files / "old" / "x.txt", testsupport::MakeFileContents("x", 100));
  std::vector<fs::path> picks = {files / "docs", files / "old", files / "keep.txt", files / "drop.txt"};
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    if (picks.empty()) return std::nullopt;
    const fs::path next = picks.front();
    picks.erase(picks.begin());
    return FileDialogAnswer{platform::U16(next.string())};
  });
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  auto frame = std::make_unique<CMainFrame>();
  QStringList infoNames;
  EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    const auto buttons = [dialog] { return ButtonsEnabled(dialog, {IDC_BURN_REMOVE, IDC_BURN_PROPERTIES}); };
    QTreeWidget* list = dialog->FilePane()->List();
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false}));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_ADD));
    ASSERT_EQ(PaneNames(*dialog), (QStringList{"docs", "drop.txt", "keep.txt", "old"}));
    // The window picks what was added last, and so does the dialog's list.
    EXPECT_EQ(PickedNames(list), QStringList{"drop.txt"});
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true}));
    list->clearSelection();
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false}));
    EXPECT_EQ(MainFileView()->List()->SelectedRows(), std::vector<int>{});

    ClickRow(list, RowNamed(list, "drop.txt"));
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true}));
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_PROPERTIES));
    EXPECT_EQ(infoNames, (QStringList{"drop.txt"}));

    // A file and a folder picked together: No keeps both, Yes takes both, the folder also
    // out of the tree pane.
    ASSERT_EQ(dialog->TreePane()->Tree()->topLevelItem(0)->childCount(), 2);
    ClickRow(list, RowNamed(list, "old"), Qt::ControlModifier);
    ASSERT_EQ(PickedNames(list), (QStringList{"drop.txt", "old"}));
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true}));
    boxes.clear();
    yesNoAnswer = IDNO;
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_REMOVE));
    EXPECT_EQ(boxes, (std::vector<std::u16string>{u"Are you sure to delete the selected item(s)?"}));
    EXPECT_EQ(PaneNames(*dialog), (QStringList{"docs", "drop.txt", "keep.txt", "old"}));
    EXPECT_EQ(MainListNames(), (QStringList{"docs", "drop.txt", "keep.txt", "old"}));
    ASSERT_EQ(PickedNames(list), (QStringList{"drop.txt", "old"}));
    yesNoAnswer = IDYES;
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_REMOVE));
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(PaneNames(*dialog), (QStringList{"docs", "keep.txt"}));
    EXPECT_EQ(MainListNames(), (QStringList{"docs", "keep.txt"}));
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false}));
    QTreeWidgetItem* root = dialog->TreePane()->Tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("docs"));

    // Into docs by double click: the tree pane picks it and both lists show its files.
    const int docs = RowNamed(list, "docs");
    ASSERT_GE(docs, 0);
    DoubleClickRow(list, docs);
    ASSERT_EQ(PaneNames(*dialog), (QStringList{"gone.txt", "inner.txt"}));
    ASSERT_NE(dialog->TreePane()->SelectedFolder(), nullptr);
    ASSERT_NE(dialog->TreePane()->SelectedFolder()->ownEntry, nullptr);
    EXPECT_EQ(dialog->TreePane()->SelectedFolder()->ownEntry->name, u"docs");
    EXPECT_EQ(MainListNames(), (QStringList{"gone.txt", "inner.txt"}));
    ClickRow(list, RowNamed(list, "gone.txt"));
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_PROPERTIES));
    EXPECT_EQ(infoNames, (QStringList{"drop.txt", "gone.txt"}));
    ASSERT_TRUE(ClickCtrl(dialog, IDC_BURN_REMOVE));
    EXPECT_EQ(PaneNames(*dialog), (QStringList{"inner.txt"}));
    EXPECT_EQ(MainListNames(), (QStringList{"inner.txt"}));
    ASSERT_NE(dialog->TreePane()->SelectedFolder(), nullptr);
    ASSERT_NE(dialog->TreePane()->SelectedFolder()->ownEntry, nullptr);
    EXPECT_EQ(dialog->TreePane()->SelectedFolder()->ownEntry->name, u"docs");

    ClickAndWait(*dialog, IDC_BURN_BURN);
    EXPECT_EQ(dialog->LastResult(), 1) << dialog->LogText().toStdString();
  }, [&](QDialog* opened) {
    if (auto* info = qobject_cast<CFileInfoDlg*>(opened)) {
      infoNames << info->Text(IDC_INFO_NAME);
      info->reject();
      return;
    }
  }));
  SetFileDialogResponder({});
  ClearDocumentModified();
  frame.reset();

  burner.Flush();
  const fs::path read = temp_.path() / "read";
  (void)devicetest::ExtractDiscThroughShim(burner.folder(), read);
  fs::remove(files / "drop.txt");
  fs::remove_all(files / "old");
  fs::remove(files / "docs" / "gone.txt");
  EXPECT_EQ(devicetest::DiffFolders(files, read), "");
}

// The main window's Delete button follows the selection once Burn Data Disc is closed: a file
// added in the dialog and picked in its list is picked in the window's list, and Delete is
// clickable there as soon as the dialog has gone (and deletes it).
TEST_F(BurnCompilationTest, DeleteFollowsTheSelectionOnceBurnDataDiscIsClosed) {
  const fs::path kept = temp_.path() / "kept.txt";
  testsupport::WriteFileBytes(kept, testsupport::MakeFileContents("kept", 3000));
  SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  AnswerFileDialogsWith(kept);
  auto frame = std::make_unique<CMainFrame>();
  frame->show();
  QApplication::setActiveWindow(frame.get());
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  CFileListCtrl* list = MainFileView()->List();
  QTest::mouseClick(list->ActiveView()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  QApplication::processEvents();
  ASSERT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::mouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD), Qt::LeftButton);
    QTreeWidget* files = dialog->FilePane()->List();
    ASSERT_EQ(files->topLevelItemCount(), 1);
    ClickRow(files, 0);
    QTest::mouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE), Qt::LeftButton);
  }));
  SetFileDialogResponder({});
  // The window takes the focus back, then its buttons follow (a queued refresh).
  QApplication::processEvents();
  QApplication::processEvents();
  ASSERT_EQ(list->Model()->rowCount(), 1);
  ASSERT_EQ(list->SelectedRows(), std::vector<int>{0});
  CSkinToolButton* remove = frame->MainToolBar()->Button(ID_EDIT_DELETE);
  ASSERT_NE(remove, nullptr);
  ASSERT_TRUE(remove->isEnabled());
  QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
  QApplication::processEvents();
  EXPECT_EQ(list->Model()->rowCount(), 0);
  ClearDocumentModified();
  frame.reset();
}

}  // namespace
