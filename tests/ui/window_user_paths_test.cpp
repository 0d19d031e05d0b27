// The main window driven only as a user drives it, offscreen: mouse clicks and keys on the real
// file list, folder tree, toolbars, header and menus. Nothing here refreshes a command state,
// calls a handler or fills a view by hand; what is checked is what the user then sees: enabled
// buttons, the rows of the list, the tree's node, the path box, the sort mark, the menus.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using windowtest::U16;
using windowtest::U8;

class WindowUserPathsTest : public windowtest::WindowUserTest {};

// Back, Up and Delete follow what the user does in the list: a folder opened by a double click
// enables Back and Up at once, a file row selected enables Delete, and each of them then works.
TEST_F(WindowUserPathsTest, BackUpAndDeleteFollowListNavigationAndSelection) {
  OpenImageOf({"docs", "pics"}, {"readme.txt"});
  CEditToolBar* navigation = frame->NavigationBar();
  CMainToolBar* main = frame->MainToolBar();
  EXPECT_FALSE(ButtonEnabled(navigation, ID_GO_BACK));
  EXPECT_FALSE(ButtonEnabled(navigation, ID_VIEW_UP));
  EXPECT_FALSE(ButtonEnabled(main, ID_EDIT_DELETE));

  DoubleClickRow(u"docs");
  EXPECT_EQ(ShownPath(), "\\docs");
  EXPECT_TRUE(ButtonEnabled(navigation, ID_GO_BACK));
  EXPECT_TRUE(ButtonEnabled(navigation, ID_VIEW_UP));
  EXPECT_FALSE(ButtonEnabled(navigation, ID_GO_FORWARD));

  ClickButton(navigation, ID_GO_BACK);
  EXPECT_EQ(ShownPath(), "\\");
  EXPECT_FALSE(ButtonEnabled(navigation, ID_GO_BACK));
  EXPECT_FALSE(ButtonEnabled(navigation, ID_VIEW_UP));
  EXPECT_TRUE(ButtonEnabled(navigation, ID_GO_FORWARD));

  ClickButton(navigation, ID_GO_FORWARD);
  EXPECT_EQ(ShownPath(), "\\docs");
  ClickButton(navigation, ID_VIEW_UP);
  EXPECT_EQ(ShownPath(), "\\");

  // A file row selected: Delete is enabled and deletes it (after the question); nothing
  // selected: Delete is grey again.
  ClickRow(u"readme.txt");
  EXPECT_TRUE(ButtonEnabled(main, ID_EDIT_DELETE));
  ClickRow(u"readme.txt", Qt::ControlModifier);
  EXPECT_FALSE(ButtonEnabled(main, ID_EDIT_DELETE));
  ClickRow(u"readme.txt");
  ClickButton(main, ID_EDIT_DELETE);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.front(), u"Are you sure to delete the selected item(s)?");
  EXPECT_EQ(RowNamed(u"readme.txt"), -1);
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
  // Save follows the change.
  EXPECT_TRUE(ButtonEnabled(main, ID_FILE_SAVE));
}

// Nine folders visited by double clicks and Backspace: Back and its drop-down list the eight
// newest places, and an entry chosen from the drop-down is shown.
TEST_F(WindowUserPathsTest, NineFoldersVisitedLeaveBackAndItsDropDownUsable) {
  std::vector<std::string> folders;
  for (int i = 1; i <= 9; ++i) folders.push_back("f" + std::to_string(i));
  OpenImageOf(folders);
  CEditToolBar* navigation = frame->NavigationBar();
  for (const std::string& folder : folders) {
    DoubleClickRow(U16(folder));
    ASSERT_EQ(ShownPath(), "\\" + folder);
    ListView()->setFocus();
    QTest::keyClick(ListView(), Qt::Key_Backspace);
    QApplication::processEvents();
    ASSERT_EQ(ShownPath(), "\\");
  }
  ASSERT_TRUE(ButtonEnabled(navigation, ID_GO_BACK));
  CSkinToolButton* back = navigation->Button(ID_GO_BACK);
  QStringList listed;
  dialogtest::WithPopup([&] { QTest::mouseClick(back, Qt::LeftButton, {}, QPoint(back->width() - 4, back->height() / 2)); },
                        [&](QMenu* menu) {
                          for (QAction* item : menu->actions()) listed << item->text();
                          // The third entry back: two Downs from the first.
                          QTest::keyClick(menu, Qt::Key_Down);
                          QTest::keyClick(menu, Qt::Key_Down);
                          QTest::keyClick(menu, Qt::Key_Down);
                          QTest::keyClick(menu, Qt::Key_Return);
                        });
  QApplication::processEvents();
  // Eight places are kept: the root and the seven newest folders; the drop-down lists those
  // behind the root.
  ASSERT_EQ(listed.size(), 7) << listed.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(listed.first().toStdString(), "\\f9");
  EXPECT_EQ(listed.last().toStdString(), "\\f3");
  EXPECT_EQ(ShownPath(), "\\f7");
  EXPECT_TRUE(ButtonEnabled(navigation, ID_GO_FORWARD));
  EXPECT_EQ(MainTreeView()->SelectedFolder(), g_currentFolder);
}

