// Hostile disk names brought into the window by the user's own actions, offscreen on the real
// widgets: a file whose name is not valid UTF-8, beside a decoy named as Qt would decode it
// (U+FFFD), is the file that arrives through a drop and a paste into an ISO image (osirrox
// extracts its bytes, never the decoy's), and a zip refuses it by name; a FAT volume refuses names with characters FAT
// forbids or control characters through a drop, a paste and a rename, each named in a message,
// takes the rest, stores a name that is not UTF-8 with "_" for the stray byte and the name-change
// notice (a drop, a paste, the Add Files chooser, a rename, a copy or move inside the volume), and
// says its root is full when no slot is left (mdir, fsck.fat -n, 7z); a zip
// refuses a disk name holding a backslash by name (7z lists no folder made of it). A backslash,
// control-character or not-UTF-8 name dropped or pasted into a UDF or FAT volume, a KVF, 7z or DAA
// document arrives under a name the target holds or is refused by name; a rename to a backslash,
// control-character or FAT-forbidden name is refused in every writable kind. A drop a document
// cannot take never asks another window of the program for its items' files.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QTreeView>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/document_edit.h"
#include "platform/utf.h"
#include "operations/dialogs/name_change_dialog.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/editing/file_folder_chooser.h"
#include "ui/editing/item_data_source.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using windowtest::U16;
using windowtest::U8;

const std::string kStray = "m\xE9.txt";                 // Latin-1 é: not UTF-8
const std::string kDecoy = "m\xEF\xBF\xBD.txt";         // what Qt shows for it, as a real name

class HostileNamesWindowTest : public windowtest::WindowUserTest {
 protected:
  // A zip made by 7z holding one file, opened and shown.
  void OpenZip() {
    const fs::path seed = dir.path() / "seed.txt";
    testsupport::WriteFileBytes(seed, "seed\n");
    image = dir.path() / "target.zip";
    fs::remove(image);
    ASSERT_EQ(testsupport::RunTool({"7z", "a", "-tzip", image.string(), seed.string()}).exitCode, 0);
    OpenAndShow(image);
  }

  // An ISO image made by xorriso holding one file, opened and shown.
  void OpenIso() {
    const fs::path tree = dir.path() / "isotree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "seed.txt", "seed\n");
    image = dir.path() / "target.iso";
    fs::remove(image);
    const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", image.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    OpenAndShow(image);
  }

  // Ctrl+S, then the contents of every file the outside tool extracts from the saved document.
  std::multiset<std::string> SavedContents() {
    TreeKey(Qt::Key_S, Qt::ControlModifier);
    const fs::path out = dir.path() / ("x" + std::to_string(++extractions_));
    const bool iso = image.extension() == ".iso";
    const auto run = iso ? testsupport::RunTool({"osirrox", "-indev", image.string(), "-extract", "/", out.string()})
                         : testsupport::RunTool({"7z", "x", "-y", "-o" + out.string(), image.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    std::multiset<std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) contents.insert(testsupport::ReadFileBytes(entry.path()));
    }
    return contents;
  }

  // The folder "src" holding the chosen file and, when asked, its decoy.
  fs::path MakeChosenAndDecoy(bool decoy) {
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    testsupport::WriteFileBytes(src / kStray, "chosen\n");
    if (decoy) testsupport::WriteFileBytes(src / kDecoy, "decoy\n");
    return src;
  }

  // A file: URL as a file manager writes it: each byte of the path percent-escaped.
  static QByteArray UriList(const std::vector<fs::path>& paths) {
    QByteArray list;
    for (const fs::path& path : paths) {
      const std::string bytes = path.string();
      list += "file://" + QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/") + "\r\n";
    }
    return list;
  }

