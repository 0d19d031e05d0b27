// Task lists made from a seed whose steps ask, answered in the window as a user answers them: the
// save sheet of SAVE_AS is accepted on the path the step proposes (now and then with a password
// set, or split into volumes, on its Advanced page) or, the last one, cancelled; the Extract
// dialog of EXTRACT_DLG takes a folder typed into it or is cancelled; EXEC's question is answered
// Yes or No; an encrypted archive the list opens gets its password typed into the prompt (one
// saved by SAVE_TO or UPDATE onto a file of the user's before its files were read gets a wrong
// one first now and then, and "The password is wrong." answered OK, or Cancel, which must write
// nothing and keep the user's file). Each
// list is a file written as the file-manager menu writes one, loaded and run by the real main
// frame offscreen. What must hold for every one:
//   - the run goes to its end, or stops exactly where No or the Extract dialog's Cancel was
//     answered (a cancelled save sheet goes on), and every question it met is one the model
//     expects;
//   - every output holds exactly the files the model says (7z extracts it with the password and
//     each file equals its source), carries a password exactly when one was set (7z tests it with
//     a wrong one), and a split output is a set of volumes that 7z reads as one;
//   - every extracted folder holds exactly the files of the document, equal to their sources;
//   - the file EXEC names reaches the desktop's opener (a stand-in xdg-open);
//   - nothing else is written.
// The first EXTRACT_DLG of a process remembers its folder for every later one: all lists of the
// process answer the same folder, emptied before each list.
// A few seeds run here; VB_TASK_SEEDS=N runs N seeds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/prop_page_shell_save.h"
#include "operations/dialogs/set_password_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/task_file.h"
#include "outside/program_paths.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/task_file.h"
#include "support/tools.h"
#include "ui/dialogs_test_support.h"
#include "ui/main_frame.h"
#include "ui/startup.h"
#include "ui/task_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

// The files the ADD steps name (the first is always added, and is larger than a volume); one
// with blanks and one of 140 characters.
const std::vector<std::pair<std::string, size_t>> kSources{
    {"big.bin", 200 * 1024}, {"two words.txt", 40 * 1024}, {std::string(136, 'n') + ".txt", 3000}};
// What the encrypted archives the lists open hold (larger than a volume as well).
const std::vector<std::pair<std::string, size_t>> kLockedSources{{"k1.txt", 5000}, {"k2.bin", 200 * 1024}};
const char* const kPasswords[] = {"S3cret!", "two words"};
// The archives a list opens to save before anything read their files: names in the clear.
constexpr const char* kSavedLocked = "saved-locked";
constexpr const char* kVolumeSize = "128K";

// How the save sheet of one SAVE_AS step is answered.
struct SheetAnswer {
  bool password = false;
  bool split = false;
  bool cancel = false;  // nothing is saved, and the run goes on
};

// An output the list writes, as the model sees it.
struct Output {
  std::string path;  // as the step names it
  std::set<std::string> names;
  SheetAnswer answer;
};

// A generated list and what the model expects of it.
struct Plan {
  std::vector<std::string> lines;
  std::string password;
  std::deque<SheetAnswer> sheets;  // one per SAVE_AS the run reaches, in order
  std::deque<bool> execAnswers;    // Yes or No, per EXEC the run reaches
  std::deque<bool> extractAnswers; // OK or Cancel, per Extract dialog shown
  bool stops = false;              // an answer (No, Cancel) stops the run; nothing after runs
  std::vector<Output> outputs;
  std::map<std::string, std::set<std::string>> extracted;  // folder -> the names it holds
  std::vector<std::string> opened;                         // what EXEC hands to the opener
  int passwordPrompts = 0;                                 // at least this many password prompts
  // Files of the user's that stand at a save's target before the run, with what they hold; one
  // no output of the plan names must still hold it afterwards.
  std::map<std::string, std::string> usersFiles;
  // The save of an archive of kSavedLocked: its password prompts, typed in order ("" is Cancel);
  // its questions "The password is wrong." (OK tries again) and "already exists" (Yes replaces).
  std::deque<std::string> lockedTyped;
  std::deque<bool> tryAgainAnswers;
  std::deque<bool> replaceAnswers;
  bool givenUp = false;  // the save says it wrote nothing
};

std::vector<uint8_t> RandomBytes(const std::string& seed, size_t size) {
  std::seed_seq sequence(seed.begin(), seed.end());
  std::mt19937 rng(sequence);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
  return bytes;
}

std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& item : fs::recursive_directory_iterator(folder)) names.insert(item.path().lexically_relative(folder).string());
  return names;
}

