// The folder history (Back, Forward, the drop-downs), the recent files and their settings values
// across a restart, and the window's Back, Forward and Recent Files commands on an image made by
// xorriso.
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/image_document.h"
#include "core/settings.h"
#include "dialogs_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_tables.h"
#include "ui/navigation/folder_history.h"
#include "ui/navigation/navigation_commands.h"
#include "ui/navigation/recent_files.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace fs = std::filesystem;

namespace {

using Visits = std::vector<std::u16string>;

// The index becomes one character, so it works for 0 to 9 only: Name(3) is "/f3".
std::u16string Name(int i) { return u"/f" + std::u16string(1, static_cast<char16_t>(u'0' + i)); }

// Index 0 is the newest visit. The whole list is read whatever the current position, so entries
// ahead of it are compared too.
Visits Entries(const FolderHistory& history) {
  Visits all;
  for (int i = 0; i < history.Count(); ++i) all.push_back(history.At(i));
  return all;
}

TEST(FolderHistory, NineVisitsKeepTheEightNewest) {
  FolderHistory history;
  for (int i = 1; i <= 9; ++i) history.Push(Name(i));
  // The ninth push drops Name(1), the oldest. Eight entries remain and the position is on the
  // newest, which leaves seven to go back to.
  EXPECT_EQ(Entries(history), (Visits{Name(9), Name(8), Name(7), Name(6), Name(5), Name(4), Name(3), Name(2)}));
  EXPECT_EQ(history.Pos(), 0);
  EXPECT_EQ(history.BackCount(), 7);
}

struct HistoryCase {
  const char* what;
  int back;                 // steps back before the visit
  std::u16string visit;
  Visits expected;          // after the visit, position 0
};

TEST(FolderHistory, VisitsAfterGoingBack) {
  // The list before each case: A newest, then B, C, D.
  const HistoryCase cases[] = {
      {"back 2 then a new folder drops the two newer", 2, u"/E", {u"/E", u"/C", u"/D"}},
      {"a revisit moves to the front", 0, u"/C", {u"/C", u"/A", u"/B", u"/D"}},
      {"revisiting an entry ahead of the position", 1, u"/A", {u"/A", u"/B", u"/C", u"/D"}},
      {"revisiting an entry behind the position", 1, u"/D", {u"/D", u"/B", u"/C"}},
  };
  // In the first case two steps back from /A reach /C. Visiting /E then discards /A and /B, which
  // were ahead, and goes in front of /C and /D. In the last case one step back reaches /B, so /A
  // is discarded, and /D leaves its old place at the end for the front.
  for (const HistoryCase& c : cases) {
    FolderHistory history;
    // Pushed oldest first, so that /A ends up at index 0.
    for (const char16_t* path : {u"/D", u"/C", u"/B", u"/A"}) history.Push(path);
    history.Back(c.back);
    history.Push(c.visit);
    EXPECT_EQ(Entries(history), c.expected) << c.what;
    EXPECT_EQ(history.Pos(), 0) << c.what;
  }
}

TEST(FolderHistory, BackAndForwardStopAtTheEnds) {
  FolderHistory history;
  // An empty history answers with an empty path, which callers can tell from a real folder.
  EXPECT_EQ(history.Back(1), u"");
  for (int i = 1; i <= 3; ++i) history.Push(Name(i));
  // Five steps are cut to the two that exist, ending on the oldest entry at index 2. Forward(1)
  // then reaches index 1, and Forward(9) is cut to end at index 0.
  EXPECT_EQ(history.Back(5), Name(1));
  EXPECT_EQ(history.BackCount(), 0);
  EXPECT_EQ(history.Forward(1), Name(2));
  EXPECT_EQ(history.Forward(9), Name(3));
  EXPECT_EQ(history.Pos(), 0);
}

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    config_ = std::getenv("VELMORABINDER_CONFIG_DIR");
    // The four values are stored settings that outlive a test, so paths left by an earlier one
    // would otherwise show up in a later Load.
    for (int i = 0; i < 4; ++i) (void)RegSetString(u"Reopen" + std::u16string(1, static_cast<char16_t>(u'0' + i)), u"");
  }
  // Reads the settings file itself, so a check on it proves that a value reached the disk.
  std::string HkcuText() const { return testsupport::ReadFileBytes(fs::path(config_) / "hkcu.reg"); }

  std::string config_;
  testsupport::TempDir dir_;
};

