// "Pause after each volume" in the window: a set split through Action > Split Archive and written
// with File > Save As stops before each new DAA or KVF volume and asks, and the size answered
// holds from that volume on, as ztcmd reads the set back; Cancel leaves no set behind; and the
// box is offered only where the writer can pause (not for XDI, zip or 7z).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/prop_page_shell_save.h"
#include "operations/dialogs/volume_size_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/property_commands.h"
#include "ui/ui_services.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kKiB = 1024;

class VolumePauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes_.emplace_back(text);
      return IDOK;
    });
    // Data that does not compress: the volumes fill up at their sizes.
    std::string noise(700 * kKiB, '\0');
    uint32_t state = 99;
    for (char& c : noise) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    source_ = dir_.path() / "noise.bin";
    testsupport::WriteFileBytes(source_, noise);
    frame_ = std::make_unique<CMainFrame>();
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  void TearDown() override {
    SetDialogResponder({});
    SetFileDialogResponder({});
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame_.reset();
    SetMessageBoxResponder({});
  }

  // An ISO image document holding the noise file.
  void NewImageWithNoise() {
    frame_->CloseDocument();
    frame_->NewImageDocument(u"", false);
    ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, platform::Utf8ToUtf16(source_.string())), nullptr);
  }

  // Alt+letter opens the menu; Down until the command's item is active, then Return.
  bool ChooseFromMenu(Qt::Key letter, int commandId) {
    QApplication::setActiveWindow(frame_.get());
    return dialogtest::ChooseFromPopup([&] { QTest::keyClick(frame_.get(), letter, Qt::AltModifier); }, commandId);
  }

  // Action > Split Archive: split at `size`, pausing after each volume.
  void SplitWithPause(const QString& size) {
    SetDialogResponder([&](QDialog* dialog) {
      auto* split = qobject_cast<CSplitArchiveDlg*>(dialog);
      ASSERT_NE(split, nullptr);
      FindCtrlAs<QCheckBox>(split, IDC_SPLIT_VOLUMES)->click();
      FindCtrlAs<QComboBox>(split, IDC_VOLUME_SIZE)->setEditText(size);
      auto* pause = FindCtrlAs<QCheckBox>(split, IDC_PAUSE_AFTER_VOLUME);
      ASSERT_TRUE(pause->isEnabled());
      pause->click();
      ASSERT_TRUE(ClickCtrl(split, 1));
    });
    ASSERT_TRUE(ChooseFromMenu(Qt::Key_A, ID_SPLIT_ARCHIVE));
    ASSERT_EQ(g_currentDocument->saveOptions.pauseBetweenVolumes, 1);
  }

  // File > Save As to `path`; `answer` answers each volume question.
  void SaveAs(const fs::path& path, const std::function<void(CVolumeSizeDlg*)>& answer) {
    SetFileDialogResponder([path](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{platform::Utf8ToUtf16(path.string()), 1};
    });
    SetDialogResponder([answer](QDialog* dialog) {
      if (auto* question = qobject_cast<CVolumeSizeDlg*>(dialog)) {
        answer(question);
      } else if (qobject_cast<CProgressDlg*>(dialog) == nullptr) {
        ADD_FAILURE() << dialog->metaObject()->className();
        dialog->reject();
      }
    });
    EXPECT_TRUE(ChooseFromMenu(Qt::Key_F, ID_FILE_SAVE_AS));
    SetDialogResponder({});
    SetFileDialogResponder({});
  }

  testsupport::TempDir dir_;
  fs::path source_;
  std::vector<std::u16string> boxes_;
  std::unique_ptr<CMainFrame> frame_;
};

