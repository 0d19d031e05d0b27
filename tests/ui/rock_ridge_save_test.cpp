// Saving in the window an image whose Rock Ridge records hold what a save built from its files
// would not carry: xorriso's -R image (no Joliet) of a symbolic link, a 0755 file and an
// 84-character name, a file pasted in with Ctrl+V, Ctrl+S. The save asks the burn's question
// first, naming the link; No leaves the file's bytes as they were and the document changed,
// Yes writes the image, which isoinfo reads with Joliet names, the added file under the name
// the user gave it. A change of the label alone is written into the image's own descriptors
// and asks nothing: isoinfo still reads the link.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include "core/document_edit.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using windowtest::U16;
using windowtest::U8;

const std::string kLongName = std::string(80, 'n') + ".txt";

class RockRidgeSaveTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"xorriso", "isoinfo"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    WindowUserTest::SetUp();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return answer_;
    });
  }

  // An image xorriso writes with Rock Ridge names and no Joliet, as its native mode does.
  fs::path MakeRockRidgeImage(const std::string& name) {
    const fs::path tree = dir.path() / (name + "-tree");
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "plain.txt", "plain text\n");
    testsupport::WriteFileBytes(tree / "run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(tree / "run.sh", fs::perms(0755), fs::perm_options::replace);
    testsupport::WriteFileBytes(tree / kLongName, "a long name\n");
    fs::create_symlink("plain.txt", tree / "link.txt");
    const fs::path made = dir.path() / name;
    const auto run = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", made.string(), tree.string()});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return made;
  }

  static std::string Tool(const std::vector<std::string>& command) {
    const auto run = testsupport::RunTool(command);
    return run.output + run.errors;
  }

  bool Marked() const { return frame->windowTitle().endsWith(u'*'); }

  int answer_ = IDNO;
};

TEST_F(RockRidgeSaveTest, SaveAsksBeforeTheImageLosesItsRockRidgeNamesAndKeepsTheAddedName) {
  image = MakeRockRidgeImage("rrw.iso");
  const std::string before = testsupport::ReadFileBytes(image);
  OpenAndShow(image);
  const fs::path added = dir.path() / "added.txt";
  testsupport::WriteFileBytes(added, "added by the user\n");
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(added.string()))});
  QApplication::clipboard()->setMimeData(data);
  ListKey(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowNamed(u"added.txt") >= 0; }, 10000));
  ASSERT_TRUE(Marked());

  answer_ = IDNO;
  boxes.clear();
  ListKey(Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(boxes.size(), 1u);
  const std::string asked = U8(boxes[0]);
  EXPECT_NE(asked.find("ISO 9660 names"), std::string::npos) << asked;
  EXPECT_NE(asked.find("/link.txt"), std::string::npos) << asked;
  EXPECT_NE(asked.find("empty files"), std::string::npos) << asked;
  EXPECT_NE(asked.find("Do you want to save it anyway?"), std::string::npos) << asked;
  EXPECT_EQ(testsupport::ReadFileBytes(image), before);
  EXPECT_TRUE(Marked());
  EXPECT_GE(RowNamed(u"added.txt"), 0);
  for (const auto& item : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(item.path().filename().string().rfind(".vb", 0), std::string::npos) << item.path();
  }

  answer_ = IDYES;
  boxes.clear();
  ListKey(Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(Marked());
  EXPECT_NE(testsupport::ReadFileBytes(image), before);
  // The window opened the saved file again: the added file keeps the name the user gave it.
  EXPECT_GE(RowNamed(u"added.txt"), 0);
  EXPECT_NE(Tool({"isoinfo", "-d", "-i", image.string()}).find("Joliet with UCS level 3 found"), std::string::npos)
      << Tool({"isoinfo", "-d", "-i", image.string()});
  const std::string joliet = Tool({"isoinfo", "-J", "-l", "-i", image.string()});
  EXPECT_NE(joliet.find(" added.txt"), std::string::npos) << joliet;
  EXPECT_NE(joliet.find(" LINK.TXT"), std::string::npos) << joliet;
}

TEST_F(RockRidgeSaveTest, ALabelChangeAloneAsksNothingAndKeepsTheRecords) {
  image = MakeRockRidgeImage("label.iso");
  OpenAndShow(image);
  ClickNode(MainTreeView()->Model()->RootIndex());
  TreeKey(Qt::Key_F2);
  QLineEdit* editor = nullptr;
  for (QLineEdit* found : Tree()->viewport()->findChildren<QLineEdit*>()) {
    if (found->isVisible()) editor = found;
  }
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "NEWLABEL");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_TRUE(Marked());
  boxes.clear();
  ListKey(Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(boxes.empty()) << U8(boxes.front());
  EXPECT_FALSE(Marked());
  EXPECT_NE(Tool({"isoinfo", "-d", "-i", image.string()}).find("Volume id: NEWLABEL"), std::string::npos)
      << Tool({"isoinfo", "-d", "-i", image.string()});
  const std::string rockRidge = Tool({"isoinfo", "-R", "-l", "-i", image.string()});
  EXPECT_NE(rockRidge.find("link.txt -> plain.txt"), std::string::npos) << rockRidge;
  EXPECT_NE(rockRidge.find(kLongName), std::string::npos) << rockRidge;
}

// xorriso's -J -R image, whose Joliet names match its Rock Ridge ones except a long name Joliet
// cuts short: renaming a file is the user's own change of a name the image kept whole, and asks
// nothing; the long name, left as it was, is still named in the question.
TEST_F(RockRidgeSaveTest, ARenameOnAJolietImageAsksOnlyAboutANameJolietCut) {
  const struct {
    bool longName;
    bool asks;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longName);
    const fs::path tree = dir.path() / (c.longName ? "jr-long" : "jr-short");
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "plain.txt", "plain text\n");
    if (c.longName) testsupport::WriteFileBytes(tree / kLongName, "a long name\n");
    image = tree.string() + ".iso";
    const auto made =
        testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", image.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const std::string before = testsupport::ReadFileBytes(image);
    OpenAndShow(image);
    ClickRow(u"plain.txt");
    ListKey(Qt::Key_F2);
    QLineEdit* editor = nullptr;
    for (QLineEdit* found : ListView()->viewport()->findChildren<QLineEdit*>()) {
      if (found->isVisible()) editor = found;
    }
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "renamed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(Marked());
    answer_ = IDNO;
    boxes.clear();
    ListKey(Qt::Key_S, Qt::ControlModifier);
    if (c.asks) {
      ASSERT_EQ(boxes.size(), 1u);
      const std::string asked = U8(boxes[0]);
      EXPECT_NE(asked.find("/" + kLongName), std::string::npos) << asked;
      EXPECT_EQ(asked.find("plain.txt"), std::string::npos) << asked;
      EXPECT_EQ(testsupport::ReadFileBytes(image), before);
      EXPECT_TRUE(Marked());
      ClearDocumentModified();
    } else {
      EXPECT_TRUE(boxes.empty()) << U8(boxes.front());
      EXPECT_FALSE(Marked());
      const std::string joliet = Tool({"isoinfo", "-J", "-f", "-i", image.string()});
      EXPECT_NE(joliet.find("/renamed.txt"), std::string::npos) << joliet;
      EXPECT_EQ(joliet.find("/plain.txt"), std::string::npos) << joliet;
    }
  }
}

}  // namespace
