// Saving never changes the format of the document's own file behind the user's back, driven in
// the window with the keyboard and the mouse: a FAT disk image edited and saved with Ctrl+S is a
// FAT disk image that mtools and fsck.fat read, with the new folder and the old files; a FAT
// disk inside a VHD, which cannot be written again as one, goes to Save As with the name of an
// ISO image, and choosing its own file there is refused unless the user says yes. A disc with
// audio tracks beside its data is saved in no format that would drop them. A FAT folder whose
// directory ends early at a zeroed entry, with entries after it, takes no new folder: the
// refusal names it and the saved image still holds every entry; a file moved into it, or an
// entry of it deleted, is refused with the same reason.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "dialogs_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_listing.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace fs = std::filesystem;
using testsupport::RunTool;

namespace {

std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

class SaveFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return formatAnswer;
    });
    SetFileDialogResponder([this](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      requests.push_back(request);
      if (answers.empty()) return std::nullopt;
      FileDialogAnswer answer{answers.front(), 1};
      answers.erase(answers.begin());
      return answer;
    });
    frame = std::make_unique<CMainFrame>();
    frame->resize(900, 600);
    frame->show();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }

  void TearDown() override {
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
    SetFileDialogResponder({});
  }

  // An 8 MiB FAT volume made by mkfs.fat with a folder, a small and a larger file, by mtools.
  fs::path MakeFatImage(const std::string& name = "fat.img") {
    const fs::path img = dir.path() / name;
    testsupport::WriteFileBytes(dir.path() / "hello.txt", "hello from mtools\n");
    testsupport::WriteFileBytes(dir.path() / "big.bin", testsupport::MakeFileContents("big", 200000));
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"mkfs.fat", "-C", "-n", "FATVOL", img.string(), "8192"},
          {"mmd", "-i", img.string(), "::/old"},
          {"mcopy", "-i", img.string(), (dir.path() / "hello.txt").string(), "::/old/hello.txt"},
          {"mcopy", "-i", img.string(), (dir.path() / "big.bin").string(), "::/big.bin"}}) {
      const auto made = RunTool(step);
      EXPECT_EQ(made.exitCode, 0) << step.front() << ": " << made.errors;
    }
    return img;
  }

  QAbstractItemView* ListView() const { return MainFileView()->List()->ActiveView(); }

  // Ctrl+O in the file list, the open dialog answered with the path.
  void OpenWithCtrlO(const fs::path& path) {
    answers = {U16(path.string())};
    ListView()->setFocus();
    QTest::keyClick(ListView(), Qt::Key_O, Qt::ControlModifier);
    QApplication::processEvents();
    requests.clear();
    ASSERT_NE(g_currentDocument, nullptr);
    ASSERT_EQ(g_currentDocument->imagePath, U16(path.string()));
  }

  // New Folder from the list's right-click menu (it is named "New Folder").
  void MakeFolderByHand() {
    ListView()->setFocus();
    const bool chosen = dialogtest::ChooseFromPopup(
        [&] { dialogtest::RightClick(ListView()->viewport(), QPoint(10, ListView()->viewport()->height() - 5)); },
        ID_EDIT_NEW_FOLDER);
    // The window system gives the keyboard back to the frame (offscreen leaves no window active).
    QApplication::setActiveWindow(frame.get());
    QApplication::processEvents();
    ASSERT_TRUE(chosen);
    ASSERT_NE(g_currentDocument->modifiedMask, 0u);
  }

  void PressCtrlS() {
    ListView()->setFocus();
    QTest::keyClick(ListView(), Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
  }

  // Three files by mtools in /old, then the first byte of the short entry `zeroed` set to 0 while
  // `hidden` follows it; the image's bytes as left.
  std::string EndFolderEarly(const fs::path& img, const std::string& zeroed, const std::string& hidden) {
    for (const char* name : {"ONE.TXT", "TWO.TXT", "THREE.TXT"}) {
      testsupport::WriteFileBytes(dir.path() / name, name);
      EXPECT_EQ(RunTool({"mcopy", "-i", img.string(), (dir.path() / name).string(), "::/old/"}).exitCode, 0);
    }
    std::string bytes = testsupport::ReadFileBytes(img);
    const size_t at = bytes.find(zeroed);
    EXPECT_NE(at, std::string::npos);
    EXPECT_NE(bytes.find(hidden, at), std::string::npos);
    if (at != std::string::npos) bytes[at] = '\0';
    testsupport::WriteFileBytes(img, bytes);
    return bytes;
  }

  void SelectByName(const std::string& name) {
    CFileListCtrl* list = MainFileView()->List();
    for (int row = 0; row < list->Model()->rowCount(); ++row) {
      list->SelectRow(row, list->Model()->EntryAt(row)->name == U16(name));
    }
    ListView()->setFocus();
  }

  // The folder chosen in the list and opened with Return.
  void EnterFolder(const std::string& name) {
    SelectByName(name);
    QTest::keyClick(ListView(), Qt::Key_Return);
    ASSERT_NE(g_currentFolder->ownEntry, nullptr);
    ASSERT_EQ(g_currentFolder->ownEntry->name, U16(name));
  }

  static std::string Mtype(const fs::path& img, const std::string& path) {
    const auto typed = RunTool({"mtype", "-i", img.string(), "::" + path});
    EXPECT_EQ(typed.exitCode, 0) << path << ": " << typed.errors;
    return typed.output;
  }

  static bool SameBytes(const fs::path& a, const fs::path& b) { return RunTool({"cmp", a.string(), b.string()}).exitCode == 0; }

  testsupport::TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
  std::vector<FileDialogRequest> requests;
  std::vector<std::u16string> answers;
  int formatAnswer = IDNO;
};