// The first question is answered as it stands; the second changes the size to 256K and stops
// pausing: no question comes before the last volume, which is written at the new size too.
TEST_F(VolumePauseTest, EachNewVolumeIsAskedForAndTheAnswerHolds) {
  for (const std::string extension : {"kvf", "daa"}) {
    NewImageWithNoise();
    SplitWithPause(QStringLiteral("128K"));
    const fs::path folder = dir_.path() / extension;
    fs::create_directories(folder);
    std::vector<std::string> asked;
    SaveAs(folder / ("set." + extension), [&](CVolumeSizeDlg* question) {
      asked.push_back(FindCtrlAs<QLineEdit>(question, IDC_NEXT_VOLUME_NAME)->text().toStdString());
      if (asked.size() == 1) {
        EXPECT_EQ(question->SizeCombo()->currentText(), QStringLiteral("131,072"));
        EXPECT_TRUE(question->PauseCheck()->isChecked());
        // The finished volume is complete under its own name while the writer waits.
        EXPECT_EQ(fs::file_size(folder / ("set.part01." + extension)), 128 * kKiB);
        EXPECT_TRUE(dialogtest::Screenshot(question, "next_volume_dialog.png"));
      } else {
        question->SizeCombo()->setEditText(QStringLiteral("256K"));
        question->PauseCheck()->click();
      }
      EXPECT_TRUE(ClickCtrl(question, 1));
    });
    ASSERT_EQ(asked.size(), 2u) << extension;
    EXPECT_EQ(asked[0], (folder / ("set.part02." + extension)).string());
    EXPECT_EQ(asked[1], (folder / ("set.part03." + extension)).string());
    const auto part = [&](int k) { return folder / ("set.part0" + std::to_string(k) + "." + extension); };
    ASSERT_TRUE(fs::exists(part(4))) << extension;
    EXPECT_FALSE(fs::exists(part(5))) << extension;
    EXPECT_EQ(fs::file_size(part(2)), 128 * kKiB) << extension;
    EXPECT_EQ(fs::file_size(part(3)), 256 * kKiB) << extension;
    EXPECT_LE(fs::file_size(part(4)), 256 * kKiB) << extension;
    // The set reads back whole.
    const fs::path out = folder / "out";
    const auto extracted =
        testsupport::RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "extract", part(1).string(), "/", "-od", out.string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
    EXPECT_EQ(testsupport::RunTool({"cmp", (out / "noise.bin").string(), source_.string()}).exitCode, 0) << extension;
  }
  EXPECT_TRUE(boxes_.empty()) << platform::Utf16ToUtf8(boxes_.front());
}

// Cancel at the question ends the save: the volume finished before it gets its headers only at
// the end, so it would never open; it is taken back, nothing of the next one is left, and the
// message names what was removed.
TEST_F(VolumePauseTest, CancelAtTheQuestionStopsBeforeTheNextVolume) {
  NewImageWithNoise();
  SplitWithPause(QStringLiteral("128K"));
  const fs::path folder = dir_.path() / "cancelled";
  fs::create_directories(folder);
  int asked = 0;
  SaveAs(folder / "set.kvf", [&](CVolumeSizeDlg* question) {
    ++asked;
    EXPECT_TRUE(ClickCtrl(question, 2));
  });
  EXPECT_EQ(asked, 1);
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(folder)) left.push_back(item.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  ASSERT_EQ(boxes_.size(), 1u);
  const std::string said = platform::Utf16ToUtf8(boxes_[0]);
  EXPECT_EQ(said.rfind((folder / "set.part01.kvf").string() + "\r\n\r\nThe save was cancelled.", 0), 0u) << said;
  EXPECT_NE(said.find("The volumes written so far were removed:\r\n" + (folder / "set.part01.kvf").string()),
            std::string::npos)
      << said;
  EXPECT_NE(g_currentDocument->modifiedMask, 0u) << "the document was not saved";
}

