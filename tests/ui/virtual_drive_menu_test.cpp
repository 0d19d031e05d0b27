// The virtual-drive menu for several numbers of drives, and the drive-letter dialog's refusal of
// a letter another drive has.
#include <gtest/gtest.h>

#include <QComboBox>
#include <memory>
#include <string>
#include <vector>

#include "devices/dialogs/drive_letter_dialog.h"
#include "dialogs_test_support.h"
#include "support/recording_services.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/menus/virtual_drive_menu.h"

namespace {

constexpr int S = 0;   // separator
constexpr int P = -1;  // popup

// Flattens one menu level into numbers so a whole layout can be compared in one assertion.
// Submenus are not entered, only marked P. An action with no data would also read as 0, the same
// as a separator.
std::vector<int> ItemIds(const QMenu* menu) {
  std::vector<int> ids;
  for (const QAction* item : menu->actions()) {
    ids.push_back(item->isSeparator() ? S : item->menu() != nullptr ? P : item->data().toInt());
  }
  return ids;
}

// Gives null when the item at that position has no submenu, and ItemIds would then dereference it,
// so check the layout first.
const QMenu* PopupAt(const QMenu* menu, int position) { return menu->actions().at(position)->menu(); }

// Both ends are included: Range(5, 7) gives 5, 6, 7.
std::vector<int> Range(int first, int last) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

TEST(VirtualDriveMenu, ItemsFollowTheNumberOfDrives) {
  dialogtest::EnsureApplication();
  CommandRegistry commands;
  const int count = ID_DRIVE_COUNT_FIRST;
  // 0, 1 and 2 each give a different top part of the menu; 8 and 9 sit on either side of the point
  // where the number list stops being split.
  for (int drives : {0, 1, 2, 8, 9}) {
    SCOPED_TRACE(drives);
    VirtualDriveSnapshot snapshot;
    // Letters run on from D, so nine drives reach L. Only the first has an image, which lets the
    // texts below cover both a mounted and an empty drive.
    for (int i = 0; i < drives; ++i) snapshot.drives.push_back({static_cast<char16_t>(u'D' + i), i == 0 ? u"/x/a.iso" : u""});
    std::unique_ptr<QMenu> menu(BuildVirtualDriveMenu(commands, snapshot, false));
    std::vector<int> expected;
    if (drives == 0) {
      expected = {32938};
    } else if (drives == 1) {
      expected = {ID_DRIVE_MOUNT_FIRST, ID_DRIVE_UNMOUNT_FIRST};
    } else {
      expected.assign(static_cast<std::size_t>(drives), P);
    }
    const std::vector<int> tail = {S, P, S, ID_DRIVE_UNMOUNT_ALL, S, P};
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Has to be fatal, because the positions used below index into this layout.
    ASSERT_EQ(ItemIds(menu.get()), expected);
    // The tail has six items and its first popup is the second of them, hence size minus 5. With
    // two drives the size is 8 and the popup is at 3; the last popup is four further on, at 7.
    const int numberAt = static_cast<int>(expected.size()) - 5;

    std::vector<int> numbers = {count, S};
    if (drives <= 8) {
      const std::vector<int> first = Range(count + 1, count + 8);
      numbers.insert(numbers.end(), first.begin(), first.end());
      numbers.insert(numbers.end(), {S, P});
      // The nested popup is the last entry: 1 + 1 + 8 + 1 + 1 makes 12 items, so it is at 11.
      EXPECT_EQ(ItemIds(PopupAt(PopupAt(menu.get(), numberAt), static_cast<int>(numbers.size()) - 1)),
                Range(count + 9, count + 23));
    } else {
      const std::vector<int> all = Range(count + 1, count + 23);
      numbers.insert(numbers.end(), all.begin(), all.end());
    }
    EXPECT_EQ(ItemIds(PopupAt(menu.get(), numberAt)), numbers);
    EXPECT_EQ(ItemIds(PopupAt(menu.get(), numberAt + 4)), (std::vector<int>{ID_DRIVE_AUTOSTART, ID_DRIVE_AUTOMOUNT}));

    if (drives == 1) {
      EXPECT_EQ(menu->actions().at(0)->text().toStdString(), "Mount Archive to Drive [D:] /x/a.iso");
    }
    if (drives >= 2) {
      EXPECT_EQ(menu->actions().at(0)->text().toStdString(), "Drive [D:] /x/a.iso");
      EXPECT_EQ(menu->actions().at(1)->text().toStdString(), "Drive [E:] <No media>");
      // Command ids are offset by the drive's zero-based index, so the second drive gets first +
      // 1.
      EXPECT_EQ(ItemIds(PopupAt(menu.get(), 1)), (std::vector<int>{ID_DRIVE_MOUNT_FIRST + 1, ID_DRIVE_UNMOUNT_FIRST + 1}));
    }
  }
  VirtualDriveSnapshot none;
  std::unique_ptr<QMenu> hidden(BuildVirtualDriveMenu(commands, none, true));
  // With the last argument true the final popup is gone, but the separator before it stays.
  EXPECT_EQ(ItemIds(hidden.get()), (std::vector<int>{32938, S, P, S, ID_DRIVE_UNMOUNT_ALL, S}));
}

TEST(DriveLetterDialog, RefusesALetterAnotherDriveHasAndAllowsAutoTwice) {
  dialogtest::EnsureApplication();
  RecordingServices recording;
  // One letter per drive, indexed from zero; u'A' marks a drive set to "Auto".
  std::u16string letters(23, u'A');
  letters[1] = u'E';
  letters[2] = u'F';
  CDriveLetterDlg dialog(letters, 0);
  EXPECT_EQ(dialog.Combo()->count(), 24);
  // Index 0 is "Auto" and D is at 1, so a letter's index is its distance from C: F is at 3.
  dialog.Combo()->setCurrentIndex(u'F' - u'C');
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  ASSERT_FALSE(recording.Calls().empty());
  // The drive number in the message is zero-based, matching letters[2].
  EXPECT_NE(recording.Calls().back().find("F:\r\n\r\nThe drive letter has already been assigned to drive 2."),
            std::string::npos)
      << recording.Calls().back();
  EXPECT_EQ(dialog.Letters()[0], u'A');

  dialog.Combo()->setCurrentIndex(0);  // "Auto", which drive 3 has too
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Letters()[0], u'A');

  CDriveLetterDlg second(letters, 1);
  EXPECT_EQ(second.Combo()->currentText().toStdString(), "E:");
  second.Combo()->setCurrentIndex(u'G' - u'C');
  second.accept();
  EXPECT_EQ(second.result(), QDialog::Accepted);
  EXPECT_EQ(second.Letters()[1], u'G');
}

}  // namespace