// A folder deleted with the Delete key in the tree: the tree's selection moves to the next
// sibling, else the one before, else the parent, and the list (sorted) and the path box show
// that folder; New Folder then lands in it.
TEST_F(WindowUserPathsTest, DeletingATreeFolderKeepsTreeListAndPathBoxTogether) {
  OpenImageOf({"p1/x", "p1/y", "p2/x", "p2/y", "p3/x"});
  struct Case {
    const char* deleted;
    const char* shown;
  };
  const Case cases[] = {
      {"\\p1\\x", "\\p1\\y"},  // a sibling after it
      {"\\p2\\y", "\\p2\\x"},  // only a sibling before it
      {"\\p3\\x", "\\p3"},     // the last child: its parent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    const std::u16string deleted = U16(c.deleted);
    const std::u16string parent = deleted.substr(0, deleted.rfind(u'\\'));
    // Open the parent's node with the keyboard, then go down to the folder.
    ClickNode(NodeOf(parent));
    Tree()->setFocus();
    QTest::keyClick(Tree(), Qt::Key_Right);
    for (int step = 0; step < 4 && ShownPath() != c.deleted; ++step) QTest::keyClick(Tree(), Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(ShownPath(), c.deleted);
    boxes.clear();
    QTest::keyClick(Tree(), Qt::Key_Delete);
    QApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(NodeOf(deleted).isValid());
    // Tree, list and path box name the same folder.
    EXPECT_EQ(ShownPath(), c.shown);
    EXPECT_EQ(MainTreeView()->SelectedFolder(), g_currentFolder);
    std::vector<std::string> expected;
    for (const TreeEntry* e = g_currentFolder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (IsListedEntry(e)) expected.push_back(U8(e->name.str()));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RowNames(), expected);
    EXPECT_EQ(PathBox().rfind("user.iso" + std::string(c.shown) + "      ----     ", 0), 0u) << PathBox();

    // New Folder from the list's background menu lands in the folder shown.
    TreeFolder* shown = g_currentFolder;
    ListView()->setFocus();
    const QPoint below(10, ListView()->viewport()->height() - 5);
    ASSERT_TRUE(Choose(
        [&] { dialogtest::RightClick(ListView()->viewport(), below); }, ID_EDIT_NEW_FOLDER));
    QApplication::processEvents();
    EXPECT_NE(FindEntryByName(shown, u"New Folder"), nullptr);
    EXPECT_GE(RowNamed(u"New Folder"), 0);
  }
}

// Renaming the folder shown (F2 in the tree) moves the path box with it.
TEST_F(WindowUserPathsTest, PathBoxFollowsARenameOfTheShownFolder) {
  OpenImageOf({"old"});
  ClickNode(NodeOf(u"\\old"));
  ASSERT_EQ(ShownPath(), "\\old");
  Tree()->setFocus();
  QTest::keyClick(Tree(), Qt::Key_F2);
  QApplication::processEvents();
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, QStringLiteral("renamed"));
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(ShownPath(), "\\renamed");
  EXPECT_EQ(PathBox().rfind("user.iso\\renamed      ----     ", 0), 0u) << PathBox();
}

