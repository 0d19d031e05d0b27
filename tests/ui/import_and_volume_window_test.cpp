// The readers' questions answered in the main window (offscreen), by a test acting as the user:
// the "Volume is required" dialog for a split DAA, KVF or XDI set whose middle volume was moved
// (extraction through the Extract command then equals the source tree), the "Import" dialog for
// an sfdisk disk whose FAT16 partition is a logical one (checked against mtools) and for the
// second image of a wimlib-imagex WIM (checked against wimlib-imagex apply), and the notice of a
// tree that could not be read whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/import_session_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/dialogs/volume_required_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/dialogs_test_support.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "views_test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

// Gives an empty string when both trees match and diff's own report otherwise, so that a failed
// EXPECT_EQ against "" prints the differences. The prefix keeps every nonzero exit from passing as
// equal: diff also fails when a folder is missing, for example when nothing was extracted.
std::string DiffTrees(const fs::path& ours, const fs::path& theirs) {
  const auto compared = RunTool({"diff", "-r", ours.string(), theirs.string()});
  return compared.exitCode == 0 ? std::string() : "diff -r: " + compared.output + compared.errors;
}

const std::string kProgram = std::string(VB_BIN_DIR) + "/velmorabinder";
const std::string kZtcmd = std::string(VB_BIN_DIR) + "/ztcmd";

// Message boxes are recorded and answered with IDOK from SetUp on; dialogs get an answer once a
// test installs a responder for them. Tests therefore set the dialog responder before the call
// that may bring a dialog up.
class ReaderQuestionsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewtest::EnsureEnvironment();
    // Installed before the frame exists, so a box raised during its construction is caught too.
    // The text arrives as a view, and the list keeps its own copy for checks made after the call.
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return IDOK;
    });
    frame = std::make_unique<CMainFrame>();
  }

  // The dialog responder goes first because tests hand in lambdas that refer to their own local
  // variables, and a failed ASSERT can leave one installed after those are gone. The box responder
  // stays until the frame is destroyed, so a box raised while closing is still answered.
  void TearDown() override {
    SetDialogResponder(nullptr);
    frame.reset();
    SetMessageBoxResponder({});
  }

  // The Extract command with nothing selected, answered with `out`; the other dialogs that come
  // up meanwhile go to `other`.
  void ExtractAllTo(const fs::path& out, const std::function<void(QDialog*)>& other = {}) {
    // Replaces whatever responder the caller had installed, which is why a test that expects
    // further dialogs during extraction has to pass its handler again as `other`. Both values are
    // captured by copy.
    SetDialogResponder([out, other](QDialog* dialog) {
      if (auto* extract = qobject_cast<CExtractDlg*>(dialog)) {
        extract->PathCombo()->setEditText(QString::fromStdString(out.string()));
        ClickCtrl(extract, 1);
      } else if (other) {
        other(dialog);
      }
    });
    // A failed ASSERT here leaves this helper but not the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(frame->RunCommand(ID_ACTION_EXTRACT));
    SetDialogResponder(nullptr);
  }

  // Matches a part of the text, so callers can look for a file name without fixing the wording
  // around it.
  bool SawBox(std::u16string_view text) const {
    for (const std::u16string& box : boxes) {
      if (box.find(text) != std::u16string::npos) return true;
    }
    return false;
  }

  // Declared before the frame, so it is destroyed after it.
  testsupport::TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  // In order of appearance, over the whole test. A test that opens several images has to clear the
  // list itself before it counts boxes.
  std::vector<std::u16string> boxes;
};

// ---- split sets ----

