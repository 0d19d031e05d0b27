// A wrong password typed where a save reads the encrypted files of the open archive (its names
// are in the clear, so the save is the first to need the password): the window says "The password
// is wrong." and, on OK, asks for it again and writes the whole file; on Cancel it says that
// nothing was written, leaves every file of the user's as it was, and keeps every item of the
// document, which the next save writes whole. Ctrl+S of the user's own zip or 7z, Save As as an
// ISO image and Tools > Convert to an ISO image over a file of the user's, answered by the real
// password dialog and message boxes.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>

#include <deque>
#include <map>
#include <set>
#include <utility>

#include "core/document_edit.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "ui/commands/command_ids.h"
#include "ui/conversion_dialogs.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunTool;
using windowtest::U16;
using windowtest::U8;

const QString kWrong = QStringLiteral("The password is wrong.");
const QString kNothingWritten = QStringLiteral("The save was cancelled; nothing was written.");

class WrongPasswordSaveTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"7z", "xorriso"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    WindowUserTest::SetUp();
    // The real message boxes, clicked as planned; the prompts get the passwords planned.
    SetMessageBoxResponder({});
    SetDialogResponder([this](QDialog* shown) { AnswerPrompt(shown); });
    boxes_.setInterval(20);
    QObject::connect(&boxes_, &QTimer::timeout, [this] { AnswerShown(); });
    boxes_.start();
  }
  void TearDown() override {
    boxes_.stop();
    SetDialogResponder({});
    SetFileDialogResponder({});
    WindowUserTest::TearDown();
  }

  // A password prompt gets the next password planned.
  void AnswerPrompt(QDialog* shown) {
    auto* prompt = qobject_cast<CEnterPasswordDlg*>(shown);
    if (prompt == nullptr) return;
    if (typed_.empty()) {
      unexpected_.push_back("a password prompt");
      prompt->reject();
      return;
    }
    QLineEdit* edit = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_EDIT);
    QTest::keyClicks(edit, QString::fromStdString(typed_.front()));
    typed_.pop_front();
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // A kept progress window is read and closed; a box is clicked as planned (OK or Cancel).
  void AnswerShown() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* progress = qobject_cast<CProgressDlg*>(modal); progress != nullptr && progress->IsFinishedAndKeptOpen()) {
      ClickCtrl(progress, IDCANCEL_CTRL);
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr || !box->isVisible()) return;
    // The question before the user's file is replaced: Yes, as planned.
    if (box->text().contains(QStringLiteral("already exists")) && replaceYes_ > 0) {
      --replaceYes_;
      QTest::mouseClick(box->button(QMessageBox::Yes) != nullptr ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok),
                        Qt::LeftButton);
      return;
    }
    if (box->text().contains(kNothingWritten)) {
      ++toldNothingWritten_;
      box->accept();
      return;
    }
    if (!box->text().contains(kWrong) || tryAgain_.empty()) {
      unexpected_.push_back(box->text().toStdString());
      box->reject();
      return;
    }
    const bool again = tryAgain_.front();
    tryAgain_.pop_front();
    QTest::mouseClick(box->button(again ? QMessageBox::Ok : QMessageBox::Cancel), Qt::LeftButton);
  }

  // The passwords typed at the prompts and the answers to "The password is wrong.", in order;
  // how many times the replacement of an existing file is agreed to.
  void Plan(std::deque<std::string> typed, std::deque<bool> tryAgain, int replaceYes = 0) {
    typed_ = std::move(typed);
    tryAgain_ = std::move(tryAgain);
    replaceYes_ = replaceYes;
    unexpected_.clear();
    toldNothingWritten_ = 0;
  }
  void ExpectPlanDone() {
    EXPECT_TRUE(typed_.empty()) << typed_.size() << " password prompts never shown";
    EXPECT_TRUE(tryAgain_.empty()) << "\"The password is wrong.\" never asked";
    EXPECT_EQ(replaceYes_, 0) << "\"already exists\" never asked";
    for (const std::string& text : unexpected_) ADD_FAILURE() << "shown: " << text;
  }

  // An archive of a.txt (in the clear) and s.txt (encrypted with PW), made by 7z.
  fs::path MakeArchive(const std::string& name, const std::string& type, const std::string& cipher) {
    const fs::path tree = dir.path() / (name + ".d");
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "a.txt", "in the clear\n");
    testsupport::WriteFileBytes(tree / "s.txt", secret_);
    const fs::path archive = dir.path() / name;
    const auto made = RunTool({"sh", "-c", "cd \"$0\" && 7z a -bd \"$2\" \"$1\" a.txt && exec 7z a -bd \"$2\" $3 -pPW \"$1\" s.txt",
                               tree.string(), archive.string(), type, cipher});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return archive;
  }

  void SaveAs(const fs::path& target) {
    SetFileDialogResponder([target](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{U16(target.string()), request.filterIndex};
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetFileDialogResponder({});
  }

  // Tools > Convert Disc Image File of `source` to an ISO image at `target`, typed into the dialog.
  void ConvertToIso(const fs::path& source, const fs::path& target) {
    SetDialogResponder([this, source, target](QDialog* shown) {
      auto* conversion = qobject_cast<CImageConversionDlg*>(shown);
      if (conversion == nullptr) return AnswerPrompt(shown);
      FindCtrlAs<QLineEdit>(conversion, IDC_CONV_SOURCE)->setText(QString::fromStdString(source.string()));
      FindCtrlAs<QComboBox>(conversion, IDC_CONV_FORMAT)->setCurrentIndex(0);
      FindCtrlAs<QLineEdit>(conversion, IDC_CONV_DESTINATION)->setText(QString::fromStdString(target.string()));
      EXPECT_TRUE(ClickCtrl(conversion, 1));
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_T, Qt::AltModifier); }, ID_CONVERT_IMAGE));
    SetDialogResponder([this](QDialog* shown) { AnswerPrompt(shown); });
  }

  // The names in `folder`.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
  }

  // The files 7z extracts from `file` with the password PW.
  std::map<std::string, std::string> Extracted(const fs::path& file) {
    const fs::path out = dir.path() / "extracted";
    fs::remove_all(out);
    const auto run = RunTool({"7z", "x", "-y", "-pPW", "-o" + out.string(), file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::string> files;
    if (!fs::exists(out)) return files;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
      if (item.is_regular_file()) files[item.path().lexically_relative(out).string()] = ReadFileBytes(item.path());
    }
    return files;
  }

  const std::string secret_ = std::string(3000, 'S');
  QTimer boxes_;
  std::deque<std::string> typed_;
  std::deque<bool> tryAgain_;
  std::vector<std::string> unexpected_;
  int toldNothingWritten_ = 0;
  int replaceYes_ = 0;
};

