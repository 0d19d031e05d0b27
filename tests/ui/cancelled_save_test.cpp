// A split save cancelled in the window at each question it can ask: "Next Volume" (a DAA or KVF
// set paused before each new volume), the question before a file of the chosen name is replaced,
// and the password of the encrypted archive being saved. Each answer is a click on the real
// dialog, offscreen. Whatever the user is left with opens (ztcmd reads the DAA and KVF sets back
// whole, 7z extracts the zip and 7z sets), or nothing is left and the message says the save was
// cancelled; no box is a bare path.
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <regex>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/volume_size_dialog.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;
using windowtest::U8;

enum class Question { kNextVolume, kOverwrite, kPassword, kNone };

struct Output {
  const char* type;     // as the save dialog's filter names it
  const char* name;     // typed in the save dialog
  const char* first;    // the first volume written
  bool canPause;        // the writer stops before each new volume
};

const Output kDaa{"*.daa", "set.daa", "set.part01.daa", true};
const Output kKvf{"*.kvf", "set.kvf", "set.part01.kvf", true};
const Output kZip{"*.zip", "set.zip", "set.zip.001", false};
const Output kSevenZip{"*.7z", "set.7z", "set.7z.001", false};

class CancelledSaveTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"7z", "cmp"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    WindowUserTest::SetUp();
    frame->resize(1000, 700);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    // Every box is a real one, answered by a click below.
    SetMessageBoxResponder({});
    // Data that do not compress: 600 KiB take several volumes of 128 KiB.
    std::string noise(600 * 1024, '\0');
    std::mt19937 random(58);
    for (char& c : noise) c = static_cast<char>(random());
    source = dir.path() / "src" / "noise.bin";
    fs::create_directories(source.parent_path());
    testsupport::WriteFileBytes(source, noise);
    // The encrypted source: listing it needs no password, reading its data does.
    secret = dir.path() / "secret.zip";
    const auto made = RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -tzip -pPW \"$1\" noise.bin",
                               source.parent_path().string(), secret.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [this] { AnswerWhatIsShown(); });
    poll.start();
  }
  void TearDown() override {
    poll.stop();
    SetFileDialogResponder({});
    WindowUserTest::TearDown();
  }

  static void ClickButton(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // The user at the screen: the question of the cell is cancelled, every other one is answered
  // as a user who wants the save (OK, Yes, the password); every message is read and closed.
  void AnswerWhatIsShown() {
    QWidget* shown = QApplication::activeModalWidget();
    if (shown == nullptr || !shown->isVisible() || shown == handled) return;
    if (auto* box = qobject_cast<QMessageBox*>(shown)) {
      handled = shown;
      const std::string text = box->text().toStdString();
      const bool overwrite = text.find("already exists") != std::string::npos;
      if (overwrite) ++overwriteAsked;
      if (!overwrite) messages.push_back(text);
      if (text.find("were removed:") != std::string::npos && !shotTaken) {
        shotTaken = dialogtest::Screenshot(box, "cancelled_save_message.png");
      }
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (overwrite) button = box->button(cancelAt == Question::kOverwrite ? QMessageBox::No : QMessageBox::Yes);
      if (button == nullptr) button = box->buttons().value(0);
      ClickButton(button);
    } else if (auto* next = qobject_cast<CVolumeSizeDlg*>(shown)) {
      handled = shown;
      // Cancelled at the second question: two finished volumes are there by then.
      ++nextVolumeAsked;
      const bool cancel = cancelAt == Question::kNextVolume && nextVolumeAsked == 2;
      ClickButton(qobject_cast<QAbstractButton*>(FindCtrl(next, cancel ? 2 : 1)));
    } else if (auto* password = qobject_cast<CEnterPasswordDlg*>(shown)) {
      handled = shown;
      ++passwordAsked;
      if (cancelAt == Question::kPassword) {
        ClickButton(qobject_cast<QAbstractButton*>(FindCtrl(password, 2)));
      } else {
        QTest::keyClicks(FindCtrl(password, IDC_PASSWORD_EDIT), QStringLiteral("PW"));
        ClickButton(qobject_cast<QAbstractButton*>(FindCtrl(password, 1)));
      }
    }
  }

  // Action > Split Archive: 128K, pausing after each volume where the writer can pause.
  void SplitWithPause() {
    poll.stop();
    ChooseSplitInto128KWithPause();
    ASSERT_EQ(g_currentDocument->saveOptions.splitIntoVolumes, 1);
    poll.start();
  }

  // The document to save: the encrypted zip, or a new image or archive holding the noise.
  void MakeDocument(const Output& output, bool encryptedSource) {
    if (encryptedSource) {
      OpenAndShow(secret);
    } else {
      frame->CloseDocument();
      if (output.canPause) {
        frame->NewImageDocument(u"", false);
      } else {
        const bool zip = std::string_view(output.type) == kZip.type;
        frame->NewArchiveDocument(zip ? u"new.zip" : u"new.7z", zip ? 1 : 2);
      }
      ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16(source.string())), nullptr);
    }
    SplitWithPause();
  }

  // File > Save As: the name typed, the type chosen from the dialog's filters.
  void SaveAs(const fs::path& folder, const Output& output) {
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      const QStringList filters = ToQtNameFilters(request.filters);
      int chosen = 0;
      for (int k = 0; k < filters.size() && chosen == 0; ++k) {
        if (filters[k].contains(QString::fromLatin1(output.type))) chosen = k + 1;
      }
      EXPECT_NE(chosen, 0) << output.type;
      return FileDialogAnswer{U16((folder / output.name).string()), chosen};
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetFileDialogResponder({});
  }

  static std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::directory_iterator(folder)) {
      files[item.path().filename().string()] = testsupport::ReadFileBytes(item.path());
    }
    return files;
  }

  // The set opens and holds the noise whole: ztcmd extracts a DAA or KVF set, 7z tests and
  // extracts a zip or 7z set.
  void ExpectSetOpens(const fs::path& folder, const Output& output) {
    const fs::path first = folder / output.first;
    const fs::path out = folder.parent_path() / (folder.filename().string() + ".out");
    const auto extracted =
        output.canPause
            ? RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "extract", first.string(), "/", "-od", out.string()})
            : RunTool({"7z", "x", "-bd", "-pPW", "-o" + out.string(), first.string()});
    ASSERT_EQ(extracted.exitCode, 0) << first << extracted.output << extracted.errors;
    EXPECT_EQ(RunTool({"cmp", (out / "noise.bin").string(), source.string()}).exitCode, 0) << first;
    fs::remove_all(out);
  }

  fs::path source;
  fs::path secret;
  QTimer poll;
  QPointer<QWidget> handled;
  Question cancelAt = Question::kNextVolume;
  int nextVolumeAsked = 0;
  int overwriteAsked = 0;
  int passwordAsked = 0;
  bool shotTaken = false;
  std::vector<std::string> messages;
};