class SplitSetWindowTest : public ReaderQuestionsWindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // The override hides the base version, so the frame and the box responder exist only if it is
    // called here. A skip or a fatal failure further down keeps the test body from running, while
    // TearDown still runs.
    ReaderQuestionsWindowTest::SetUp();
    if (!fs::exists(kProgram) || !fs::exists(kZtcmd)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    source = dir.path() / "source";
    fs::create_directories(source / "sub");
    // Together 570000 bytes against volumes of 128K, more than four volumes' worth before any
    // compression. The set needs at least a third volume for part02 to be a middle one.
    testsupport::WriteFileBytes(source / "big.bin", testsupport::MakeFileContents("random", 420000));
    testsupport::WriteFileBytes(source / "sub" / "more.bin", testsupport::MakeFileContents("random2", 150000));
    const std::string ext = GetParam();
    first = dir.path() / ("set.part01." + ext);
    // The set is made through ztcmd, as a user would make it.
    const fs::path runtime = dir.path() / "run";
    fs::create_directory(runtime);
    // Replaces the mode outright instead of relying on the umask: a runtime directory named by
    // XDG_RUNTIME_DIR must be accessible to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The output is named "set.<ext>", but the volumes come out as "set.part01.<ext>" and so on,
    // which `first` and the rename below rely on. The source goes to the root "/", so that an
    // extraction can be compared directly with the source folder.
    const auto made = RunTool({kZtcmd, "create", "-o", (dir.path() / ("set." + ext)).string(), "-volsize", "128K",
                               "-add", source.string(), "/"},
                              {"XDG_RUNTIME_DIR=" + runtime.string(), "VELMORABINDER_PROGRAM=" + kProgram});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    moved = dir.path() / "elsewhere";
    fs::create_directories(moved);
    // Throws if there is no second volume, so a set that came out too small cannot go unnoticed.
    // The file keeps its name, and the folder is all the dialog has to be told.
    fs::rename(dir.path() / ("set.part02." + ext), moved / ("set.part02." + ext));
  }

  // `first` is the volume the tests open, `moved` the folder that now holds volume two.
  fs::path source, first, moved;
};

TEST_P(SplitSetWindowTest, TheVolumeDialogFindsTheMovedVolume) {
  int asked = 0;
  const fs::path folder = moved;
  // One handler serves both opening and extracting, since either step may be the one that needs
  // the missing volume. The count is shared by reference.
  auto answer = [&asked, folder](QDialog* dialog) {
    if (auto* required = qobject_cast<CVolumeRequiredDlg*>(dialog)) {
      ++asked;
      // The dialog must already name the missing file exactly; the answer changes just the folder.
      EXPECT_EQ(required->FileNameEdit()->text().toStdString(), "set.part02." + std::string(GetParam()));
      required->FolderCombo()->setEditText(QString::fromStdString(folder.string()));
      ClickCtrl(required, 1);
    }
  };
  SetDialogResponder(answer);
  ASSERT_EQ(frame->OpenDocument(U16(first.string())), 1) << (boxes.empty() ? "" : platform::Utf16ToUtf8(boxes[0]));
  const fs::path out = dir.path() / "out";
  ExtractAllTo(out, answer);
  // A lower bound, because the test does not fix at which step, or how often, the volume is asked
  // for.
  EXPECT_GE(asked, 1);
  EXPECT_EQ(DiffTrees(out, source), "");
}

TEST_P(SplitSetWindowTest, CancellingTheVolumeDialogFailsWithAMessage) {
  auto cancel = [](QDialog* dialog) {
    if (qobject_cast<CVolumeRequiredDlg*>(dialog) != nullptr) dialog->reject();
  };
  SetDialogResponder(cancel);
  // Opening may succeed without the second volume, and then the extraction has to run into it. If
  // opening already fails, there is nothing to extract, and the box must have come from that
  // attempt.
  if (frame->OpenDocument(U16(first.string())) == 1) ExtractAllTo(dir.path() / "out", cancel);
  SetDialogResponder(nullptr);
  // Whichever step failed, some box has to name the missing volume. A failure prints how many
  // boxes there were.
  EXPECT_TRUE(SawBox(u"set.part02.")) << boxes.size();
}

INSTANTIATE_TEST_SUITE_P(Sets, SplitSetWindowTest, ::testing::Values("daa", "kvf", "xdi"));

// ---- the Import dialog ----

