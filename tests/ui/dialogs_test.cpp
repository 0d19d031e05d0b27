// The operation dialogs driven offscreen with scripted answers: extraction through the Extract
// dialog and the progress dialog against osirrox, the five answers of the file-exists question
// asked by a running job, Pause then Cancel, a job that leaves messages, the path history, and
// screenshots of the dialogs in the build folder.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/prompts.h"
#include "core/services.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/run_file_choice_dialog.h"
#include "operations/extraction_engine.h"
#include "operations/open_image_file.h"
#include "operations/selected_items.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// The ASSERT ends only this function, not the test that called it. A failing tool is recorded as a
// failure and the caller runs on, so callers still have to check what they got, as the tests do
// with the document from OpenIso.
void RunOk(const std::vector<std::string>& argv) {
  const auto result = testsupport::RunTool(argv, {"TZ=UTC"});
  ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.errors << result.output;
}

// An empty string means the trees are equal. Otherwise the text of diff comes back, so that
// comparing the result with "" prints the differences in the failure message.
std::string DiffTrees(const fs::path& a, const fs::path& b) {
  const auto result = testsupport::RunTool({"diff", "-r", a.string(), b.string()});
  return result.exitCode == 0 ? std::string() : result.output + result.errors;
}

void Screenshot(QWidget* widget, const char* name) {
  EXPECT_TRUE(dialogtest::Screenshot(widget, name)) << name;
}

// Shared ground of the dialog tests. The program keeps its job settings in globals that outlive a
// test, so SetUp puts them back before each test and TearDown removes the responder and the open
// document. A global that is not listed in SetUp has to be restored by the test that changes it.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    InstallDialogServices(nullptr);
    g_consoleMode = false;
    g_lastErrorCode = ERR_NONE;
    g_overwriteMode = -1;
    g_overwriteAll = 0;
    g_extractAllFiles = 0;
    g_extractBaseFolder = nullptr;
  }
  void TearDown() override {
    // The responders capture locals of their test by reference. Left installed, one could be
    // called by a later test's dialog when those locals are gone.
    SetDialogResponder(nullptr);
    CloseCurrentDocument();
    g_extractBaseFolder = nullptr;
    g_lastErrorCode = ERR_NONE;
  }

  // An image of `tree` written by xorriso, opened as the current document.
  ImageDocument* OpenIso(const fs::path& tree) {
    const fs::path iso = dir_.path() / "t.iso";
    RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long", "-o", iso.string(), tree.string()});
    // Kept so that a test can run osirrox on the same image the program has opened.
    iso_ = iso;
    CloseCurrentDocument();
    ImageDocument* doc = ::OpenImageFile(U16(iso.string()), 0, 0, 0);
    g_currentDocument = doc;
    // When the image does not open, the current document becomes null and the current folder stays
    // as it was. The caller gets the null and must stop there.
    if (doc != nullptr) g_currentFolder = doc->rootFolder;
    return doc;
  }

  testsupport::TempDir dir_;
  fs::path iso_;
};

// Answers every Extract dialog with `folder` and OK; leaves progress dialogs alone.
DialogResponder ExtractTo(const fs::path& folder, std::deque<int>* fileAnswers = nullptr,
                          std::vector<std::string>* asked = nullptr) {
  // The folder is copied into the closure, but the answer queue and the list of asked names are
  // held by pointer. Both must live until the last dialog of the run has closed.
  return [folder, fileAnswers, asked](QDialog* dialog) {
    if (auto* extract = qobject_cast<CExtractDlg*>(dialog)) {
      extract->PathCombo()->setEditText(QString::fromStdString(folder.string()));
      ClickCtrl(extract, 1);
    } else if (auto* exists = qobject_cast<CFileExistsDlg*>(dialog)) {
      // Noted before the button is clicked, so the list holds the questions in the order the job
      // asked them.
      if (asked != nullptr) asked->push_back(FindCtrlAs<QLabel>(exists, IDC_EXISTING_NAME)->text().toStdString());
      // With no answer queue, or one that has run empty, the question is answered with Cancel. An
      // unexpected question then ends the job instead of leaving the test waiting at an open
      // dialog.
      int answer = ANSWER_CANCEL;
      if (fileAnswers != nullptr && !fileAnswers->empty()) {
        answer = fileAnswers->front();
        fileAnswers->pop_front();
      }
      // Indexed by the answer value itself, so the order of the buttons here must follow the
      // numbering of the ANSWER_ constants.
      static constexpr int kButtonOf[] = {IDC_ANSWER_YES, IDC_ANSWER_NO, IDC_ANSWER_YES_ALL, IDC_ANSWER_NO_ALL,
                                          IDC_ANSWER_CANCEL};
      ClickCtrl(exists, kButtonOf[answer]);
    }
  };
}

