// The track list as a drop target and the totals of audio documents, offscreen: music files
// (sox tones) dropped on an audio CD project become tracks at the row they are dropped on, or at
// the end below the rows; the status bar counts the tracks of the project and of an audio
// BIN/CUE image, which has no folder to show, in the 2352-byte sectors the track list shows.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "burn_window_test_support.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/qt_text.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/main_frame.h"
#include "ui/status_bar.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace fs = std::filesystem;

namespace {

class TrackDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(platform::Utf16ToUtf8(text));
      return IDOK;
    });
    frame = std::make_unique<CMainFrame>();
    frame->resize(900, 640);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }
  void TearDown() override {
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
  }

  // A tone of `seconds` at `hertz` as a WAV file.
  fs::path Tone(const std::string& name, int hertz, int seconds) {
    const fs::path path = dir.path() / name;
    const auto made = testsupport::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth",
                                            std::to_string(seconds), "sine", std::to_string(hertz)});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return path;
  }

  static QTableView* Tracks() { return MainTrackView()->List()->DetailsView(); }

  // Drops the files on the track list at `at` (viewport co-ordinates) as a file manager does.
  static void DropOnTracks(const std::vector<fs::path>& files, const QPoint& at) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Tracks()->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Tracks()->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Tracks()->viewport(), &drop);
    ASSERT_TRUE(drop.isAccepted());
    // The tracks are added once the drag has ended.
    QCoreApplication::processEvents();
  }

  static std::vector<std::string> TrackFiles() {
    std::vector<std::string> names;
    const DiscLayout* layout = g_currentDocument->discLayout;
    for (int t = 0; t < layout->trackCount; ++t) {
      names.push_back(fs::path(platform::Utf16ToUtf8(layout->trackFilePath[static_cast<size_t>(t)])).filename().string());
    }
    return names;
  }

  static std::string TotalAfterRecount() {
    // The bar counts 10 ms after a change asked for it.
    g_mainFrame->StatusBar()->ScheduleUpdate();
    QTest::qWait(100);
    return platform::Utf16ToUtf8(g_mainFrame->StatusBar()->TotalText());
  }

  testsupport::TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::string> boxes;
};

TEST_F(TrackDropTest, MusicDroppedOnTheTrackListIsAddedWhereItFalls) {
  frame->CloseDocument();
  frame->NewAudioCdDocument(u"");
  ASSERT_NE(g_currentDocument, nullptr);
  ASSERT_NE(g_currentDocument->discLayout, nullptr);
  ASSERT_TRUE(Tracks()->isVisible());
  const fs::path a = Tone("a.wav", 440, 1);
  const fs::path b = Tone("b.wav", 660, 2);
  const fs::path c = Tone("c.wav", 880, 1);
  // Below the rows: at the end, in the order dropped.
  DropOnTracks({a, b}, QPoint(20, Tracks()->viewport()->height() - 5));
  EXPECT_EQ(TrackFiles(), (std::vector<std::string>{"a.wav", "b.wav"}));
  // On the second row: before that track.
  const QPoint second = Tracks()->visualRect(MainTrackView()->List()->Model()->index(1, 0)).center();
  DropOnTracks({c}, second);
  EXPECT_EQ(TrackFiles(), (std::vector<std::string>{"a.wav", "c.wav", "b.wav"}));
  EXPECT_EQ(MainTrackView()->List()->SelectedRows(), (std::vector<int>{1}));
  EXPECT_NE(g_currentDocument->modifiedMask, 0u);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  // Four seconds of audio: 300 sectors of 2352 bytes in the total.
  const std::string total = TotalAfterRecount();
  EXPECT_EQ(total.rfind("Total 3 objects, ", 0), 0u) << total;
  EXPECT_NE(total.find("(705,600 bytes)"), std::string::npos) << total;
}

// An audio BIN/CUE opened with File > Open: the track list shows each track's size in whole
// 2352-byte sectors (450 and 850 sectors: 1033 KB and 1952 KB), and the status bar counts the
// same bytes, in its total and for the two rows picked with the mouse (Shift held for the
// second): 1,300 x 2,352 = 3,057,600 bytes both.
TEST_F(TrackDropTest, AnAudioImageCountsItsTracksAsTheTrackListShowsThem) {
  std::string pcm;
  const int sectors[] = {450, 850};
  for (int i = 0; i < 2; ++i) {
    const fs::path raw = dir.path() / ("tone" + std::to_string(i) + ".raw");
    // The rate goes before -n: the length in samples counts at the null input's rate.
    ASSERT_EQ(testsupport::RunTool({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", "-L",
                                    raw.string(), "synth", std::to_string(sectors[i] * 588) + "s", "sine",
                                    std::to_string(440 * (i + 1))}).exitCode, 0);
    pcm += testsupport::ReadFileBytes(raw);
  }
  ASSERT_EQ(pcm.size(), 1300u * 2352);
  testsupport::WriteFileBytes(dir.path() / "tones.bin", pcm);
  testsupport::WriteFileBytes(dir.path() / "tones.cue", "FILE \"tones.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                        "  TRACK 02 AUDIO\n    INDEX 01 00:06:00\n");
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::Utf8ToUtf16((dir.path() / "tones.cue").string())};
  });
  ASSERT_TRUE(dialogtest::TriggerMenuCommand(frame.get(), ID_FILE_OPEN));
  SetFileDialogResponder({});
  ASSERT_NE(g_currentDocument, nullptr);
  ASSERT_TRUE(Tracks()->isVisible());
  const QAbstractItemModel* rows = Tracks()->model();
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(rows->index(0, 5).data().toString(), QStringLiteral("1033 KB"));
  EXPECT_EQ(rows->index(1, 5).data().toString(), QStringLiteral("1952 KB"));

  const std::string total = TotalAfterRecount();
  EXPECT_EQ(total.rfind("Total 2 objects, ", 0), 0u) << total;
  EXPECT_NE(total.find("(3,057,600 bytes)"), std::string::npos) << total;
  QTest::mouseClick(Tracks()->viewport(), Qt::LeftButton, {}, Tracks()->visualRect(rows->index(0, 1)).center());
  QTest::mouseClick(Tracks()->viewport(), Qt::LeftButton, Qt::ShiftModifier, Tracks()->visualRect(rows->index(1, 1)).center());
  ASSERT_EQ(MainTrackView()->List()->SelectedRows(), (std::vector<int>{0, 1}));
  (void)TotalAfterRecount();
  const std::string selected = platform::Utf16ToUtf8(g_mainFrame->StatusBar()->SelectedText());
  EXPECT_EQ(selected.rfind("Selected 2 objects, ", 0), 0u) << selected;
  EXPECT_NE(selected.find("(3,057,600 bytes)"), std::string::npos) << selected;
}

}  // namespace