// Sorting after a rename: the folder tree puts a renamed folder among its siblings in order at
// once, whether renamed in the list or in the tree; the list puts a renamed file in its place at
// once, still selected; the folder shown again is sorted.
TEST_F(WindowUserPathsTest, ARenameSortsTheTreeAndTheListAtOnce) {
  OpenImageOf({"b", "d"}, {"a.txt", "c.txt"});
  const auto nodes = [&] {
    std::vector<std::string> names;
    const QModelIndex root = MainTreeView()->Model()->RootIndex();
    for (int row = 0; row < MainTreeView()->Model()->rowCount(root); ++row) {
      names.push_back(MainTreeView()->Model()->index(row, 0, root).data().toString().toStdString());
    }
    return names;
  };
  const auto typeName = [&](const char* name) {
    QApplication::processEvents();
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor) != nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QString::fromUtf8(name));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
  };
  ASSERT_EQ(RowNames(), (std::vector<std::string>{"b", "d", "a.txt", "c.txt"}));

  ClickRow(u"a.txt");
  ListKey(Qt::Key_F2);
  typeName("e.txt");
  // The new name takes its place in the order once the editor has gone, still selected.
  QTest::qWait(20);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"b", "d", "c.txt", "e.txt"}));
  EXPECT_EQ(SelectedRowNames(), (std::vector<std::string>{"e.txt"}));
  ClickRow(u"b");
  ListKey(Qt::Key_F2);
  typeName("f");
  EXPECT_EQ(nodes(), (std::vector<std::string>{"d", "f"}));
  // A folder too, among the folders.
  QApplication::processEvents();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"d", "f", "c.txt", "e.txt"}));
  EXPECT_EQ(SelectedRowNames(), (std::vector<std::string>{"f"}));

  // Shown again: sorted.
  DoubleClickRow(u"d");
  ListKey(Qt::Key_Backspace);
  ASSERT_EQ(ShownPath(), "\\");
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"d", "f", "c.txt", "e.txt"}));
  EXPECT_EQ(PanesDisagreement(), "");

  // A folder renamed in the tree: its node moves among its siblings at once, and the list of
  // its parent is sorted when shown again.
  ClickNode(NodeOf(u"\\f"));
  TreeKey(Qt::Key_F2);
  typeName("a");
  EXPECT_EQ(nodes(), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(ShownPath(), "\\a");
  ListKey(Qt::Key_Backspace);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"a", "d", "c.txt", "e.txt"}));
  EXPECT_EQ(PanesDisagreement(), "");
}

// Keys that move along a row of the details list keep the row as the unit: F2 after them edits
// the name of the row they leave current (Home and End go to the first and last row).
TEST_F(WindowUserPathsTest, TheRenameKeyEditsTheNameAfterAnyMoveInTheList) {
  OpenImageOf({"b"}, {"a.txt", "c.txt"});
  const struct {
    Qt::Key key;
    const char* edited;
  } cases[] = {{Qt::Key_Right, "a.txt"}, {Qt::Key_End, "c.txt"}, {Qt::Key_Left, "a.txt"}, {Qt::Key_Home, "b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
    ClickRow(u"a.txt");
    ListKey(c.key);
    ListKey(Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text().toStdString(), c.edited);
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
  }
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"b", "a.txt", "c.txt"}));
}

// The Add button drops down its menu of add commands from its arrow, and the path box shows the
// summary line of the folder opened.
TEST_F(WindowUserPathsTest, AddDropsItsMenuAndThePathBoxShowsTheSummaryLine) {
  OpenImageOf({"docs"}, {"a.bin"});
  EXPECT_EQ(PathBox(), "user.iso\\      ----     Unpacked size " + U8(FormatSize(400)) + " (400 bytes), total 2 files");
  DoubleClickRow(u"docs");
  EXPECT_EQ(PathBox().rfind("user.iso\\docs      ----     Unpacked size ", 0), 0u) << PathBox();

  CSkinToolButton* add = frame->MainToolBar()->Button(ID_ADD_TOOLBAR);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->DropDownKind(), 2);
  std::vector<int> offered;
  dialogtest::WithPopup([&] { QTest::mouseClick(add, Qt::LeftButton, {}, QPoint(add->width() - 5, add->height() / 2)); },
                        [&](QMenu* menu) {
                          for (QAction* item : menu->actions()) {
                            if (item->data().toInt() != 0) offered.push_back(item->data().toInt());
                          }
                          QTest::keyClick(menu, Qt::Key_Escape);
                        });
  QApplication::processEvents();
  // A data image: the files item, not the music ones.
  EXPECT_NE(std::find(offered.begin(), offered.end(), ID_EDIT_ADD_FILES), offered.end());
  EXPECT_EQ(std::find(offered.begin(), offered.end(), ID_ADD_MUSIC), offered.end());
}