class TaskListAnswered : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    for (const auto& [name, size] : kSources) WriteSource(Source(name), name, size);
    for (const auto& [name, size] : kLockedSources) WriteSource(Locked(name), name, size);
    for (const char* password : kPasswords) {
      for (const std::string type : {"zip", "7z"}) {
        std::vector<std::string> make{"7z", "a", "-t" + type, std::string("-p") + password};
        if (type == "7z") make.push_back("-mhe=on");
        make.push_back(LockedArchive(password, type));
        for (const auto& [name, size] : kLockedSources) make.push_back(Locked(name).string());
        const auto made = RunTool(make);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::vector<std::string> open{"7z", "a", "-t" + type, std::string("-p") + password, SavedLockedArchive(password, type)};
        for (const auto& [name, size] : kLockedSources) open.push_back(Locked(name).string());
        const auto openNames = RunTool(open);
        ASSERT_EQ(openNames.exitCode, 0) << openNames.output;
      }
    }
    // The desktop's opener, standing in: it notes what it was asked to open.
    fs::create_directory(dir_.path() / "bin");
    testsupport::WriteFileBytes(dir_.path() / "bin" / "xdg-open",
                                "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + OpenerLog().string() + "'\n");
    fs::permissions(dir_.path() / "bin" / "xdg-open", fs::perms::owner_all, fs::perm_options::replace);
    path_ = std::make_unique<testsupport::ScopedEnv>("PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH"));
    frame_ = std::make_unique<CMainFrame>();
  }

  void TearDown() override {
    SetDialogResponder({});
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame_.reset();
    g_taskList.clear();
  }

  static void WriteSource(const fs::path& path, const std::string& name, size_t size) {
    fs::create_directories(path.parent_path());
    const std::vector<uint8_t> bytes = RandomBytes(name, size);
    testsupport::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
  }

  fs::path Source(const std::string& name) const { return dir_.path() / "src" / name; }
  fs::path Locked(const std::string& name) const { return dir_.path() / "locked-src" / name; }
  std::string LockedArchive(const std::string& password, const std::string& type) const {
    return (dir_.path() / ("locked-" + std::to_string(password.size()) + "." + type)).string();
  }
  std::string SavedLockedArchive(const std::string& password, const std::string& type) const {
    return (dir_.path() / (std::string(kSavedLocked) + "-" + std::to_string(password.size()) + "." + type)).string();
  }
  fs::path OpenerLog() const { return dir_.path() / "opened.log"; }
  fs::path DialogFolder() const { return dir_.path() / "dialog-folder"; }

  // A new archive of files, saved through the sheet, then (each by chance) extracted through the
  // Extract dialog, a file opened by EXEC, an encrypted archive opened, extracted and saved
  // through the sheet again (or that sheet cancelled). Now and then EXEC is answered No or the
  // Extract dialog cancelled, which stops the run.
  Plan Generate(std::mt19937& rng, const fs::path& out) {
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    Plan plan;
    plan.password = kPasswords[rng() % std::size(kPasswords)];
    const std::string ext = chance(50) ? "zip" : "7z";
    auto saveAs = [&](const std::string& name, const std::set<std::string>& names, bool mayCancel) {
      const SheetAnswer answer{chance(50), chance(40), mayCancel && chance(25)};
      const std::string path = (out / name).string();
      plan.lines.push_back("-c SAVE_AS " + path);
      if (plan.stops) return;
      plan.sheets.push_back(answer);
      if (!answer.cancel) plan.outputs.push_back({path, names, answer});
    };
    auto exec = [&] {
      const std::string path = Source(kSources[rng() % kSources.size()].first).string();
      const bool yes = chance(88);
      plan.lines.push_back("-c EXEC " + path);
      if (plan.stops) return;
      plan.execAnswers.push_back(yes);
      if (yes) plan.opened.push_back(path);
      plan.stops = !yes;
    };
    plan.lines.push_back("-c NEW_SCD made." + ext);
    std::set<std::string> document;
    for (size_t i = 0; i < kSources.size(); ++i) {
      if (i != 0 && chance(50)) continue;
      plan.lines.push_back("-c ADD " + Source(kSources[i].first).string());
      document.insert(kSources[i].first);
    }
    // A cancelled sheet would leave the document changed, and the OPEN below would ask to save it.
    saveAs("as." + ext, document, false);
    // The saved archive is the document now; one with a password is read with the one set. The
    // dialog shows only while the process remembers no folder.
    if (chance(50)) {
      plan.lines.push_back("-c EXTRACT_DLG");
      const bool cancel = !extractFolderKnown_ && chance(15);
      if (!extractFolderKnown_) plan.extractAnswers.push_back(!cancel);
      if (cancel) plan.stops = true;
      else plan.extracted[DialogFolder().string()] = document;
      extractFolderKnown_ = extractFolderKnown_ || !cancel;
    }
    if (chance(40)) exec();
    if (chance(70)) {
      const std::string type = chance(50) ? "zip" : "7z";
      plan.lines.push_back("-c OPEN " + LockedArchive(plan.password, type));
      std::set<std::string> locked;
      for (const auto& [name, size] : kLockedSources) locked.insert(name);
      const std::string folder = (out / "y").string();
      plan.lines.push_back("-c EXTRACT_TO " + folder);
      if (!plan.stops) {
        plan.passwordPrompts = 1;
        plan.extracted[folder] = locked;
      }
      if (chance(75)) saveAs("again." + type, locked, true);
    }
    if (chance(30)) exec();
    if (chance(45)) saveLocked(plan, rng, out);
    return plan;
  }

  // An archive whose files are encrypted (its names are not) opened and written by SAVE_TO or
  // UPDATE onto a file of the user's before anything read its files: the save's read asks for the
  // password. The right one at once; a wrong one, OK to try again and the right one; a wrong
  // one and Cancel; or Cancel at the first question: given up, nothing is written, the user's
  // file is kept, the run stops, and no further question of the save follows.
  void saveLocked(Plan& plan, std::mt19937& rng, const fs::path& out) {
    const std::string type = rng() % 2 == 0 ? "zip" : "7z";
    plan.lines.push_back("-c OPEN " + SavedLockedArchive(plan.password, type));
    static const char* const kTargets[] = {"zip", "7z", "iso"};
    const std::string target = kTargets[rng() % std::size(kTargets)];
    const bool update = rng() % 2 == 0;
    const std::string users = (out / ("users." + target)).string();
    plan.usersFiles[users] = "the user's own " + target + " file\n";
    plan.lines.push_back((update ? "-c UPDATE " : "-c SAVE_TO ") + users);
    if (plan.stops) return;
    const int answers = static_cast<int>(rng() % 4);
    const std::string wrong = "not the password";
    // The password is asked before the target is looked at: given up there, nobody is asked to
    // replace the user's file.
    if (!update && answers != 3) plan.replaceAnswers.push_back(true);
    plan.passwordPrompts += answers == 1 ? 2 : 1;
    if (answers == 0) plan.lockedTyped = {plan.password};
    if (answers == 1) plan.lockedTyped = {wrong, plan.password};
    if (answers == 2) plan.lockedTyped = {wrong};
    if (answers == 3) plan.lockedTyped = {""};
    if (answers == 1 || answers == 2) plan.tryAgainAnswers.push_back(answers == 1);
    if (answers >= 2) {
      plan.givenUp = true;
      plan.stops = true;
      return;
    }
    std::set<std::string> locked;
    for (const auto& [name, size] : kLockedSources) locked.insert(name);
    // A zip or 7z keeps the archive's password; an image holds no password.
    plan.outputs.push_back({users, locked, SheetAnswer{target != "iso", false, false}});
  }

  // Answers each dialog of the run as the plan says; a question the plan does not expect is
  // noted and cancelled.
  void AnswerDialogs(Plan& plan, int* passwordPrompts) {
    SetDialogResponder([this, &plan, passwordPrompts](QDialog* dialog) {
      if (auto* sheet = qobject_cast<CPropSheet*>(dialog)) {
        if (plan.sheets.empty()) {
          unexpected_.push_back("a save sheet");
          return sheet->reject();
        }
        const SheetAnswer answer = plan.sheets.front();
        plan.sheets.pop_front();
        if (answer.cancel) return sheet->reject();
        QWidget* advanced = static_cast<QWidget*>(sheet->Advanced());
        sheet->Tabs()->setCurrentWidget(advanced);
        auto* enable = FindCtrlAs<QPushButton>(advanced, IDC_ENABLE_PASSWORD);
        // The sheet starts from the document's settings: a reopened archive may carry a password.
        if (enable->isChecked() != answer.password) enable->click();
        auto* split = FindCtrlAs<QCheckBox>(advanced, IDC_SPLIT_VOLUMES);
        if (split->isChecked() != answer.split) split->click();
        if (answer.split) FindCtrlAs<QComboBox>(advanced, IDC_VOLUME_SIZE)->setEditText(QString::fromLatin1(kVolumeSize));
        EXPECT_TRUE(ClickCtrl(sheet, 1));
        return;
      }
      if (auto* set = qobject_cast<CSetPasswordDlg*>(dialog)) {
        for (const int id : {IDC_SET_PASSWORD_EDIT, IDC_SET_PASSWORD_CONFIRM}) {
          QTest::keyClicks(FindCtrl(set, id), QString::fromStdString(plan.password));
        }
        EXPECT_TRUE(ClickCtrl(set, 1));
        return;
      }
      if (auto* prompt = qobject_cast<CEnterPasswordDlg*>(dialog)) {
        ++*passwordPrompts;
        QWidget* edit = FindCtrl(prompt, IDC_PASSWORD_EDIT);
        const auto* file = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_FILE);
        if (file != nullptr && file->text().startsWith(QLatin1String(kSavedLocked))) {
          if (plan.lockedTyped.empty()) {
            unexpected_.push_back("a password prompt of " + file->text().toStdString());
            return prompt->reject();
          }
          const std::string typed = plan.lockedTyped.front();
          plan.lockedTyped.pop_front();
          if (typed.empty()) return prompt->reject();
          QTest::keyClicks(edit, QString::fromStdString(typed));
          QTest::keyClick(edit, Qt::Key_Return);
          return;
        }
        QTest::keyClicks(edit, QString::fromStdString(plan.password));
        QTest::keyClick(edit, Qt::Key_Return);
        return;
      }
      if (auto* extract = qobject_cast<CExtractDlg*>(dialog)) {
        if (plan.extractAnswers.empty()) {
          unexpected_.push_back("the Extract dialog");
          return extract->reject();
        }
        const bool ok = plan.extractAnswers.front();
        plan.extractAnswers.pop_front();
        if (!ok) return extract->reject();
        extract->PathCombo()->setEditText(QString::fromStdString(DialogFolder().string()));
        EXPECT_TRUE(ClickCtrl(extract, 1));
        return;
      }
    });
  }

  // EXEC's question is a message box of the window, answered as the plan says. Any other box
  // the run shows is noted and closed.
  std::unique_ptr<QTimer> AnswerMessageBoxes(Plan& plan) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [this, &plan] {
      // The progress window of a save that met a wrong password keeps its list of what failed
      // open; the user reads it and closes it before the question whether to try again.
      auto* progress = qobject_cast<CProgressDlg*>(QApplication::activeModalWidget());
      if (progress != nullptr && progress->IsFinishedAndKeptOpen() && !plan.tryAgainAnswers.empty()) {
        EXPECT_TRUE(ClickCtrl(progress, IDCANCEL_CTRL));
        return;
      }
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      QAbstractButton* yes = box->button(QMessageBox::Yes);
      QAbstractButton* no = box->button(QMessageBox::No);
      if (yes != nullptr && no != nullptr && box->text().contains(QStringLiteral("A task asks to open this file:")) &&
          !plan.execAnswers.empty()) {
        const bool answer = plan.execAnswers.front();
        plan.execAnswers.pop_front();
        (answer ? yes : no)->click();
        return;
      }
      // Taking the password off a reopened archive asks first: the answer chose to.
      if (yes != nullptr && box->text() == QStringLiteral("Do you want to remove the password?")) {
        yes->click();
        return;
      }
      if (AnswerLockedSaveBox(box, plan)) return;
      unexpected_.push_back(box->text().toStdString());
      box->reject();
    });
    timer->start(20);
    return timer;
  }

  // The questions and the notice of the save of kSavedLocked: true when the box was one of them.
  static bool AnswerLockedSaveBox(QMessageBox* box, Plan& plan) {
    const auto answer = [box](std::deque<bool>& answers) {
      const bool yes = answers.front();
      answers.pop_front();
      QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
      if (button == nullptr) button = box->button(yes ? QMessageBox::Ok : QMessageBox::Cancel);
      button->click();
      return true;
    };
    if (box->text().contains(QStringLiteral("The password is wrong.")) && !plan.tryAgainAnswers.empty()) {
      return answer(plan.tryAgainAnswers);
    }
    if (box->text().contains(QStringLiteral("already exists")) && !plan.replaceAnswers.empty()) {
      return answer(plan.replaceAnswers);
    }
    if (box->text().contains(QStringLiteral("The save was cancelled; nothing was written.")) && plan.givenUp) {
      plan.givenUp = false;
      box->accept();
      return true;
    }
    return false;
  }

  fs::path OutputFolder(const std::string& name) const {
    const fs::path out = dir_.path() / name;
    fs::create_directories(out);
    fs::remove_all(DialogFolder());
    fs::remove(OpenerLog());
    return out;
  }

  // Writes the plan's lines as a task file, runs it in the window answering as planned, and
  // checks what it wrote.
  void RunAndCheck(Plan plan, const fs::path& out) {
    std::string steps;
    for (const std::string& line : plan.lines) steps += line + "\n";
    SCOPED_TRACE(steps);
    const fs::path task = dir_.path() / "task";
    testsupport::WriteTaskFile(task, plan.lines);
    ASSERT_EQ(LoadTaskFile(platform::Utf8ToUtf16(task.string())), TaskFileRefusal::kNone);
    for (const auto& [path, bytes] : plan.usersFiles) testsupport::WriteFileBytes(path, bytes);
    int passwordPrompts = 0;
    const Plan expected = plan;
    AnswerDialogs(plan, &passwordPrompts);
    const std::unique_ptr<QTimer> boxes = AnswerMessageBoxes(plan);
    unexpected_.clear();
    EXPECT_EQ(RunTaskList(*frame_), expected.stops ? TaskRunOutcome::kStopped : TaskRunOutcome::kRanToEnd);
    SetDialogResponder({});
    EXPECT_TRUE(plan.sheets.empty()) << plan.sheets.size() << " save sheets never shown";
    EXPECT_TRUE(plan.execAnswers.empty()) << plan.execAnswers.size() << " EXEC questions never asked";
    EXPECT_TRUE(plan.extractAnswers.empty()) << plan.extractAnswers.size() << " Extract dialogs never shown";
    EXPECT_TRUE(plan.lockedTyped.empty()) << plan.lockedTyped.size() << " password prompts of the save never shown";
    EXPECT_TRUE(plan.tryAgainAnswers.empty()) << "\"The password is wrong.\" never asked";
    EXPECT_TRUE(plan.replaceAnswers.empty()) << "\"already exists\" never asked";
    EXPECT_FALSE(plan.givenUp) << "the save given up never said that it wrote nothing";
    EXPECT_GE(passwordPrompts, expected.passwordPrompts);
    for (const std::string& text : unexpected_) ADD_FAILURE() << "asked: " << text;
    Check(expected, out);
  }

  void Check(const Plan& plan, const fs::path& out) {
    std::set<std::string> outputs;
    for (const Output& output : plan.outputs) {
      SCOPED_TRACE(output.path);
      const std::string first = output.answer.split ? output.path + ".001" : output.path;
      ASSERT_TRUE(fs::exists(first));
      if (output.answer.split) {
        for (int volume = 1;; ++volume) {
          char suffix[8];
          std::snprintf(suffix, sizeof suffix, ".%03d", volume);
          if (!fs::exists(output.path + suffix)) {
            EXPECT_GT(volume, 2) << "a set of one volume: the output is larger than " << kVolumeSize;
            break;
          }
          outputs.insert(fs::path(output.path + suffix).lexically_relative(out).string());
        }
      } else {
        outputs.insert(fs::path(output.path).lexically_relative(out).string());
      }
      // A wrong password opens an archive exactly when it has none.
      const auto wrong = RunTool({"7z", "t", "-pnot-it", first});
      EXPECT_EQ(wrong.exitCode == 0, !output.answer.password) << wrong.output;
      const fs::path unpacked = dir_.path() / "unpacked";
      fs::remove_all(unpacked);
      const auto extracted = RunTool({"7z", "x", "-y", "-p" + plan.password, "-o" + unpacked.string(), first});
      EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
      ExpectEqualToSources(unpacked, output.names);
    }
    for (const auto& [path, bytes] : plan.usersFiles) {
      const bool replaced = std::any_of(plan.outputs.begin(), plan.outputs.end(),
                                        [&path](const Output& output) { return output.path == path; });
      outputs.insert(fs::path(path).lexically_relative(out).string());
      if (!replaced) {
        EXPECT_EQ(testsupport::ReadFileBytes(path), bytes) << path << " was changed by a save that gave up";
      }
    }
    for (const auto& [folder, names] : plan.extracted) {
      SCOPED_TRACE(folder);
      if (fs::path(folder).parent_path() == out) {
        outputs.insert(fs::path(folder).lexically_relative(out).string());
        for (const std::string& name : names) outputs.insert(fs::path(folder).lexically_relative(out).string() + "/" + name);
      }
      ExpectEqualToSources(folder, names);
    }
    EXPECT_EQ(Tree(out), outputs);
    if (plan.extracted.count(DialogFolder().string()) == 0) {
      EXPECT_EQ(Tree(DialogFolder()), std::set<std::string>{});
    }
    // The opener runs on its own; what it was handed reaches its log a moment later.
    std::string expected;
    for (const std::string& path : plan.opened) expected += path + "\n";
    std::string logged;
    for (int wait = 0; wait < 300 && logged.size() < expected.size(); ++wait) {
      if (fs::exists(OpenerLog())) logged = testsupport::ReadFileBytes(OpenerLog());
      if (logged.size() < expected.size()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(logged, expected);
  }

  void ExpectEqualToSources(const fs::path& folder, const std::set<std::string>& names) {
    EXPECT_EQ(Tree(folder), names);
    for (const std::string& name : names) {
      const fs::path source = fs::exists(Source(name)) ? Source(name) : Locked(name);
      EXPECT_EQ(RunTool({"cmp", source.string(), (folder / name).string()}).exitCode, 0) << name;
    }
  }

  testsupport::PrivateConfigDir config_;  // the sheet's remembered options stay with this test
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> path_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::string> unexpected_;
  bool extractFolderKnown_ = false;  // an Extract dialog of this process was answered OK
};

int EnvironmentCount(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

TEST_F(TaskListAnswered, EveryAnsweredListWritesWhatItsAnswersChose) {
  const int seeds = EnvironmentCount("VB_TASK_SEEDS", 2);
  for (int seed = 1; seed <= seeds; ++seed) {
    for (int list = 0; list < 3; ++list) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", list " + std::to_string(list));
      std::mt19937 rng(static_cast<unsigned>(seed * 3 + list));
      const fs::path out = OutputFolder("out-" + std::to_string(seed) + "-" + std::to_string(list));
      RunAndCheck(Generate(rng, out), out);
    }
  }
}

