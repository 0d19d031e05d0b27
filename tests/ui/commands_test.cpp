// The command registry on its own (routing, enable and check rules, coalesced refresh), the
// menus built from the menu tables (ids and order, the adjustments for the document, one real
// popup of each kind closed with Escape), the menu bar's keyboard and its six-menu limit, and
// the skinned popup menus measured and probed in grabbed images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/image_document.h"
#include "core/startup_bundle.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/settings_store.h"
#include "ui/help_contents.h"
#include "dialogs_test_support.h"
#include "support/fixture_tree.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/commands/playback_control.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_bar.h"
#include "ui/menus/menu_builder.h"
#include "ui/menus/menu_tables.h"
#include "ui/menus/skin_menu_style.h"
#include "ui/skin/ui_images.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"
#include "ui/bars/frame_toolbars.h"
#include "platform/utf.h"
#include "ui/controls/skin_slider.h"
#include "core/disc_layout.h"
#include <QItemSelectionModel>
#include "support/tools.h"
#include "support/recording_pcm_output.h"
#include "devices/audio/pcm_output.h"
#include "ui/views/track_icons.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/dialogs/extract_dialog.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;

// The application as the other window tests make it, and, as the start-up does, the bundle
// that holds the UI images and their table (once: unpacking again frees what was indexed).
QApplication* EnsureApplication() {
  QApplication* app = dialogtest::EnsureApplication();
  static const bool images = [] {
    UnpackResourceBundle();
    PrepareUiImageTable();
    return true;
  }();
  (void)images;
  return app;
}

fs::path ScreenshotFolder() {
  const fs::path folder = fs::path(VB_BIN_DIR).parent_path() / "screenshots";
  fs::create_directories(folder);
  return folder;
}

// The ids of a menu level: separators 0, submenus -1.
std::vector<int> ItemIds(const QMenu* menu) {
  std::vector<int> ids;
  for (const QAction* item : menu->actions()) {
    ids.push_back(item->isSeparator() ? 0 : item->menu() != nullptr ? -1 : item->data().toInt());
  }
  return ids;
}

// Closes whatever popup is open with Escape once the event loop runs.
void EscapeSoon() {
  QTimer::singleShot(0, [] {
    if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
  });
}

// ---------------------------------------------------------------------------------------------
// The registry.

class CommandRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
  CommandRegistry commands;
  std::vector<std::string> ran;
};

TEST_F(CommandRegistryTest, TheActiveViewAnswersFirstThenTheFrameThenTheApplication) {
  QWidget tree, list;
  commands.Register(1, [this] { ran.push_back("application"); }, {}, {}, CommandLevel::kApplication);
  commands.Register(1, [this] { ran.push_back("frame"); });
  commands.RegisterForView(&tree, 1, [this] { ran.push_back("tree"); });
  commands.SetActiveView(&list);
  EXPECT_TRUE(commands.Execute(1));
  commands.SetActiveView(&tree);
  EXPECT_TRUE(commands.Execute(1));
  commands.Unregister(1);
  commands.SetActiveView(&list);
  EXPECT_TRUE(commands.Execute(1));
  EXPECT_EQ(ran, (std::vector<std::string>{"frame", "tree", "application"}));
  EXPECT_FALSE(commands.Execute(2)) << "nothing handles 2";
}

TEST_F(CommandRegistryTest, RulesDecideEnabledAndCheckedAndADisabledCommandDoesNotRun) {
  bool allowed = false;
  bool on = true;
  commands.Register(7, [this] { ran.push_back("7"); }, [&] { return allowed; }, [&] { return on; });
  QAction* action = commands.Action(7);
  EXPECT_FALSE(action->isEnabled());
  EXPECT_FALSE(commands.Execute(7));
  EXPECT_TRUE(ran.empty());
  allowed = true;
  commands.Refresh();
  EXPECT_TRUE(action->isEnabled());
  EXPECT_TRUE(action->isCheckable());
  EXPECT_TRUE(action->isChecked());
  // A click flips a checkable action; the rule puts it back (the handler changed nothing).
  action->trigger();
  EXPECT_EQ(ran, std::vector<std::string>{"7"});
  EXPECT_TRUE(action->isChecked());
}

TEST_F(CommandRegistryTest, RefreshRequestsAreCoalescedIntoOne) {
  int value = 0;
  commands.Register(3, [&] { ++value; }, [&] { return value > 0; });
  QAction* action = commands.Action(3);
  QSignalSpy refreshed(&commands, &CommandRegistry::refreshed);
  value = 1;
  commands.RequestRefresh();
  commands.RequestRefresh();
  commands.RequestRefresh();
  EXPECT_FALSE(action->isEnabled()) << "nothing runs before the event loop";
  QApplication::processEvents();
  EXPECT_EQ(refreshed.count(), 1);
  EXPECT_TRUE(action->isEnabled());
  // A command asks for one refresh of its own.
  QSignalSpy executed(&commands, &CommandRegistry::commandExecuted);
  EXPECT_TRUE(commands.Execute(3));
  QApplication::processEvents();
  EXPECT_EQ(executed.count(), 1);
  EXPECT_EQ(refreshed.count(), 2);
}

// ---------------------------------------------------------------------------------------------
// Menus from the tables.

constexpr int S = 0;
constexpr int P = -1;

struct MenuCase {
  const char* name;
  std::function<QMenu*(CommandRegistry&)> build;
  std::vector<int> ids;
};

class MenuBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    for (int id : {ID_ACTION_VIEW, ID_ACTION_EXTRACT, ID_VIEW_LARGE_ICON, ID_PASSWORD_SET}) {
      commands.Register(id, [] {});
    }
  }
  CommandRegistry commands;
};

TEST_F(MenuBuildTest, EveryMenuKindHasItsIdsInOrder) {
  const MenuCase cases[] = {
      {"item", [](CommandRegistry& c) { return BuildItemContextMenu(c, false, false); },
       {ID_ACTION_VIEW, ID_ACTION_VIEW_WITH, ID_ACTION_VIEW_DEFAULT, S, ID_ACTION_EXTRACT, S, ID_EDIT_CUT, ID_EDIT_COPY,
        ID_EDIT_PASTE_INTO, S, ID_EDIT_DELETE, ID_EDIT_RENAME, S, ID_ACTION_INFORMATION}},
      {"item_folder", [](CommandRegistry& c) { return BuildItemContextMenu(c, true, false); },
       {ID_ACTION_VIEW, S, ID_ACTION_EXTRACT, S, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE_INTO, S, ID_EDIT_DELETE,
        ID_EDIT_RENAME, S, ID_ACTION_INFORMATION}},
      {"item_while_searching", [](CommandRegistry& c) { return BuildItemContextMenu(c, false, true); },
       {ID_ACTION_VIEW, ID_ACTION_VIEW_WITH, ID_ACTION_VIEW_DEFAULT, S, ID_ACTION_EXTRACT, S, ID_EDIT_DELETE, S,
        ID_ACTION_INFORMATION, S, ID_EDIT_SELECT_ALL, ID_EDIT_INVERT_SELECTION}},
      {"file_list_background", [](CommandRegistry& c) { return BuildFileListBackgroundMenu(c); },
       {P, P, S, ID_EDIT_PASTE, S, ID_EDIT_ADD_FILES, ID_EDIT_NEW_FOLDER, S, ID_EDIT_SELECT_ALL,
        ID_EDIT_INVERT_SELECTION}},
      {"tree", [](CommandRegistry& c) { return BuildTreeContextMenu(c); },
       {ID_TREE_OPEN, S, ID_ACTION_EXTRACT, S, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, S, ID_EDIT_NEW_FOLDER,
        ID_EDIT_DELETE, ID_EDIT_RENAME, ID_EDIT_VOLUME_LABEL, S, ID_ACTION_INFORMATION}},
      {"track_list_background", [](CommandRegistry& c) { return BuildTrackListBackgroundMenu(c, 2); },
       {P, S, ID_ADD_MUSIC, ID_TRACK_PASTE, S, ID_TRACK_SELECT_ALL, ID_TRACK_INVERT_SELECTION}},
      {"audio_tracks", [](CommandRegistry& c) { return BuildTrackItemMenu(c, kMenuAudioTrackItems); },
       {ID_TRACK_VIEW, S, ID_TRACK_EXTRACT, S, ID_TRACK_COPY, ID_TRACK_PASTE, ID_TRACK_DELETE, S, ID_TRACK_MOVE_UP,
        ID_TRACK_MOVE_DOWN, S, ID_TRACK_SELECT_ALL, ID_TRACK_INVERT_SELECTION}},
      {"add_files", [](CommandRegistry& c) { return BuildAddMenu(c, VIEW_KIND_FILES); },
       {ID_EDIT_ADD_FILES, ID_EDIT_NEW_FOLDER}},
      {"add_music", [](CommandRegistry& c) { return BuildAddMenu(c, VIEW_KIND_AUDIO_PROJECT); },
       {ID_ADD_MUSIC, ID_ADD_VIDEO}},
      {"add_both", [](CommandRegistry& c) { return BuildAddMenu(c, VIEW_KIND_AUDIO_TRACKS); },
       {ID_EDIT_ADD_FILES, ID_EDIT_NEW_FOLDER, S, ID_ADD_MUSIC, ID_ADD_VIDEO}},
      {"view_style", [](CommandRegistry& c) { return BuildViewStyleMenu(c); },
       {ID_VIEW_LARGE_ICON, ID_VIEW_LARGE_ICON + 1, ID_VIEW_LARGE_ICON + 2, ID_VIEW_DETAILS}},
      {"track_view_style", [](CommandRegistry& c) { return BuildTrackViewStyleMenu(c); },
       {ID_TRACK_LARGE_ICON, ID_TRACK_LARGE_ICON + 1, ID_TRACK_LARGE_ICON + 2, ID_TRACK_DETAILS}},
      {"password", [](CommandRegistry& c) { return BuildPasswordMenu(c); }, {ID_PASSWORD_SET, ID_PASSWORD_REMOVE}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QMenu> menu(c.build(commands));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ItemIds(menu.get()), c.ids);
    // Shown once for real, closed with Escape: nothing is chosen.
    EscapeSoon();
    EXPECT_EQ(menu->exec(QPoint(40, 40)), nullptr);
    const QPixmap shot = menu->grab();
    EXPECT_TRUE(shot.save(QString::fromStdString((ScreenshotFolder() / ("menu_" + std::string(c.name) + ".png")).string())));
  }
}