// Extracts one folder and one file through the dialogs and compares the result with what osirrox
// takes from the same image. The comparison covers names and contents, as diff -r sees them.
TEST_F(DialogsTest, ExtractingASelectionEqualsOsirrox) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "a");
  testsupport::MakeStandardFixtureTree(tree / "a");
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    // Files with a semicolon in their name are removed before the image is written, so neither
    // side of the comparison contains them.
    if (e.path().filename().string().find(';') != std::string::npos) fs::remove(e.path());
  }
  // 70000 bytes are 34 full blocks of 2048 and 368 bytes of a 35th. A copy that wrote whole blocks
  // would come out too long and show in the diff.
  testsupport::WriteFileBytes(tree / "top.txt", testsupport::MakeFileContents("top", 70000));
  // In the image but not in the selection. If it were extracted, diff would report it as present
  // in one tree only.
  testsupport::WriteFileBytes(tree / "left-out.txt", "not selected");
  ImageDocument* doc = OpenIso(tree);
  ASSERT_NE(doc, nullptr);

  const fs::path expected = dir_.path() / "expected";
  fs::create_directories(expected);
  RunOk({"osirrox", "-indev", iso_.string(), "-extract", "/a", (expected / "a").string(), "-extract", "/top.txt",
         (expected / "top.txt").string()});

  const fs::path out = dir_.path() / "out";
  // The output folder is not created here, unlike the expected one. The extraction has to make it,
  // or the diff below fails.
  SetDialogResponder(ExtractTo(out));
  CSelectedItemList list;
  TreeEntry* a = FindEntryByName(doc->rootFolder, u"a");
  TreeEntry* top = FindEntryByName(doc->rootFolder, u"top.txt");
  ASSERT_TRUE(a != nullptr && a->folder != nullptr && top != nullptr);
  // A folder goes into the list through its folder object and brings its contents with it, while a
  // single file is added as an entry.
  list.AddTreeEntry(a->folder);
  list.AddItem(top);
  g_extractBaseFolder = doc->rootFolder;
  ASSERT_EQ(ExtractWithDialog(nullptr, list), 1);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
  EXPECT_EQ(DiffTrees(expected, out), "");
  // Once the call is back, no operation window may be left behind: a later question would
  // otherwise be directed at a dialog that is gone.
  EXPECT_EQ(g_progressWindow.load(), nullptr);
  EXPECT_TRUE(g_activeProgressDlg.isNull());
}

// One script of answers and what it must leave on disk. In the first case, yes, no, yes to all,
// three questions are asked: the first file is replaced, the second kept, the third replaced, and
// the fourth replaced without a question.
struct AnswerCase {
  const char* name;
  std::vector<int> answers;
  size_t questions;           // how many times the job asked
  std::vector<bool> replaced;  // per question in order: the file was overwritten
  bool othersReplaced;        // files never asked about
  int errorCode;
};