// The language submenu marks the language in use when it opens from the keyboard.
TEST_F(WindowUserPathsTest, LanguageMenuMarksTheCurrentLanguage) {
  // The languages are found at start-up, before the window is made.
  frame.reset();
  EnumLanguageFiles();
  frame = std::make_unique<CMainFrame>();
  OpenImageOf({"docs"});
  ASSERT_FALSE(g_languageList.empty());
  ASSERT_GE(g_currentLanguageIndex, 0);
  QTest::keyClick(frame.get(), Qt::Key_O, Qt::AltModifier);
  QApplication::processEvents();
  auto* options = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(options, nullptr);
  QMenu* languages = nullptr;
  for (int step = 0; step < 20 && languages == nullptr; ++step) {
    QTest::keyClick(options, Qt::Key_Down);
    if (options->activeAction() != nullptr && options->activeAction()->menu() != nullptr &&
        options->activeAction()->text().contains(QStringLiteral("Language"))) {
      languages = options->activeAction()->menu();
    }
  }
  ASSERT_NE(languages, nullptr);
  QTest::keyClick(options, Qt::Key_Right);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activePopupWidget(), languages);
  const QAction* current = languages->actions().value(g_currentLanguageIndex);
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->isCheckable());
  EXPECT_TRUE(current->isChecked()) << current->text().toStdString();
  QTest::keyClick(languages, Qt::Key_Escape);
  QTest::keyClick(options, Qt::Key_Escape);
}

// How many rows of the arrow at the right end of a header section are drawn wider at the top
// than at the bottom: > 0 for an arrow pointing down, < 0 for one pointing up.
int ArrowDirection(QHeaderView* header, int section) {
  const QImage picture = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int right = header->sectionViewportPosition(section) + header->sectionSize(section);
  const QRgb background = picture.pixel(right - 3, 1);
  std::vector<int> widths;
  for (int y = 0; y < picture.height(); ++y) {
    int width = 0;
    for (int x = std::max(0, right - 22); x < right - 2; ++x) {
      const QRgb p = picture.pixel(x, y);
      if (std::abs(qGray(p) - qGray(background)) > 60) ++width;
    }
    // Rows the section's frame draws across the whole width are not the arrow's.
    if (width > 0 && width < 16) widths.push_back(width);
  }
  if (widths.size() < 2) return 0;
  return widths.front() - widths.back();
}

