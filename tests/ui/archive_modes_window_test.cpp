// What Linux tools store survives an edit in the window: a zip made by zip -ry (and a 7z made by
// 7z a -snl) with an executable, a private folder and file, a link to a file and one to a folder,
// takes a file dropped from a file manager and is saved with Ctrl+S, then with File > Save As the
// other kind; unzip -Z lists the links as links, and unzip and 7z x -snl extract every mode and
// link as they were, the new file with its disk mode. Items copied with Ctrl+C out of such a zip
// are handed over as files of their modes and links of their targets, and another window pasting
// or dropping them keeps them so in its own zip or 7z.
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include "core/document_edit.h"
#include "support/unix_modes.h"
#include "ui/commands/command_ids.h"
#include "ui/editing/item_data_source.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ExtractedModes;
using testsupport::ReadTreeModes;
using testsupport::RunTool;
using testsupport::TreeModes;
using windowtest::U16;
using windowtest::U8;

class ArchiveModesWindowTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "unzip", "7z"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    WindowUserTest::SetUp();
    tree = dir.path() / "rr";
    testsupport::MakeUnixModesTree(tree);
    want = ReadTreeModes(tree);
  }
  void TearDown() override {
    SetFileDialogResponder({});
    QApplication::clipboard()->clear();
    WindowUserTest::TearDown();
  }

  fs::path Packed(const std::string& kind) {
    const fs::path archive = dir.path() / ("user." + kind);
    EXPECT_EQ(testsupport::PackUnixTree(tree, archive, kind), "");
    return archive;
  }

  // A zip or 7z of 7z's holding one plain file, plain.txt.
  fs::path PlainArchive(const std::string& kind) {
    fs::create_directories(dir.path() / "plain");
    testsupport::WriteFileBytes(dir.path() / "plain" / "plain.txt", "plain\n");
    const fs::path archive = dir.path() / ("plain." + kind);
    fs::remove(archive);
    EXPECT_EQ(RunTool({"7z", "a", "-bd", archive.string(), (dir.path() / "plain" / "plain.txt").string()}).exitCode, 0);
    return archive;
  }

  static QList<QUrl> UrlsOf(const std::vector<fs::path>& paths) {
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    return urls;
  }

  // The mode column of unzip -Z for the item.
  static std::string ZipInfoMode(const fs::path& zip, const std::string& item) {
    const std::string listed = RunTool({"unzip", "-Z", zip.string()}).output;
    const size_t end = listed.find(" " + item + "\n");
    if (end == std::string::npos) return "not listed: " + listed;
    const size_t start = listed.rfind('\n', end) + 1;
    return listed.substr(start, listed.find(' ', start) - start);
  }

  bool Holds(const std::u16string& path) const {
    return g_currentDocument != nullptr && FindEntryByPath(g_currentDocument, g_currentDocument->rootFolder, path) != nullptr;
  }

  void SaveWithCtrlS() {
    ListKey(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(boxes.empty()) << U8(boxes.front());
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << "the save did not happen";
  }

  fs::path tree;
  TreeModes want;
};