// Four files of the image already exist in the output folder with the text "old", and one in a
// subfolder does not. What each file contains afterwards shows whether it was overwritten.
TEST_F(DialogsTest, TheFiveAnswersOfTheFileExistsQuestion) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "sub");
  for (int i = 1; i <= 4; ++i) {
    testsupport::WriteFileBytes(tree / ("f" + std::to_string(i) + ".txt"), "new " + std::to_string(i));
  }
  testsupport::WriteFileBytes(tree / "sub" / "fresh.txt", "fresh");
  ImageDocument* doc = OpenIso(tree);
  ASSERT_NE(doc, nullptr);

  const AnswerCase cases[] = {
      {"yes, no, yes to all", {ANSWER_YES, ANSWER_NO, ANSWER_YES_ALL}, 3, {true, false, true}, true, ERR_NONE},
      {"no to all", {ANSWER_NO_ALL}, 1, {false}, false, ERR_NONE},
      {"no each time", {ANSWER_NO, ANSWER_NO, ANSWER_NO, ANSWER_NO}, 4, {false, false, false, false}, false, ERR_NONE},
      {"cancel", {ANSWER_CANCEL}, 1, {false}, false, ERR_CANCELLED},
  };
  int run = 0;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so files replaced in one case cannot pass for results of
    // the next.
    const fs::path out = dir_.path() / ("out" + std::to_string(run++));
    fs::create_directories(out);
    for (int i = 1; i <= 4; ++i) testsupport::WriteFileBytes(out / ("f" + std::to_string(i) + ".txt"), "old");
    std::deque<int> answers(c.answers.begin(), c.answers.end());
    std::vector<std::string> asked;
    SetDialogResponder(ExtractTo(out, &answers, &asked));
    // The cases share these globals within one test, and SetUp does not run between them. Without
    // the reset, an answer for all files or an error could carry over into the next case.
    g_lastErrorCode = ERR_NONE;
    g_overwriteMode = -1;
    CSelectedItemList list;
    list.AddTreeEntry(doc->rootFolder);
    g_extractBaseFolder = doc->rootFolder;
    // The return value is 1 for the cancelled case too. Whether the job was cancelled is told by
    // g_lastErrorCode, checked next.
    ASSERT_EQ(ExtractWithDialog(nullptr, list), 1);
    EXPECT_EQ(g_lastErrorCode.load(), c.errorCode);
    ASSERT_EQ(asked.size(), c.questions);
    // An answer left over would mean the job asked less often than the script expects.
    EXPECT_TRUE(answers.empty());
    // The expectations go by the order of the questions, not by file number, so the test does not
    // depend on which file the job reaches first.
    for (size_t q = 0; q < asked.size(); ++q) {
      const fs::path file = asked[q];
      ASSERT_EQ(file.parent_path(), out);
      // The number is cut from the file name: f3.txt has the stem "f3", which gives "3", and a
      // replaced file must then read "new 3".
      const std::string number = file.stem().string().substr(1);
      EXPECT_EQ(testsupport::ReadFileBytes(file), c.replaced[q] ? "new " + number : "old") << file;
    }
    for (int i = 1; i <= 4; ++i) {
      const fs::path file = out / ("f" + std::to_string(i) + ".txt");
      // Files that were asked about have been checked above. What remains was decided by an
      // earlier answer for all files, or left alone after a cancel.
      if (std::find(asked.begin(), asked.end(), file.string()) != asked.end()) continue;
      EXPECT_EQ(testsupport::ReadFileBytes(file), c.othersReplaced ? "new " + std::to_string(i) : "old") << file;
    }
    // A file that did not exist is written without a question, unless the job was cancelled.
    EXPECT_EQ(fs::exists(out / "sub" / "fresh.txt"), c.errorCode == ERR_NONE);
  }
}