TEST_F(MenuBuildTest, DefaultItemsRadioTextsAndMenusThatDoNotExist) {
  std::unique_ptr<QMenu> tree(BuildTreeContextMenu(commands));
  EXPECT_EQ(tree->defaultAction(), tree->actions().first());
  std::unique_ptr<QMenu> items(BuildItemContextMenu(commands, false, false));
  EXPECT_EQ(items->defaultAction(), items->actions().first());
  // The track view styles take the file list's texts.
  std::unique_ptr<QMenu> styles(BuildTrackViewStyleMenu(commands));
  EXPECT_EQ(styles->actions()[3]->text(), QStringLiteral("&Detail"));
  // A right click in a list of video tracks opens nothing.
  EXPECT_EQ(BuildTrackListBackgroundMenu(commands, 3), nullptr);
  EXPECT_EQ(BuildTrackItemMenu(commands, kMenuVideoTrackItems), nullptr);
  // The first item of the track list's background menu is the View submenu under text 350.
  std::unique_ptr<QMenu> tracks(BuildTrackListBackgroundMenu(commands, 2));
  EXPECT_EQ(tracks->actions().first()->text(), QStringLiteral("&View"));
  EXPECT_EQ(ItemIds(tracks->actions().first()->menu()),
            (std::vector<int>{ID_TRACK_LARGE_ICON, ID_TRACK_LARGE_ICON + 1, ID_TRACK_LARGE_ICON + 2, ID_TRACK_DETAILS}));
}

TEST_F(MenuBuildTest, ItemStatesComeFromTheRegistryWhenTheMenuShows) {
  int style = 2;
  for (int i = 0; i < 4; ++i) {
    commands.Register(ID_VIEW_LARGE_ICON + i, [] {}, {}, [&style, i] { return style == i; });
  }
  commands.Register(ID_EDIT_PASTE, [] {}, [] { return false; });
  std::unique_ptr<QMenu> menu(BuildFileListBackgroundMenu(commands));
  QMenu* view = menu->actions()[0]->menu();
  ASSERT_NE(view, nullptr);
  QMetaObject::invokeMethod(menu.get(), "aboutToShow");
  QMetaObject::invokeMethod(view, "aboutToShow");
  EXPECT_FALSE(menu->actions()[3]->isEnabled()) << "Paste";
  EXPECT_FALSE(menu->actions()[5]->isEnabled()) << "Add Files: nothing handles it here";
  std::vector<bool> checked;
  for (QAction* item : view->actions()) checked.push_back(item->isChecked());
  EXPECT_EQ(checked, (std::vector<bool>{false, false, true, false}));
}

// ---------------------------------------------------------------------------------------------
// The skinned popup menus.