  void DropOnList(const std::vector<fs::path>& paths) {
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), UriList(paths));
    QAbstractItemView* view = ListView();
    const QPoint blank(8, view->viewport()->height() - 4);
    QDragEnterEvent enter(blank, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(blank), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    ASSERT_TRUE(drop.isAccepted());
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  void PasteIntoList(const std::vector<fs::path>& paths) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), UriList(paths));
    QApplication::clipboard()->setMimeData(data);
    if (RowNames().empty()) {
      QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, QPoint(8, ListView()->viewport()->height() - 4));
    } else {
      ClickRow(U16(RowNames().front()));
    }
    ListKey(Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
  }

  std::string Boxes() const {
    std::string all;
    for (const std::u16string& box : boxes) all += U8(box) + "\n--\n";
    return all;
  }

  // The document `target.<ext>` made by a real maker: a UDF volume by mkudffs (empty: no tool
  // puts files into one alone), a 7z archive by 7z, a KVF archive and a DAA image converted by
  // ztcmd from an ISO made by xorriso; all but the UDF volume hold seed.txt.
  testsupport::ToolResult MakeKind(const std::string& ext) {
    const fs::path seedTree = dir.path() / "seedtree";
    fs::create_directories(seedTree);
    testsupport::WriteFileBytes(seedTree / "seed.txt", "seed\n");
    const fs::path seedIso = dir.path() / "seed.iso";
    if (!fs::exists(seedIso)) {
      const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", seedIso.string(), seedTree.string()});
      if (made.exitCode != 0) return made;
    }
    image = dir.path() / ("target." + (ext == "fat" ? std::string("img") : ext));
    fs::remove(image);
    if (ext == "fat") {
      const auto made = testsupport::RunTool({"mkfs.fat", "-C", "-F", "12", image.string(), "1440"});
      if (made.exitCode != 0) return made;
      return testsupport::RunTool({"mcopy", "-i", image.string(), (seedTree / "seed.txt").string(), "::/seed.txt"});
    }
    if (ext == "udf") {
      testsupport::WriteFileBytes(image, "");
      fs::resize_file(image, 4 << 20);
      return testsupport::RunTool({"mkudffs", "--media-type=hd", "--blocksize=2048", "--label=TARGET", image.string()});
    }
    if (ext == "7z") return testsupport::RunTool({"7z", "a", "-t7z", image.string(), (seedTree / "seed.txt").string()});
    return testsupport::RunTool({kZtcmd, "convert", seedIso.string(), "-o", image.string()});
  }

  // The files the saved document holds, by relative path: 7z reads UDF, FAT and 7z (and must
  // list names of well-formed UTF-8), ztcmd extracts KVF and DAA.
  std::map<std::string, std::string> ReadBack(const std::string& ext) {
    const fs::path out = dir.path() / ("back" + std::to_string(++extractions_));
    std::map<std::string, std::string> files;
    if (ext == "udf" || ext == "7z" || ext == "fat") {
      const auto listed = testsupport::RunTool({"7z", "l", "-ba", "-slt", image.string()});
      EXPECT_EQ(listed.exitCode, 0) << listed.output << listed.errors;
      EXPECT_TRUE(platform::IsWellFormedUtf8(listed.output)) << listed.output;
      // Each entry's block starts with its path; a folder says so in its attributes.
      std::istringstream lines(listed.output);
      std::vector<std::pair<std::string, bool>> entries;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Path = ", 0) == 0) entries.emplace_back(line.substr(7), false);
        if (!entries.empty() && (line == "Folder = +" || line.rfind("Attributes = D", 0) == 0)) entries.back().second = true;
      }
      for (const auto& [path, folder] : entries) {
        if (!folder) files[path] = testsupport::RunTool({"7z", "e", "-so", image.string(), path}).output;
      }
      return files;
    }
    const auto run = testsupport::RunTool({kZtcmd, "extract", image.string(), "/", "-od", out.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), out).string()] = testsupport::ReadFileBytes(entry.path());
    }
    return files;
  }

  const std::string kZtcmd = std::string(VB_BIN_DIR) + "/ztcmd";
  int extractions_ = 0;
};

// The name table's window column for a name that is not valid UTF-8: each way into an ISO image
// brings the chosen file's bytes, never the decoy's; a zip, whose item names are Unicode text,
// refuses it by name.
TEST_F(HostileNamesWindowTest, ANameThatIsNotUtf8BringsTheChosenFile) {
  enum class Way { kDrop, kPaste };
  for (const Way way : {Way::kDrop, Way::kPaste}) {
    for (const bool decoy : {false, true}) {
      SCOPED_TRACE(std::string(way == Way::kDrop ? "drop" : "paste") +
                   (decoy ? " beside a decoy" : " alone"));
      fs::remove_all(dir.path() / "src");
      const fs::path src = MakeChosenAndDecoy(decoy);
      OpenIso();
      boxes.clear();
      switch (way) {
        case Way::kDrop: DropOnList({src / kStray}); break;
        case Way::kPaste: PasteIntoList({src / kStray}); break;
      }
      EXPECT_TRUE(boxes.empty()) << Boxes();
      EXPECT_EQ(RowNames().size(), 2u);
      EXPECT_EQ(SavedContents(), (std::multiset<std::string>{"seed\n", "chosen\n"}));
    }
  }
  const fs::path src = MakeChosenAndDecoy(true);
  OpenZip();
  boxes.clear();
  DropOnList({src / kStray});
  ASSERT_EQ(boxes.size(), 1u) << Boxes();
  EXPECT_NE(U8(boxes[0]).find((src / kStray).string()), std::string::npos) << Boxes();
  EXPECT_NE(U8(boxes[0]).find("not valid UTF-8"), std::string::npos) << Boxes();
  EXPECT_EQ(RowNames(), std::vector<std::string>{"seed.txt"});
}

