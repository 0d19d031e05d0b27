// Tars that GNU tar updated and dumped incrementally, opened in the window and extracted with the
// toolbar's Extract and its dialog (all files, "overwrite" not ticked): a tar holding a file twice
// (`tar -u`) and an incremental dump with a newer copy appended (`tar -g`, then `tar -r`). The
// list shows each path once, under the names GNU tar gives; the extraction asks nothing (no file
// it meets is one it wrote itself) and writes what `tar -x` writes.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace fs = std::filesystem;

namespace {

// Runs the window's whole extraction path on tars made by the system's tar command and compares
// the outcome with what that command extracts itself. The fixture opens one main frame and keeps
// message box texts in boxes_, answering OK. The test adds a dialog responder that fills in the
// Extract dialog and notes other dialogs as unwanted questions. Each archive then goes through
// opening, a check of the listed names, a click on the toolbar, tar -x into a second folder and a
// comparison of the two trees. TearDown removes the responders before it destroys the frame.
class UpdatedTarWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("tar")) GTEST_SKIP() << "tar missing";
    dialogtest::EnsureApplication();
    // The initialiser of a function-local static runs once per process, so the library and the
    // modules are set up once however many tests use this fixture.
    static const bool ready = [] {
      LoadArchiveLibrary(0);
      RegisterBuiltinModules();
      return true;
    }();
    (void)ready;
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes_.emplace_back(text);
      return IDOK;
    });
    frame_ = std::make_unique<CMainFrame>();
    frame_->CloseDocument();
    frame_->show();
    QApplication::setActiveWindow(frame_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  void TearDown() override {
    SetDialogResponder({});
    SetMessageBoxResponder({});
    frame_.reset();
  }

  void Run(const std::vector<std::string>& argv) const {
    // The ASSERT below returns from Run and not from the calling test; a failed command is
    // recorded and the test goes on.
    const auto result = testsupport::RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
  }

  // The names the file list shows for the folder open in it.
  static std::set<std::u16string> ListedNames() {
    std::set<std::u16string> names;
    const FileListModel* model = MainFileView()->List()->Model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->EntryAt(row) != nullptr && !model->EntryAt(row)->IsDotEntry()) {
        // The set alone would hide a name shown twice, so the result of insert is checked: second
        // is false when the name is already there.
        EXPECT_TRUE(names.insert(model->EntryAt(row)->name.str()).second) << "a name listed twice";
      }
    }
    return names;
  }

  testsupport::TempDir dir_;
  std::vector<std::u16string> boxes_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(UpdatedTarWindowTest, ExtractAllAsksNothingAndWritesWhatTarWrites) {
  const fs::path source = dir_.path() / "src";
  fs::create_directories(source / "sub");
  testsupport::WriteFileBytes(source / "sub" / "cfg.ini", "old\n");
  testsupport::WriteFileBytes(source / "top.txt", "top\n");
  const fs::path updated = dir_.path() / "upd.tar";
  const fs::path dumped = dir_.path() / "inc.tar";
  Run({"tar", "-cf", updated.string(), "-C", source.string(), "."});
  // The snapshot file does not exist yet, so tar makes a full dump and records the folder contents
  // in it.
  Run({"tar", "--listed-incremental=" + (dir_.path() / "snap").string(), "-cf", dumped.string(), "-C",
       source.string(), "."});
  testsupport::WriteFileBytes(source / "sub" / "cfg.ini", "new\n");
  // tar -u appends a file only if it is newer than the archived copy. The rewrite may fall within
  // the same second as the first write, so the time is moved 5 seconds past that of top.txt.
  fs::last_write_time(source / "sub" / "cfg.ini", fs::last_write_time(source / "top.txt") + std::chrono::seconds(5));
  Run({"tar", "-uf", updated.string(), "-C", source.string(), "."});
  // The leading ./ spells the path as the dump of "." does, so both copies carry the same member
  // name.
  Run({"tar", "-rf", dumped.string(), "-C", source.string(), "./sub/cfg.ini"});

  for (const fs::path& archive : {updated, dumped}) {
    SCOPED_TRACE(archive.filename().string());
    ASSERT_EQ(frame_->OpenDocument(platform::Utf8ToUtf16(archive.string())), 1);
    EXPECT_EQ(ListedNames(), (std::set<std::u16string>{u"sub", u"top.txt"}));

    const fs::path out = dir_.path() / ("out-" + archive.stem().string());
    std::vector<std::string> questions;
    SetDialogResponder([&](QDialog* shown) {
      if (auto* extract = qobject_cast<CExtractDlg*>(shown)) {
        extract->PathCombo()->setEditText(QString::fromStdString(out.string()));
        FindCtrlAs<QRadioButton>(extract, IDC_EXTRACT_ALL)->setChecked(true);
        FindCtrlAs<QCheckBox>(extract, IDC_OVERWRITE_EXISTING)->setChecked(false);
        ASSERT_TRUE(ClickCtrl(extract, 1));
      } else if (qobject_cast<CProgressDlg*>(shown) == nullptr) {
        // The class name is kept for the failure text, and the dialog is rejected so that the
        // extraction does not wait for an answer.
        questions.push_back(shown->metaObject()->className());
        shown->reject();
      }
    });
    CSkinToolButton* extract = frame_->MainToolBar()->Button(ID_ACTION_EXTRACT);
    ASSERT_NE(extract, nullptr);
    QTest::mouseClick(extract, Qt::LeftButton, {}, QPoint(extract->width() / 3, extract->height() / 2));
    // The responder refers to out and questions, which end with this pass of the loop.
    SetDialogResponder({});
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(questions.empty()) << questions.front();
    EXPECT_TRUE(boxes_.empty()) << platform::Utf16ToUtf8(boxes_.front());
    boxes_.clear();

    const fs::path byTar = dir_.path() / ("tar-x-" + archive.stem().string());
    fs::create_directories(byTar);
    Run({"tar", "-xf", archive.string(), "-C", byTar.string()});
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(out), testsupport::ReadTree(byTar)), "");
    // Two trees holding the old text would also compare equal, so the newer content is checked by
    // itself.
    EXPECT_EQ(testsupport::ReadFileBytes(out / "sub" / "cfg.ini"), "new\n");
  }
}

}  // namespace