TEST_F(MenuBuildTest, SkinnedItemsAre22PixelsHighInEveryMenuAndTheIconColumnIsDrawn) {
  std::unique_ptr<QMenu> first(BuildItemContextMenu(commands, false, false));
  first->popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
  // A second, different menu built later measures its items alike.
  std::unique_ptr<QMenu> second(BuildTreeContextMenu(commands));
  second->popup(QPoint(300, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
  const SkinMenuMetrics& metrics = GetSkinMenuStyle()->Metrics();
  for (QMenu* menu : {first.get(), second.get()}) {
    for (QAction* item : menu->actions()) {
      const int height = menu->actionGeometry(item).height();
      if (item->isSeparator()) {
        EXPECT_EQ(height, metrics.SeparatorHeight());
      } else {
        EXPECT_EQ(height, std::max(22, metrics.textHeight + 2 * metrics.padding));
        EXPECT_GE(height, 22);
      }
    }
  }
  // Pixels of the first item (not selected): icon column, then the menu background; the
  // separator's line in the middle of its row.
  const QImage image = first->grab().toImage();
  const QRect item = first->actionGeometry(first->actions()[1]);
  EXPECT_EQ(QColor(image.pixel(item.left() + 5, item.center().y())), QColor(232, 237, 239));
  EXPECT_EQ(QColor(image.pixel(item.left() + 22 + 2, item.top() + 1)), QColor(249, 251, 252));
  const QRect separator = first->actionGeometry(first->actions()[3]);
  EXPECT_EQ(QColor(image.pixel(item.left() + 60, separator.top() + separator.height() / 2)), QColor(183, 195, 204));
  // The icon column of an item without icon stays plain; Extract shows its picture there.
  auto iconCellIsPlain = [](const QImage& shot, const QRect& row) {
    for (int y = row.top() + 3; y < row.top() + 19; ++y) {
      for (int x = row.left() + 3; x < row.left() + 19; ++x) {
        if (QColor(shot.pixel(x, y)) != QColor(232, 237, 239)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(iconCellIsPlain(image, item)) << "View with...";
  EXPECT_FALSE(iconCellIsPlain(image, first->actionGeometry(first->actions()[4]))) << "Extract";
  // A checked item shows the check mark in its icon cell.
  int style = 2;
  for (int i = 0; i < 4; ++i) commands.Register(ID_VIEW_LARGE_ICON + i, [] {}, {}, [&style, i] { return style == i; });
  std::unique_ptr<QMenu> styles(BuildViewStyleMenu(commands));
  styles->popup(QPoint(10, 300));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(styles.get()));
  QApplication::processEvents();
  const QImage marks = styles->grab().toImage();
  EXPECT_TRUE(iconCellIsPlain(marks, styles->actionGeometry(styles->actions()[0])));
  EXPECT_FALSE(iconCellIsPlain(marks, styles->actionGeometry(styles->actions()[2])));
  styles->hide();
  // The selected item is filled with the selection colour, the icon column included.
  first->setActiveAction(first->actions()[0]);
  QApplication::processEvents();
  const QImage selected = first->grab().toImage();
  const QRect top = first->actionGeometry(first->actions()[0]);
  EXPECT_EQ(QColor(selected.pixel(top.left() + 5, top.center().y())), QColor(52, 139, 204));
  first->hide();
  second->hide();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The main window's commands: menu bar keys, every menu-bar command reaching its handler, and
// the enabled and checked states for documents made by outside tools.

namespace {

using testsupport::RunTool;

std::u16string U16(const fs::path& path) { return QString::fromStdString(path.string()).toStdU16String(); }

void CollectMenuItems(const QMenu* menu, std::vector<QAction*>* out) {
  for (QAction* item : menu->actions()) {
    if (item->menu() != nullptr) {
      CollectMenuItems(item->menu(), out);
    } else if (!item->isSeparator()) {
      out->push_back(item);
    }
  }
}

class FrameCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    static const bool engines = [] {
      LoadArchiveLibrary(0);
      RegisterBuiltinModules();
      return true;
    }();
    (void)engines;
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return IDNO;
    });
    frame = std::make_unique<CMainFrame>();
    frame->resize(900, 640);
    frame->show();
    QApplication::setActiveWindow(frame.get());
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QApplication::processEvents();
  }

  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    frame.reset();
    SetMessageBoxResponder({});
  }

  struct State {
    int id;
    bool enabled;
    int checked = -1;  // -1: not checkable here
  };
  void ExpectStates(const char* document, std::initializer_list<State> states) {
    QApplication::processEvents();
    const CommandRegistry& commands = frame->Commands();
    for (const State& s : states) {
      EXPECT_EQ(commands.IsEnabled(s.id), s.enabled) << document << ": command " << s.id;
      if (s.checked >= 0) {
        EXPECT_EQ(commands.IsChecked(s.id), s.checked == 1) << document << ": command " << s.id;
      }
    }
  }

  testsupport::TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
};

TEST_F(FrameCommandsTest, AltFOpensTheFileMenuRightMovesOnAndOpenMenuWraps) {
  CMenuBar* bar = frame->MenuBarControl();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->ButtonCount(), 6);
  const QList<QAction*> buttons = bar->actions();
  QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), buttons[0]->menu()) << "Alt+F";
  // The first item, New, has a submenu: Right opens it rather than the next menu.
  auto press = [](Qt::Key key) {
    if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, key);
    QApplication::processEvents();
  };
  QMenu* newMenu = buttons[0]->menu()->actions()[0]->menu();
  ASSERT_NE(newMenu, nullptr);
  press(Qt::Key_Right);
  EXPECT_EQ(QApplication::activePopupWidget(), newMenu) << "Right on New";
  press(Qt::Key_Escape);
  EXPECT_EQ(QApplication::activePopupWidget(), buttons[0]->menu());
  // On Open (no submenu) Right moves on to the View menu.
  press(Qt::Key_Down);
  press(Qt::Key_Right);
  EXPECT_EQ(QApplication::activePopupWidget(), buttons[1]->menu()) << "Right";
  if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
  QApplication::processEvents();
  for (const auto& [index, expected] : {std::pair{-1, 5}, std::pair{6, 0}, std::pair{2, 2}}) {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QApplication::processEvents();
    bar->OpenMenu(index);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), buttons[expected]->menu()) << "OpenMenu(" << index << ")";
    // The open menu's button wears the skin's face; the others show the bar's background.
    const QImage barShot = bar->grab().toImage();
    const QRect hot = bar->actionGeometry(buttons[expected]);
    const QRect idle = bar->actionGeometry(buttons[expected == 0 ? 1 : 0]);
    EXPECT_NE(QColor(barShot.pixel(hot.left() + 3, hot.center().y())),
              QColor(barShot.pixel(idle.left() + 3, idle.center().y())));
    if (expected == 0) {
      EXPECT_TRUE(frame->grab().save(QString::fromStdString((ScreenshotFolder() / "main_window_menu_bar.png").string())));
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
      const QPixmap shot = popup->grab();
      EXPECT_TRUE(shot.save(QString::fromStdString(
          (ScreenshotFolder() / ("menu_main_" + std::to_string(expected) + ".png")).string())));
    }
  }
}

TEST_F(FrameCommandsTest, TheBarShowsAtMostSixMenus) {
  QMenu seven;
  for (int i = 0; i < 7; ++i) seven.addMenu(QStringLiteral("Menu &%1").arg(i));
  CMenuBar bar;
  bar.LoadMenuButtons(&seven);
  EXPECT_EQ(bar.ButtonCount(), 6);
  EXPECT_EQ(bar.actions().last()->text(), QStringLiteral("Menu &5"));
}

TEST_F(FrameCommandsTest, EveryMenuBarCommandHasAHandlerThatTheItemReaches) {
  std::vector<QAction*> items;
  for (QAction* button : frame->MenuBarControl()->actions()) CollectMenuItems(button->menu(), &items);
  ASSERT_GT(items.size(), 50u);
  CommandRegistry& commands = frame->Commands();
  for (QAction* item : items) EXPECT_TRUE(commands.Has(item->data().toInt())) << item->text().toStdString();
  // The spy takes every handler's place; each item, enabled, must run exactly its command.
  std::vector<int> called;
  QSignalSpy executed(&commands, &CommandRegistry::commandExecuted);
  for (QAction* item : items) commands.Register(item->data().toInt(), [&called, item] { called.push_back(item->data().toInt()); });
  for (QAction* item : items) {
    const size_t before = called.size();
    item->setEnabled(true);
    item->trigger();
    ASSERT_EQ(called.size(), before + 1) << item->text().toStdString();
    EXPECT_EQ(called.back(), item->data().toInt());
  }
  EXPECT_EQ(executed.count(), static_cast<int>(items.size()));
}