// A backslash or a control character, which Joliet cannot hold, dropped or pasted into an ISO
// image beside decoys named as the name would wrongly become (the backslash read as a separator,
// the character dropped or replaced): the chosen file's bytes arrive under a name the image
// holds, and the save's name-change notice says which; isoinfo lists that name, osirrox
// extracts the chosen bytes under it, and no decoy is read.
TEST_F(HostileNamesWindowTest, BackslashAndControlCharacterNamesReachAnIsoUnderNamesItHolds) {
  if (!testsupport::ToolAvailable("isoinfo")) GTEST_SKIP() << "isoinfo missing";
  const std::vector<std::string> hostile = {"x\\y.txt", "ctl\x01x.txt"};
  const fs::path src = dir.path() / "bsctl";
  fs::create_directories(src / "x");
  testsupport::WriteFileBytes(src / hostile[0], "backslash\n");
  testsupport::WriteFileBytes(src / hostile[1], "control\n");
  for (const char* decoy : {"x/y.txt", "x_y.txt", "xy.txt", "ctl_x.txt", "ctlx.txt"}) {
    testsupport::WriteFileBytes(src / decoy, "decoy\n");
  }
  for (const bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "paste" : "drop");
    OpenIso();
    boxes.clear();
    if (paste) {
      PasteIntoList({src / hostile[0], src / hostile[1]});
    } else {
      DropOnList({src / hostile[0], src / hostile[1]});
    }
    std::map<std::string, std::string> told;
    SetDialogResponder([&](QDialog* dialog) {
      if (qobject_cast<CFolderNameChangeDlg*>(dialog) == nullptr) return;
      std::vector<std::string> names;
      for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>()) names.push_back(edit->text().toStdString());
      if (names.size() == 2) told[names[0]] = names[1];
      ClickCtrl(dialog, IDOK);
    });
    const std::multiset<std::string> saved = SavedContents();
    SetDialogResponder({});
    EXPECT_EQ(saved, (std::multiset<std::string>{"seed\n", "backslash\n", "control\n"})) << Boxes();
    const auto listed = testsupport::RunTool({"isoinfo", "-J", "-f", "-i", image.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) names.insert(line);
    for (const std::string& name : hostile) {
      std::string shown = name;
      if (shown.find('\x01') != std::string::npos) shown.replace(shown.find('\x01'), 1, "\\x01");
      const auto change = told.find(name);
      ASSERT_NE(change, told.end()) << "no notice for " << shown << "\n" << listed.output << Boxes();
      EXPECT_EQ(change->second.find_first_of("\\\x01/"), std::string::npos) << change->second;
      EXPECT_EQ(names.count("/" + change->second), 1u) << change->second << "\n" << listed.output;
      const fs::path out = dir.path() / ("one" + std::to_string(++extractions_));
      const auto one = testsupport::RunTool({"osirrox", "-indev", image.string(), "-extract", "/" + change->second, out.string()});
      ASSERT_EQ(one.exitCode, 0) << one.errors;
      EXPECT_EQ(testsupport::ReadFileBytes(out), name == hostile[0] ? "backslash\n" : "control\n");
    }
  }
}

// A backslash, a control character and a name that is not valid UTF-8 dropped and pasted into a
// UDF volume alone, a KVF archive, a 7z archive and a DAA image, beside decoys named as the names
// would wrongly become (a lossy decoding's U+FFFD among them): each name is either refused by a
// message naming it, or arrives with the chosen file's bytes under its own name or under the name
// the save's name-change notice gives it, one the target holds. The saved document is read back
// (7z for UDF and 7z, ztcmd extract for KVF and DAA) and reopened in the window, which shows the
// same names.
TEST_F(HostileNamesWindowTest, HostileNamesReachEveryWritableKindOrAreRefusedByName) {
  if (!testsupport::ToolAvailable("mkudffs")) GTEST_SKIP() << "mkudffs missing";
  const std::vector<std::string> hostile = {"x\\y.txt", "ctl\x01x.txt", kStray};
  const std::map<std::string, std::string> bytesOf = {
      {hostile[0], "backslash\n"}, {hostile[1], "control\n"}, {hostile[2], "stray\n"}};
  const fs::path src = dir.path() / "bsctl";
  fs::create_directories(src / "x");
  for (const auto& [name, bytes] : bytesOf) testsupport::WriteFileBytes(src / name, bytes);
  for (const std::string decoy : {"x/y.txt", "x_y.txt", "xy.txt", "ctl_x.txt", "ctlx.txt", kDecoy.c_str(), "m_.txt", "m.txt"}) {
    testsupport::WriteFileBytes(src / decoy, "decoy\n");
  }

  for (const std::string ext : {"udf", "kvf", "7z", "daa", "fat"}) {
    for (const bool paste : {false, true}) {
      SCOPED_TRACE(ext + (paste ? " paste" : " drop"));
      const auto made = MakeKind(ext);
      ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
      OpenAndShow(image);
      boxes.clear();
      std::vector<fs::path> paths;
      for (const std::string& name : hostile) paths.push_back(src / name);
      // The notice comes with the save, or (a FAT volume, written as it is edited) with the add.
      std::map<std::string, std::string> told;
      SetDialogResponder([&](QDialog* dialog) {
        if (qobject_cast<CFolderNameChangeDlg*>(dialog) == nullptr) return;
        std::vector<std::string> names;
        for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>()) names.push_back(U8(edit->text().toStdU16String()));
        if (names.size() == 2) told[names[0]] = names[1];
        ClickCtrl(dialog, IDOK);
      });
      if (paste) {
        PasteIntoList(paths);
      } else {
        DropOnList(paths);
      }
      TreeKey(Qt::Key_S, Qt::ControlModifier);
      SetDialogResponder({});
      if (ext == "fat") {
        const auto check = testsupport::RunTool({"fsck.fat", "-n", image.string()});
        EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
      }
      const std::map<std::string, std::string> files = ReadBack(ext);
      std::string all;
      for (const auto& [path, bytes] : files) all += path + " = " + bytes;
      for (const auto& [name, bytes] : bytesOf) {
        std::string shown = name;
        if (shown.find('\x01') != std::string::npos) shown.replace(shown.find('\x01'), 1, "\\x01");
        const bool refused = Boxes().find(shown) != std::string::npos;
        const auto change = told.find(name);
        const std::string expected = change != told.end() ? change->second : name;
        SCOPED_TRACE(shown + (refused ? " refused" : " arrives as " + expected));
        if (refused) {
          EXPECT_EQ(files.count(name), 0u) << all;
          continue;
        }
        if (change != told.end()) {
          EXPECT_EQ(change->second.find_first_of("\\/\x01"), std::string::npos);
        }
        ASSERT_EQ(files.count(expected), 1u) << all << Boxes();
        EXPECT_EQ(files.at(expected), bytes);
      }
      for (const auto& [path, bytes] : files) EXPECT_NE(bytes, "decoy\n") << path;
      // Reopened, the window lists at its root what the reader read back there.
      OpenAndShow(image);
      std::set<std::string> shownRows;
      for (const std::string& row : RowNames()) shownRows.insert(row);
      std::set<std::string> rootFiles;
      for (const auto& [path, bytes] : files) {
        if (path.find('/') == std::string::npos) rootFiles.insert(path);
      }
      EXPECT_EQ(shownRows, rootFiles) << all;
    }
  }
}

