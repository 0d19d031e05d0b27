// The burn tests' ways of acting as the user: a command picked from the main window's menu bar,
// a burn dialog's button clicked with the burn waited for, the steps taken in the burn dialog a
// command opens; and the window's services set up as the program's start-up does.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <functional>
#include <optional>

#include "containers/builtin_modules.h"
#include "core/disc_layout.h"
#include "devices/device_clock.h"
#include "devices/dialogs/burn_dialog.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "dialogs_test_support.h"
#include "filesystems/filesystem_registry.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/operation_services.h"
#include "platform/utf.h"
#include "ui/commands/command_registry.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_builder.h"
#include "ui/ui_services.h"

namespace dialogtest {

// Clicks the main menu's item of the command, as the user picks it from its menu; false when the
// menu has no such item or it is disabled.
inline bool TriggerMenuCommand(CMainFrame* frame, int commandId) {
  const std::function<QAction*(const QMenu*)> find = [&](const QMenu* menu) -> QAction* {
    for (QAction* action : menu->actions()) {
      if (action->menu() != nullptr) {
        if (QAction* inside = find(action->menu())) return inside;
      } else if (!action->isSeparator() && action->data().toInt() == commandId) {
        return action;
      }
    }
    return nullptr;
  };
  QAction* item = frame->MainMenu() != nullptr ? find(frame->MainMenu()) : nullptr;
  if (item == nullptr) return false;
  ApplyCommandStates(qobject_cast<QMenu*>(item->parent()), frame->Commands());
  if (!item->isEnabled()) return false;
  item->trigger();
  return true;
}

// Clicks a control and waits (in the event loop) until the burn thread has ended.
inline void ClickAndWait(CBurnDialog& dialog, int ctrlId) {
  QSignalSpy finished(&dialog, &CBurnDialog::burnFinished);
  ASSERT_TRUE(ClickCtrl(&dialog, ctrlId));
  ASSERT_TRUE(dialog.IsBurning());
  ASSERT_TRUE(finished.wait(120'000));
  QApplication::processEvents();  // the last queued lines
}

// Clicks with the mouse as a user does: a button at its centre, a check box on its box.
inline void MouseClick(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  const bool box = qobject_cast<QCheckBox*>(button) != nullptr;
  QTest::mouseClick(button, Qt::LeftButton, {}, box ? QPoint(8, button->height() / 2) : button->rect().center());
}

// Burn clicked with the mouse; true when the burn ran to its end (whatever its result).
inline bool BurnWithTheMouse(CBurnDialog* dialog) {
  QSignalSpy finished(dialog, &CBurnDialog::burnFinished);
  MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_BURN));
  if (!dialog->IsBurning()) {
    ADD_FAILURE() << "the burn did not start\n" << dialog->LogText().toStdString();
    return false;
  }
  const bool ended = finished.wait(120'000);
  QApplication::processEvents();  // the last queued lines
  return ended;
}

// Closes the dialog however the steps run inside it end, so that a failed step cannot leave
// the test waiting in the dialog's event loop.
struct DialogCloser {
  QDialog* dialog;
  ~DialogCloser() {
    if (dialog->isVisible()) dialog->reject();
  }
};

// Runs `open`, which opens a burn dialog as the user does, and takes `steps` in that dialog;
// dialogs of other kinds opened meanwhile go to `others`. A dialog the steps leave open is closed
// by its Close button, or, where that is refused (a step failed with a burn running), rejected.
// True when a burn dialog came.
inline bool InBurnDialog(const std::function<void()>& open, const std::function<void(CBurnDialog*)>& steps,
                         const std::function<void(QDialog*)>& others = {}) {
  bool came = false;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CBurnDialog*>(opened);
    if (dialog == nullptr) {
      if (others) others(opened);
      return;
    }
    came = true;
    const DialogCloser closer{dialog};
    steps(dialog);
    if (dialog->isVisible()) ClickCtrl(dialog, IDC_BURN_CLOSE);
  });
  open();
  SetDialogResponder({});
  return came;
}

// The same, the dialog opened by the command picked from the main window's menu.
inline bool InBurnDialog(CMainFrame* frame, int commandId, const std::function<void(CBurnDialog*)>& steps,
                         const std::function<void(QDialog*)>& others = {}) {
  return InBurnDialog([&] { EXPECT_TRUE(TriggerMenuCommand(frame, commandId)) << commandId; }, steps, others);
}

// Every file dialog answers with `file`, as a user picking it each time.
inline void AnswerFileDialogsWith(const std::filesystem::path& file) {
  SetFileDialogResponder([answer = platform::U16(file.string())](QWidget*, const FileDialogRequest&) {
    return std::optional<FileDialogAnswer>(FileDialogAnswer{answer});
  });
}

// What the burn tests' window needs, registered as the program's start-up does, with the device
// clock the test steps and the test's own answers to message boxes.
inline void StartBurnWindow(devices::CountingClock* clock, MessageBoxResponder answers) {
  EnsureApplication();
  RegisterBuiltinModules();
  RegisterEngineOperationServices();
  RegisterBuiltinFileSystems();
  RegisterDiscLayoutHooks();
  devices::SetDeviceClock(clock);
  SetMessageBoxResponder(std::move(answers));
  RegisterFrameServices();
}

// Takes back every answer a burn test may have set, and the device clock.
inline void StopBurnWindow() {
  SetDialogResponder({});
  SetFileDialogResponder({});
  SetBurnFrameHooks({});
  SetMessageBoxResponder({});
  devices::SetDeviceClock(nullptr);
}

}  // namespace dialogtest