// Help Contents hands the overview page of the help beside the program to the desktop's browser
// (here an HTML viewer that takes the place of the browser); without the page it says so and
// opens nothing.
TEST_F(FrameCommandsTest, HelpContentsOpensTheOverviewPage) {
  const fs::path installed = VB_BIN_DIR;
  const testsupport::TempDir bare;
  for (const fs::path& folder : {installed, bare.path()}) {
    SCOPED_TRACE(folder.string());
    boxes.clear();
    QTextBrowser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "setSource");
    ASSERT_TRUE(RegSetString(u"Install_Dir", platform::Utf8ToUtf16(folder.string())));
    const fs::path page = folder / "help" / "Overview.htm";
    EXPECT_EQ(HelpContentsPath(), platform::Utf8ToUtf16(page.string()));
    ASSERT_TRUE(frame->RunCommand(ID_HELP_CONTENTS));
    if (folder == installed) {
      EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.front());
      EXPECT_EQ(browser.source(), QUrl::fromLocalFile(QString::fromStdString(page.string())));
      EXPECT_EQ(browser.documentTitle(), QStringLiteral("Velmorabinder - Velmorabinder Help"));
      EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("desktop manager for archives and disc images")));
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], u"The help file cannot be found:\n" + platform::Utf8ToUtf16(page.string()));
      EXPECT_TRUE(browser.source().isEmpty());
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  }
  (void)platform::DeleteHiveValue(platform::Hive::kCurrentUser, kSettingsKey, u"Install_Dir");
  // Every page the help links to is there.
  for (const auto& entry : fs::directory_iterator(installed / "help")) {
    if (entry.path().extension() != ".htm") continue;
    const std::string text = testsupport::ReadFileBytes(entry.path());
    static const std::regex kLink("href=\"([^\"#:]+)\"");
    for (auto link = std::sregex_iterator(text.begin(), text.end(), kLink); link != std::sregex_iterator(); ++link) {
      EXPECT_TRUE(fs::is_regular_file(installed / "help" / (*link)[1].str())) << entry.path() << " links to " << (*link)[1];
    }
  }
}

TEST_F(FrameCommandsTest, StatesForAnIsoAndAZip) {
  const fs::path source = dir.path() / "src";
  fs::create_directories(source / "docs");
  testsupport::WriteFileBytes(source / "readme.txt", testsupport::MakeFileContents("readme", 900));
  testsupport::WriteFileBytes(source / "docs" / "a.bin", testsupport::MakeFileContents("a", 3000));
  const fs::path iso = dir.path() / "disc.iso";
  const fs::path zip = dir.path() / "files.zip";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-J", "-V", "DISC", "-o", iso.string(), source.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"7z", "a", "-bd", "-tzip", zip.string(), (source / "readme.txt").string(), (source / "docs").string()}).exitCode, 0);
  for (const fs::path& path : {iso, zip}) {
    const std::string name = path.filename().string();
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(U16(path)), 1) << name;
    EXPECT_EQ(g_viewKind, VIEW_KIND_FILES);
    MainFileView()->List()->setFocus();
    ExpectStates(name.c_str(), {
        {ID_FILE_OPEN, true}, {ID_FILE_SAVE, false}, {ID_FILE_SAVE_AS, true}, {ID_FILE_ARCHIVE_PROPERTIES, true},
        {ID_FILE_RECENT_FIRST, true}, {ID_EDIT_SELECT_ALL, true}, {ID_TRACK_SELECT_ALL, false},
        {ID_VIEW_UP, false}, {ID_GO_BACK, false}, {ID_ACTION_EXTRACT, true}, {ID_ACTION_VIEW, false},
        {ID_ACTION_INFORMATION, false}, {ID_EDIT_ADD_FILES, true}, {ID_ADD_MUSIC, false}, {ID_ADD_VIDEO, false},
        {ID_TRACK_EXTRACT, false}, {ID_VIDEO_TRACK_EXTRACT, false}, {ID_PLAY, false}, {ID_STOP, false},
        {ID_PASSWORD_REMOVE, false}, {ID_EDIT_DELETE, false},
        {ID_VIEW_TOOLBAR, true, 1}, {ID_VIEW_EXPLORER_BAR, true, 1}, {ID_VIEW_STATUS_BAR, true, 1},
        {ID_PLAY_REPEAT, true, 0}, {ID_PLAY_SHUFFLE, true, 0},
    });
    // One folder row selected: View opens it, View with does not; one file row: both.
    CFileListCtrl* list = MainFileView()->List();
    for (int row = 0; row < list->Model()->rowCount(); ++row) {
      const bool folder = IsFolderEntry(list->Model()->EntryAt(row));
      list->Selection()->clearSelection();
      list->SelectRow(row, true);
      ExpectStates(name.c_str(), {{ID_ACTION_VIEW, true}, {ID_ACTION_VIEW_WITH, !folder},
                                  {ID_ACTION_VIEW_DEFAULT, !folder}, {ID_ACTION_INFORMATION, true},
                                  {ID_EDIT_DELETE, true}});
    }
    // The tree has the focus: Information needs no selection.
    list->Selection()->clearSelection();
    MainTreeView()->Tree()->setFocus();
    ExpectStates(name.c_str(), {{ID_ACTION_INFORMATION, true}});
    // Sorting: the current column is checked; by name again flips the direction only.
    ASSERT_TRUE(frame->RunCommand(ID_SORT_BY_NAME + 1));
    ExpectStates(name.c_str(), {{ID_SORT_BY_NAME, true, 0}, {ID_SORT_BY_NAME + 1, true, 1}});
  }
}

