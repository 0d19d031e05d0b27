// Shared set-up of the dialog tests: one offscreen QApplication for the test program, a
// private settings folder, and the dialog services installed.
#pragma once

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "operations/dialogs/dialog_services.h"
#include "support/fixture_tree.h"

namespace dialogtest {

inline QApplication* EnsureApplication() {
  // Settings written by the dialogs (the path history) must not reach the user's own.
  const char* configured = std::getenv("VELMORABINDER_CONFIG_DIR");
  if (configured == nullptr || configured[0] == '\0') {
    static testsupport::TempDir config;
    setenv("VELMORABINDER_CONFIG_DIR", config.str().c_str(), 1);
  }
  if (qApp != nullptr) return qobject_cast<QApplication*>(qApp);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// What start-up prepares before a window: the archive library and the built-in readers (once).
inline void PrepareWindowEngines() {
  static const bool done = [] {
    LoadArchiveLibrary(0);
    RegisterBuiltinModules();
    return true;
  }();
  (void)done;
}

// Where the screenshots go: the build folder.
inline std::filesystem::path BuildFolder() { return std::filesystem::path(VB_BIN_DIR).parent_path(); }

// Saves a picture of the widget to the build folder under `name`; false when it could not.
inline bool Screenshot(QWidget* widget, const char* name) {
  const std::filesystem::path file = BuildFolder() / name;
  return widget->grab().save(QString::fromStdString(file.string()), "PNG");
}

// A double click as the window system delivers it: press, release, double click, release
// (QTest's own double click on a widget is the third event alone).
inline void DoubleClick(QWidget* widget, const QPoint& at) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// A right click as the window system of the desktop delivers it: the button's press, and the
// context-menu event the window makes of the press at once (QTest's clicks reach the widget
// directly and make none). The menu that opens takes the release; the widget never sees it.
inline void RightClick(QWidget* widget, const QPoint& at) {
  QTest::mousePress(widget, Qt::RightButton, {}, at);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &menu);
  QTestPrivate::qtestMouseButtons.setFlag(Qt::RightButton, false);
}

// Runs `use` on the popup menu that `open` shows, once it is up (what `open` does first may run
// events of its own before the menu comes); `use` closes it. The menu is closed when `use`
// leaves it open. False when no menu came up.
inline bool WithPopup(const std::function<void()>& open, const std::function<void(QMenu*)>& use) {
  bool seen = false;
  bool done = false;
  std::function<void(int)> poll = [&](int triesLeft) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      if (triesLeft > 0) {
        QTimer::singleShot(2, [&poll, triesLeft] { poll(triesLeft - 1); });
      } else {
        done = true;
      }
      return;
    }
    seen = true;
    done = true;
    use(menu);
    if (QApplication::activePopupWidget() == menu) menu->close();
  };
  QTimer::singleShot(0, [&poll] { poll(250); });
  open();
  // The poll refers to this frame: it must have ended before the frame goes.
  while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QApplication::processEvents();
  QApplication::processEvents();
  return seen;
}

// Presses Down in the open `menu` until the item of the command is the active one, then Return;
// Escape when there is no such item. Whether the item was chosen.
inline bool ChooseInMenu(QMenu* menu, int commandId) {
  for (int step = 0; step < 40; ++step) {
    QTest::keyClick(menu, Qt::Key_Down);
    const QAction* active = menu->activeAction();
    if (active != nullptr && active->data().toInt() == commandId) {
      QTest::keyClick(menu, Qt::Key_Return);
      return true;
    }
  }
  QTest::keyClick(menu, Qt::Key_Escape);
  return false;
}

// Chooses the command's item from the popup that `open` shows. False when the popup did not
// show or has no such item.
inline bool ChooseFromPopup(const std::function<void()>& open, int commandId) {
  bool chosen = false;
  WithPopup(open, [&](QMenu* menu) { chosen = ChooseInMenu(menu, commandId); });
  return chosen;
}

}  // namespace dialogtest