TEST_F(SaveFormatTest, AFatImageSavedWithCtrlSIsStillAFatImageWithTheNewFolder) {
  const fs::path img = MakeFatImage();
  const auto sizeBefore = fs::file_size(img);
  OpenWithCtrlO(img);
  MakeFolderByHand();
  PressCtrlS();
  EXPECT_TRUE(requests.empty()) << "Save wrote the image itself";
  EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.empty() ? std::u16string() : boxes.front());
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
  EXPECT_NE(g_currentDocument->fatVolume, nullptr) << "reopened as a FAT volume";
  EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*')));

  EXPECT_EQ(fs::file_size(img), sizeBefore);
  const auto listed = RunTool({"mdir", "-b", "-i", img.string(), "::/"});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find("::/New Folder"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("::/old"), std::string::npos) << listed.output;
  EXPECT_EQ(Mtype(img, "/old/hello.txt"), "hello from mtools\n");
  const fs::path big = dir.path() / "big.out";
  testsupport::WriteFileBytes(big, Mtype(img, "/big.bin"));
  EXPECT_TRUE(SameBytes(big, dir.path() / "big.bin"));
  // dosfstools puts its checker in sbin, which a user's PATH may leave out.
  const std::string fsck = testsupport::ToolAvailable("fsck.fat") ? "fsck.fat" : "/usr/sbin/fsck.fat";
  const auto checked = RunTool({fsck, "-n", img.string()});
  EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
}

TEST_F(SaveFormatTest, AFatFolderEndedEarlyByAZeroedEntryTakesNothingNewAndKeepsItsEntries) {
  struct Case {
    std::string folder;  // where the New Folder is asked for
    std::string zeroed;  // the short entry (11 bytes) whose first byte is zeroed
    std::string hidden;  // an entry after it, which mdir no longer lists but the image must keep
  };
  const std::vector<Case> cases = {{"/old", "TWO     TXT", "THREE   TXT"}, {"/", "OLD        ", "BIG     BIN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path img = MakeFatImage(c.zeroed.substr(0, 3) + ".img");
    const std::string bytes = EndFolderEarly(img, c.zeroed, c.hidden);
    OpenWithCtrlO(img);
    if (c.folder != "/") EnterFolder(c.folder.substr(1));
    boxes.clear();
    ListView()->setFocus();
    dialogtest::ChooseFromPopup(
        [&] { dialogtest::RightClick(ListView()->viewport(), QPoint(10, ListView()->viewport()->height() - 5)); },
        ID_EDIT_NEW_FOLDER);
    QApplication::setActiveWindow(frame.get());
    QApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(U16("The folder \"" + c.folder + "\" is damaged")), std::u16string::npos)
        << platform::Utf16ToUtf8(boxes[0]);
    PressCtrlS();
    EXPECT_EQ(testsupport::ReadFileBytes(img), bytes);
    ClearDocumentModified();
  }
}