// What the run above found: an archive opened with its password and saved through the sheet with
// the password taken off was written encrypted all the same.
TEST_F(TaskListAnswered, APasswordTakenOffInTheSaveSheetProtectsNothing) {
  for (const std::string type : {"zip", "7z"}) {
    SCOPED_TRACE(type);
    const fs::path out = OutputFolder("plain-" + type);
    std::set<std::string> locked;
    for (const auto& [name, size] : kLockedSources) locked.insert(name);
    Plan plan;
    plan.password = kPasswords[0];
    plan.lines = {"-c OPEN " + LockedArchive(plan.password, type), "-c SAVE_AS " + (out / ("plain." + type)).string()};
    plan.passwordPrompts = 1;
    plan.sheets.push_back({});
    plan.outputs.push_back({(out / ("plain." + type)).string(), locked, {}});
    RunAndCheck(plan, out);
  }
}

// A message box the run shows, answered by the button a user clicks; any other box is noted and
// closed. Each entry: a part of the text, and Yes (or OK) or No (or Cancel).
std::unique_ptr<QTimer> AnswerBoxes(std::deque<std::pair<std::string, bool>>* answers, std::vector<std::string>* unexpected) {
  auto timer = std::make_unique<QTimer>();
  QObject::connect(timer.get(), &QTimer::timeout, [answers, unexpected] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    const std::string text = box->text().toStdString();
    if (answers->empty() || text.find(answers->front().first) == std::string::npos) {
      unexpected->push_back(text);
      box->reject();
      return;
    }
    const bool yes = answers->front().second;
    answers->pop_front();
    QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
    if (button == nullptr) button = box->button(yes ? QMessageBox::Ok : QMessageBox::Cancel);
    button->click();
  });
  timer->start(20);
  return timer;
}