// The Add Files chooser lists a name that is not valid UTF-8 as the toolkit decodes it, so a
// file named so and its decoy (a real file under the decoded name) show as one: picked, the pick
// is refused with a message naming both files, and nothing is added.
TEST_F(HostileNamesWindowTest, TheAddFilesChooserRefusesAPickItCannotTellFromItsDecoy) {
  const fs::path src = MakeChosenAndDecoy(true);
  OpenIso();
  boxes.clear();
  SetDialogResponder([&](QDialog* dialog) {
    auto* chooser = qobject_cast<CFileFolderSelect*>(dialog);
    if (chooser == nullptr) return;
    chooser->SetFolder(QString::fromStdString(src.string()));
    const QModelIndex root = chooser->ItemList()->rootIndex();
    if (QTest::qWaitFor([&] { return chooser->FileModel()->rowCount(root) > 0; }, 20000)) {
      const QModelIndex shown = chooser->FileModel()->index(0, 0, root);
      EXPECT_EQ(shown.data().toString(), QString::fromUtf8("m\uFFFD.txt"));
      QTest::mouseClick(chooser->ItemList()->viewport(), Qt::LeftButton, {},
                        chooser->ItemList()->visualRect(shown).center());
      ClickCtrl(dialog, IDOK);
    }
    // Refused, the chooser stays open: Cancel leaves it.
    if (chooser->isVisible()) ClickCtrl(dialog, IDCANCEL);
  });
  const QPoint blank(8, ListView()->viewport()->height() - 4);
  ASSERT_TRUE(Choose([&] { dialogtest::RightClick(ListView()->viewport(), blank); }, ID_EDIT_ADD_FILES));
  SetDialogResponder({});
  ASSERT_EQ(boxes.size(), 1u) << Boxes();
  EXPECT_NE(U8(boxes[0]).find((src / kStray).string()), std::string::npos) << Boxes();
  EXPECT_NE(U8(boxes[0]).find((src / kDecoy).string()), std::string::npos) << Boxes();
  EXPECT_EQ(RowNames(), std::vector<std::string>{"seed.txt"});
  EXPECT_EQ(SavedContents(), (std::multiset<std::string>{"seed\n"}));
}

// A zip's item names take "/" and "\" as folder separators: a disk name holding a backslash is
// named and left out, the rest of the drop arrives.
TEST_F(HostileNamesWindowTest, ABackslashNameIsRefusedByNameInAZip) {
  const fs::path src = dir.path() / "bs";
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "x\\y.txt", "bs\n");
  testsupport::WriteFileBytes(src / "plain.txt", "plain\n");
  OpenZip();
  DropOnList({src / "x\\y.txt", src / "plain.txt"});
  ASSERT_EQ(boxes.size(), 1u) << Boxes();
  EXPECT_NE(U8(boxes[0]).find("x\\y.txt"), std::string::npos) << Boxes();
  EXPECT_NE(U8(boxes[0]).find("backslash"), std::string::npos) << Boxes();
  EXPECT_EQ(SavedContents(), (std::multiset<std::string>{"seed\n", "plain\n"}));
  const auto listed = testsupport::RunTool({"7z", "l", "-ba", "-slt", image.string()});
  EXPECT_EQ(listed.output.find("Path = x"), std::string::npos) << listed.output;
}