TEST_F(ReaderQuestionsWindowTest, AnExtendedFirstSlotStillOpensItsLogicalFat16) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path disk = dir.path() / "disk.img";
  testsupport::WriteFileBytes(disk, "");
  // 24 MiB are 49152 sectors of 512 bytes, enough for the table below, whose last partition ends
  // at 38912 + 8192 = 47104.
  fs::resize_file(disk, 24u << 20);
  const fs::path table = dir.path() / "table";
  // The extended partition takes the first slot and covers sectors 2048 to 38911. The logical one
  // inside it starts at 4096 and ends at the same place (4096 + 34816 = 38912), where the swap
  // partition begins.
  testsupport::WriteFileBytes(table,
                              "label: dos\n"
                              "disk.img1 : start=2048, size=36864, type=5\n"
                              "disk.img2 : start=38912, size=8192, type=82\n"
                              "disk.img5 : start=4096, size=34816, type=6\n");
  // The shell is there for the redirection, as sfdisk reads its script from standard input.
  // Passing the paths as $0 and $1 spares quoting them inside the command.
  ASSERT_EQ(RunTool({"sh", "-c", "sfdisk --no-reread --no-tell-kernel \"$0\" < \"$1\"", disk.string(), table.string()})
                .exitCode,
            0);
  // The offset is counted in sectors, but the size in blocks of 1024 bytes: 17408 blocks are the
  // 34816 sectors of the logical partition.
  ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "--offset", "4096", disk.string(), "17408"}).exitCode, 0);
  // mtools takes the offset after "@@" in bytes: 4096 * 512 = 2097152.
  const std::string image = disk.string() + "@@" + std::to_string(4096 * 512);
  testsupport::WriteFileBytes(dir.path() / "note.txt", testsupport::MakeFileContents("note", 7000));
  ASSERT_EQ(RunTool({"mcopy", "-i", image, (dir.path() / "note.txt").string(), "::/"}).exitCode, 0);
  const fs::path expected = dir.path() / "expected";
  fs::create_directories(expected);
  // The file is read back through mtools, so the program's extraction is measured against another
  // reader of the same partition.
  ASSERT_EQ(RunTool({"mcopy", "-n", "-i", image, "::/note.txt", expected.string()}).exitCode, 0);

  std::vector<std::string> rows;
  SetDialogResponder([&rows](QDialog* dialog) {
    if (auto* import = qobject_cast<CImportSessionDlg*>(dialog)) {
      for (int i = 0; i < import->List()->topLevelItemCount(); ++i) {
        rows.push_back(import->List()->topLevelItem(i)->text(1).toStdString());
      }
      // The preselected row is the readable one.
      ClickCtrl(import, 1);
    }
  });
  ASSERT_EQ(frame->OpenDocument(U16(disk.string())), 1);
  SetDialogResponder(nullptr);
  // The extended container gets no row of its own, and the primary swap partition comes before the
  // logical one.
  EXPECT_EQ(rows, (std::vector<std::string>{"Linux Swap", "FAT16"}));
  const fs::path out = dir.path() / "out";
  ExtractAllTo(out);
  EXPECT_EQ(DiffTrees(out, expected), "");
}