// Column widths follow the list's width and never cut a date; the selection stays when the view
// style changes; the sort arrow points up for ascending order.
TEST_F(WindowUserPathsTest, ColumnsSelectionAndSortArrowFollowTheUser) {
  OpenImageOf({"a", "b"}, {"one.txt", "two.txt", "three.txt"});
  QTableView* table = List()->DetailsView();
  auto columnsWidth = [table] {
    int sum = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c) sum += table->columnWidth(c);
    return sum;
  };
  for (int width : {1600, 700}) {
    frame->resize(width, 700);
    QApplication::processEvents();
    QApplication::processEvents();
    const int listWidth = List()->width();
    EXPECT_GE(columnsWidth(), listWidth - 40) << "frame " << width;
    EXPECT_GE(table->columnWidth(3), table->fontMetrics().horizontalAdvance(QStringLiteral("88-88-88 88:88")))
        << "frame " << width;
  }

  ClickRow(u"one.txt");
  ClickRow(u"three.txt", Qt::ControlModifier);
  const std::set<const TreeEntry*> chosen = {List()->Model()->EntryAt(RowNamed(u"one.txt")),
                                             List()->Model()->EntryAt(RowNamed(u"three.txt"))};
  auto selectedEntries = [this] {
    std::set<const TreeEntry*> entries;
    for (int row : List()->SelectedRows()) entries.insert(List()->Model()->EntryAt(row));
    return entries;
  };
  // The navigation bar's view-style button drops the style menu; Large Icons, then Details.
  CSkinToolButton* styles = frame->NavigationBar()->Button(ID_VIEW_STYLE_MENU);
  ASSERT_NE(styles, nullptr);
  for (int style : {ID_VIEW_LARGE_ICON, ID_VIEW_DETAILS}) {
    ASSERT_TRUE(Choose([&] { QTest::mouseClick(styles, Qt::LeftButton, {}, QPoint(6, 6)); }, style));
    EXPECT_EQ(selectedEntries(), chosen) << "style " << style;
  }
  EXPECT_EQ(List()->ActiveView(), table);

  QHeaderView* header = table->horizontalHeader();
  const QPoint nameTitle(header->sectionViewportPosition(0) + 20, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameTitle);
  QApplication::processEvents();
  ASSERT_EQ(g_sortColumn, 0);
  const int first = ArrowDirection(header, 0);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameTitle);
  QApplication::processEvents();
  const int second = ArrowDirection(header, 0);
  // One click sorts descending, the other ascending: the ascending one points up.
  const int ascending = g_sortAscending != 0 ? second : first;
  const int descending = g_sortAscending != 0 ? first : second;
  EXPECT_LT(ascending, 0) << "ascending arrow points up";
  EXPECT_GT(descending, 0) << "descending arrow points down";
}

// View > Explorer Bar shows and hides the navigation bar alone; the folder tree stays, and goes
// only with the navigation bar's own Folders button.
TEST_F(WindowUserPathsTest, ExplorerBarTogglesTheNavigationBarAndNotTheTree) {
  OpenImageOf({"docs"});
  QWidget* tree = MainTreeView();
  CEditToolBar* navigation = frame->NavigationBar();
  ASSERT_TRUE(navigation->isVisible());
  for (bool visible : {false, true}) {
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_V, Qt::AltModifier); }, ID_VIEW_EXPLORER_BAR));
    EXPECT_EQ(navigation->isVisible(), visible);
    EXPECT_EQ(frame->Action(ID_VIEW_EXPLORER_BAR)->isChecked(), visible);
    EXPECT_TRUE(tree->isVisible());
    EXPECT_EQ(frame->UpperSplitter()->sizes().at(0), 220);
  }
  ClickButton(navigation, ID_VIEW_FOLDERS);
  EXPECT_FALSE(tree->isVisible());
  EXPECT_TRUE(navigation->isVisible());
}

// The dark pixels of the first item of a menu: its text.
int DarkPixelsOfFirstItem(QMenu* menu) {
  const QRect item = menu->actionGeometry(menu->actions().first());
  const QImage picture = menu->grab(item).toImage().convertToFormat(QImage::Format_RGB32);
  int dark = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) dark += qGray(picture.pixel(x, y)) < 110 ? 1 : 0;
  }
  return dark;
}

