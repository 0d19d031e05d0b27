// The image conversion dialogs offscreen, answered by script: DAA to ISO and ISO to XDI with a
// password, the outputs checked with cmp and with diff -r of what ztcmd extracts from them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/conversion_dialogs.h"
#include "ui/dialogs_test_support.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

// VB_BIN_DIR has to be a string literal supplied by the build. The same tool serves as the
// reference converter in one test and as the extractor in another.
const std::string kZtcmd = std::string(VB_BIN_DIR) + "/ztcmd";

// Each test first scripts the answer with a dialog responder, then calls RunConversionCommand,
// which opens the dialog that the responder fills in and closes. Message boxes raised on the way
// are collected in boxes. GoogleTest builds a new fixture per test, so the folder, frame and boxes
// start fresh.
class ConversionDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    // A static initializer runs once per process, so the library is loaded and the modules
    // registered a single time although SetUp runs before every test.
    static const bool engines = [] {
      LoadArchiveLibrary(0);
      RegisterBuiltinModules();
      return true;
    }();
    (void)engines;
    // Installed before the frame is built, so a box raised during construction is recorded too.
    // The text arrives as a view and is copied into a string, because the tests read it after the
    // call has ended.
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return IDOK;
    });
    frame = std::make_unique<CMainFrame>();
    fs::create_directories(dir.path() / "src" / "sub");
    testsupport::WriteFileBytes(dir.path() / "src" / "one.txt", testsupport::MakeFileContents("one", 40000));
    testsupport::WriteFileBytes(dir.path() / "src" / "sub" / "two.bin", testsupport::MakeFileContents("two", 100000));
    // -J adds Joliet names, which keep lower case. Plain ISO 9660 names could come back changed
    // and make the later diff -r fail.
    const auto made = RunTool({"xorriso", "-as", "mkisofs", "-J", "-o", Path("source.iso"), Path("src")});
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(made.exitCode, 0) << made.errors;
  }

  // Both responders hold this and must be gone before the fixture dies. The message responder goes
  // last, so a box raised while the frame is destroyed still gets an answer.
  void TearDown() override {
    SetDialogResponder({});
    frame.reset();
    SetMessageBoxResponder({});
  }

  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }

  // Fills the dialog's fields and presses OK.
  void Answer(int operation, const std::string& source, const std::string& destination, int format,
              const std::string& password, const std::string& confirmation) {
    // The strings are captured by copy: the dialog opens after Answer has returned, when
    // temporaries such as Path("back.iso") no longer exist.
    SetDialogResponder([=, this](QDialog* dialog) {
      auto* conversion = qobject_cast<CImageConversionDlg*>(dialog);
      if (conversion == nullptr) return;  // the progress dialog closes itself
      EXPECT_EQ(conversion->Operation(), operation);
      FindCtrlAs<QLineEdit>(conversion, IDC_CONV_SOURCE)->setText(QString::fromStdString(source));
      // Changing the format rewrites the destination from the source name, so the destination is
      // typed after it.
      if (auto* combo = FindCtrlAs<QComboBox>(conversion, IDC_CONV_FORMAT)) combo->setCurrentIndex(format);
      FindCtrlAs<QLineEdit>(conversion, IDC_CONV_DESTINATION)->setText(QString::fromStdString(destination));
      if (!password.empty()) {
        // click() toggles, so a box that is already checked must be left alone.
        if (auto* on = FindCtrlAs<QCheckBox>(conversion, IDC_CONV_PASSWORD_ON); on != nullptr && !on->isChecked()) on->click();
        FindCtrlAs<QLineEdit>(conversion, IDC_CONV_PASSWORD)->setText(QString::fromStdString(password));
        FindCtrlAs<QLineEdit>(conversion, IDC_CONV_PASSWORD_CONFIRM)->setText(QString::fromStdString(confirmation));
      }
      // Taken before OK, which may close the dialog. Operation 3 gives conversion_dialog_3.png.
      const std::string shot = "conversion_dialog_" + std::to_string(operation) + ".png";
      EXPECT_TRUE(dialogtest::Screenshot(conversion, shot.c_str()));
      EXPECT_TRUE(ClickCtrl(conversion, 1));
      // A refused OK leaves the dialog open: close it so the test goes on.
      if (conversion->isVisible()) conversion->reject();
    });
  }

  TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
};

