// Names that differ only in case are two files in an ISO 9660 or Joliet tree, as Linux readers
// show them: a file or folder the user moves or copies next to one whose name differs only in
// case stays beside it. No replace question comes and nothing is lost, whatever the gesture.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/document_edit.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "window_test_support.h"

namespace {

using windowtest::U8;

class CaseOnlyNamesTest : public windowtest::WindowUserTest {
 protected:
  static std::set<std::string> Paths() { return windowtest::DocumentPaths(); }
};

TEST_F(CaseOnlyNamesTest, AMovedOrCopiedEntryStaysBesideItsNamesake) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::set<std::string> expected;
  };
  const std::set<std::string> common = {"/Docs", "/Docs/in.txt", "/y", "/y/in.txt", "/y/docs", "/y/docs/in.txt",
                                        "/y/note.txt"};
  const auto with = [&](std::initializer_list<std::string> more, std::initializer_list<std::string> gone = {}) {
    std::set<std::string> paths = common;
    paths.insert(more);
    for (const std::string& path : gone) paths.erase(path);
    return paths;
  };
  const std::vector<Case> cases = {
      {"a file cut and pasted",
       [&] {
         ClickRow(u"Note.txt");
         ListKey(Qt::Key_X, Qt::ControlModifier);
         DoubleClickRow(u"y");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       with({"/y/Note.txt"})},
      {"a file copied and pasted",
       [&] {
         ClickRow(u"Note.txt");
         ListKey(Qt::Key_C, Qt::ControlModifier);
         DoubleClickRow(u"y");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       with({"/Note.txt", "/y/Note.txt"})},
      {"a folder dragged onto a tree node",
       [&] {
         ClickRow(u"Docs");
         ASSERT_TRUE(Drag(ListView(), RowPoint(RowNamed(u"Docs")), Tree()->viewport(), NodePoint(NodeOf(u"\\y"))));
       },
       with({"/Note.txt", "/y/Docs", "/y/Docs/in.txt"}, {"/Docs", "/Docs/in.txt"})},
      {"a folder copied and pasted",
       [&] {
         ClickRow(u"Docs");
         ListKey(Qt::Key_C, Qt::ControlModifier);
         DoubleClickRow(u"y");
         ListKey(Qt::Key_V, Qt::ControlModifier);
       },
       with({"/Note.txt", "/y/Docs", "/y/Docs/in.txt"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenImageOf({"Docs", "y", "y/docs"}, {"Note.txt", "y/note.txt"});
    boxes.clear();
    int replaceAsked = 0;
    // A replace question, answered as a hurried user would.
    SetDialogResponder([&](QDialog* dialog) {
      if (qobject_cast<CFileExistsDlg*>(dialog) == nullptr) return;
      ++replaceAsked;
      ASSERT_TRUE(ClickCtrl(dialog, IDC_ANSWER_YES_ALL));
    });
    c.act();
    QApplication::processEvents();
    SetDialogResponder({});
    EXPECT_EQ(replaceAsked, 0);
    EXPECT_TRUE(boxes.empty()) << U8(boxes.front());
    EXPECT_EQ(Paths(), c.expected);
  }
}

}  // namespace