// Ctrl+S of the user's own archive after a rename: a wrong password and Cancel leave the file and
// the window as they were; the next Ctrl+S with a wrong password, OK and the right one writes it.
TEST_F(WrongPasswordSaveTest, CtrlSOfTheUsersArchiveAsksAgainAndGivenUpKeepsTheFile) {
  struct Case {
    const char* name;
    const char* type;
    const char* cipher;  // the switch of the encryption method, empty for the format's own
  };
  const Case cases[] = {
      {"zipcrypto.zip", "-tzip", "-mem=ZipCrypto"},
      {"aes.zip", "-tzip", "-mem=AES256"},
      {"aes.7z", "-t7z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = MakeArchive(c.name, c.type, c.cipher);
    const std::string original = ReadFileBytes(archive);
    OpenAndShow(archive);
    ClickRow(u"a.txt");
    ListKey(Qt::Key_F2);
    QLineEdit* editor = ListView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("a2.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));

    Plan({"wrong"}, {false});
    ListKey(Qt::Key_S, Qt::ControlModifier);
    ExpectPlanDone();
    EXPECT_EQ(toldNothingWritten_, 1);
    EXPECT_EQ(ReadFileBytes(archive), original) << "the file was changed";
    EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_NE(RowNamed(u"a2.txt"), -1);
    EXPECT_NE(RowNamed(u"s.txt"), -1) << "the encrypted item left the document";

    Plan({"wrong", "PW"}, {true});
    ListKey(Qt::Key_S, Qt::ControlModifier);
    ExpectPlanDone();
    EXPECT_EQ(toldNothingWritten_, 0);
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << "the save failed";
    EXPECT_EQ(RunTool({"7z", "t", "-pPW", archive.string()}).exitCode, 0);
    EXPECT_NE(RunTool({"7z", "t", "-pnot-it", archive.string()}).exitCode, 0) << "written without the password";
    const std::map<std::string, std::string> files = Extracted(archive);
    EXPECT_EQ(files.count("a2.txt"), 1u);
    ASSERT_EQ(files.count("s.txt"), 1u);
    EXPECT_EQ(files.at("s.txt"), secret_);
  }
}

// Save As an ISO image over a file of the user's: a wrong password and Cancel write nothing and
// take nothing out of the document; Save As a zip elsewhere then writes every item. A wrong one
// and OK, then the right one, replace the user's file by the whole image.
TEST_F(WrongPasswordSaveTest, SaveAsAnotherKindAsksAgainAndGivenUpKeepsEveryItem) {
  const fs::path archive = MakeArchive("one.zip", "-tzip", "-mem=ZipCrypto");
  OpenAndShow(archive);
  const std::set<std::string> items = windowtest::DocumentPaths();
  const fs::path users = dir.path() / "users.iso";
  const std::string usersBytes = "the user's own image\n";
  testsupport::WriteFileBytes(users, usersBytes);

  Plan({"WRONG"}, {false}, 1);
  SaveAs(users);
  ExpectPlanDone();
  EXPECT_EQ(toldNothingWritten_, 1);
  EXPECT_EQ(ReadFileBytes(users), usersBytes) << "the user's file was changed";
  EXPECT_EQ(windowtest::DocumentPaths(), items) << "items left the document";
  EXPECT_EQ(U8(g_currentDocument->imagePath), archive.string());

  const fs::path zip = dir.path() / "w3.zip";
  Plan({"PW"}, {});
  SaveAs(zip);
  ExpectPlanDone();
  EXPECT_EQ(U8(g_currentDocument->imagePath), zip.string());
  EXPECT_EQ(RunTool({"7z", "t", "-pPW", zip.string()}).exitCode, 0);
  const std::map<std::string, std::string> written = Extracted(zip);
  EXPECT_EQ(written.count("a.txt"), 1u);
  ASSERT_EQ(written.count("s.txt"), 1u);
  EXPECT_EQ(written.at("s.txt"), secret_);

  // The zip written is the document now; the user's archive opened again asks at the save anew.
  OpenAndShow(archive);
  Plan({"WRONG", "PW"}, {true}, 1);
  SaveAs(users);
  ExpectPlanDone();
  EXPECT_EQ(U8(g_currentDocument->imagePath), users.string());
  const fs::path padded = dir.path() / "padded.iso";
  fs::copy_file(users, padded, fs::copy_options::overwrite_existing);
  fs::resize_file(padded, fs::file_size(padded) + 4096);
  const auto found = RunTool({"xorriso", "-indev", padded.string(), "-find", "/", "-type", "f"});
  EXPECT_NE(found.output.find("'/a.txt'"), std::string::npos) << found.output << found.errors;
  EXPECT_NE(found.output.find("'/s.txt'"), std::string::npos) << found.output << found.errors;
  const std::map<std::string, std::string> image = Extracted(users);
  ASSERT_EQ(image.count("s.txt"), 1u);
  EXPECT_EQ(image.at("s.txt"), secret_);
}

// Tools > Convert of the zip to an ISO image over a file of the user's: a wrong password and
// Cancel write nothing beside it and leave it as it was; a wrong one, OK and the right one
// replace it by the whole image.
TEST_F(WrongPasswordSaveTest, ConvertAsksAgainAndGivenUpKeepsTheUsersFile) {
  const fs::path archive = MakeArchive("conv.zip", "-tzip", "-mem=AES256");
  OpenImageOf({"docs"});
  const fs::path folder = dir.path() / "converted";
  fs::create_directories(folder);
  const fs::path users = folder / "users.iso";
  const std::string usersBytes = "the user's own image\n";
  testsupport::WriteFileBytes(users, usersBytes);

  Plan({"WRONG"}, {false}, 1);
  ConvertToIso(archive, users);
  ExpectPlanDone();
  EXPECT_EQ(ReadFileBytes(users), usersBytes) << "the user's file was changed";
  EXPECT_EQ(Names(folder), std::set<std::string>{"users.iso"});

  Plan({"WRONG", "PW"}, {true}, 1);
  ConvertToIso(archive, users);
  ExpectPlanDone();
  EXPECT_EQ(Names(folder), std::set<std::string>{"users.iso"});
  const std::map<std::string, std::string> image = Extracted(users);
  EXPECT_EQ(image.count("a.txt"), 1u);
  ASSERT_EQ(image.count("s.txt"), 1u);
  EXPECT_EQ(image.at("s.txt"), secret_);
}

}  // namespace