TEST_F(ConversionDialogsTest, DaaToIsoGivesAnImageOfTheSameFiles) {
  const auto daa = RunTool({kZtcmd, "convert", Path("source.iso"), "-o", Path("packed.daa")});
  ASSERT_EQ(daa.exitCode, 0) << daa.output << daa.errors;
  // Converted from the same packed.daa the dialog gets, so both sides of the byte comparison start
  // from one input.
  const auto reference = RunTool({kZtcmd, "convert", Path("packed.daa"), "-o", Path("reference.iso")});
  ASSERT_EQ(reference.exitCode, 0) << reference.output << reference.errors;
  Answer(3, Path("packed.daa"), Path("back.iso"), 0, "", "");
  ASSERT_EQ(RunConversionCommand(*frame, 3), 0);
  // The dialog's conversion writes what the console's does, and 7z reads the source's files.
  const auto same = RunTool({"cmp", Path("reference.iso"), Path("back.iso")});
  EXPECT_EQ(same.exitCode, 0) << same.output;
  // 7z wants the output folder attached to -o, without a space.
  const auto unpacked = RunTool({"7z", "x", "-o" + Path("out"), Path("back.iso")});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output;
  // diff -r exits with 0 only if both trees hold the same names and the same contents.
  const auto compared = RunTool({"diff", "-r", Path("src"), Path("out")});
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

TEST_F(ConversionDialogsTest, IsoToXdiWithAPasswordExtractsTheSameFiles) {
  Answer(1, Path("source.iso"), Path("locked.xdi"), 0, "secret", "secret");
  ASSERT_EQ(RunConversionCommand(*frame, 1), 0);
  // The result is checked by its extracted files, which are compared with the source tree.
  const auto extracted = RunTool({kZtcmd, "extract", Path("locked.xdi"), "/", "-od", Path("out"), "-password", "secret"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
  const auto compared = RunTool({"diff", "-r", Path("src"), Path("out")});
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

TEST_F(ConversionDialogsTest, RefusedAnswersKeepTheDialogAndWriteNothing) {
  struct Case {
    std::string source, destination, password, confirmation;
    std::u16string message;
  };
  // Each row breaks one rule and is otherwise acceptable; the last, for example, has valid names
  // but the passwords "a" and "b".
  const std::vector<Case> cases{
      {"", Path("x.xdi"), "", "", u"Please input the source file name."},
      {Path("source.iso"), "", "", "", u"Please input the destination file name."},
      {Path("source.iso"), Path("source.iso"), "", "", u"The source file name and destination file name can not be same."},
      {Path("source.iso"), Path("x.xdi"), "a", "b", u"The two passwords do not match."},
  };
  for (const Case& c : cases) {
    boxes.clear();
    Answer(1, c.source, c.destination, 0, c.password, c.confirmation);
    // The refused OK leaves the dialog open, the responder rejects it, and the command returns -1
    // where a finished conversion returns 0.
    EXPECT_EQ(RunConversionCommand(*frame, 1), -1);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), c.message);
  }
  // Checked but empty: the password can't be empty.
  boxes.clear();
  // Answer can't script this case: with an empty password it skips the password block and never
  // checks the box.
  SetDialogResponder([this](QDialog* dialog) {
    auto* conversion = qobject_cast<CImageConversionDlg*>(dialog);
    if (conversion == nullptr) return;
    FindCtrlAs<QLineEdit>(conversion, IDC_CONV_SOURCE)->setText(QString::fromStdString(Path("source.iso")));
    FindCtrlAs<QLineEdit>(conversion, IDC_CONV_DESTINATION)->setText(QString::fromStdString(Path("x.xdi")));
    FindCtrlAs<QCheckBox>(conversion, IDC_CONV_PASSWORD_ON)->click();
    EXPECT_TRUE(ClickCtrl(conversion, 1));
    conversion->reject();
  });
  EXPECT_EQ(RunConversionCommand(*frame, 1), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"The password can't be empty.");
  // One check at the end covers the rows that name x.xdi as well as the empty password, since they
  // share this destination.
  EXPECT_FALSE(fs::exists(Path("x.xdi")));
}

// The dialog is built directly and never run, so no responder is needed; setting the fields
// triggers its updates at once.
TEST_F(ConversionDialogsTest, BinOutputTakesItsExtensionAndNeedsNoPassword) {
  CImageConversionDlg dialog(3, frame.get());
  FindCtrlAs<QLineEdit>(&dialog, IDC_CONV_SOURCE)->setText(QString::fromStdString(Path("disc")));
  FindCtrlAs<QComboBox>(&dialog, IDC_CONV_FORMAT)->setCurrentIndex(1);
  EXPECT_EQ(FindCtrlAs<QLineEdit>(&dialog, IDC_CONV_DESTINATION)->text().toStdString(), Path("disc.bin"));
  EXPECT_FALSE(FindCtrl(&dialog, IDC_CONV_PASSWORD_ON)->isEnabled());
  EXPECT_FALSE(FindCtrl(&dialog, IDC_CONV_MORE_SETTINGS)->isEnabled());
  // Going from index 1 to 2 replaces the extension instead of adding one: disc.bin becomes
  // disc.xdi, and the password box is enabled again.
  FindCtrlAs<QComboBox>(&dialog, IDC_CONV_FORMAT)->setCurrentIndex(2);
  EXPECT_EQ(FindCtrlAs<QLineEdit>(&dialog, IDC_CONV_DESTINATION)->text().toStdString(), Path("disc.xdi"));
  EXPECT_TRUE(FindCtrl(&dialog, IDC_CONV_PASSWORD_ON)->isEnabled());
}

}  // namespace