TEST_F(DialogsTest, EscapeInTheFileExistsDialogAnswersCancelAndShowsBothFiles) {
  const fs::path disk = dir_.path() / "there.bin";
  testsupport::WriteFileBytes(disk, std::string(1536, 'x'));
  ImageDocument* doc = NewIsoDocument();
  ASSERT_NE(doc, nullptr);
  // Closing works on the current document, which at this point is still the previous one. The new
  // document is made current only afterwards, or it would be the one closed.
  CloseCurrentDocument();
  g_currentDocument = doc;
  TreeEntry* folder = NewFolderEntry(doc, doc->rootFolder, u"dir");
  ASSERT_NE(folder, nullptr);
  TreeEntry* entry = NewFileEntry(doc, folder->folder, u"there.bin", 2048, 0);
  ASSERT_NE(entry, nullptr);
  const uint8_t date[7] = {121, 3, 4, 5, 6, 7, 0};
  // The date goes straight into the entry's directory record. The label is later compared with the
  // same seven bytes run through FormatDisplayDate.
  std::copy(date, date + 7, entry->isoRecord.begin() + ISO_REC_DATE);

  QString existingSize, replacingName, replacingSize, replacingDate, question;
  bool questionsComeHere = false, busyWhileShown = false;
  // Everything is read while the dialog is open and kept in locals, because the dialog no longer
  // exists when the call below returns.
  SetDialogResponder([&](QDialog* dialog) {
    // A second question of the job would be posted to this dialog, and the meter skips the
    // time the user spends here.
    questionsComeHere = g_progressWindow.load() == static_cast<OperationWindow>(dialog);
    busyWhileShown = g_modalBusy.load() == 1;
    existingSize = FindCtrlAs<QLabel>(dialog, IDC_EXISTING_SIZE)->text();
    replacingName = FindCtrlAs<QLabel>(dialog, IDC_REPLACING_NAME)->text();
    replacingSize = FindCtrlAs<QLabel>(dialog, IDC_REPLACING_SIZE)->text();
    replacingDate = FindCtrlAs<QLabel>(dialog, IDC_REPLACING_DATE)->text();
    question = FindCtrlAs<QLabel>(dialog, IDC_QUESTION)->text();
    dialog->adjustSize();
    Screenshot(dialog, "file_exists_dialog.png");
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  DialogOperationServices services;
  // The service is called directly, with no job and no progress dialog running, so
  // g_progressWindow is null before the question and must be null again after it.
  const int answer =
      services.ShowFileExistsDialog(1, nullptr, u"The file already exists. Do you want to overwrite it?",
                                    U16(disk.string()), entry);
  EXPECT_EQ(answer, ANSWER_CANCEL);
  EXPECT_TRUE(questionsComeHere);
  EXPECT_TRUE(busyWhileShown);
  EXPECT_EQ(question.toStdString(), "The file already exists. Do you want to overwrite it?");
  EXPECT_EQ(existingSize.toStdU16String(), FormatFileExistsSize(1536));
  // The check above uses the program's own formatter on both sides. This one compares with fixed
  // text, so a mistake in the formatter itself would show.
  EXPECT_NE(existingSize.indexOf(u"(1,536 bytes)"_qs), -1) << existingSize.toStdString();
  EXPECT_EQ(replacingName.toStdString(), "/dir/there.bin");
  EXPECT_NE(replacingSize.indexOf(u"(2,048 bytes)"_qs), -1) << replacingSize.toStdString();
  EXPECT_EQ(replacingDate.toStdU16String(), FormatDisplayDate(date));
  EXPECT_EQ(g_progressWindow.load(), nullptr) << "the saved operation window is back";
}

// ---------------------------------------------------------------------------------------------

std::atomic<int> g_slowJobPausedSeen{0};
// 0 while the job has not ended, 1 when it ran through all its rounds, -1 when it stopped on a
// cancel. Atomic because the job writes it while the dialog's thread is handling timers and
// clicks.
std::atomic<int> g_slowJobOutcome{0};

// Adds 150 every 10 ms, so the total of 50000 is reached after 334 rounds, about 3.3 seconds. The
// test cancels after 0.9 seconds, well before that.
int SlowJob(ProgressCallbacks* callbacks) {
  CallSetTotal(callbacks, 50000);
  CallSetItem(callbacks, u"/folder/some file.bin");
  for (int i = 0; i < 6000; ++i) {  // at most a minute
    // Read before CheckJobCancelled, so a pause is noted even if that call holds the job until the
    // pause ends.
    if (callbacks != nullptr && callbacks->paused.load() != 0) g_slowJobPausedSeen = 1;
    if (CheckJobCancelled(callbacks) == 0) {
      g_slowJobOutcome = -1;
      // Finished is reported on both ways out of the job, because the dialog relies on it to learn
      // that the work is over.
      CallFinished(callbacks, g_lastErrorCode.load());
      return 0;
    }
    CallAddDone(callbacks, 150);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_slowJobOutcome = 1;
  CallFinished(callbacks, 0);
  return 1;
}

// Cancel is clicked while the job is still paused, without Continue first. A pause that kept the
// job from seeing the cancel would break the time bound below.
TEST_F(DialogsTest, PauseThenCancelEndsTheJobPromptly) {
  g_slowJobPausedSeen = 0;
  g_slowJobOutcome = 0;
  QString pausedText;
  std::chrono::steady_clock::time_point cancelledAt;
  SetDialogResponder([&](QDialog* dialog) {
    auto* progress = qobject_cast<CProgressDlg*>(dialog);
    if (progress == nullptr) return;
    // The dialog pointer is captured by value because the variable ends with the responder, long
    // before the timer fires. The test's own locals may go by reference, as they last until Run
    // has returned.
    QTimer::singleShot(400, progress, [&, progress] {
      ClickCtrl(progress, IDC_PAUSE);
      pausedText = FindCtrlAs<QPushButton>(progress, IDC_PAUSE)->text();
    });
    QTimer::singleShot(900, progress, [&, progress] {
      Screenshot(progress, "progress_dialog.png");
      cancelledAt = std::chrono::steady_clock::now();
      ClickCtrl(progress, IDCANCEL_CTRL);
    });
  });
  g_extractBaseFolder = nullptr;
  CProgressDlg dialog;
  dialog.mode = PROGRESS_MODE_EXTRACT;
  dialog.job = SlowJob;
  dialog.sourcePath = u"/images/sample.iso";
  dialog.destination = u"/home/user/out";
  dialog.Run();
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(pausedText.toStdString(), "Continue");
  EXPECT_EQ(g_slowJobPausedSeen.load(), 1);
  EXPECT_EQ(g_slowJobOutcome.load(), -1) << "the job saw the cancel";
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  // Far below the minute the job would need to run out by itself, so a dialog that merely waited
  // for the end would fail here.
  EXPECT_LT(ended - cancelledAt, std::chrono::seconds(20)) << "generous bound";
  EXPECT_EQ(g_progressWindow.load(), nullptr);
}

// A clock moved by hand. The dialog reads its time from here, so minutes can pass in the test
// without waiting for them.
std::atomic<uint64_t> g_fakeNowMs{1000000};
uint64_t FakeNow() { return g_fakeNowMs.load(); }

// Lets the dialog's timer run until `done` holds (or a generous number of rounds passed).
template <typename Condition>
void PumpUntil(Condition done) {
  // Gives up after 500 rounds of 20 ms, about ten seconds, and reports nothing itself. The
  // caller's later comparison has to reveal that the condition was not met.
  for (int round = 0; round < 500 && !done(); ++round) QTest::qWait(20);
}

// Works on a total it never reaches until it is cancelled (at most a minute).
int EndlessJob(ProgressCallbacks* callbacks) {
  // The minute's 6000 rounds add 900000 at most, far from the total of 2^40, so the job cannot
  // complete before the test has finished with the clock.
  CallSetTotal(callbacks, uint64_t{1} << 40);
  for (int i = 0; i < 6000; ++i) {
    if (CheckJobCancelled(callbacks) == 0) break;
    CallAddDone(callbacks, 150);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CallFinished(callbacks, g_lastErrorCode.load());
  return 0;
}

TEST_F(DialogsTest, PausedTimeIsNotElapsedAndTheTitleSaysPaused) {
  g_fakeNowMs = 1000000;
  SetProgressClock(&FakeNow);
  QString runningTitle, pausedTitle, resumedTitle, elapsedBeforePause, elapsedAfter;
  bool backgroundEnabled = true;
  SetDialogResponder([&](QDialog* dialog) {
    auto* progress = qobject_cast<CProgressDlg*>(dialog);
    if (progress == nullptr) return;
    auto* elapsed = FindCtrlAs<QLabel>(progress, IDC_ELAPSED);
    backgroundEnabled = FindCtrl(progress, IDC_BACKGROUND)->isEnabled();
    runningTitle = progress->windowTitle();
    // Three seconds of work by the clock (the first second's sample may fall on the dialog's
    // start, which the rate skips).
    for (int second = 1; second <= 2; ++second) {
      // Slightly more than a second per step, so that each step makes a new clock text due. The
      // wait after it lets the dialog's timer run and see the new time.
      g_fakeNowMs += 1001;
      QTest::qWait(150);
    }
    g_fakeNowMs += 1001;
    PumpUntil([&] { return elapsed->text() == QStringLiteral("00:00:03"); });
    elapsedBeforePause = elapsed->text();
    ClickCtrl(progress, IDC_PAUSE);
    pausedTitle = progress->windowTitle();
    // Three steps of 1001 ms came before the pause and one follows it, which makes 4004 ms of work
    // and "00:00:04". Were the pause counted, the text would be "00:10:04".
    g_fakeNowMs += 600000;  // ten minutes paused
    // Real time in which the dialog's timer ticks while paused, so an update that wrongly took in
    // the pause would have its chance to happen.
    QTest::qWait(250);
    ClickCtrl(progress, IDC_PAUSE);
    resumedTitle = progress->windowTitle();
    g_fakeNowMs += 1001;
    // Waits for some change and not for the right text, so a wrong value ends the wait at once and
    // is shown by the comparison below.
    PumpUntil([&] { return elapsed->text() != elapsedBeforePause; });
    elapsedAfter = elapsed->text();
    ClickCtrl(progress, IDCANCEL_CTRL);
  });
  CProgressDlg dialog;
  dialog.mode = PROGRESS_MODE_EXTRACT;
  dialog.job = EndlessJob;
  dialog.sourcePath = u"/images/sample.iso";
  dialog.Run();
  // The clock setting is global and this clock stands still from now on, so it has to be taken out
  // before other dialogs run.
  SetProgressClock(nullptr);
  EXPECT_EQ(elapsedBeforePause.toStdString(), "00:00:03");
  EXPECT_EQ(elapsedAfter.toStdString(), "00:00:04") << "ten paused minutes are not elapsed time";
  EXPECT_FALSE(runningTitle.contains(QStringLiteral("Paused"))) << runningTitle.toStdString();
  EXPECT_EQ(pausedTitle, runningTitle + QStringLiteral(" - Paused"));
  EXPECT_EQ(resumedTitle, runningTitle);
  // Offscreen there is no system tray: the job has no background to go to.
  EXPECT_EQ(backgroundEnabled, QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_FALSE(backgroundEnabled);
}

// Reports two messages and then finishes without an error. It is the messages alone that keep the
// dialog open, as QuietJob differs from it only in having none.
int JobWithMessages(ProgressCallbacks* callbacks) {
  CallSetTotal(callbacks, 10);
  AddProgressMessage(u"First problem");
  AddProgressMessage(u"Second problem");
  CallSetDone(callbacks, 10);
  CallFinished(callbacks, 0);
  return 1;
}

int QuietJob(ProgressCallbacks* callbacks) {
  CallSetTotal(callbacks, 10);
  CallSetDone(callbacks, 10);
  CallFinished(callbacks, 0);
  return 1;
}

TEST_F(DialogsTest, AJobThatReportsAMessageLeavesTheDialogOpenWithClose) {
  // The starting values are the opposite of what is expected for each flag, so the checks fail if
  // the timer below never finds the dialog kept open.
  struct Seen {
    bool keptOpen = false;
    QString cancelText, copied;
    bool pauseEnabled = true, backgroundEnabled = true, cancelEnabled = false;
    int messages = 0;
  } seen;
  SetDialogResponder([&](QDialog* dialog) {
    auto* progress = qobject_cast<CProgressDlg*>(dialog);
    if (progress == nullptr) return;
    // The moment at which the dialog is finished and kept open is not known in advance, so it is
    // polled. As a child of the dialog, the timer goes away with it.
    auto* poll = new QTimer(progress);
    QObject::connect(poll, &QTimer::timeout, progress, [&, progress, poll] {
      if (!progress->IsFinishedAndKeptOpen()) return;
      // Stopped first, so that events handled during the screenshot or the click cannot start this
      // block a second time.
      poll->stop();
      seen.keptOpen = true;
      seen.cancelText = FindCtrlAs<QPushButton>(progress, IDCANCEL_CTRL)->text();
      seen.cancelEnabled = FindCtrl(progress, IDCANCEL_CTRL)->isEnabled();
      seen.pauseEnabled = FindCtrl(progress, IDC_PAUSE)->isEnabled();
      seen.backgroundEnabled = FindCtrl(progress, IDC_BACKGROUND)->isEnabled();
      seen.messages = progress->MessageCount();
      seen.copied = progress->MessagesText();
      Screenshot(progress, "progress_dialog_messages.png");
      // The button now means Close, and clicking it is what lets Run return.
      ClickCtrl(progress, IDCANCEL_CTRL);
    });
    poll->start(20);
  });
  {
    CProgressDlg dialog;
    dialog.mode = PROGRESS_MODE_EXTRACT;
    dialog.job = JobWithMessages;
    dialog.sourcePath = u"/images/sample.iso";
    dialog.destination = u"/home/user/out";
    dialog.Run();
  }
  EXPECT_TRUE(seen.keptOpen);
  EXPECT_EQ(seen.cancelText.toStdString(), "Close");
  EXPECT_TRUE(seen.cancelEnabled);
  EXPECT_FALSE(seen.pauseEnabled);
  EXPECT_FALSE(seen.backgroundEnabled);
  EXPECT_EQ(seen.messages, 2);
  EXPECT_EQ(seen.copied.toStdString(), "First problem\r\nSecond problem\r\n");

  // Without messages the dialog ends by itself after the job's Finished.
  seen = Seen{};
  CProgressDlg quiet;
  quiet.mode = PROGRESS_MODE_EXTRACT;
  quiet.job = QuietJob;
  quiet.Run();
  EXPECT_FALSE(seen.keptOpen);
  EXPECT_FALSE(quiet.isVisible());
}

// ---------------------------------------------------------------------------------------------

TEST_F(DialogsTest, ExtractPathHistoryKeepsEightNewestFirstWithoutDuplicates) {
  CHistoryList history(u"ExtractPath", CExtractDlg::kHistoryCapacity);
  history.Load();
  // Nine paths go into a list that holds eight, so the oldest, p1, drops out. The dialog is not
  // handed this list, so AddItem must have stored the paths for it to show them.
  for (int i = 1; i <= 9; ++i) history.AddItem(u"/tmp/p" + std::u16string(1, static_cast<char16_t>(u'0' + i)));

  std::vector<std::string> shown;
  bool stayedOpenOnBlank = false;
  SetDialogResponder([&](QDialog* dialog) {
    auto* extract = qobject_cast<CExtractDlg*>(dialog);
    if (extract == nullptr) return;
    for (int i = 0; i < extract->PathCombo()->count(); ++i) shown.push_back(extract->PathCombo()->itemText(i).toStdString());
    extract->PathCombo()->setEditText(u"   "_qs);
    ClickCtrl(extract, 1);
    // Taken between the two clicks on OK: the blank path must leave the dialog open, and the same
    // responder then gives it a real one.
    stayedOpenOnBlank = extract->isVisible();
    // Differs from the stored p3 in case only. The history treats both as the same path: the new
    // spelling goes to the front and the old one is removed, so there are still eight entries.
    extract->PathCombo()->setEditText(u"/TMP/P3"_qs);
    extract->adjustSize();
    Screenshot(extract, "extract_dialog.png");
    ClickCtrl(extract, 1);
  });
  CExtractDlg dialog;
  ASSERT_EQ(RunModalDialog(&dialog), QDialog::Accepted);
  EXPECT_EQ(shown, (std::vector<std::string>{"/tmp/p9", "/tmp/p8", "/tmp/p7", "/tmp/p6", "/tmp/p5", "/tmp/p4",
                                             "/tmp/p3", "/tmp/p2"}));
  EXPECT_TRUE(stayedOpenOnBlank) << "a path of spaces is empty";
  EXPECT_EQ(dialog.ChosenPath(), u"/TMP/P3");
  CHistoryList after(u"ExtractPath", CExtractDlg::kHistoryCapacity);
  after.Load();
  ASSERT_EQ(after.Items().size(), 8u);
  EXPECT_EQ(after.Items()[0], u"/TMP/P3");
  EXPECT_EQ(std::count_if(after.Items().begin(), after.Items().end(),
                          [](const std::u16string& s) { return s == u"/tmp/p3"; }),
            0);
  EXPECT_EQ(after.Items()[1], u"/tmp/p9");
}

// Runs the dialog without an extraction, so the chosen folder need not exist. Only the path and
// the options it leaves in the globals are checked.
TEST_F(DialogsTest, WholeDocumentExtractionChecksAllFilesAndOptionsReachTheEngine) {
  g_extractAllFiles = 1;
  // Starts at 1 so that the 0 expected below can come only from the dialog.
  g_overwriteSilently = 1;
  bool selectedEnabled = true, allChecked = false;
  SetDialogResponder([&](QDialog* dialog) {
    selectedEnabled = FindCtrl(dialog, IDC_EXTRACT_SELECTED)->isEnabled();
    allChecked = FindCtrlAs<QRadioButton>(dialog, IDC_EXTRACT_ALL)->isChecked();
    qobject_cast<CExtractDlg*>(dialog)->PathCombo()->setEditText(u"  /somewhere  "_qs);
    ClickCtrl(dialog, IDC_OPEN_FOLDER_AFTER);
    ClickCtrl(dialog, IDC_OVERWRITE_EXISTING);
    ClickCtrl(dialog, 1);
  });
  CExtractDlg dialog;
  ASSERT_EQ(RunModalDialog(&dialog), QDialog::Accepted);
  EXPECT_FALSE(selectedEnabled);
  EXPECT_TRUE(allChecked);
  EXPECT_EQ(dialog.ChosenPath(), u"/somewhere");
  EXPECT_EQ(g_extractAllFiles, 1);
  EXPECT_EQ(g_overwriteSilently, 0);
  EXPECT_EQ(g_openFolderAfterExtract, 1);
  EXPECT_EQ(g_overwriteAll, 1);
  g_extractAllFiles = 0;
  // SetUp does not reset this one, so without this line the later tests would run with it still
  // on.
  g_openFolderAfterExtract = 0;
  g_overwriteAll = 0;
}

// Stands in for the folder chooser. It accepts the call only with the expected title and "/" as
// the starting folder, which the dialog must supply when its path is empty. Any other call returns
// -1 and leaves the folder unchanged, which the test then notices.
int FakeBrowser(QWidget*, std::u16string_view title, std::u16string* folder) {
  if (title != u"Select the folder to extract to:" || *folder != u"/") return -1;
  *folder = u"/chosen/by/browser";
  return 0;
}

TEST_F(DialogsTest, BrowsePutsTheChosenFolderFirst) {
  SetFolderBrowser(FakeBrowser);
  std::string first;
  SetDialogResponder([&](QDialog* dialog) {
    auto* extract = qobject_cast<CExtractDlg*>(dialog);
    extract->PathCombo()->setEditText(QString());
    ClickCtrl(extract, IDC_EXTRACT_BROWSE);
    // Read before OK is clicked, so it shows that Browse itself put the folder into the list.
    first = extract->PathCombo()->itemText(0).toStdString();
    ClickCtrl(extract, 1);
  });
  CExtractDlg dialog;
  ASSERT_EQ(RunModalDialog(&dialog), QDialog::Accepted);
  SetFolderBrowser(nullptr);
  EXPECT_EQ(first, "/chosen/by/browser");
  EXPECT_EQ(dialog.ChosenPath(), u"/chosen/by/browser");
}

TEST_F(DialogsTest, PasswordDialogAnswersThroughThePromptService) {
  SetDialogResponder([](QDialog* dialog) {
    auto* edit = FindCtrlAs<QLineEdit>(dialog, IDC_PASSWORD_EDIT);
    EXPECT_FALSE(FindCtrl(dialog, 1)->isEnabled()) << "OK waits for a password";
    edit->setText(u"s3cret é"_qs);
    // The prompt was given the full path, /data/secret.7z, but the dialog shows the file name
    // alone.
    EXPECT_EQ(FindCtrlAs<QLineEdit>(dialog, IDC_PASSWORD_FILE)->text().toStdString(), "secret.7z");
    ClickCtrl(dialog, 1);
  });
  int result = 0;
  std::u16string password;
  PromptArgs args;
  args.contextText = u"/data/secret.7z";
  // The return value tells whether the prompt could be put at all. Which button was pressed comes
  // back in result, 1 for OK and 2 for Cancel.
  ASSERT_EQ(RequestUserPrompt(PROMPT_PASSWORD, args, &result, &password), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(password, u"s3cret é");

  SetDialogResponder([](QDialog* dialog) { ClickCtrl(dialog, 2); });
  password = u"unchanged";
  RequestUserPrompt(PROMPT_PASSWORD, args, &result, &password);
  EXPECT_EQ(result, 2);
}

// Typing goes into the password at once, also when the question comes again after a wrong one.
TEST_F(DialogsTest, PasswordDialogTakesTheKeysInItsPasswordField) {
  std::vector<std::u16string> typed;
  SetDialogResponder([&](QDialog* dialog) {
    dialog->activateWindow();
    QApplication::setActiveWindow(dialog);
    // The keys go to whatever widget has the focus instead of to the password field by its id. The
    // text arrives in the field only if the dialog gave it the focus.
    QWidget* focus = dialog->focusWidget();
    ASSERT_NE(focus, nullptr);
    // The count of earlier rounds makes the texts differ, pw0 and then pw1, so text left over from
    // the first dialog would be seen in the second.
    QTest::keyClicks(focus, QStringLiteral("pw%1").arg(typed.size()));
    typed.push_back(FindCtrlAs<QLineEdit>(dialog, IDC_PASSWORD_EDIT)->text().toStdU16String());
    QTest::keyClick(focus, Qt::Key_Return);
  });
  PromptArgs args;
  args.contextText = u"/data/secret.7z";
  for (int attempt = 0; attempt < 2; ++attempt) {
    int result = 0;
    std::u16string password;
    ASSERT_EQ(RequestUserPrompt(PROMPT_PASSWORD, args, &result, &password), 0);
    EXPECT_EQ(result, 1) << "Enter is OK";
    EXPECT_EQ(password, attempt == 0 ? u"pw0" : u"pw1");
  }
  EXPECT_EQ(typed, (std::vector<std::u16string>{u"pw0", u"pw1"}));
}

TEST_F(DialogsTest, RunFileChoiceOffersExtractingFirst) {
  struct Case {
    int click;     // a radio button to choose, or 0
    int button;    // 1 OK, 2 Cancel
    int result;
    int choice;
  };
  // The third case chooses the other button and then cancels: the dialog must still report its
  // default, so a choice counts only when confirmed with OK.
  const Case cases[] = {{0, 1, QDialog::Accepted, IDC_EXTRACT_ALL_FIRST},
                        {IDC_RUN_DIRECTLY, 1, QDialog::Accepted, IDC_RUN_DIRECTLY},
                        {IDC_RUN_DIRECTLY, 2, QDialog::Rejected, IDC_EXTRACT_ALL_FIRST}};
  for (const Case& c : cases) {
    QString shownName;
    SetDialogResponder([&](QDialog* dialog) {
      shownName = FindCtrlAs<QLineEdit>(dialog, IDC_RUN_FILE_NAME)->text();
      if (c.click != 0) ClickCtrl(dialog, c.click);
      ClickCtrl(dialog, c.button);
    });
    CRunFileChoiceDlg dialog(u"setup.exe");
    EXPECT_EQ(RunModalDialog(&dialog), c.result);
    EXPECT_EQ(dialog.Choice(), c.choice);
    EXPECT_EQ(shownName.toStdString(), "setup.exe");
  }
}

}  // namespace