// The player through the real command and ALSA's default device, which the user's .asoundrc
// makes a file plugin (the samples heard land in a file) or a card that is not there.
class FramePlayerTest : public FrameCommandsTest {
 protected:
  // Two sox tones of a second each as an audio BIN/CUE opened in the frame; their PCM.
  std::vector<std::string> OpenTones() {
    const fs::path bin = dir.path() / "tones.bin";
    std::string all;
    std::vector<std::string> pcm;
    for (int i = 0; i < 2; ++i) {
      const fs::path raw = dir.path() / ("tone" + std::to_string(i) + ".raw");
      EXPECT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", raw.string(),
                         "synth", "1", "sine", std::to_string(440 * (i + 1))}).exitCode, 0);
      pcm.push_back(testsupport::ReadFileBytes(raw));
      all += pcm.back();
    }
    testsupport::WriteFileBytes(bin, all);
    testsupport::WriteFileBytes(dir.path() / "tones.cue", std::string("FILE \"tones.bin\" BINARY\n"
                                                                     "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                                     "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n"));
    EXPECT_EQ(frame->OpenDocument(U16(dir.path() / "tones.cue")), 1);
    return pcm;
  }
  // ALSA reads its configuration once, when the frame first asks for the master volume.
  void SetUp() override {
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    testsupport::WriteFileBytes(home / ".asoundrc", Asoundrc());
    ASSERT_EQ(setenv("HOME", home.c_str(), 1), 0);
    FrameCommandsTest::SetUp();
  }
  virtual std::string Asoundrc() = 0;
  fs::path Played() { return dir.path() / "played.raw"; }
};

class FramePlayerWithFileOutput : public FramePlayerTest {
  std::string Asoundrc() override {
    return "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" + Played().string() + "\"\n format \"raw\"\n}\n";
  }
};

class FramePlayerWithoutDevice : public FramePlayerTest {
  std::string Asoundrc() override { return "pcm.!default {\n type hw\n card 29\n}\n"; }
};

TEST_F(FramePlayerWithFileOutput, PlayPlaysTheSelectedTrackIntoTheSystemOutput) {
  const fs::path played = Played();
  const std::vector<std::string> pcm = OpenTones();
  MainTrackView()->List()->SelectRow(1, true);
  ASSERT_TRUE(frame->RunCommand(ID_PLAY));
  EXPECT_TRUE(frame->Playback().HasPlayer());
  // One entry in the play list: neither previous nor next has anywhere to go.
  ExpectStates("playing", {{ID_STOP, true}, {ID_PLAY_PREVIOUS, false}, {ID_PLAY_NEXT, false}});
  QTRY_VERIFY_WITH_TIMEOUT(!frame->Playback().HasPlayer(), 30000);
  EXPECT_TRUE(testsupport::ReadFileBytes(played) == pcm[1]);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(g_currentDocument->discLayout->playingTrack, -1);
  // No sound card: no master volume; the volume commands change nothing and the slider stays off.
  ASSERT_TRUE(frame->RunCommand(ID_VOLUME_UP));
  EXPECT_FALSE(frame->TrackPaneFrame()->PlayerBar()->VolumeSlider()->isEnabled());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FramePlayerWithoutDevice, PlayWithoutAnAudioDeviceSaysWhy) {
  (void)OpenTones();
  ASSERT_TRUE(frame->RunCommand(ID_PLAY));
  EXPECT_FALSE(frame->Playback().HasPlayer());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(u"Cannot open the audio device \"default\": ", 0), 0u) << platform::Utf16ToUtf8(boxes[0]);
}

// The player through the real command into the tests' recording output, which can hold the
// player's thread in its first write while the test looks at the track list.
class FramePlayerWithRecording : public FramePlayerTest {
 protected:
  std::string Asoundrc() override { return "pcm.!default {\n type hw\n card 29\n}\n"; }
  void SetUp() override {
    recording->afterWrite = [this](size_t done) {
      std::unique_lock lock(gateMutex);
      if (done == 0 && holdFirstWrite) gateOpened.wait(lock, [this] { return !holdFirstWrite; });
    };
    audio::SetPlaybackOutputOpener(
        [r = recording](std::u16string*) { return std::make_unique<testsupport::RecordingOutput>(r); });
    FramePlayerTest::SetUp();
  }
  void TearDown() override {
    ReleaseFirstWrite();  // a failed check must not leave the player's thread waiting
    FramePlayerTest::TearDown();
    audio::SetPlaybackOutputOpener({});
  }
  void ReleaseFirstWrite() {
    {
      std::lock_guard lock(gateMutex);
      holdFirstWrite = false;
    }
    gateOpened.notify_all();
  }
  QIcon RowIcon(int row) {
    return MainTrackView()->List()->Model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
  }

  std::shared_ptr<testsupport::Recording> recording = std::make_shared<testsupport::Recording>();
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool holdFirstWrite = true;
};