// The default item of a context menu ("Open" in the tree's menu, "View" in a row's) is written
// in bold: its text has clearly more ink than the same item drawn as an ordinary one.
TEST_F(WindowUserPathsTest, ContextMenusDrawTheirDefaultItemBold) {
  OpenImageOf({"docs"}, {"readme.txt"});
  struct Case {
    const char* what;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"row", [&] { dialogtest::RightClick(ListView()->viewport(), RowPoint(RowNamed(u"readme.txt"))); }},
      {"tree", [&] { dialogtest::RightClick(Tree()->viewport(), NodePoint(NodeOf(u"\\docs"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int bold = 0;
    int plain = 0;
    QString defaultText;
    ASSERT_TRUE(dialogtest::WithPopup(c.open, [&](QMenu* menu) {
      if (menu->defaultAction() == nullptr) return;
      defaultText = menu->defaultAction()->text();
      bold = DarkPixelsOfFirstItem(menu);
      menu->setDefaultAction(nullptr);
      plain = DarkPixelsOfFirstItem(menu);
    }));
    ASSERT_FALSE(defaultText.isEmpty());
    EXPECT_GT(plain, 0);
    EXPECT_GT(bold, plain + plain / 8) << defaultText.toStdString();
  }
}

// A right click on the list's empty space is one on no row: the rows that were selected are no
// longer, and the list's own menu comes (view styles, sort order, New Folder), not the menu of
// the rows; on a row the row's menu comes, with that row selected. In every view style.
TEST_F(WindowUserPathsTest, RightClickOnTheListsEmptySpaceOffersTheListsMenu) {
  OpenImageOf({"docs"}, {"readme.txt", "notes.txt"});
  // The menu's kind: the rows' menu offers View, the list's offers the view styles.
  const auto menuOf = [&](const std::function<void()>& open) {
    std::string kind = "none";
    dialogtest::WithPopup(open, [&](QMenu* menu) {
      for (QAction* action : menu->actions()) {
        if (action->data().toInt() == ID_ACTION_VIEW) kind = "rows";
        if (action->menu() != nullptr && !action->menu()->actions().isEmpty() &&
            action->menu()->actions().first()->data().toInt() == ID_VIEW_LARGE_ICON) {
          kind = "list";
        }
      }
      QTest::keyClick(menu, Qt::Key_Escape);
    });
    QApplication::setActiveWindow(frame.get());
    return kind;
  };
  for (const int style : {ID_VIEW_DETAILS, ID_VIEW_LARGE_ICON}) {
    SCOPED_TRACE(style);
    ASSERT_TRUE(frame->RunCommand(style));
    ClickRow(u"readme.txt");
    ClickRow(u"notes.txt", Qt::ControlModifier);
    ASSERT_EQ(SelectedRowNames().size(), 2u);
    const QPoint empty(ListView()->viewport()->width() - 5, ListView()->viewport()->height() - 5);
    ASSERT_FALSE(List()->Model()->index(0, 0).isValid() && ListView()->indexAt(empty).isValid());
    EXPECT_EQ(menuOf([&] { dialogtest::RightClick(ListView()->viewport(), empty); }), "list");
    EXPECT_TRUE(SelectedRowNames().empty());
    EXPECT_EQ(menuOf([&] { dialogtest::RightClick(ListView()->viewport(), RowPoint(RowNamed(u"docs"))); }), "rows");
    EXPECT_EQ(SelectedRowNames(), std::vector<std::string>{"docs"});
  }
}

// The root of a new archive carries the archive's name, as an opened archive's carries its
// file's name.
TEST_F(WindowUserPathsTest, RootOfANewArchiveShowsItsName) {
  const QModelIndex root = MainTreeView()->Model()->RootIndex();
  ASSERT_TRUE(root.isValid());
  EXPECT_EQ(root.data().toString().toStdString(), "New Archive");
  EXPECT_EQ(frame->windowTitle().toStdString(), "Velmorabinder - New Archive.zip");
}

// Information on the root of an ISO shows the volume's date (xorriso's modification date), not
// a date made of the root record's zeros.
TEST_F(WindowUserPathsTest, InformationOnAnIsoRootShowsTheVolumeDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  const fs::path tree = dir.path() / "dated";
  fs::create_directories(tree / "docs");
  testsupport::WriteFileBytes(tree / "readme.txt", "text");
  image = dir.path() / "dated.iso";
  const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "DATED",
                                          "--modification-date=2021030405060700", "-o", image.string(), tree.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  OpenAndShow(image);
  ClickNode(MainTreeView()->Model()->RootIndex());
  std::string date = "(no dialog)";
  std::function<void(int)> read = [&](int tries) {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      if (tries > 0) QTimer::singleShot(5, [&read, tries] { read(tries - 1); });
      return;
    }
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      if (edit->property("ctrlId").toInt() == 1024) date = edit->text().toStdString();
    }
    dialog->reject();
  };
  QTimer::singleShot(0, [&read] { read(400); });
  ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_A, Qt::AltModifier); }, ID_ACTION_INFORMATION));
  for (int wait = 0; wait < 100 && date == "(no dialog)"; ++wait) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(date, "2021-03-04 05:06");
}

}  // namespace