// What a user's own file at an output's name holds.
constexpr const char* kUsersFile = "the user's own file, not an archive\n";

// SAVE_AS answered on its sheet: the type the step's path names (ISO for any extension the sheet
// does not offer), another type clicked, the user's file at the target replaced or kept, and a
// step without a path, whose sheet refuses OK until a target is typed.
TEST_F(TaskListAnswered, ASaveAsStepWritesTheChosenTypeAndKeepsTheUsersFileUnlessReplaced) {
  struct Case {
    const char* what;
    std::string proposed;                 // the step's argument in the output folder; empty: none
    int typeRadio;                        // a type clicked on the sheet; 0: none
    std::optional<bool> replace;          // the user's file stands at `written`: Yes or No to replacing it
    std::string written;                  // the file the answers make; empty: none
  };
  const std::vector<Case> cases{
      {"kvf", "a.kvf", 0, std::nullopt, "a.kvf"},
      {"iso", "a.iso", 0, std::nullopt, "a.iso"},
      {"xdi clicked", "a.xdi", IDC_TYPE_XDI, std::nullopt, "a.xdi"},
      {"xdi proposed", "a.xdi", 0, std::nullopt, "a.iso"},
      {"daa proposed", "a.daa", 0, std::nullopt, "a.iso"},
      {"over the user's file, Yes", "user.zip", 0, true, "user.zip"},
      {"over the user's file, No", "user.7z", 0, false, ""},
      {"over the user's kvf, Yes", "user.kvf", 0, true, "user.kvf"},
      {"no path, one typed", "", 0, std::nullopt, "typed.zip"},
  };
  const std::set<std::string> document{kSources[0].first, kSources[1].first};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The document a case left unsaved is not asked about when the next list closes it.
    if (g_currentDocument != nullptr) ClearDocumentModified();
    const fs::path out = OutputFolder(std::string("save-as-") + std::to_string(&c - cases.data()));
    const fs::path users = out / (c.proposed.empty() ? "none" : c.proposed);
    if (c.replace) testsupport::WriteFileBytes(users, kUsersFile);
    std::vector<std::string> lines{"-c NEW_SCD made.zip"};
    for (const std::string& name : document) lines.push_back("-c ADD " + Source(name).string());
    lines.push_back(c.proposed.empty() ? "-c SAVE_AS" : "-c SAVE_AS " + (out / c.proposed).string());
    const fs::path task = dir_.path() / "task";
    testsupport::WriteTaskFile(task, lines);
    ASSERT_EQ(LoadTaskFile(platform::Utf8ToUtf16(task.string())), TaskFileRefusal::kNone);

    std::deque<std::pair<std::string, bool>> boxes;
    if (c.proposed.empty()) boxes.emplace_back("Please enter the file to save to.", true);
    if (c.replace) boxes.emplace_back("The file already exists. Do you want to overwrite it?", *c.replace);
    unexpected_.clear();
    int sheets = 0;
    SetDialogResponder([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      if (sheet == nullptr) return;
      ++sheets;
      auto* page = static_cast<QWidget*>(sheet->ShellSave());
      sheet->Tabs()->setCurrentWidget(page);
      if (c.typeRadio != 0) FindCtrlAs<QRadioButton>(page, c.typeRadio)->click();
      EXPECT_TRUE(ClickCtrl(sheet, 1));
      if (c.proposed.empty()) {
        // Refused: the sheet is still up, on the page that wants the path.
        EXPECT_TRUE(sheet->isVisible());
        QTest::keyClicks(FindCtrl(page, IDC_SAVE_TARGET), QString::fromStdString((out / "typed.zip").string()));
        EXPECT_TRUE(ClickCtrl(sheet, 1));
      }
    });
    const std::unique_ptr<QTimer> answering = AnswerBoxes(&boxes, &unexpected_);
    const TaskRunOutcome outcome = RunTaskList(*frame_);
    SetDialogResponder({});
    EXPECT_EQ(sheets, 1);
    EXPECT_TRUE(boxes.empty()) << boxes.front().first << ": never asked";
    for (const std::string& text : unexpected_) ADD_FAILURE() << "asked: " << text;
    // No keeps the user's file, and the run stops there: nothing was saved as the list asked.
    EXPECT_EQ(outcome, c.replace == false ? TaskRunOutcome::kStopped : TaskRunOutcome::kRanToEnd);

    std::set<std::string> expected;
    if (c.replace) expected.insert(c.proposed);
    if (!c.written.empty()) expected.insert(c.written);
    EXPECT_EQ(Tree(out), expected);
    if (c.replace == false) {
      EXPECT_EQ(testsupport::ReadFileBytes(users), kUsersFile);
    }
    if (c.written.empty()) continue;
    // 7z reads zip, 7z and ISO; a KVF or XDI output is converted by the console front end first.
    fs::path readable = out / c.written;
    const std::string ext = readable.extension().string();
    if (ext == ".kvf" || ext == ".xdi") {
      readable = dir_.path() / (ext == ".kvf" ? "converted.zip" : "converted.iso");
      fs::remove(readable);
      const auto converted = RunTool({kZtcmd, "convert", (out / c.written).string(), "-o", readable.string()});
      ASSERT_EQ(converted.exitCode, 0) << converted.output << converted.errors;
    }
    const auto tested = RunTool({"7z", "t", readable.string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    const fs::path unpacked = dir_.path() / "unpacked";
    fs::remove_all(unpacked);
    const auto extracted = RunTool({"7z", "x", "-y", "-o" + unpacked.string(), readable.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    ExpectEqualToSources(unpacked, document);
  }
}

// A password prompt answered: a wrong one first (then OK to try again, or Cancel), the right
// one, or Cancel at once. A 7z archive whose names are encrypted asks when OPEN reads it; a zip
// lists its names and asks when EXTRACT_TO reads the data. Only the right password extracts,
// and a run that met Cancel stops there with nothing extracted.
TEST_F(TaskListAnswered, AWrongOrCancelledPasswordStopsTheRunWithNothingExtracted) {
  struct Case {
    const char* what;
    std::string type;
    std::vector<std::string> typed;  // per prompt; "" is Cancel
    std::deque<std::pair<std::string, bool>> boxes;
    bool extracts;
  };
  const std::string wrong = "not the password";
  const std::string right = kPasswords[1];
  const std::pair<std::string, bool> tryAgain{"The password is wrong.", true};
  const std::pair<std::string, bool> giveUp{"The password is wrong.", false};
  // A cancelled prompt leaves the archive unopened, and the window says why; Cancel on "wrong"
  // needs no more words.
  const std::pair<std::string, bool> unopened{"You must input password to open this file.", true};
  const std::vector<Case> cases{
      {"7z: wrong, again, right", "7z", {wrong, right}, {tryAgain}, true},
      {"7z: wrong, then Cancel on the question", "7z", {wrong}, {giveUp}, false},
      {"7z: wrong, again, Cancel", "7z", {wrong, ""}, {tryAgain, unopened}, false},
      {"7z: Cancel", "7z", {""}, {unopened}, false},
      {"zip: Cancel", "zip", {""}, {}, false},
  };
  std::set<std::string> locked;
  for (const auto& [name, size] : kLockedSources) locked.insert(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = OutputFolder(std::string("password-") + std::to_string(&c - cases.data()));
    const fs::path folder = out / "y";
    const fs::path task = dir_.path() / "task";
    testsupport::WriteTaskFile(task, {"-c OPEN " + LockedArchive(right, c.type), "-c EXTRACT_TO " + folder.string()});
    ASSERT_EQ(LoadTaskFile(platform::Utf8ToUtf16(task.string())), TaskFileRefusal::kNone);
    std::deque<std::string> typed(c.typed.begin(), c.typed.end());
    std::deque<std::pair<std::string, bool>> boxes = c.boxes;
    unexpected_.clear();
    SetDialogResponder([&](QDialog* dialog) {
      auto* prompt = qobject_cast<CEnterPasswordDlg*>(dialog);
      if (prompt == nullptr) return;
      if (typed.empty()) {
        unexpected_.push_back("a password prompt");
        return prompt->reject();
      }
      const std::string answer = typed.front();
      typed.pop_front();
      if (answer.empty()) return prompt->reject();
      QWidget* edit = FindCtrl(prompt, IDC_PASSWORD_EDIT);
      QTest::keyClicks(edit, QString::fromStdString(answer));
      QTest::keyClick(edit, Qt::Key_Return);
    });
    const std::unique_ptr<QTimer> answering = AnswerBoxes(&boxes, &unexpected_);
    const TaskRunOutcome outcome = RunTaskList(*frame_);
    SetDialogResponder({});
    EXPECT_TRUE(typed.empty()) << typed.size() << " password prompts never shown";
    EXPECT_TRUE(boxes.empty()) << boxes.front().first << ": never asked";
    for (const std::string& text : unexpected_) ADD_FAILURE() << "asked: " << text;
    EXPECT_EQ(outcome, c.extracts ? TaskRunOutcome::kRanToEnd : TaskRunOutcome::kStopped);
    if (c.extracts) {
      ExpectEqualToSources(folder, locked);
    } else {
      EXPECT_EQ(Tree(folder), std::set<std::string>{});
    }
  }
}

// Lists whose steps would all ask (the save sheet, the Extract dialog, EXEC), damaged as files
// meet damage: zeros over the tail, a zero unit inside a line, the last line cut, the text
// written big-endian. The window started with such a file says why it was not run and shows
// none of the steps' dialogs; nothing is written.
TEST_F(TaskListAnswered, ADamagedListIsRefusedBeforeAnyOfItsStepsAsks) {
  const fs::path out = OutputFolder("damaged");
  const std::vector<std::string> lines{"-c NEW_SCD made.zip", "-c ADD " + Source(kSources[1].first).string(),
                                       "-c SAVE_AS " + (out / "as.zip").string(), "-c EXTRACT_DLG",
                                       "-c EXEC " + Source(kSources[1].first).string(),
                                       "-c SAVE_TO " + (out / "last.zip").string()};
  const fs::path whole = dir_.path() / "whole";
  testsupport::WriteTaskFile(whole, lines);
  const std::string bytes = testsupport::ReadFileBytes(whole);
  // Where the SAVE_AS line's path begins, in bytes.
  size_t inSaveAs = 0;
  for (size_t i = 0; i + 1 < lines.size() && lines[i].rfind("-c SAVE_AS", 0) != 0; ++i) inSaveAs += 2 * (lines[i].size() + 2);
  inSaveAs += 2 * std::string("-c SAVE_AS ").size();
  std::string zeroTail = bytes;
  std::fill(zeroTail.begin() + static_cast<std::ptrdiff_t>(bytes.size() - 2 * 12), zeroTail.end(), '\0');
  std::string zeroInside = bytes;
  zeroInside.insert(inSaveAs + 2 * 3, std::string(2, '\0'));
  std::string bigEndian = bytes;
  for (size_t i = 0; i + 1 < bigEndian.size(); i += 2) std::swap(bigEndian[i], bigEndian[i + 1]);
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"zeros over the tail", zeroTail, "it holds a zero character (the file is damaged)."},
      {"a zero unit inside a line", zeroInside, "it holds a zero character (the file is damaged)."},
      {"the last line cut", bytes.substr(0, bytes.size() - 2 * 6),
       "its last line does not end with a line break (the file was cut short)."},
      {"big-endian", bigEndian, "its text is not UTF-16LE."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path task = dir_.path() / "damaged-task";
    testsupport::WriteFileBytes(task, c.bytes);
    fs::permissions(task, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // The window started as the file-manager menu starts it.
    frame_.reset();
    std::string arguments[] = {"velmorabinder", "-pf", task.string()};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    PrepareWindowedStart(3, argv);
    EXPECT_TRUE(g_taskList.empty());
    std::deque<std::pair<std::string, bool>> boxes{{"\" was not run: " + c.reason, true}};
    unexpected_.clear();
    int dialogs = 0;
    SetDialogResponder([&](QDialog* dialog) {
      ++dialogs;
      dialog->reject();
    });
    const std::unique_ptr<QTimer> answering = AnswerBoxes(&boxes, &unexpected_);
    frame_ = std::make_unique<CMainFrame>();
    frame_->show();
    for (int wait = 0; wait < 500 && !boxes.empty(); ++wait) QTest::qWait(20);
    EXPECT_TRUE(boxes.empty()) << "the window never said why the file was not run";
    QTest::qWait(200);
    SetDialogResponder({});
    EXPECT_EQ(dialogs, 0);
    for (const std::string& text : unexpected_) ADD_FAILURE() << "asked: " << text;
    EXPECT_EQ(Tree(out), std::set<std::string>{});
    EXPECT_EQ(Tree(DialogFolder()), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(OpenerLog()));
  }
}

// ADD into a document that takes no files (a WIM opens read-only) tells the user so at that step
// and stops the run: the SAVE_TO after it would write the document without the files.
TEST_F(TaskListAnswered, AnAddTheDocumentCannotTakeStopsTheRunAndSaysWhy) {
  const fs::path out = OutputFolder("read-only");
  const fs::path wim = dir_.path() / "in.wim";
  const auto captured = RunTool({"wimlib-imagex", "capture", (dir_.path() / "locked-src").string(), wim.string()});
  ASSERT_EQ(captured.exitCode, 0) << captured.output << captured.errors;
  const std::string added = Source(kSources[1].first).string();
  const fs::path task = dir_.path() / "task";
  testsupport::WriteTaskFile(task, {"-c OPEN " + wim.string(), "-c ADD " + added, "-c SAVE_TO " + (out / "saved.zip").string()});
  ASSERT_EQ(LoadTaskFile(platform::Utf8ToUtf16(task.string())), TaskFileRefusal::kNone);
  std::deque<std::pair<std::string, bool>> boxes{{"The document is read-only: nothing can be added to it.", true}};
  unexpected_.clear();
  const std::unique_ptr<QTimer> answering = AnswerBoxes(&boxes, &unexpected_);
  EXPECT_EQ(RunTaskList(*frame_), TaskRunOutcome::kStopped);
  EXPECT_TRUE(boxes.empty()) << "the window never said why nothing was added";
  for (const std::string& text : unexpected_) ADD_FAILURE() << "asked: " << text;
  EXPECT_EQ(Tree(out), std::set<std::string>{});
}

}  // namespace