TEST_F(FramePlayerWithRecording, ThePlayedTracksRowShowsThePlayingIconUntilStoppedOrEnded) {
  const std::vector<std::string> pcm = OpenTones();
  FileListModel* model = MainTrackView()->List()->Model();
  ASSERT_EQ(model->rowCount(), 2);
  ASSERT_FALSE(g_playingTrackIcon.isNull());
  const qint64 normal = RowIcon(1).cacheKey();
  ASSERT_FALSE(RowIcon(1).isNull());
  ASSERT_NE(normal, g_playingTrackIcon.cacheKey());
  EXPECT_EQ(RowIcon(0).cacheKey(), normal);

  MainTrackView()->List()->SelectRow(1, true);
  QSignalSpy redrawn(model, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(frame->RunCommand(ID_PLAY));
  ASSERT_TRUE(frame->Playback().HasPlayer());
  // The player announces its track from its own thread; the mark arrives with the queued call.
  QTRY_COMPARE(RowIcon(1).cacheKey(), g_playingTrackIcon.cacheKey());
  EXPECT_EQ(RowIcon(0).cacheKey(), normal);
  EXPECT_FALSE(redrawn.isEmpty());
  // The list filled again while the track plays keeps the mark.
  MainTrackView()->ShowFolder(nullptr, true);
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(RowIcon(1).cacheKey(), g_playingTrackIcon.cacheKey());

  redrawn.clear();
  ReleaseFirstWrite();
  ASSERT_TRUE(frame->RunCommand(ID_STOP));
  EXPECT_FALSE(frame->Playback().HasPlayer());
  EXPECT_EQ(RowIcon(1).cacheKey(), normal);
  EXPECT_FALSE(redrawn.isEmpty());
  EXPECT_EQ(g_currentDocument->discLayout->playingTrack, -1);
  // The stopped player's end callback, still queued, brings no mark back.
  QApplication::processEvents();
  EXPECT_EQ(RowIcon(1).cacheKey(), normal);

  // Played to its end: the mark goes when the player's end arrives.
  recording->pcm.clear();
  MainTrackView()->List()->SelectRow(1, true);
  ASSERT_TRUE(frame->RunCommand(ID_PLAY));
  QTRY_VERIFY_WITH_TIMEOUT(!frame->Playback().HasPlayer(), 30000);
  EXPECT_TRUE(recording->pcm == pcm[1]);
  EXPECT_EQ(RowIcon(1).cacheKey(), normal);
  EXPECT_EQ(RowIcon(0).cacheKey(), normal);

  // Moving tracks stops the player first: its thread reads the tracks' places. No event is
  // handled in between, so only the move can have stopped it.
  MainTrackView()->List()->SelectRow(1, true);
  ASSERT_TRUE(frame->RunCommand(ID_PLAY));
  ASSERT_TRUE(frame->RunCommand(ID_TRACK_MOVE_UP));
  EXPECT_FALSE(frame->Playback().HasPlayer());
  QApplication::processEvents();
  EXPECT_EQ(RowIcon(0).cacheKey(), normal);
  EXPECT_EQ(RowIcon(1).cacheKey(), normal);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FrameCommandsTest, StatesForAnAudioCueAndAVideoCd) {
  // Two sox tones in one BIN and a hand-written CUE.
  const fs::path bin = dir.path() / "tones.bin";
  const fs::path cue = dir.path() / "tones.cue";
  std::string all;
  for (int i = 0; i < 2; ++i) {
    const fs::path raw = dir.path() / ("tone" + std::to_string(i) + ".raw");
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", raw.string(),
                       "synth", "2", "sine", std::to_string(440 * (i + 1))}).exitCode, 0);
    all += testsupport::ReadFileBytes(raw);
  }
  testsupport::WriteFileBytes(bin, all);
  testsupport::WriteFileBytes(cue, std::string("FILE \"tones.bin\" BINARY\n"
                                                        "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                        "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n"));
  // An image of audio tracks only opens as an audio document: tracks, no file tree.
  ASSERT_EQ(frame->OpenDocument(U16(cue)), 1);
  ASSERT_EQ(g_currentDocument->kind, DOC_KIND_AUDIO);
  MainTrackView()->List()->setFocus();
  ExpectStates("audio cue", {
      {ID_PLAY, true}, {ID_STOP, false}, {ID_TRACK_SELECT_ALL, true}, {ID_TRACK_INVERT_SELECTION, true},
      {ID_TRACK_EXTRACT, true}, {ID_VIDEO_TRACK_EXTRACT, false}, {ID_TRACK_VIEW, false},
      {ID_TRACK_MOVE_UP, false}, {ID_FILE_SAVE, false}, {ID_EDIT_SELECT_ALL, false},
      {ID_FILE_ARCHIVE_PROPERTIES, false}, {ID_EDIT_ADD_FILES, false}, {ID_ACTION_EXTRACT, true},
  });
  MainTrackView()->List()->SelectRow(0, true);
  ExpectStates("audio cue", {{ID_TRACK_VIEW, true}, {ID_TRACK_MOVE_UP, true}, {ID_ACTION_INFORMATION, true},
                             {ID_TRACK_DELETE, true}, {ID_VIDEO_TRACK_DELETE, false}, {ID_EDIT_DELETE, true},
                             {ID_ADD_VIDEO, false}});
  // Delete asks first; answered No, both tracks stay.
  boxes.clear();
  ASSERT_TRUE(frame->RunCommand(ID_TRACK_DELETE));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"Are you sure to delete the selected item(s)?");
  EXPECT_EQ(MainTrackView()->List()->Model()->rowCount(), 2);
  // Yes: the first track goes, the second takes its row.
  SetMessageBoxResponder([](std::u16string_view, unsigned, std::u16string_view) { return IDYES; });
  ASSERT_TRUE(frame->RunCommand(ID_TRACK_DELETE));
  SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
    boxes.emplace_back(text);
    return IDNO;
  });
  ASSERT_EQ(MainTrackView()->List()->Model()->rowCount(), 1);
  EXPECT_EQ(g_currentDocument->discLayout->trackCount, 1);
  EXPECT_EQ(g_currentDocument->discLayout->trackFileOffset[0], 150u * 2352u) << "the second tone's place in the BIN";

  // A Video CD made by ffmpeg and vcdimager.
  const fs::path mpeg = dir.path() / "clip.mpg";
  const fs::path vcdCue = dir.path() / "vcd.cue";
  const fs::path vcdBin = dir.path() / "vcd.bin";
  ASSERT_EQ(RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc", "-t", "1", "-target",
                     "pal-vcd", mpeg.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"vcdimager", "-q", "-t", "vcd2", "-c", vcdCue.string(), "-b", vcdBin.string(), mpeg.string(),
                     mpeg.string()}).exitCode, 0);
  frame->CloseDocument();
  ASSERT_EQ(frame->OpenDocument(U16(vcdCue)), 1);
  EXPECT_EQ(g_viewKind, VIEW_KIND_VIDEO_CD);
  MainTrackView()->List()->setFocus();
  ExpectStates("video cd", {
      {ID_PLAY, false}, {ID_TRACK_SELECT_ALL, true}, {ID_VIDEO_TRACK_EXTRACT, true}, {ID_TRACK_EXTRACT, false},
      {ID_EDIT_SELECT_ALL, true}, {ID_ADD_MUSIC, false}, {ID_ADD_VIDEO, true}, {ID_VIDEO_TRACK_DELETE, false},
      {ID_TRACK_DELETE, false}, {ID_EDIT_DELETE, false},
  });
  // The second track row alone: its MPEG file AVSEQ02.DAT, with its RIFF/CDXA header.
  CFileListCtrl* tracks = MainTrackView()->List();
  ASSERT_EQ(tracks->Model()->rowCount(), 2);
  tracks->SelectRow(1, true);
  ExpectStates("video cd", {{ID_VIDEO_TRACK_DELETE, true}, {ID_TRACK_DELETE, false}, {ID_EDIT_DELETE, true}});
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  SetDialogResponder([&](QDialog* dialog) {
    if (auto* extract = qobject_cast<CExtractDlg*>(dialog)) {
      extract->PathCombo()->setEditText(QString::fromStdString(out.string()));
      ClickCtrl(extract, 1);
    }
  });
  ASSERT_TRUE(frame->RunCommand(ID_VIDEO_TRACK_EXTRACT));
  SetDialogResponder(nullptr);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"AVSEQ02.DAT"}) << (boxes.empty() ? std::string() : QString::fromStdU16String(boxes.back()).toStdString());
  const std::string data = testsupport::ReadFileBytes(out / "AVSEQ02.DAT");
  ASSERT_GT(data.size(), 44u);
  EXPECT_EQ(data.substr(0, 4), "RIFF");
  EXPECT_EQ(data.substr(8, 4), "CDXA");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stopping playback never waits on the UI thread for the player's end callback.

