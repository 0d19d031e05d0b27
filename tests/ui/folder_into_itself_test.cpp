// A folder copied or moved into a folder below it, or onto itself, by the user's own gestures on
// the real panes (Ctrl+C, Ctrl+X and Ctrl+V in the list and the tree, "Paste into folder" from a
// row's menu, drags in the tree, from the list to the tree and from the tree to the list): the
// window says why nothing happened, in the message of that case, and the document is left as it
// was, unmarked, with its panes drawn again. Dropped back onto itself a dragged folder simply
// stays where it is.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/document_edit.h"
#include "ui/commands/command_ids.h"
#include "window_test_support.h"

namespace {

using windowtest::U16;
using windowtest::U8;

constexpr char kSubfolderCopy[] = "Cannot copy a: The destination folder is a subfolder of the source folder.";
constexpr char kSubfolderMove[] = "Cannot move a: The destination folder is a subfolder of the source folder.";
constexpr char kSameCopy[] = "Cannot copy a: The destination folder is the same as the source folder.";
constexpr char kSameMove[] = "Cannot move a: The destination folder is the same as the source folder.";

class FolderIntoItselfTest : public windowtest::WindowUserTest {
 protected:
  static std::set<std::string> Paths() { return windowtest::DocumentPaths(); }

  void PasteIntoRow(const std::u16string& name) {
    const QPoint row = RowPoint(RowNamed(name));
    ClickRow(name);
    ASSERT_TRUE(Choose([&] { dialogtest::RightClick(ListView()->viewport(), row); }, ID_EDIT_PASTE_INTO));
  }
};

TEST_F(FolderIntoItselfTest, IsRefusedWithItsReasonAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> boxes;  // the messages, in order
  };
  const std::vector<Case> cases = {
      {"Ctrl+C, Paste into the row of a subfolder",
       [&] {
         ClickRow(u"a");
         ListKey(Qt::Key_C, Qt::ControlModifier);
         DoubleClickRow(u"a");
         PasteIntoRow(u"b");
       },
       {kSubfolderCopy}},
      {"Ctrl+C, Ctrl+V in a subfolder two levels down",
       [&] {
         ClickRow(u"a");
         ListKey(Qt::Key_C, Qt::ControlModifier);
         DoubleClickRow(u"a");
         DoubleClickRow(u"b");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       {kSubfolderCopy}},
      {"Ctrl+X, Ctrl+V in a subfolder",
       [&] {
         ClickRow(u"a");
         ListKey(Qt::Key_X, Qt::ControlModifier);
         DoubleClickRow(u"a");
         DoubleClickRow(u"b");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       {kSubfolderMove}},
      {"Ctrl+X, Ctrl+V in the folder itself",
       [&] {
         ClickRow(u"a");
         ListKey(Qt::Key_X, Qt::ControlModifier);
         DoubleClickRow(u"a");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       {kSameMove}},
      {"Ctrl+C, Paste into its own row",
       [&] {
         ClickRow(u"a");
         ListKey(Qt::Key_C, Qt::ControlModifier);
         PasteIntoRow(u"a");
       },
       {kSameCopy}},
      {"Ctrl+X, Paste into its own row",
       [&] {
         ClickRow(u"a");
         ListKey(Qt::Key_X, Qt::ControlModifier);
         PasteIntoRow(u"a");
       },
       {kSameMove}},
      {"tree: Ctrl+C on a node, Ctrl+V on a node below it",
       [&] {
         ClickNode(NodeOf(u"\\a"));
         TreeKey(Qt::Key_C, Qt::ControlModifier);
         ClickNode(NodeOf(u"\\a\\b\\c"));
         TreeKey(Qt::Key_V, Qt::ControlModifier);
       },
       {kSubfolderCopy}},
      {"tree: a node dragged onto a node below it",
       [&] {
         ClickNode(NodeOf(u"\\a"));
         ASSERT_TRUE(Drag(Tree(), NodePoint(NodeOf(u"\\a")), Tree()->viewport(), NodePoint(NodeOf(u"\\a\\b"))));
       },
       {kSubfolderMove}},
      {"a row dragged onto a tree node below it",
       [&] {
         ClickRow(u"a");
         ASSERT_TRUE(Drag(ListView(), RowPoint(RowNamed(u"a")), Tree()->viewport(), NodePoint(NodeOf(u"\\a\\b\\c"))));
       },
       {kSubfolderMove}},
      {"a node dragged onto a row of its own folder",
       [&] {
         ClickNode(NodeOf(u"\\a"));
         ASSERT_TRUE(Drag(Tree(), NodePoint(NodeOf(u"\\a")), ListView()->viewport(), RowPoint(RowNamed(u"b"))));
       },
       {kSubfolderMove}},
      {"a node dropped back onto itself",
       [&] {
         ClickNode(NodeOf(u"\\a"));
         ASSERT_TRUE(Drag(Tree(), NodePoint(NodeOf(u"\\a")), Tree()->viewport(), NodePoint(NodeOf(u"\\a"))));
       },
       {}},
      {"a row dropped back onto itself",
       [&] {
         ClickRow(u"a");
         ASSERT_TRUE(Drag(ListView(), RowPoint(RowNamed(u"a")), ListView()->viewport(), RowPoint(RowNamed(u"a"))));
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenImageOf({"a", "a/b", "a/b/c", "other"});
    const std::set<std::string> before = Paths();
    boxes.clear();
    c.act();
    QApplication::processEvents();
    std::vector<std::string> shown;
    for (const std::u16string& box : boxes) shown.push_back(U8(box));
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(Paths(), before);
    EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << frame->windowTitle().toStdString();
    // The panes are drawn again and the busy cursor is gone once the message was answered.
    EXPECT_TRUE(ListView()->updatesEnabled());
    EXPECT_TRUE(Tree()->updatesEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(PanesDisagreement(), "");
  }
}

}  // namespace