TEST_F(SaveFormatTest, AFileCutAndPastedIntoADamagedFatFolderIsRefusedWithThatReason) {
  const fs::path img = MakeFatImage();
  const std::string bytes = EndFolderEarly(img, "TWO     TXT", "THREE   TXT");
  OpenWithCtrlO(img);
  SelectByName("big.bin");
  QTest::keyClick(ListView(), Qt::Key_X, Qt::ControlModifier);
  EnterFolder("old");
  boxes.clear();
  QTest::keyClick(ListView(), Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string shown = platform::Utf16ToUtf8(boxes[0]);
  EXPECT_NE(shown.find("The folder \"/old\" is damaged"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("space"), std::string::npos) << shown;
  PressCtrlS();
  EXPECT_EQ(testsupport::ReadFileBytes(img), bytes);
  EXPECT_EQ(Mtype(img, "/big.bin").size(), 200000u);
}

// Delete in the window of an entry of that damaged folder, a file's row in the list or a folder's
// node in the tree, is refused: the message names the entry and the damage, the entry stays in
// its pane, the document is not marked changed and the saved image is the same to the byte.
TEST_F(SaveFormatTest, AnEntryOfADamagedFatFolderDeletedWithTheDeleteKeyIsRefusedByName) {
  struct Case {
    std::string name;
    bool fromTree;  // the folder's node in the tree, else the file's row in the list
  };
  for (const Case& c : {Case{"ONE.TXT", false}, Case{"sub", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path img = MakeFatImage(c.name + ".img");
    ASSERT_EQ(RunTool({"mmd", "-i", img.string(), "::/old/sub"}).exitCode, 0);
    const std::string bytes = EndFolderEarly(img, "TWO     TXT", "THREE   TXT");
    OpenWithCtrlO(img);
    EnterFolder("old");
    boxes.clear();
    formatAnswer = IDYES;
    QAbstractItemView* pane = ListView();
    if (c.fromTree) {
      pane = MainTreeView()->Tree();
      const QModelIndex node = MainTreeView()->FindItemByPath(QModelIndex(), u"\\old\\" + U16(c.name));
      ASSERT_TRUE(node.isValid());
      pane->scrollTo(node);
      QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->visualRect(node).center());
    } else {
      SelectByName(c.name);
    }
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Delete);
    QApplication::processEvents();
    formatAnswer = IDNO;
    ASSERT_EQ(boxes.size(), 2u);  // the question, then the refusal
    const std::string shown = platform::Utf16ToUtf8(boxes[1]);
    EXPECT_EQ(shown.rfind(c.name + "\r\n\r\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("The folder \"/old\" is damaged"), std::string::npos) << shown;
    TreeFolder* old = FindFolderByPath(g_currentDocument, g_currentDocument->rootFolder, u"old");
    ASSERT_NE(old, nullptr);
    EXPECT_NE(FindEntryByName(old, U16(c.name)), nullptr);
    if (c.fromTree) {
      EXPECT_TRUE(MainTreeView()->FindItemByPath(QModelIndex(), u"\\old\\" + U16(c.name)).isValid());
    } else {
      CFileListCtrl* list = MainFileView()->List();
      bool rowShown = false;
      for (int row = 0; row < list->Model()->rowCount(); ++row) rowShown |= list->Model()->EntryAt(row)->name == U16(c.name);
      EXPECT_TRUE(rowShown);
    }
    EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
    PressCtrlS();
    EXPECT_EQ(testsupport::ReadFileBytes(img), bytes);
  }
}

// A file of that damaged folder replaced, by a file pasted from the disk or a copy pasted from
// the image itself, the replace question answered Yes: the volume refuses to let the old file go,
// the refusal names the damage, and the old entry stays in the document's tree, in the list and,
// saved, on the volume with its old bytes.
TEST_F(SaveFormatTest, AFileOfADamagedFatFolderReplacedByAPasteStaysEverywhere) {
  struct Case {
    std::string what;
    bool fromDisk;  // a disk file on the clipboard, else the image's own root ONE.TXT copied
  };
  for (const Case& c : {Case{"pasted from the disk", true}, Case{"copied in the image", false}}) {
    SCOPED_TRACE(c.what);
    const fs::path img = MakeFatImage(std::string(c.fromDisk ? "disk" : "copy") + ".img");
    const fs::path newer = dir.path() / "newer" / "ONE.TXT";
    fs::create_directories(newer.parent_path());
    testsupport::WriteFileBytes(newer, "newer contents\n");
    ASSERT_EQ(RunTool({"mcopy", "-i", img.string(), newer.string(), "::/ONE.TXT"}).exitCode, 0);
    const std::string bytes = EndFolderEarly(img, "TWO     TXT", "THREE   TXT");
    OpenWithCtrlO(img);
    if (c.fromDisk) {
      auto* data = new QMimeData;
      data->setUrls({QUrl::fromLocalFile(QString::fromStdString(newer.string()))});
      QApplication::clipboard()->setMimeData(data);
    } else {
      SelectByName("ONE.TXT");
      QTest::keyClick(ListView(), Qt::Key_C, Qt::ControlModifier);
    }
    EnterFolder("old");
    boxes.clear();
    int replaceAsked = 0;
    SetDialogResponder([&](QDialog* dialog) {
      if (qobject_cast<CFileExistsDlg*>(dialog) == nullptr) return;
      ++replaceAsked;
      ASSERT_TRUE(ClickCtrl(dialog, IDC_ANSWER_YES));
    });
    SelectByName("hello.txt");
    QTest::keyClick(ListView(), Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
    SetDialogResponder({});
    EXPECT_EQ(replaceAsked, 1);
    ASSERT_FALSE(boxes.empty());
    const std::string shown = platform::Utf16ToUtf8(boxes.front());
    EXPECT_NE(shown.find("ONE.TXT"), std::string::npos) << shown;
    EXPECT_NE(shown.find("The folder \"/old\" is damaged"), std::string::npos) << shown;
    TreeFolder* old = FindFolderByPath(g_currentDocument, g_currentDocument->rootFolder, u"old");
    ASSERT_NE(old, nullptr);
    EXPECT_NE(FindEntryByName(old, u"ONE.TXT"), nullptr);
    CFileListCtrl* list = MainFileView()->List();
    bool rowShown = false;
    for (int row = 0; row < list->Model()->rowCount(); ++row) rowShown |= list->Model()->EntryAt(row)->name == u"ONE.TXT";
    EXPECT_TRUE(rowShown);
    PressCtrlS();
    EXPECT_EQ(testsupport::ReadFileBytes(img), bytes);
    EXPECT_EQ(Mtype(img, "/old/ONE.TXT"), "ONE.TXT");
    ClearDocumentModified();
  }
}

TEST_F(SaveFormatTest, ADiskThatCannotBeWrittenAgainGoesToSaveAsAndItsOwnFileNeedsAYes) {
  const fs::path raw = MakeFatImage();
  const fs::path vhd = dir.path() / "disk.vhd";
  const auto converted = RunTool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw.string(), vhd.string()});
  ASSERT_EQ(converted.exitCode, 0) << converted.errors;
  const fs::path kept = dir.path() / "disk-copy.vhd";
  fs::copy_file(vhd, kept);
  OpenWithCtrlO(vhd);
  MakeFolderByHand();

  // Ctrl+S asks where the ISO image goes; the user picks the disk's own file and says No.
  answers = {U16(vhd.string())};
  formatAnswer = IDNO;
  PressCtrlS();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests.front().save);
  EXPECT_EQ(requests.front().initialName, u"disk.iso");
  ASSERT_EQ(boxes.size(), 1u);
  const std::string question = platform::Utf16ToUtf8(boxes.front());
  EXPECT_NE(question.find("FAT disk image"), std::string::npos) << question;
  EXPECT_NE(question.find("ISO image"), std::string::npos) << question;
  EXPECT_TRUE(SameBytes(vhd, kept)) << "the disk is untouched";
  EXPECT_NE(g_currentDocument->modifiedMask, 0u);
  EXPECT_EQ(RunTool({"qemu-img", "info", "-f", "vpc", vhd.string()}).exitCode, 0);

  // Ctrl+S again, the proposed ISO name taken: the ISO has the new folder, the disk is as it was.
  requests.clear();
  boxes.clear();
  const fs::path iso = dir.path() / "disk.iso";
  answers = {U16(iso.string())};
  PressCtrlS();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(boxes.empty());
  const std::set<std::string> paths = testsupport::IsoinfoJolietPaths(iso.string());
  EXPECT_EQ(paths.count("/New Folder"), 1u);
  EXPECT_EQ(paths.count("/old/hello.txt"), 1u);
  EXPECT_TRUE(SameBytes(vhd, kept));

  // The disk's own file chosen once more and Yes answered: the user's choice is done.
  OpenWithCtrlO(vhd);
  MakeFolderByHand();
  requests.clear();
  boxes.clear();
  answers = {U16(vhd.string())};
  formatAnswer = IDYES;
  PressCtrlS();
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_NE(platform::Utf16ToUtf8(boxes.front()).find("FAT disk image"), std::string::npos);
  EXPECT_EQ(testsupport::IsoinfoJolietPaths(vhd.string()).count("/New Folder"), 1u);
}