namespace {

// A player whose thread, once told to stop (or when its "track" ends), queues its end callback
// to the UI thread and ends without waiting for it.
class QueuedEndPlayer final : public AudioPlayer {
 public:
  QueuedEndPlayer(PlaybackControl* control, std::atomic<std::uint64_t>* ticket, bool endAtOnce)
      : thread_([this, control, ticket, endAtOnce] {
          std::unique_lock lock(mutex_);
          if (!endAtOnce) wake_.wait(lock, [this] { return stop_; });
          QMetaObject::invokeMethod(control, [control, t = ticket->load()] { control->PlayerEnded(t); },
                                    Qt::QueuedConnection);
        }) {}
  ~QueuedEndPlayer() override { StopAndJoin(); }
  void StopAndJoin() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  int CurrentEntry() const override { return 0; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

TEST(PlaybackControlTest, StopReturnsWhileTheEndCallbackIsStillQueued) {
  EnsureApplication();
  PlaybackControl control;
  QSignalSpy changed(&control, &PlaybackControl::playingChanged);
  std::atomic<std::uint64_t> ticket{1};
  ticket = control.Start(std::make_unique<QueuedEndPlayer>(&control, &ticket, false));
  ASSERT_TRUE(control.HasPlayer());
  // No event is processed in between: a stop that waited for the callback would never return.
  control.StopPlayback();
  EXPECT_FALSE(control.HasPlayer());
  EXPECT_EQ(changed.count(), 2);
  // The late callback of the stopped player changes nothing but the mark.
  QApplication::processEvents();
  EXPECT_FALSE(control.HasPlayer());
  EXPECT_EQ(changed.count(), 3);

  // A player that ends by itself is forgotten when its callback arrives.
  std::atomic<std::uint64_t> second{0};
  auto player = std::make_unique<QueuedEndPlayer>(&control, &second, false);
  second = control.Start(std::move(player));
  EXPECT_TRUE(control.HasPlayer());
  control.PlayerEnded(second);
  EXPECT_FALSE(control.HasPlayer());
}

}  // namespace