TEST_F(ArchiveModesWindowTest, AFileDroppedIntoAZipOfZipRyIsSavedWithCtrlSAndTheRestKeepTheirModesAndLinks) {
  const fs::path added = dir.path() / "disk" / "new.sh";
  fs::create_directories(added.parent_path());
  testsupport::WriteFileBytes(added, "#!/bin/sh\n");
  fs::permissions(added, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  TreeModes wantAfter = want;
  wantAfter["new.sh"] = "f 0750";
  for (const std::string kind : {"zip", "7z"}) {
    SCOPED_TRACE(kind);
    boxes.clear();
    const fs::path archive = Packed(kind);
    OpenAndShow(archive);
    QMimeData data;
    data.setUrls(UrlsOf({added}));
    ASSERT_TRUE(windowtest::DropFromOutside(ListView()->viewport(), QPoint(8, ListView()->viewport()->height() - 4), &data));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Holds(u"/new.sh"); }, 30000)) << "nothing was added";
    SaveWithCtrlS();
    if (kind == "zip") {
      EXPECT_EQ(ZipInfoMode(archive, "link.txt"), "lrwxrwxrwx");
      EXPECT_EQ(ZipInfoMode(archive, "run.sh"), "-rwxr-xr-x");
      EXPECT_EQ(ZipInfoMode(archive, "new.sh"), "-rwxr-x---");
    }
    EXPECT_EQ(ExtractedModes(archive, dir.path() / ("x-" + kind)), wantAfter);
    // File > Save As the other kind.
    const std::string other = kind == "zip" ? ".7z" : ".zip";
    const fs::path saved = dir.path() / ("saved-from-" + kind + other);
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      const QStringList filters = ToQtNameFilters(request.filters);
      for (int i = 0; i < filters.size(); ++i) {
        if (filters[i].contains(QStringLiteral("*") + QString::fromStdString(other) + u')')) {
          return FileDialogAnswer{U16(saved.string()), i + 1};
        }
      }
      ADD_FAILURE() << "no filter for " << other;
      return std::nullopt;
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetFileDialogResponder({});
    ASSERT_TRUE(boxes.empty()) << U8(boxes.front());
    EXPECT_EQ(ExtractedModes(saved, dir.path() / ("x-saved-" + kind)), wantAfter);
  }
}

// Ctrl+C on the items of a zip -ry zip: the files the clipboard hands over are the links and
// modes the items have. Pasted with Ctrl+V, or dropped, into another window's zip or 7z (another
// window offers its items with the program's own format beside the file list) and saved after
// the files handed over are gone: the links are links and the modes are kept there too.
TEST_F(ArchiveModesWindowTest, ItemsCopiedOutOfAZipKeepTheirLinksAndModesInAnotherWindowsArchive) {
  struct Case {
    const char* how;
    std::string kind;
  };
  for (const Case& c : {Case{"paste", "zip"}, Case{"drop", "7z"}}) {
    SCOPED_TRACE(std::string(c.how) + " into a " + c.kind);
    boxes.clear();
    OpenAndShow(Packed("zip"));
    ClickRow(u"link.txt");
    for (const char16_t* name : {u"run.sh", u"sub", u"dlink", u"target.txt"}) ClickRow(name, Qt::ControlModifier);
    ListKey(Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(ClipboardSource(), nullptr);
    const QList<QUrl> urls = QApplication::clipboard()->mimeData()->urls();
    ASSERT_EQ(urls.size(), 5);
    const fs::path handed = fs::path(urls[0].toLocalFile().toStdString()).parent_path();
    EXPECT_EQ(ReadTreeModes(handed), want) << "the files handed over";

    const fs::path target = PlainArchive(c.kind);
    OpenAndShow(target);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kOwnItemsMimeType), "1");
    data->setUrls(urls);
    const QPoint background(8, ListView()->viewport()->height() - 4);
    if (std::string(c.how) == "paste") {
      QApplication::clipboard()->setMimeData(data);
      QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, background);
      ListKey(Qt::Key_V, Qt::ControlModifier);
    } else {
      ASSERT_TRUE(windowtest::DropFromOutside(ListView()->viewport(), background, data));
      delete data;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return Holds(u"/sub/in.txt") && Holds(u"/link.txt"); }, 30000)) << "nothing was added";
    // The window that handed them over ends before the save, and its files go with it.
    fs::remove_all(handed);
    SaveWithCtrlS();
    TreeModes wantAfter = want;
    wantAfter["plain.txt"] = ReadTreeModes(dir.path() / "plain").at("plain.txt");
    EXPECT_EQ(ExtractedModes(target, dir.path() / ("x-" + c.kind)), wantAfter);
  }
}

}  // namespace