TEST_F(ReaderQuestionsWindowTest, ThePartitionChoiceListsTheRowsSfdiskShows) {
  if (!testsupport::ToolAvailable("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  // Two primaries and an extended partition holding three logical ones, linked as sfdisk links
  // them (each link relative to the start of the extended partition).
  const fs::path disk = dir.path() / "disk.img";
  testsupport::WriteFileBytes(disk, "");
  fs::resize_file(disk, 40u << 20);
  const fs::path table = dir.path() / "table";
  // No start sectors are given, so sfdisk places the partitions itself; the expected rows are
  // therefore taken from its dump.
  testsupport::WriteFileBytes(table, "label: dos\nsize=4096, type=83\nsize=8192, type=6\ntype=5\n"
                                     "size=6144, type=b\nsize=2048, type=82\nsize=10240, type=83\n");
  ASSERT_EQ(RunTool({"sh", "-c", "sfdisk --no-reread --no-tell-kernel \"$0\" < \"$1\"", disk.string(), table.string()})
                .exitCode,
            0);
  // sfdisk's own reading: every partition but the extended container, in its order.
  const auto dump = RunTool({"sfdisk", "-d", disk.string()});
  ASSERT_EQ(dump.exitCode, 0);
  std::vector<std::string> expected;
  std::istringstream lines(dump.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t size = line.find("size=");
    const size_t type = line.find("type=");
    // Header lines lack these fields and drop out. The type is compared up to the end of the line,
    // so "5" removes the extended container without touching "82" or "83".
    if (size == std::string::npos || type == std::string::npos || line.substr(type + 5) == "5") continue;
    const long sectors = std::stol(line.substr(size + 5));
    // Rows are numbered in sequence, not by sfdisk's partition numbers, and 2048 sectors of 512
    // bytes make one MB. The first logical partition, with 6144 sectors, is thus expected as "3 3
    // MB".
    expected.push_back(std::to_string(expected.size() + 1) + " " + std::to_string(sectors / 2048) + " MB");
  }
  // Stops the test if the dump was not parsed as intended; otherwise an empty expectation could
  // match an empty dialog.
  ASSERT_EQ(expected.size(), 5u);
  std::vector<std::string> rows;
  SetDialogResponder([&rows](QDialog* dialog) {
    if (auto* import = qobject_cast<CImportSessionDlg*>(dialog)) {
      for (int i = 0; i < import->List()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = import->List()->topLevelItem(i);
        rows.push_back(item->text(0).toStdString() + " " + item->text(2).toStdString());
      }
      // Taken while the dialog is still up. It is then rejected, because this test is about the
      // rows and ignores what OpenDocument returns.
      EXPECT_TRUE(dialogtest::Screenshot(import, "import_partition_dialog.png"));
      import->reject();
    }
  });
  (void)frame->OpenDocument(U16(disk.string()));
  SetDialogResponder(nullptr);
  EXPECT_EQ(rows, expected);
}

TEST_F(ReaderQuestionsWindowTest, TheSecondWimImageIsChosenInTheDialog) {
  if (!testsupport::ToolAvailable("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
  const fs::path wim = dir.path() / "two.wim";
  // The order matters: "one" has 'n' as its second letter and is captured, which creates the WIM;
  // "two" is then appended to it.
  for (const char* name : {"one", "two"}) {
    const fs::path tree = dir.path() / name;
    fs::create_directories(tree);
    // The file name and contents differ between the images, so extracting the wrong one shows up
    // in the diff.
    testsupport::WriteFileBytes(tree / (std::string(name) + ".txt"), testsupport::MakeFileContents(name, 12000));
    ASSERT_EQ(
        RunTool({"wimlib-imagex", name[1] == 'n' ? "capture" : "append", tree.string(), wim.string(), name}).exitCode,
        0);
  }
  const fs::path expected = dir.path() / "expected";
  // wimlib-imagex counts images from 1, the list in the dialog from 0: image 2 here is
  // topLevelItem(1) below.
  ASSERT_EQ(RunTool({"wimlib-imagex", "apply", wim.string(), "2", expected.string()}).exitCode, 0);
  std::vector<std::string> rows;  // number and name, as wimlib-imagex named the images
  SetDialogResponder([&rows](QDialog* dialog) {
    if (auto* import = qobject_cast<CImportSessionDlg*>(dialog)) {
      for (int i = 0; i < import->List()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = import->List()->topLevelItem(i);
        rows.push_back(item->text(0).toStdString() + " " + item->text(1).toStdString());
      }
      // A double click on a row imports it.
      QTreeWidgetItem* second = import->List()->topLevelItem(1);
      import->List()->setCurrentItem(second);
      // The signal is emitted directly in place of mouse events, so the row is made current first,
      // as a real double click would leave it.
      emit import->List()->itemDoubleClicked(second, 0);
    }
  });
  ASSERT_EQ(frame->OpenDocument(U16(wim.string())), 1);
  SetDialogResponder(nullptr);
  EXPECT_EQ(rows, (std::vector<std::string>{"1 one", "2 two"}));
  const fs::path out = dir.path() / "out";
  ExtractAllTo(out);
  EXPECT_EQ(DiffTrees(out, expected), "");
}

// ---- directory-read warnings ----

TEST_F(ReaderQuestionsWindowTest, APartlyUnreadableTreeOpensWithANotice) {
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "BROKEN");
  fs::create_directories(tree / "FINE");
  testsupport::WriteFileBytes(tree / "FINE" / "kept.txt", "kept");
  const fs::path iso = dir.path() / "damaged.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso.string(), tree.string()}).exitCode, 0);
  ASSERT_EQ(frame->OpenDocument(U16(iso.string())), 1);
  // The undamaged image must open silently; otherwise a notice in the cases below could not be put
  // down to the damage.
  EXPECT_TRUE(boxes.empty()) << "a sound image opens without a notice";
  frame->CloseDocument();
  // A record that contradicts itself, then a folder past the end of the file (as in an image
  // cut short): the image opens with one notice naming the folder, no question asked, and the
  // rest of the tree shown.
  const std::string sound = testsupport::ReadFileBytes(iso);
  const struct {
    const char* damage;
    std::u16string notice;
  } cases[] = {
      {"", u"Error found while reading the directory structure.\r\n"
           u"Not listed: BROKEN ...    The folder could not be read: its contents are missing."},
      {"past-end", u"Unexpected end of file found.\r\n"
                   u"Not listed: BROKEN ...    The folder could not be read: its contents are missing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    // The document is closed before its file is rewritten, and the boxes are cleared so that the
    // count below covers this case alone.
    frame->CloseDocument();
    boxes.clear();
    testsupport::WriteFileBytes(iso, sound);
    std::vector<std::string> argv = {"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_iso_folder.py",
                                     iso.string(), "BROKEN"};
    if (*c.damage != '\0') argv.push_back(c.damage);
    const auto damaged = RunTool(argv);
    ASSERT_EQ(damaged.exitCode, 0) << damaged.errors;
    ASSERT_EQ(frame->OpenDocument(U16(iso.string())), 1);
    // Fatal, as boxes[0] is read next. Exactly one box also means that the damage is not reported
    // twice.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.notice);
    ASSERT_NE(g_currentDocument, nullptr);
    // The damage to BROKEN must not cost its neighbour: FINE has to be there with its contents.
    // The file is looked up in capitals, the way plain ISO 9660 stores names.
    const TreeEntry* fine = FindEntryByName(g_currentDocument->rootFolder, u"FINE");
    ASSERT_NE(fine, nullptr);
    ASSERT_NE(fine->folder, nullptr);
    EXPECT_NE(FindEntryByName(fine->folder, u"KEPT.TXT"), nullptr);
  }
}

}  // namespace

namespace {

// A FAT volume of 4096-byte sectors, which the reader does not take, opens as nothing: one box
// names its sector size, and no empty disk is left to edit and save over it.
TEST_F(ReaderQuestionsWindowTest, AFatVolumeOfLargeSectorsIsRefusedWithItsSize) {
  if (!testsupport::ToolAvailable("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const fs::path image = dir.path() / "large-sectors.img";
  // -C creates the file, and its size is given in blocks of 1024 bytes: 8192 blocks are 8 MiB, or
  // 2048 sectors of 4096 bytes.
  ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-S", "4096", image.string(), "8192"}).exitCode, 0);
  // The other tests take 1 as success; which other value comes back is left open.
  EXPECT_NE(frame->OpenDocument(U16(image.string())), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"4096 bytes"), std::u16string::npos) << platform::Utf16ToUtf8(boxes[0]);
  // Either no document at all or one with another path will do. The null check comes first because
  // the path is read through the pointer.
  EXPECT_TRUE(g_currentDocument == nullptr || g_currentDocument->imagePath != U16(image.string()));
}

}  // namespace