// A size typed at the question is that set's: after a save cancelled at the next question, the
// next Save As starts again from the 128K the document's settings show, and writes volumes of it.
TEST_F(VolumePauseTest, ASizeTypedAtTheQuestionStaysWithItsSet) {
  for (const std::string extension : {"kvf", "daa"}) {
    NewImageWithNoise();
    SplitWithPause(QStringLiteral("128K"));
    const fs::path folder = dir_.path() / ("typed-" + extension);
    fs::create_directories(folder);
    int asked = 0;
    SaveAs(folder / ("set." + extension), [&](CVolumeSizeDlg* question) {
      if (++asked == 1) {
        question->SizeCombo()->setEditText(QStringLiteral("256K"));
        EXPECT_TRUE(ClickCtrl(question, 1));
      } else {
        EXPECT_TRUE(ClickCtrl(question, 2));
      }
    });
    ASSERT_EQ(asked, 2) << extension;
    EXPECT_EQ(g_currentDocument->saveOptions.volumeSize, 128 * kKiB) << extension;
    asked = 0;
    SaveAs(folder / ("set." + extension), [&](CVolumeSizeDlg* question) {
      if (++asked == 1) {
        EXPECT_EQ(question->SizeCombo()->currentText(), QStringLiteral("131,072")) << extension;
        question->PauseCheck()->click();
      }
      EXPECT_TRUE(ClickCtrl(question, 1));
    });
    EXPECT_EQ(asked, 1) << extension;
    const fs::path second = folder / ("set.part02." + extension);
    ASSERT_TRUE(fs::exists(second)) << extension;
    EXPECT_EQ(fs::file_size(second), 128 * kKiB) << extension;
    ClearDocumentModified();
  }
}

// The box is offered where the writer stops between volumes: for an image (its volumes are a KVF
// set), DAA and KVF; not for XDI, zip or 7z, whatever the box said before.
TEST_F(VolumePauseTest, ThePauseBoxIsOfferedOnlyWhereTheWriterCanPause) {
  struct Case {
    int radio;
    bool offered;
  };
  const std::vector<Case> cases{{IDC_TYPE_ZIP, false}, {IDC_TYPE_KVF, true}, {IDC_TYPE_XDI, false},
                                {IDC_TYPE_7Z, false}, {IDC_TYPE_ISO, true}};
  NewImageWithNoise();
  g_currentDocument->saveOptions.splitIntoVolumes = 1;
  g_currentDocument->saveOptions.volumeSize = 1 << 20;
  std::vector<bool> offered;
  SetDialogResponder([&](QDialog* dialog) {
    auto* sheet = qobject_cast<CPropSheet*>(dialog);
    ASSERT_NE(sheet, nullptr);
    QWidget* save = static_cast<QWidget*>(sheet->ShellSave());
    QWidget* advanced = static_cast<QWidget*>(sheet->Advanced());
    for (const Case& c : cases) {
      FindCtrlAs<QRadioButton>(save, c.radio)->click();
      offered.push_back(FindCtrlAs<QCheckBox>(advanced, IDC_PAUSE_AFTER_VOLUME)->isEnabled());
    }
    sheet->reject();
  });
  std::u16string saved;
  EXPECT_FALSE(SaveArchiveWithSheet(*frame_, platform::Utf8ToUtf16((dir_.path() / "x.zip").string()), &saved));
  ASSERT_EQ(offered.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(offered[i], cases[i].offered) << cases[i].radio;

  // Action > Split Archive on a zip archive: the library writes its volumes without a pause.
  frame_->CloseDocument();
  frame_->NewArchiveDocument(u"x.zip", 1);
  bool pauseEnabled = true;
  SetDialogResponder([&](QDialog* dialog) {
    auto* split = qobject_cast<CSplitArchiveDlg*>(dialog);
    ASSERT_NE(split, nullptr);
    FindCtrlAs<QCheckBox>(split, IDC_SPLIT_VOLUMES)->click();
    pauseEnabled = FindCtrlAs<QCheckBox>(split, IDC_PAUSE_AFTER_VOLUME)->isEnabled();
    split->reject();
  });
  ASSERT_TRUE(ChooseFromMenu(Qt::Key_A, ID_SPLIT_ARCHIVE));
  EXPECT_FALSE(pauseEnabled);
}

}  // namespace