TEST_F(CancelledSaveTest, WhatIsLeftOpensOrNothingIsLeftAndTheMessageSaysWhich) {
  struct Cell {
    Question question;
    Output output;
  };
  std::vector<Cell> cells;
  for (const Question question : {Question::kNextVolume, Question::kOverwrite, Question::kPassword}) {
    for (const Output& output : {kDaa, kKvf, kZip, kSevenZip}) cells.push_back({question, output});
  }
  const char* questionNames[] = {"Next Volume", "overwrite", "password"};
  int cellNumber = 0;
  for (const Cell& cell : cells) {
    const std::string label = std::string(questionNames[static_cast<int>(cell.question)]) + " x " + cell.output.name;
    SCOPED_TRACE(label);
    const fs::path folder = dir.path() / ("cell" + std::to_string(++cellNumber));
    fs::create_directories(folder);
    MakeDocument(cell.output, cell.question == Question::kPassword);
    if (HasFatalFailure()) return;

    std::map<std::string, std::string> before;
    if (cell.question == Question::kOverwrite) {
      // A set of the name is there already, written by an earlier save answered through.
      cancelAt = Question::kNone;
      SaveAs(folder, cell.output);
      ExpectSetOpens(folder, cell.output);
      before = FilesIn(folder);
      ASSERT_FALSE(before.empty());
      // The save made that set the document; the one to save now is a new one.
      MakeDocument(cell.output, false);
      if (HasFatalFailure()) return;
    }
    cancelAt = cell.question;
    nextVolumeAsked = overwriteAsked = passwordAsked = 0;
    messages.clear();
    SaveAs(folder, cell.output);

    // The question of the cell was asked where the output can ask it: a zip or 7z set is
    // written without a pause, and its save goes through whole.
    const bool asked = cell.question == Question::kNextVolume ? nextVolumeAsked > 0
                       : cell.question == Question::kOverwrite ? overwriteAsked > 0
                                                                : passwordAsked > 0;
    const bool askable = cell.question != Question::kNextVolume || cell.output.canPause;
    EXPECT_EQ(asked, askable);
    for (std::string message : messages) {
      while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
      EXPECT_FALSE(message.find('\n') == std::string::npos && message.find('/') == 0) << "a bare path: " << message;
    }
    const std::map<std::string, std::string> after = FilesIn(folder);
    const auto said = [&](const char* words) {
      return std::any_of(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.find(words) != std::string::npos; });
    };
    if (!askable) {
      ExpectSetOpens(folder, cell.output);
      EXPECT_TRUE(messages.empty()) << messages.front();
    } else if (cell.question == Question::kOverwrite) {
      // No writes nothing: the set that was there is as it was, and opens.
      EXPECT_TRUE(after == before) << "the set there was changed";
      ExpectSetOpens(folder, cell.output);
      EXPECT_TRUE(messages.empty()) << messages.front();
    } else {
      // Nothing of a set that would not open is left, under its names or hidden ones.
      std::string left;
      for (const auto& [name, bytes] : after) left += name + " ";
      EXPECT_TRUE(after.empty()) << left;
      EXPECT_TRUE(said("The save was cancelled")) << (messages.empty() ? "no message" : messages.front());
      const std::string second = std::regex_replace(cell.output.first, std::regex("part01"), "part02");
      const std::string volumes = (folder / cell.output.first).string() + "\r\n" + (folder / second).string();
      EXPECT_TRUE(said(cell.question == Question::kNextVolume ? ("were removed:\r\n" + volumes).c_str()
                                                              : "nothing was written"))
          << (messages.empty() ? "no message" : messages.front());
      EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')) || cell.question == Question::kPassword)
          << "the document was not saved";
    }
    if (g_currentDocument != nullptr) ClearDocumentModified();
  }
}