TEST_F(NavigationTest, RecentFilesSurviveARestartAndStopAtTheFirstEmptyValue) {
  RecentFiles recent;
  // After four adds the list is d, A, b & c, a. Adding /e.iso pushes out the first /a.iso, and
  // adding /a.iso again puts it in front and pushes out "/b & c.iso".
  for (const char16_t* path : {u"/a.iso", u"/b & c.iso", u"/A.iso", u"/d.iso", u"/e.iso", u"/a.iso"}) recent.Add(path);
  // Paths compare exactly: "/A.iso" is another file. The oldest fell out at four.
  const Visits expected{u"/a.iso", u"/e.iso", u"/d.iso", u"/A.iso"};
  EXPECT_EQ(recent.Items(), expected);
  const std::string stored = HkcuText();
  EXPECT_NE(stored.find("\"Reopen0\"=\"/a.iso\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"Reopen3\"=\"/A.iso\""), std::string::npos) << stored;

  // A second object has none of the first one's items, so what it shows can only come from the
  // stored values.
  RecentFiles restarted;
  restarted.Load();
  EXPECT_EQ(restarted.Items(), expected);

  (void)RegSetString(u"Reopen1", u"");
  // Reopen2 and Reopen3 still hold paths here, but loading ends at the empty Reopen1. The earlier
  // four items must also be replaced, not added to.
  restarted.Load();
  EXPECT_EQ(restarted.Items(), Visits{u"/a.iso"});
  // The index counts from 0 and the number shown from 1. The first "&" marks the shortcut digit,
  // while the path's own is doubled to be shown literally.
  EXPECT_EQ(RecentFileMenuText(1, u"/b & c.iso"), u"&2 /b && c.iso");
}

TEST_F(NavigationTest, BackForwardAndRecentFilesInTheWindow) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "one" / "deep");
  fs::create_directories(tree / "two");
  testsupport::WriteFileBytes(tree / "one" / "deep" / "x.txt", "x");
  const fs::path iso = dir_.path() / "nav & more.iso";
  const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-J", "-o", iso.string(), tree.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;

  CMainFrame frame;
  frame.CloseDocument();
  ASSERT_EQ(frame.OpenDocument(platform::Utf8ToUtf16(iso.string())), 1);
  CISOTreeView* view = MainTreeView();
  ASSERT_NE(view, nullptr);
  for (const char16_t* path : {u"\\one", u"\\one\\deep", u"\\two"}) ASSERT_TRUE(view->ShowFolderByPath(path));
  // The root, recorded on opening, counts as the first visit before the three folders.
  ASSERT_EQ(g_folderHistory.Count(), 4);

  frame.UpdateCommandStates();
  EXPECT_FALSE(frame.Action(ID_GO_FORWARD)->isEnabled());
  ASSERT_TRUE(frame.RunCommand(ID_GO_BACK));
  EXPECT_EQ(BuildEntryPath(g_currentDocument, g_currentFolder), u"\\one\\deep");
  EXPECT_EQ(g_folderHistory.Count(), 4) << "a history step is not recorded again";
  frame.UpdateCommandStates();
  EXPECT_TRUE(frame.Action(ID_GO_FORWARD)->isEnabled());

  // The Back drop-down lists the older entries; closing it without a choice leaves no mark.
  QMenu menu;
  FillFolderHistoryMenu(&menu, ID_GO_BACK, &frame);
  // The position is 1 after one step back, so the menu holds the entries at 2 and 3: \one, then
  // the root.
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("\\"));
  EXPECT_FALSE(g_historyNavigating);
  menu.actions()[1]->trigger();
  EXPECT_EQ(g_currentFolder, g_currentDocument->rootFolder);
  EXPECT_EQ(g_folderHistory.Pos(), 3);

  // From position 3 one step forward lands on 2, which is \one.
  ASSERT_TRUE(frame.RunCommand(ID_GO_FORWARD));
  EXPECT_EQ(BuildEntryPath(g_currentDocument, g_currentFolder), u"\\one");

  // The image is the newest recent file; "&" of its path shows as itself.
  QMenu* file = frame.MainMenu()->actions().first()->menu();
  ASSERT_NE(file, nullptr);
  QMenu* recent = file->actions()[kRecentFilesPosition]->menu();
  ASSERT_NE(recent, nullptr);
  ASSERT_FALSE(recent->actions().isEmpty());
  EXPECT_EQ(recent->actions()[0]->text().toStdString(), "&1 " + (dir_.path() / "nav && more.iso").string());
  // The stored path keeps its single "&"; doubling belongs to the menu text alone.
  EXPECT_NE(HkcuText().find("nav & more.iso"), std::string::npos);

  // Reopening it from the menu starts the folder history anew.
  frame.CloseDocument();
  frame.NewDefaultDocument();
  ASSERT_TRUE(frame.RunCommand(ID_FILE_RECENT_FIRST));
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->imagePath, platform::Utf8ToUtf16(iso.string()));
  // Only the root of the reopened image is left, none of the folders visited before.
  EXPECT_EQ(g_folderHistory.Count(), 1);
}

}  // namespace