// A mixed-mode disc (an xorriso data track and a sox audio track under a CUE sheet), changed
// and saved with Ctrl+S: Save As asks where to, and whatever output the user names is refused
// with the message, as the console's convert refuses it; nothing is written and the change is
// kept.
TEST_F(SaveFormatTest, AMixedModeDiscIsSavedInNoFormatThatDropsItsAudioTracks) {
  for (const char* tool : {"xorriso", "sox"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "data.txt", "data track\n");
  const fs::path data = dir.path() / "data.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", data.string(), tree.string()}).exitCode, 0);
  const fs::path audio = dir.path() / "audio.bin";
  ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "raw", audio.string(), "synth", "2", "sine",
                     "440"}).exitCode, 0);
  const fs::path cue = dir.path() / "mixed.cue";
  testsupport::WriteFileBytes(cue, "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                   "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  answers = {U16(cue.string())};
  ListView()->setFocus();
  QTest::keyClick(ListView(), Qt::Key_O, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_NE(g_currentDocument, nullptr);
  ASSERT_NE(g_currentDocument->isMixedMode, 0);
  MakeFolderByHand();

  for (const std::string extension : {"iso", "bin", "daa", "kvf", "zip", "7z"}) {
    SCOPED_TRACE(extension);
    requests.clear();
    boxes.clear();
    const fs::path target = dir.path() / ("saved." + extension);
    answers = {U16(target.string())};
    PressCtrlS();
    ASSERT_EQ(requests.size(), 1u) << "Save As asked where to";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(platform::Utf16ToUtf8(boxes.front()).find("This image file can not be converted."), std::string::npos)
        << platform::Utf16ToUtf8(boxes.front());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_NE(g_currentDocument->modifiedMask, 0u);
  }
  for (const auto& item : fs::directory_iterator(dir.path())) {
    EXPECT_NE(item.path().filename().string().rfind(".vbx", 0), 0u) << item.path();
  }
}

}  // namespace