// Yes to replacing a set of the name, then Cancel at "Next Volume": the first volume had taken
// the old one's name, and the old set comes back whole, as it was.
TEST_F(CancelledSaveTest, ACancelAfterReplacingASetPutsTheOldSetBack) {
  for (const Output& output : {kDaa, kKvf}) {
    SCOPED_TRACE(output.name);
    const fs::path folder = dir.path() / (std::string("back-") + output.name);
    fs::create_directories(folder);
    MakeDocument(output, false);
    cancelAt = Question::kNone;
    SaveAs(folder, output);
    const std::map<std::string, std::string> before = FilesIn(folder);
    ASSERT_GT(before.size(), 2u);
    MakeDocument(output, false);
    cancelAt = Question::kNextVolume;
    nextVolumeAsked = overwriteAsked = 0;
    messages.clear();
    SaveAs(folder, output);
    EXPECT_EQ(overwriteAsked, 1);
    EXPECT_EQ(nextVolumeAsked, 2);
    EXPECT_TRUE(FilesIn(folder) == before) << "the old set was not put back as it was";
    ExpectSetOpens(folder, output);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("The save was cancelled."), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("the files they had replaced are back:\r\n" + (folder / output.first).string()),
              std::string::npos)
        << messages[0];
    ClearDocumentModified();
  }
}

}  // namespace
