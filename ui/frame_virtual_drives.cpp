#include "ui/frame_virtual_drives.h"

#include <optional>
#include <string>

#include <QApplication>

#include "devices/dialogs/virtual_drive_page.h"
#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "operations/dialogs/comment_dialog.h"
#include "operations/dialogs/options_sheet.h"
#include "operations/file_filters.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/menus/context_menus.h"
#include "ui/menus/virtual_drive_menu.h"

namespace {

// The drive number of the menu's drive at `position` (the menus list the drives in order); a
// service that does not answer is said so.
std::optional<int> DriveIndexAt(int position) {
  const std::optional<std::vector<devices::VirtualDriveEntry>> drives = devices::TryEnumerateVirtualDrives(false);
  if (!drives || position < 0 || static_cast<std::size_t>(position) >= drives->size()) return std::nullopt;
  return (*drives)[static_cast<std::size_t>(position)].index;
}

void ShowMountComment(const ImageDocument* document) {
  CCommentDlg dialog(document, QApplication::activeWindow());
  (void)RunModalDialog(&dialog);
}

void MountFromMenu(CMainFrame* frame, int position) {
  if (!devices::CheckVirtualDriveReady()) return;
  const std::optional<int> index = DriveIndexAt(position);
  if (!index) return;
  const std::optional<std::u16string> path = ShowOpenFileDialog(frame, BuildOpenFilter(), u".kvf");
  if (!path || path->empty()) return;
  // The drive keeps what it holds when the new image cannot be mounted.
  (void)devices::MountImageOnDrive(*index, *path);
  TakeVirtualDriveSnapshot();
}

void UnmountFromMenu(int position) {
  if (!devices::CheckVirtualDriveReady()) return;
  if (const std::optional<int> index = DriveIndexAt(position)) (void)devices::UnmountVirtualDrive(*index);
  TakeVirtualDriveSnapshot();
}

void ToggleFlag(uint32_t bit) {
  if (!devices::CheckVirtualDriveReady()) return;
  (void)devices::ApplyVirtualDriveFlags(devices::GetVirtualDriveFlags() ^ bit);
  CurrentVirtualDriveSnapshot().flags = devices::GetVirtualDriveFlags();
}

}  // namespace

void RegisterVirtualDriveFrameCommands(CMainFrame* frame, CommandRegistry& c) {
  devices::SetMountCommentViewer(&ShowMountComment);
  c.Register(ID_VIRTUAL_DRIVE_MENU, [frame] { ShowVirtualDriveMenu(frame); });
  for (int i = 0; i <= ID_DRIVE_MOUNT_LAST - ID_DRIVE_MOUNT_FIRST; ++i) {
    c.Register(ID_DRIVE_MOUNT_FIRST + i, [frame, i] { MountFromMenu(frame, i); });
  }
  for (int i = 0; i <= ID_DRIVE_UNMOUNT_LAST - ID_DRIVE_UNMOUNT_FIRST; ++i) {
    c.Register(ID_DRIVE_UNMOUNT_FIRST + i, [i] { UnmountFromMenu(i); }, [i] {
      const auto& drives = CurrentVirtualDriveSnapshot().drives;
      return static_cast<std::size_t>(i) < drives.size() && !drives[static_cast<std::size_t>(i)].mountedPath.empty();
    });
  }
  c.Register(ID_DRIVE_UNMOUNT_ALL, [] {
    if (!devices::CheckVirtualDriveReady()) return;
    (void)devices::UnmountAllVirtualDrives();
    TakeVirtualDriveSnapshot();
  });
  for (int n = 0; n <= ID_DRIVE_COUNT_LAST - ID_DRIVE_COUNT_FIRST; ++n) {
    c.Register(
        ID_DRIVE_COUNT_FIRST + n,
        [n] {
          if (!devices::CheckVirtualDriveReady()) return;
          (void)devices::SetVirtualDriveCount(n);
          TakeVirtualDriveSnapshot();
        },
        {}, [n] {
          const VirtualDriveSnapshot& snapshot = CurrentVirtualDriveSnapshot();
          return snapshot.answered && static_cast<int>(snapshot.drives.size()) == n;
        });
  }
  // The options sheet on its virtual-drive page; it needs no running service.
  c.Register(ID_DRIVE_SETTINGS, [frame] {
    COptionSheet sheet(frame);
    sheet.AddFrontPage(new COptionPageVirtualDrive(), QStringLiteral("Virtual Drive"));
    (void)sheet.DoModal();
    if (devices::IsDriveServiceRunning()) TakeVirtualDriveSnapshot();
  });
  c.Register(ID_DRIVE_AUTOSTART, [] { ToggleFlag(devices::kVirtualDriveAutostart); }, {},
             [] { return (CurrentVirtualDriveSnapshot().flags & devices::kVirtualDriveAutostart) != 0; });
  c.Register(ID_DRIVE_AUTOMOUNT, [] { ToggleFlag(devices::kVirtualDriveAutomount); }, {},
             [] { return (CurrentVirtualDriveSnapshot().flags & devices::kVirtualDriveAutomount) != 0; });
}