// Items another window of the program drags are written out only when a drop asks for their
// list: a document that takes no files (a WIM, which opens read-only) refuses the drop without
// asking, so that window writes nothing.
TEST_F(HostileNamesWindowTest, ADocumentThatTakesNoFilesNeverAsksAnotherWindowForItsItems) {
  if (!testsupport::ToolAvailable("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
  const fs::path tree = dir.path() / "wimtree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "seed.txt", "seed\n");
  image = dir.path() / "target.wim";
  ASSERT_EQ(testsupport::RunTool({"wimlib-imagex", "capture", tree.string(), image.string()}).exitCode, 0);
  OpenAndShow(image);
  class OtherWindowItems : public QMimeData {
   public:
    mutable bool listAsked = false;
    QStringList formats() const override { return {QString::fromLatin1(kOwnItemsMimeType), QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

   protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
      if (type == QStringLiteral("text/uri-list")) listAsked = true;
      return type == QStringLiteral("text/uri-list") ? QVariant(QByteArray("file:///etc/hostname\r\n")) : QVariant(QByteArray("1"));
    }
  } items;
  QAbstractItemView* view = ListView();
  const QPoint blank(8, view->viewport()->height() - 4);
  QDragEnterEvent enter(blank, Qt::CopyAction, &items, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &enter);
  QDropEvent drop(QPointF(blank), Qt::CopyAction, &items, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &drop);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_FALSE(drop.isAccepted());
  EXPECT_FALSE(items.listAsked);
  EXPECT_EQ(RowNames(), std::vector<std::string>{"seed.txt"});
  // A disk file dropped on its list is refused there too, and not opened in its place.
  OpenIso();
  const fs::path iso = image;
  image = dir.path() / "target.wim";
  OpenAndShow(image);
  QMimeData file;
  file.setData(QStringLiteral("text/uri-list"), UriList({iso}));
  QDragEnterEvent fileEnter(blank, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ListView()->viewport(), &fileEnter);
  QDropEvent fileDrop(QPointF(blank), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ListView()->viewport(), &fileDrop);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(U8(g_currentDocument->imagePath), image.string());
  EXPECT_EQ(RowNames(), std::vector<std::string>{"seed.txt"});
}

class HostileNamesFatTest : public HostileNamesWindowTest {
 protected:
  void MakeFat(const std::vector<std::string>& extra = {}) {
    image = dir.path() / "fat.img";
    fs::remove(image);
    std::vector<std::string> make = {"mkfs.fat", "-C", "-F", "12", image.string(), "1440"};
    make.insert(make.begin() + 1, extra.begin(), extra.end());
    const auto made = testsupport::RunTool(make);
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  }
  std::string Mdir() const {
    const auto listed = testsupport::RunTool({"mdir", "-b", "-i", image.string(), "::"});
    return listed.output;
  }
  void ExpectClean() const {
    const auto check = testsupport::RunTool({"fsck.fat", "-n", image.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
  }
  // A FAT12 volume whose root of 16 slots mcopy has filled.
  void MakeFullRoot() {
    MakeFat({"-r", "16"});
    std::vector<std::string> copy = {"mcopy", "-i", image.string()};
    for (int i = 0; i < 16; ++i) {
      const fs::path file = dir.path() / ("F" + std::to_string(10 + i) + ".TXT");
      testsupport::WriteFileBytes(file, "x");
      copy.push_back(file.string());
    }
    copy.push_back("::");
    ASSERT_EQ(testsupport::RunTool(copy).exitCode, 0);
  }
};

// Names FAT forbids come in by drop and by paste, and one by rename: each is named in a message
// and stays out; the volume takes the others and stays sound.
TEST_F(HostileNamesFatTest, ForbiddenCharactersAreRefusedByNameEverywhere) {
  const std::vector<std::string> forbidden = {"a:b.txt", "p|q<r>.txt", "back\\slash.txt", "ctl\x01x.txt", "s*t?.txt",
                                              "q\"t.txt"};
  const fs::path src = dir.path() / "forbidden";
  fs::create_directories(src);
  std::vector<fs::path> paths;
  for (const std::string& name : forbidden) {
    testsupport::WriteFileBytes(src / name, name);
    paths.push_back(src / name);
  }
  testsupport::WriteFileBytes(src / "fine.txt", "fine");
  paths.push_back(src / "fine.txt");
  for (const bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "paste" : "drop");
    MakeFat();
    OpenAndShow(image);
    boxes.clear();
    if (paste) {
      PasteIntoList(paths);
    } else {
      DropOnList(paths);
    }
    ASSERT_EQ(boxes.size(), forbidden.size()) << Boxes();
    for (size_t i = 0; i < forbidden.size(); ++i) {
      std::string shown = forbidden[i];
      if (shown == "ctl\x01x.txt") shown = "ctl\\x01x.txt";
      EXPECT_NE(U8(boxes[i]).find(shown), std::string::npos) << Boxes();
      EXPECT_NE(U8(boxes[i]).find("FAT"), std::string::npos) << Boxes();
    }
    EXPECT_EQ(RowNames(), std::vector<std::string>{"fine.txt"});
    TreeKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Mdir(), "::/fine.txt\n");
    ExpectClean();
  }
  // A rename to a control character is refused with a message; the volume keeps the old name.
  OpenAndShow(image);
  boxes.clear();
  ClickRow(u"fine.txt");
  ListKey(Qt::Key_F2);
  QApplication::processEvents();
  QLineEdit* editor = nullptr;
  for (QLineEdit* e : ListView()->viewport()->findChildren<QLineEdit*>()) {
    if (e->isVisible()) editor = e;
  }
  ASSERT_NE(editor, nullptr);
  editor->setText(QString::fromUtf8("ctl\x01x.txt"));
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(boxes.size(), 1u) << Boxes();
  EXPECT_NE(U8(boxes[0]).find("control characters"), std::string::npos) << Boxes();
  EXPECT_EQ(RowNames(), std::vector<std::string>{"fine.txt"});
  EXPECT_EQ(Mdir(), "::/fine.txt\n");
}

// F2 on a file of an ISO image, a FAT volume, a zip, a
// UDF volume, a KVF archive, a 7z archive and a DAA image; a backslash name or one with characters
// FAT forbids typed, or a control-character name pasted into the editor: the rename is refused
// with a message (the control character shown escaped), the row keeps its name, and the saved
// document, read back by isoinfo, mdir, 7z or ztcmd, holds the file under its old name only, its
// bytes as before the rename.
TEST_F(HostileNamesFatTest, ARenameToAHostileNameIsRefusedInEveryKind) {
  if (!testsupport::ToolAvailable("isoinfo")) GTEST_SKIP() << "isoinfo missing";
  if (!testsupport::ToolAvailable("mkudffs")) GTEST_SKIP() << "mkudffs missing";
  struct Typed {
    std::string name;
    std::string told;  // in the refusal
  };
  const std::vector<Typed> typed = {{"x\\y.txt", "cannot contain any of the following characters"},
                                    {"ctl\x01x.txt", "ctl\\x01x.txt"},
                                    {"p|q<r>:s.txt", "cannot contain any of the following characters"}};
  for (const std::string kind : {"iso", "fat", "zip", "udf", "kvf", "7z", "daa"}) {
    for (const Typed& t : typed) {
      SCOPED_TRACE(kind + " " + t.told);
      std::vector<std::string> list;
      if (kind == "iso") {
        OpenIso();
        list = {"isoinfo", "-J", "-f", "-i", image.string()};
      } else if (kind == "zip") {
        OpenZip();
        list = {"7z", "l", "-ba", "-slt", image.string()};
      } else if (kind == "fat") {
        MakeFat();
        const fs::path seed = dir.path() / "seed.txt";
        testsupport::WriteFileBytes(seed, "seed\n");
        ASSERT_EQ(testsupport::RunTool({"mcopy", "-i", image.string(), seed.string(), "::/seed.txt"}).exitCode, 0);
        OpenAndShow(image);
        list = {"mdir", "-b", "-i", image.string(), "::"};
      } else {
        const auto made = MakeKind(kind);
        ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
        OpenAndShow(image);
        if (kind == "udf") {
          // No outside tool puts a file into a UDF volume alone: the window's own drop does.
          const fs::path seed = dir.path() / "seed.txt";
          testsupport::WriteFileBytes(seed, "seed\n");
          DropOnList({seed});
          TreeKey(Qt::Key_S, Qt::ControlModifier);
          OpenAndShow(image);
        }
        ASSERT_EQ(ReadBack(kind), (std::map<std::string, std::string>{{"seed.txt", "seed\n"}}));
      }
      const std::string before = testsupport::ReadFileBytes(image);
      boxes.clear();
      const QString text = QString::fromUtf8(t.name.data(), static_cast<qsizetype>(t.name.size()));
      const bool pasted = t.name.find('\x01') != std::string::npos;
      // A control character comes into the editor from the clipboard: no key types it.
      if (pasted) QApplication::clipboard()->setText(text);
      ClickRow(u"seed.txt");
      ListKey(Qt::Key_F2);
      QLineEdit* editor = nullptr;
      for (QLineEdit* e : ListView()->viewport()->findChildren<QLineEdit*>()) {
        if (e->isVisible()) editor = e;
      }
      ASSERT_NE(editor, nullptr);
      if (pasted) {
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
      } else {
        QTest::keyClicks(editor, text);
      }
      ASSERT_EQ(editor->text().toStdString(), t.name);
      QTest::keyClick(editor, Qt::Key_Return);
      QApplication::processEvents();
      ASSERT_EQ(boxes.size(), 1u) << Boxes();
      EXPECT_NE(U8(boxes[0]).find(t.told), std::string::npos) << Boxes();
      EXPECT_EQ(RowNames(), std::vector<std::string>{"seed.txt"});
      TreeKey(Qt::Key_S, Qt::ControlModifier);
      EXPECT_TRUE(testsupport::ReadFileBytes(image) == before) << "the refused rename changed the file";
      if (list.empty()) {
        EXPECT_EQ(ReadBack(kind), (std::map<std::string, std::string>{{"seed.txt", "seed\n"}}));
        continue;
      }
      const auto listed = testsupport::RunTool(list);
      ASSERT_EQ(listed.exitCode, 0) << listed.errors;
      EXPECT_NE(listed.output.find("seed.txt"), std::string::npos) << listed.output;
      EXPECT_EQ(listed.output.find("y.txt"), std::string::npos) << listed.output;
      EXPECT_EQ(listed.output.find("ctl"), std::string::npos) << listed.output;
      EXPECT_EQ(listed.output.find("s.txt"), std::string::npos) << listed.output;
    }
  }
}

// A name that is not valid UTF-8 on a FAT volume: a long name is text that every other system
// reads, so the stray byte becomes "_", and the name-change notice shows the change as it is
// made, whichever way the name comes: a file or a folder of the disk dropped, pasted or picked in
// the Add Files chooser, or an entry the volume already holds under such a name (another program
// wrote it) renamed with a key typed, copied or moved into a folder. The saved volume is sound
// (fsck.fat -n), mdir lists the names with "_" and the files' bytes, and 7z lists well-formed
// UTF-8.
TEST_F(HostileNamesFatTest, ANameThatIsNotUtf8IsStoredWithAnUnderscoreAndTheNoticeSaysSo) {
  const fs::path src = dir.path() / "stray";
  fs::create_directories(src / "d\xE9r");
  testsupport::WriteFileBytes(src / kStray, "chosen\n");
  testsupport::WriteFileBytes(src / "d\xE9r" / "in\xE9.txt", "inner\n");
  std::map<std::string, std::string> told;
  const auto answerNotices = [&] {
    told.clear();
    SetDialogResponder([&](QDialog* dialog) {
      if (qobject_cast<CFolderNameChangeDlg*>(dialog) == nullptr) return;
      std::vector<std::string> names;
      for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>()) names.push_back(U8(edit->text().toStdU16String()));
      if (names.size() == 2) told[names[0]] = names[1];
      ClickCtrl(dialog, IDOK);
    });
  };
  // Saved, the volume is sound and holds `files` (path -> bytes) besides what mcopy put there;
  // with `wholeVolume`, 7z lists every name of it as well-formed UTF-8 (a copy leaves the
  // other program's name where it was).
  const auto expectSaved = [&](const std::map<std::string, std::string>& files, bool wholeVolume = true) {
    TreeKey(Qt::Key_S, Qt::ControlModifier);
    ExpectClean();
    const auto listed = testsupport::RunTool({"mdir", "-/", "-b", "-i", image.string(), "::"});
    for (const auto& [path, bytes] : files) {
      EXPECT_NE(listed.output.find("::/" + path + "\n"), std::string::npos) << path << "\n" << listed.output;
      EXPECT_EQ(testsupport::RunTool({"mtype", "-i", image.string(), "::/" + path}).output, bytes) << path;
    }
    const auto seven = testsupport::RunTool({"7z", "l", "-ba", "-slt", image.string()});
    EXPECT_EQ(seven.exitCode, 0) << seven.output;
    for (const auto& [path, bytes] : files) EXPECT_NE(seven.output.find("Path = " + path + "\n"), std::string::npos) << path;
    if (wholeVolume) {
      EXPECT_TRUE(platform::IsWellFormedUtf8(seven.output)) << seven.output;
    }
  };

  enum class Way { kDropFile, kPasteFile, kDropFolder, kChooser };
  for (const Way way : {Way::kDropFile, Way::kPasteFile, Way::kDropFolder, Way::kChooser}) {
    const bool folder = way == Way::kDropFolder;
    SCOPED_TRACE(way == Way::kDropFile    ? "file dropped"
                 : way == Way::kPasteFile ? "file pasted"
                 : folder                 ? "folder dropped"
                                          : "file picked in the chooser");
    MakeFat();
    OpenAndShow(image);
    boxes.clear();
    answerNotices();
    switch (way) {
      case Way::kDropFile: DropOnList({src / kStray}); break;
      case Way::kPasteFile: PasteIntoList({src / kStray}); break;
      case Way::kDropFolder: DropOnList({src / "d\xE9r"}); break;
      case Way::kChooser: {
        SetDialogResponder([&](QDialog* dialog) {
          auto* chooser = qobject_cast<CFileFolderSelect*>(dialog);
          if (chooser == nullptr) {
            if (auto* notice = qobject_cast<CFolderNameChangeDlg*>(dialog)) {
              std::vector<std::string> names;
              for (const QLineEdit* edit : notice->findChildren<QLineEdit*>()) names.push_back(U8(edit->text().toStdU16String()));
              if (names.size() == 2) told[names[0]] = names[1];
              ClickCtrl(notice, IDOK);
            }
            return;
          }
          chooser->SetFolder(QString::fromStdString(src.string()));
          const QModelIndex root = chooser->ItemList()->rootIndex();
          ASSERT_TRUE(QTest::qWaitFor([&] { return chooser->FileModel()->rowCount(root) == 2; }, 20000));
          for (int row = 0; row < chooser->FileModel()->rowCount(root); ++row) {
            const QModelIndex shown = chooser->FileModel()->index(row, 0, root);
            if (!shown.data().toString().endsWith(QStringLiteral(".txt"))) continue;
            QTest::mouseClick(chooser->ItemList()->viewport(), Qt::LeftButton, {},
                              chooser->ItemList()->visualRect(shown).center());
          }
          ClickCtrl(dialog, IDOK);
        });
        const QPoint blank(8, ListView()->viewport()->height() - 4);
        ASSERT_TRUE(Choose([&] { dialogtest::RightClick(ListView()->viewport(), blank); }, ID_EDIT_ADD_FILES));
        break;
      }
    }
    EXPECT_TRUE(boxes.empty()) << Boxes();
    if (folder) {
      EXPECT_EQ(told, (std::map<std::string, std::string>{{"d\xE9r", "d_r"}, {"in\xE9.txt", "in_.txt"}}));
      EXPECT_EQ(RowNames(), std::vector<std::string>{"d_r"});
      expectSaved({{"d_r/in_.txt", "inner\n"}});
    } else {
      EXPECT_EQ(told, (std::map<std::string, std::string>{{kStray, "m_.txt"}}));
      EXPECT_EQ(RowNames(), std::vector<std::string>{"m_.txt"});
      expectSaved({{"m_.txt", "chosen\n"}});
    }
    SetDialogResponder({});
  }

  // What another program wrote: a long name holding U+DCE9 (no character: the volume is as a
  // writer that carried the stray byte left it), in the root beside the folder y.
  std::u16string crafted = u"m";
  crafted += static_cast<char16_t>(0xDCE9);
  crafted += u"B.txt";
  const std::string craftedShown = U8(crafted);
  struct Case {
    const char* what;
    std::function<void()> act;
    std::map<std::string, std::string> told;
    std::map<std::string, std::string> files;  // on the saved volume
    bool strayLeft = false;                    // the other program's name is still there
  };
  const std::vector<Case> cases = {
      {"renamed with a key typed",
       [&] {
         ClickRow(crafted);
         ListKey(Qt::Key_F2);
         QLineEdit* editor = nullptr;
         for (QLineEdit* e : ListView()->viewport()->findChildren<QLineEdit*>()) {
           if (e->isVisible()) editor = e;
         }
         ASSERT_NE(editor, nullptr);
         QTest::keyClick(editor, Qt::Key_Home);
         QTest::keyClicks(editor, QStringLiteral("n"));
         QTest::keyClick(editor, Qt::Key_Return);
         QApplication::processEvents();
       },
       {{"n" + craftedShown, "nm_B.txt"}},
       {{"nm_B.txt", "crafted\n"}}},
      {"copied into a folder",
       [&] {
         ClickRow(crafted);
         ListKey(Qt::Key_C, Qt::ControlModifier);
         DoubleClickRow(u"y");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       {{craftedShown, "m_B.txt"}},
       {{"y/m_B.txt", "crafted\n"}},
       true},
      {"moved into a folder",
       [&] {
         ClickRow(crafted);
         ListKey(Qt::Key_X, Qt::ControlModifier);
         DoubleClickRow(u"y");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       {{craftedShown, "m_B.txt"}},
       {{"y/m_B.txt", "crafted\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFat();
    const fs::path file = dir.path() / "crafted.txt";
    testsupport::WriteFileBytes(file, "crafted\n");
    ASSERT_EQ(testsupport::RunTool({"mcopy", "-i", image.string(), file.string(), "::/mAB.txt"}).exitCode, 0);
    ASSERT_EQ(testsupport::RunTool({"mmd", "-i", image.string(), "::/y"}).exitCode, 0);
    std::string bytes = testsupport::ReadFileBytes(image);
    const std::string piece("m\0A\0B\0.\0t\0", 10);
    const size_t at = bytes.find(piece);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(piece, at + 1), std::string::npos);
    bytes.replace(at + 2, 2, std::string("\xE9\xDC", 2));
    testsupport::WriteFileBytes(image, bytes);
    OpenAndShow(image);
    ASSERT_GE(RowNamed(crafted), 0);
    boxes.clear();
    answerNotices();
    c.act();
    EXPECT_TRUE(boxes.empty()) << Boxes();
    EXPECT_EQ(told, c.told);
    expectSaved(c.files, !c.strayLeft);
    SetDialogResponder({});
  }
}

// A FAT12 root of 16 slots filled by mcopy: a dropped file is refused with the folder-full
// message naming it, and the volume is as mcopy left it.
TEST_F(HostileNamesFatTest, AFullRootSaysItHasNoDirectorySlots) {
  MakeFullRoot();
  const std::string before = Mdir();
  const fs::path extra = dir.path() / "extra.txt";
  testsupport::WriteFileBytes(extra, "extra");
  OpenAndShow(image);
  boxes.clear();
  DropOnList({extra});
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(U8(boxes[0]).find(extra.string()), std::string::npos) << Boxes();
  EXPECT_NE(U8(boxes[0]).find("no directory slots"), std::string::npos) << Boxes();
  EXPECT_EQ(RowNamed(u"extra.txt"), -1);
  TreeKey(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(Mdir(), before);
  ExpectClean();
}

// The same full root, and a drop or a paste of a plain file, a pipe, another plain file, a link
// and a folder: the first file is refused as the folder is full, and each item after it is named
// as not added; the volume is as mcopy left it.
TEST_F(HostileNamesFatTest, AFullRootNamesEveryItemItDidNotAdd) {
  const fs::path src = dir.path() / "batch";
  fs::create_directories(src / "folder");
  testsupport::WriteFileBytes(src / "first.txt", "first");
  testsupport::WriteFileBytes(src / "second.txt", "second");
  testsupport::WriteFileBytes(src / "folder" / "inner.txt", "inner");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);
  fs::create_symlink(src / "second.txt", src / "link.txt");
  const std::vector<fs::path> paths = {src / "first.txt", src / "pipe", src / "second.txt", src / "link.txt",
                                       src / "folder"};
  for (const bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "paste" : "drop");
    MakeFullRoot();
    const std::string before = Mdir();
    OpenAndShow(image);
    boxes.clear();
    if (paste) {
      PasteIntoList(paths);
    } else {
      DropOnList(paths);
    }
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(U8(boxes[0]).find(paths[0].string()), std::string::npos) << Boxes();
    EXPECT_NE(U8(boxes[0]).find("no directory slots"), std::string::npos) << Boxes();
    const std::string all = Boxes();
    for (size_t i = 1; i < paths.size(); ++i) {
      const std::string& path = paths[i].string();
      const auto named = std::find_if(boxes.begin() + 1, boxes.end(), [&](const std::u16string& box) {
        return U8(box).find(path) != std::string::npos && U8(box).find("not added") != std::string::npos;
      });
      EXPECT_NE(named, boxes.end()) << path << " is not named as not added:\n" << all;
    }
    for (const char* name : {"first.txt", "second.txt", "link.txt", "folder"}) {
      EXPECT_EQ(RowNamed(U16(name)), -1) << name;
    }
    TreeKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Mdir(), before);
    ExpectClean();
  }
}

}  // namespace
